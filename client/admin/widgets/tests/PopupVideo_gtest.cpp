// The popup video window on the simulated Hik device, through the road of the live view (device
// manager, stream manager, a player port): moving video (pictures in build/test-output/alarms),
// a repeated camera, timed and button snapshots with their rows in piData2.idx (checked with
// ffprobe and the sqlite3 shell), a refused stream, closing while frames flow, close refused
// while busy, and the player ports apart from the cells'.
#include <gtest/gtest.h>

#include "client/admin/widgets/tests/AdminGuiTest.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/admin/widgets/wsPopupVideo.h"
#include "client/controls/PreviewFrame.h"
#include "client/core/SnapshotName.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamMgr.h"
#include "compat/drives.h"
#include "compat/qt/QtDispatcher.h"
#include "compat/qt/WidgetHandle.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

using admin_test::Shell;

using corvel::test::Until;

// Plays video from a simulated device in the popup window and checks what reaches the screen, the
// disk and the index. SetUp builds the chain from the bottom up: simulator, active session, stream
// manager with its channels, then the popup, which gets pointers to the managers; TearDown starts
// from the popup, so nothing is used after it is gone. Frames arrive on their own time, so tests
// wait until the preview has counted enough pictures. The simulator's log shows which streams were
// really opened.
class PopupVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = corvel::test::HomeDir() / "disk-d";
    fs::create_directories(disk_);
    // Redirects a drive to a folder of the test home with 1 GiB, so snapshots land where
    // Snapshots() looks for them.
    compat::SetDriveOverride({{4, disk_, 1ull << 30}});
    SetNotifyDispatcher(&compat::GuiDispatcher());
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
    const auto ep = *sim_->DeviceEndpoint("dvr");
    host_ = ep.address;
    port_ = ep.port;
    devices_ = std::make_unique<TDVRMgr>();
    session_ = devices_->CreateDevice(0, 0);
    session_->SetHost(host_);
    session_->Port = port_;
    session_->UserName = "admin";
    session_->Password = "12345";
    session_->UseDataCallback = true;
    session_->PingFirst = false;
    session_->SetActive(true);
    // The streams below are opened through this session, so there is no point in going on without
    // a login.
    ASSERT_TRUE(session_->Active);
    main_ = std::make_unique<QWidget>();
    streams_ = std::make_unique<TStreamMgr>(compat::WidgetHandle(main_.get()));
    TStreamDVR* dvr = streams_->AddDevice(session_.get());
    for (int ch = 0; ch < 3; ++ch) dvr->AddChannel(ch);  // channel 3 is not known to the manager
    streams_->SetActive(true);
    // The disk state is asked for through a callback, so a test can stop the disk service later by
    // changing disk_running_.
    popup_ = std::make_unique<TfrmPopupVideo>(
        TPopupVideoServices{devices_.get(), streams_.get(), [this] { return disk_running_; }});
    popup_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup_.get()));
  }
  void TearDown() override {
    popup_.reset();
    // TearDown also runs after SetUp gave up at an assertion, when the stream manager or the
    // simulator may not exist yet.
    if (streams_) streams_->SetActive(false);
    streams_.reset();
    devices_.reset();
    session_.reset();
    if (sim_) sim_->Stop();
    SetNotifyDispatcher(nullptr);
    compat::ClearDriveOverride();
  }
  // The caption is the same for any channel; the number alone picks the stream. Returns true when
  // a new stream was started.
  bool ShowChannel(int channel) { return popup_->ShowCamera("NVR", "Camera 01", 0, channel, port_, host_); }
  uint64_t Pictures() const { return popup_->pnShow->TakenPictures(); }
  // Counts log lines equal to the whole text, not lines that contain it.
  int Count(const std::string& line) const {
    const auto log = sim_->Log("dvr");
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  // The JPEG files of a kind (first digit of the name) under PDB of the disk, sorted.
  std::vector<fs::path> Snapshots(char kind) const {
    std::vector<fs::path> found;
    std::error_code ec;
    // No snapshot may have been taken yet, and walking a folder that does not exist would throw.
    if (!fs::exists(disk_ / "PDB", ec)) return found;
    for (const auto& e : fs::recursive_directory_iterator(disk_ / "PDB"))
      if (e.is_regular_file() && e.path().filename().string()[0] == kind) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  // The sqlite3 shell prints one row per line with "|" between the columns, which gives the form
  // of the expected texts below.
  std::string Rows(int kind) const {
    return Shell("sqlite3 '" + corvel::SnapshotIndexFile() +
                 "' 'SELECT LOGHOST, SNO, TYPE FROM Data WHERE TYPE = " + std::to_string(kind) + "'");
  }

  fs::path disk_;
  bool disk_running_ = true;
  std::unique_ptr<devsim::Simulator> sim_;
  std::string host_;
  int port_ = 0;
  std::unique_ptr<TDVRMgr> devices_;
  TSessionPtr session_;
  std::unique_ptr<QWidget> main_;
  std::unique_ptr<TStreamMgr> streams_;
  std::unique_ptr<TfrmPopupVideo> popup_;
};

TEST_F(PopupVideoTest, ShowsMovingVideoAndARepeatedCameraChangesNothing) {
  ASSERT_TRUE(ShowChannel(0));
  ASSERT_TRUE(Until([&] { return Pictures() >= 10; }, 30000));
  EXPECT_FALSE(popup_->shp1->isVisible());
  EXPECT_EQ(popup_->lb1->text(), QStringLiteral("Video source: NVR, channel: Camera 01"));
  const QImage first = popup_->grab().toImage();
  ASSERT_TRUE(Until([&] { return Pictures() >= 40; }, 30000));
  const QImage next = popup_->grab().toImage();
  // Thirty pictures lie between the two grabs, so equal images would mean that the video stands
  // still.
  EXPECT_NE(first, next);
  first.save(QString::fromStdString((corvel::test::OutputDir("alarms") / "popup-1.png").string()));
  next.save(QString::fromStdString((corvel::test::OutputDir("alarms") / "popup-2.png").string()));

  TNetDVRDirect* reader = popup_->Reader();
  // False does not mean failure here: the reader stays the same object and the log still has a
  // single open, where channel 0 appears as ch=1.
  EXPECT_FALSE(ShowChannel(0));  // the same camera: the video goes on
  EXPECT_EQ(popup_->Reader(), reader);
  EXPECT_EQ(Count("stream open ch=1 sub=0"), 1);
  EXPECT_FALSE(popup_->ShowCamera("NVR", "Camera 01", 0, 0, port_, "127.0.0.99"));  // no such session
}

TEST_F(PopupVideoTest, TimedSnapshotsAndTwoCapturesInOneSecondEachKeepTheirFile) {
  ASSERT_TRUE(ShowChannel(1));
  ASSERT_TRUE(Until([&] { return Pictures() >= 5; }, 30000));
  popup_->StartCaptures(3);
  // The tag counts the timed snapshots. At 3 the timer has stopped by itself, which the next line
  // checks.
  ASSERT_TRUE(Until([&] { return popup_->tmrCapTag >= 3; }, 30000));
  EXPECT_FALSE(popup_->tmrCap.isActive());
  // File names begin with the kind that the index stores as TYPE: 4 for timed snapshots, 2 for the
  // button.
  const auto alarms = Snapshots('4');
  ASSERT_EQ(alarms.size(), 3u);
  for (const fs::path& f : alarms) {
    const std::string codec = Shell(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" + f.string() + "' 2>&1");
    EXPECT_EQ(codec, "mjpeg\n") << f;
  }
  for (size_t i = 1; i < alarms.size(); ++i) {
    const auto gap = fs::last_write_time(alarms[i]) - fs::last_write_time(alarms[i - 1]);
    std::printf("snapshot %zu after %lld ms\n", i,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()));
  }
  EXPECT_EQ(Rows(4), host_ + "|1|4\n" + host_ + "|1|4\n" + host_ + "|1|4\n");

  popup_->actCaptureExecute();
  // Called right after the first capture, with no wait between, so the two names must differ by
  // more than the time in seconds.
  popup_->actCaptureExecute();
  EXPECT_EQ(Snapshots('2').size(), 2u);
  EXPECT_EQ(Rows(2), host_ + "|1|2\n" + host_ + "|1|2\n");
  EXPECT_EQ(popup_->LastBarText, "Capture image success!");

  disk_running_ = false;
  popup_->actCaptureExecute();
  EXPECT_EQ(popup_->LastBarText, "Disk service did not start, please reinstall!");
  // The refused capture leaves the count at 2, so no file was written.
  EXPECT_EQ(Snapshots('2').size(), 2u);
}

TEST_F(PopupVideoTest, ARefusedStreamShowsTheBlackShapeAndTheBar) {
  // The manager was given channels 0 to 2, so channel 3 cannot be opened. The window still counts
  // as showing a camera, with the shape in place of the video.
  EXPECT_FALSE(popup_->ShowCamera("NVR", "Camera 04", 0, 3, port_, host_));
  EXPECT_TRUE(popup_->Shown);
  EXPECT_TRUE(popup_->shp1->isVisible());
  EXPECT_EQ(popup_->LastBarText,
            "Watch video source NVR_Camera 04 timeout! The software will automatically reconnect.");
  // Another camera replaces it and hides the shape again.
  ASSERT_TRUE(ShowChannel(0));
  EXPECT_FALSE(popup_->shp1->isVisible());
}

TEST_F(PopupVideoTest, ClosingWhileFramesFlowStopsTheCameraAndTheWindowShowsAgain) {
  ASSERT_TRUE(ShowChannel(0));
  ASSERT_TRUE(Until([&] { return Pictures() >= 10; }, 30000));
  // A close during this state is ignored, and the window stays visible until Busy is cleared.
  popup_->Busy = true;  // as while ShowCamera runs
  popup_->close();
  EXPECT_TRUE(popup_->isVisible());
  popup_->Busy = false;
  popup_->close();
  EXPECT_FALSE(popup_->isVisible());
  EXPECT_EQ(popup_->Reader(), nullptr);
  EXPECT_FALSE(popup_->Shown);
  // The reader is not destroyed within close(); the stream manager holds it for a later release,
  // while the popup has already let go of it.
  EXPECT_GE(streams_->DeferredCount(), 1u);
  const uint64_t taken = Pictures();
  QTest::qWait(300);
  EXPECT_EQ(Pictures(), taken);  // nothing reaches the closed window

  popup_->show();
  ASSERT_TRUE(ShowChannel(0));  // the same camera shows again after a close
  // The picture count goes on across the close, so the new frames are measured from the old total.
  ASSERT_TRUE(Until([&] { return Pictures() >= taken + 10; }, 30000));
}

TEST_F(PopupVideoTest, ThePlayerPortsStayApartFromTheCellsAndFromEachOther) {
  std::set<int> alarm, emap;
  for (int ch = 0; ch < kPopupChannels; ++ch) {
    alarm.insert(PopupPlayerPort(-1, ch));
    emap.insert(PopupPlayerPort(10, ch));
  }
  EXPECT_EQ(alarm.size(), 64u);
  EXPECT_EQ(emap.size(), 64u);
  EXPECT_GT(*alarm.begin(), 80);
  // A set is sorted, so the lowest e-map port lies above the highest alarm port and the two ranges
  // cannot overlap.
  EXPECT_GT(*emap.begin(), *alarm.rbegin());
  EXPECT_EQ(PopupPlayerPort(-1, 2), kPopupPortFirst + 2);

  // A cell's reader and the popup's on the same camera: their ports differ.
  ASSERT_TRUE(ShowChannel(2));
  corvel::TDisplayPanel cell_panel(nullptr);
  // Created with new and not deleted here: the reader is handed to the stream manager, and
  // ReleaseReader takes it back at the end.
  auto* cell = new TNetDVRDirect;
  cell->Attach(session_.get(), 2, true);
  cell->Host = host_;
  cell->Port = static_cast<uint16_t>(port_);
  cell->Channel = 2;
  cell->Window = cell_panel.GetVideoHandle();
  ASSERT_TRUE(streams_->AddReader(cell));
  ASSERT_TRUE(streams_->OpenSubChannel(cell, false, true));
  // Both sides must have shown pictures before their players are compared, because a player may
  // not exist earlier.
  ASSERT_TRUE(Until([&] { return cell_panel.TakenPictures() >= 5 && Pictures() >= 5; }, 30000));
  EXPECT_EQ(popup_->Reader()->PortIndex, kPopupPortFirst + 2);
  {
    // Both locks are held while the player pointers are read. The block ends before RemoveReader,
    // so the reader is not taken down with its lock held.
    std::lock_guard<std::mutex> a(cell->PlayerLock);
    std::lock_guard<std::mutex> b(popup_->Reader()->PlayerLock);
    ASSERT_TRUE(cell->Player && popup_->Reader()->Player);
    EXPECT_NE(cell->Player->Port, popup_->Reader()->Player->Port);
  }
  streams_->RemoveReader(cell);
  streams_->ReleaseReader(cell);
}

}  // namespace
