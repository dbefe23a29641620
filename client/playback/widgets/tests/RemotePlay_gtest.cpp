// The remote playback window: the Hik SDK's file search against the simulator listed in the forms
// of makes 12 and 32; the device's playback stalled through the simulator's control program, after
// which the window moves on to the next file; and the playback road (HXVS header, the device's
// blocks into the HX player port and the download file) over a source of the test's own that sends
// an HX stream from its thread, as a device's playback would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "client/core/widgets/Notices.h"
#include "client/playback/widgets/unRemotePlay.h"
#include "client/sessions/HXRPCore.h"
#include "compat/qt/WidgetHandle.h"
#include "compat/systemtime.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::Until;

SYSTEMTIME St(int y, int mo, int d, int h, int mi, int s) {
  return compat::SystemTimeOf(y, mo, d, h, mi, s);
}

// The simulated Hik DVR of the configuration, logged in through the SDK (logged out at the end).
struct LoggedInDvr {
  explicit LoggedInDvr(const std::string& config) : sim(devsim::testing::StartSimulator(config)) {
    if (!sim) return;
    NET_DVR_Init();
    ep = *sim->DeviceEndpoint("dvr");
    NET_DVR_DEVICEINFO_V30 info{};
    login = NET_DVR_Login_V30(ep.address.c_str(), static_cast<WORD>(ep.port), "admin", "12345", &info);
  }
  ~LoggedInDvr() {
    if (login >= 0) NET_DVR_Logout_V30(login);
  }
  std::unique_ptr<devsim::Simulator> sim;
  devsim::Simulator::Endpoint ep;
  LONG login = -1;
};

TEST(RemotePlay, TheDevicesFilesAreListedInTheFormsOfMakes12And32) {
  LoggedInDvr dvr(
      devsim::testing::HikDeviceConfig("recording = 1 0 20160105080000 20160105090000 10485760 ch01_0800.mp4\n"
                                       "recording = 1 2 20160105100000 20160105103000 5242880 ch01_1000.mp4\n"));
  ASSERT_GE(dvr.login, 0);
  const auto& ep = dvr.ep;
  const LONG login = dvr.login;
  for (int make : {12, 32}) {
    SCOPED_TRACE(make);
    THikFileSource source(login, make);
    TfrmRemotePlay window(&source);
    window.HostText = ep.address;
    window.cbbChannel->addItems({"Camera 01", "Camera 02"});
    window.dtpTime->setDate(QDate(2016, 1, 5));
    window.show();
    window.Search();
    ASSERT_EQ(window.lvFile->topLevelItemCount(), 2);
    QTreeWidgetItem* first = window.lvFile->topLevelItem(0);
    if (make == 12) {
      EXPECT_EQ(first->text(0), "10.00MB");
      EXPECT_EQ(first->text(1), "08:00:00-09:00:00");
      EXPECT_EQ(window.lvFile->topLevelItem(1)->text(0), "5.00MB");
    } else {
      EXPECT_EQ(first->text(0), "1");
      EXPECT_EQ(first->text(1), "2016-01-05 08:00:00");
      EXPECT_EQ(window.lvFile->topLevelItem(1)->text(0), "2");
      // The device plays the file into the window's HX port.
      window.lvFile->setCurrentItem(first);
      window.PlaySelected();
      EXPECT_TRUE(window.Playing());
      auto surface = compat::GetSurface(window.Display->GetVideoHandle());
      EXPECT_TRUE(Until([&] { return surface->PresentedCount() > 0; }, 15000));
      test::SaveShot(&window, "playback", "remote-playback.png");
      window.StopPlay();
    }
    EXPECT_EQ(window.lbCount->text(), "Current number: 2");
  }
}

// One command to the simulator's control port through its own client, `devsim --control`.
std::string DevsimControl(const devsim::Simulator& sim, const std::string& command) {
  const auto cep = sim.ControlEndpoint();
  return sdktest::Run((test::BinDir() / "devsim").string() + " --control " + cep.address + ":" +
                      std::to_string(cep.port) + " " + command + " 2>&1");
}

bool Logged(const devsim::Simulator& sim, const std::string& line) {
  for (const std::string& l : sim.Log("dvr"))
    if (l == line) return true;
  return false;
}

TEST(RemotePlay, AStalledDevicePlaybackMovesOnToTheNextFileAfterTenSilentSeconds) {
  LoggedInDvr dvr(
      "[control]\naddress = 127.0.0.1\nport = 0\n" +
      devsim::testing::HikDeviceConfig("recording = 1 0 20160105080000 20160105083000 5242880 ch01_0800.mp4\n"
                                       "recording = 1 0 20160105090000 20160105093000 5242880 ch01_0900.mp4\n"));
  ASSERT_GE(dvr.login, 0);
  const auto& sim = dvr.sim;
  THikFileSource source(dvr.login, 32);
  TfrmRemotePlay window(&source);
  window.HostText = dvr.ep.address;
  window.cbbChannel->addItems({"Camera 01"});
  window.dtpTime->setDate(QDate(2016, 1, 5));
  window.show();
  window.Search();
  ASSERT_EQ(window.lvFile->topLevelItemCount(), 2);
  window.lvFile->setCurrentItem(window.lvFile->topLevelItem(0));
  window.PlaySelected();
  ASSERT_TRUE(window.Playing());
  ASSERT_TRUE(Until([&] { return window.BlocksIn() > 10; }, 20000));

  // The device holds the channel's frames: the window waits for 10 s of silence, then plays the
  // next file (which the device holds too, until the stall is lifted). The control client runs on
  // a thread of its own, so that this thread sees every block that still comes meanwhile.
  auto stalled = std::async(std::launch::async, [&] { return DevsimControl(*sim, "stall dvr 1 0 on"); });
  QElapsedTimer clock;
  clock.start();
  uint64_t blocks = window.BlocksIn();
  qint64 last_block_ms = 0;  // when this thread last saw a block arrive
  ASSERT_TRUE(Until(
      [&] {
        if (window.BlocksIn() != blocks) {
          blocks = window.BlocksIn();
          last_block_ms = clock.elapsed();
        }
        return Logged(*sim, "playback open name=ch01_0900.mp4");
      },
      40000));
  EXPECT_EQ(stalled.get(), "ok\n");
  // Not before the silence lasted 10 s (a little less seen from here: this thread sees a block
  // only when it looks).
  EXPECT_GE(clock.elapsed() - last_block_ms, 9000);
  EXPECT_TRUE(Logged(*sim, "playback close"));
  EXPECT_EQ(window.CurrentIndex(), 1);
  EXPECT_TRUE(window.Playing());

  auto surface = compat::GetSurface(window.Display->GetVideoHandle());
  const uint64_t shown = surface->PresentedCount();
  const uint64_t arrived = window.BlocksIn();
  EXPECT_EQ(DevsimControl(*sim, "stall dvr 1 0 off"), "ok\n");
  EXPECT_TRUE(Until([&] { return window.BlocksIn() > arrived + 10 && surface->PresentedCount() > shown; }, 20000));
  window.StopPlay();
}

// A device side of the test's own: two files; Play sends the clip as HX frames from a thread, and
// stops sending after a number of blocks (a stalled playback) when told to.
class StreamSource : public TRemoteFileSource {
 public:
  explicit StreamSource(const sdktest::Clip& clip) : frames_(sdktest::FramesOf(sdkmedia::Make::kHX, clip)) {}
  ~StreamSource() override { Stop(1); }
  bool LoggedIn() const override { return true; }
  int Make() const override { return 32; }
  int Search(int, int, int, const SYSTEMTIME&, const SYSTEMTIME&, std::vector<TPluginFindRecord>* records) override {
    records->clear();
    for (int k = 0; k < 2; ++k) {
      TPluginFindRecord r{};
      std::snprintf(r.FileName, sizeof(r.FileName), "file%d.mp4", k);
      r.Start = St(2016, 1, 5, 8 + k, 0, 0);
      r.End = St(2016, 1, 5, 8 + k, 30, 0);
      r.Size = 1000;
      records->push_back(r);
    }
    return 2;
  }
  int Play(const TPluginFindRecord& record, std::function<void(const uint8_t*, size_t)> on_data) override {
    Stop(1);
    played.push_back(record.FileName);
    running_.store(true);
    thread_ = std::thread([this, on_data] {
      // The frames in blocks of 4 KiB, about 25 frames a second, then silence.
      const size_t block = 4096;
      for (size_t at = 0; at < frames_.size() && running_.load(); at += block) {
        on_data(frames_.data() + at, std::min(block, frames_.size() - at));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    return 1;
  }
  bool Pause(int, bool) override { return true; }
  void Stop(int) override {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> played;  // the UI thread's

 private:
  std::vector<uint8_t> frames_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

TEST(RemotePlay, PlaysDownloadsKeepingEarlierFilesAndMovesOnAfterTenSilentSeconds) {
  const sdktest::Clip clip = sdktest::LoadClip("main.h264");
  StreamSource source(clip);
  TfrmRemotePlay window(&source);
  window.HostText = "127.0.0.2";
  window.cbbChannel->addItems({"Camera 01", "Camera 02", "Camera 03"});
  window.cbbChannel->setCurrentIndex(2);
  window.show();
  window.Search();
  ASSERT_EQ(window.lvFile->topLevelItemCount(), 2);
  const fs::path folder = test::HomeDir() / "remote-downloads";
  window.ChooseFolder = [&](const std::string&) { return folder.string(); };

  // Two downloads of the file that starts at 08:00: both kept, named by date and channel.
  std::vector<std::string> files;
  for (int round = 0; round < 2; ++round) {
    window.lvFile->setCurrentItem(window.lvFile->topLevelItem(0));
    window.PlaySelected();
    ASSERT_TRUE(window.Playing());
    window.imgbtnDownload->SetDown(true);
    window.DownloadClick();
    ASSERT_FALSE(window.DownloadFile().empty());
    files.push_back(window.DownloadFile());
    const uint64_t blocks = window.BlocksIn();
    ASSERT_TRUE(Until([&] { return window.BlocksIn() > blocks + 5; }));
    if (round == 0) {
      // The 81st preview cell's HX camera plays on port 80 while the window plays: not its port.
      THXRPC cell;
      cell.AssignPort(80);
      cell.SourceBufferSize = 614400;
      const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kHX, {clip.width, clip.height, clip.fps});
      EXPECT_TRUE(cell.OpenStream(header.data(), static_cast<int>(header.size())));
      EXPECT_TRUE(cell.CloseStream());
    }
    window.StopPlay();
  }
  EXPECT_EQ(fs::path(files[0]).filename(), "2016-01-05 080000 ch03.mpg");
  EXPECT_EQ(fs::path(files[1]).filename(), "2016-01-05 080000 ch03 (1).mpg");
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    EXPECT_EQ(std::string(head, 4), "HXVS") << f;
    EXPECT_GT(fs::file_size(f), 16u + 4096u) << f;
  }
  EXPECT_EQ(fs::path(files[0]).parent_path(), folder / "127.0.0.2");

  // Play the first file: pictures arrive; once the data ends, 10 s later the next file plays.
  window.imgbtnDownload->SetDown(false);
  window.lvFile->setCurrentItem(window.lvFile->topLevelItem(0));
  window.PlaySelected();
  auto surface = compat::GetSurface(window.Display->GetVideoHandle());
  ASSERT_TRUE(Until([&] { return surface->PresentedCount() > 0; }));
  ASSERT_TRUE(Until([&] { return source.played.size() == 4; }, 20000));
  EXPECT_EQ(source.played.back(), "file1.mp4");
  EXPECT_EQ(window.CurrentIndex(), 1);
  window.StopPlay();
}

}  // namespace
}  // namespace corvel
