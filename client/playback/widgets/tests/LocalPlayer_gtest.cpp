// The playback page over record files in the recorder's form (header and frames of the Hik make,
// named and indexed as the recorder does) decoded by the real player stand-in: searches of the
// video and alarm indexes, rights, a time that shows the frame of that time in four cells, files
// from disk played in turn, capture, backup, and a file that fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "client/base/tests/SqliteShell.h"
#include "client/core/FileIndex.h"
#include "client/core/SnapshotName.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitGuard.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "compat/debug.h"
#include "compat/drives.h"
#include "compat/process.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "sdk/common/media/MediaFormat.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::Until;

TDateTime At(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  compat::DateTimeParts p{y, m, d, hh, mm, ss, 0};
  TDateTime v = 0;
  compat::TryEncodeDateTime(p, &v);
  return v;
}

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* kHost = "127.0.0.2";

// The last picture each library port handed its display callback (the player's thread).
std::mutex g_shown_lock;
std::map<LONG, sdktest::Picture> g_shown;  // guarded by g_shown_lock
void COMPAT_STDCALL OnDisplay(LONG port, char* buf, LONG, LONG width, LONG height, LONG, LONG, LONG) {
  std::lock_guard<std::mutex> g(g_shown_lock);
  g_shown[port] = sdktest::FromYV12(reinterpret_cast<const uint8_t*>(buf), width, height);
}
bool TakeShown(LONG port, sdktest::Picture* out) {
  std::lock_guard<std::mutex> g(g_shown_lock);
  auto it = g_shown.find(port);
  if (it == g_shown.end()) return false;
  *out = std::move(it->second);
  g_shown.erase(it);
  return true;
}

// One clip of 12 distinct seconds for every test, decoded once by FFmpeg as the reference.
struct Media {
  sdktest::Clip clip;
  std::vector<sdktest::Picture> reference;
};
const Media& TheMedia() {
  static const Media media = [] {
    Media m;
    m.clip = sdktest::MakeClip(sdktest::TempDir() / "clip12.h264", 320, 180, 12);
    m.reference = sdktest::ReferenceDecode(m.clip);
    return m;
  }();
  return media;
}
// A clip of 40 s, for windows that play side by side for a while.
const sdktest::Clip& LongClip() {
  static const sdktest::Clip clip = sdktest::MakeClip(sdktest::TempDir() / "clip40.h264", 320, 180, 40);
  return clip;
}

class LocalPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TheMedia().clip.units.empty()) << "ffmpeg made no clip";
    auto ui = std::make_unique<TUIData>();
    ui->LoadSkin(CurrentSkinFolder());
    SetUIData(std::move(ui));
    home_ = test::Home();
    disk_ = home_ / "diskD";
    fs::create_directories(disk_ / "FDB" / kHost);
    compat::SetDriveOverride({{4, disk_, 64ull << 30, compat::DRIVE_FIXED}});
    layer_ = devices_.AddLayer(true);
    device_ = layer_->AddDevice();
    device_->Host = kHost;
    device_->Port = 8000;
    device_->DVRName = "NVR";
    device_->ChannelCount = 5;
    device_->CameraNames = {"C1", "C2", "C3", "C4", "C5"};
    device_->SDKVendor = 0;
    for (int c = 0; c < 4; ++c) device_->CameraRights.set(static_cast<size_t>(c));  // not camera 5
    tree_ = new QTreeWidget;
    FillTreeWithCameras(devices_, tree_, true);
    page_ = std::make_unique<TfrmLocalPlayer>(&devices_, nullptr, home_.string());
    panel_host_ = new QWidget;
    panel_host_->resize(222, 420);
    page_->ShowSearchPanel(panel_host_, true);
    page_->SearchPanel()->SetDate(At(2024, 3, 5));
    page_->resize(1100, 720);
    page_->show();
  }
  void TearDown() override {
    page_.reset();
    delete panel_host_;
    delete tree_;
    compat::ClearDriveOverride();
    SetUIData(nullptr);
  }
  QTreeWidgetItem* CameraItem(int channel) { return layer_->TreeNode->child(0)->child(channel); }

  // A record file of channel (0-based) from start, of the clip's units [from, from + seconds * 25),
  // with its row in the index.
  fs::path Record(TFileIndex& index, int channel, int type, TDateTime start, int seconds, int from_second = 0,
                  const sdktest::Clip* clip = nullptr) {
    sdktest::Clip part = clip ? *clip : TheMedia().clip;
    const size_t begin = static_cast<size_t>(from_second) * 25;
    const size_t end = std::min(begin + static_cast<size_t>(seconds) * 25, part.units.size());
    part.units = std::vector<std::vector<uint8_t>>(part.units.begin() + begin, part.units.begin() + end);
    part.keys = std::vector<bool>(part.keys.begin() + begin, part.keys.begin() + end);
    return RecordBytes(index, channel, type, start, seconds, sdktest::StreamOf(sdkmedia::Make::kHik, part));
  }
  // A record file of the bytes, named for seconds (what a recording still being written plans),
  // with its row.
  fs::path RecordBytes(TFileIndex& index, int channel, int type, TDateTime start, int seconds,
                       const std::vector<uint8_t>& bytes) {
    const auto p = compat::DecodeDateTime(start);
    const std::string name =
        std::to_string(type) + QString::asprintf("%.2d%.2d%.2d%.2d%.2d%.2d%.2d%.4d.MPG", channel + 1, p.year % 100,
                                                 p.month, p.day, p.hour, p.minute, p.second, seconds)
                                   .toStdString();
    const fs::path file = disk_ / "FDB" / kHost / name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    TFileIndexData row;
    row.LOGHOST = kHost;
    row.SNO = static_cast<uint8_t>(channel);
    row.TYPE = static_cast<uint8_t>(type);
    row.DT = start;
    row.FILE = std::string("D:\\FDB\\") + kHost + "\\" + name;
    EXPECT_TRUE(index.InsertRow(row));
    return file;
  }
  // The bar zoomed to one hour filling the grid (the zoom button to its level 2), scrolled with
  // "Shift left" and "Shift right" to that hour.
  void ZoomToHour(int hour) {
    while (page_->ZoomLevel() != 2) page_->ZoomTimeBar();
    const timebar::TGeometry& g = page_->dgFileTimeBar->Geometry;
    while (g.LeftCol < hour + 1) page_->btnNext->OnClick(page_->btnNext);
    while (g.LeftCol > hour + 1) page_->btnLast->OnClick(page_->btnLast);
    ASSERT_EQ(g.LeftCol, hour + 1);
  }
  // A double click on the window's row of the bar where the time lies, as the window system
  // gives it: press, release, press, double click, release.
  void DoubleClickBar(int window, TDateTime t) {
    TTimeBarGrid* bar = page_->dgFileTimeBar;
    const QPoint at(timebar::TimeLineX(bar->Geometry, t), (window + 1) * bar->RowHeight + bar->RowHeight / 2);
    ASSERT_GT(at.x(), timebar::kBarLeft);
    ASSERT_LT(at.x(), bar->width());
    QTest::mouseClick(bar, Qt::LeftButton, {}, at);
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    QTest::mouseDClick(bar, Qt::LeftButton, {}, at);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
  }
  bool Plays(int window) {
    return page_->Players().GetPlayer(window)->Driver->Opened && page_->Cell(window)->Previewing();
  }
  uint64_t Presented(int window) { return compat::GetSurface(page_->Cell(window)->GetVideoHandle())->PresentedCount(); }
  static std::string TimeOfDay(TDateTime t) {
    const int s = static_cast<int>(std::lround((t - std::floor(t)) * 86400)) % 86400;
    return QString::asprintf("%.2d:%.2d:%.2d", s / 3600, s / 60 % 60, s % 60).toStdString();
  }
  void DropFour() {
    for (int c = 0; c < 4; ++c) page_->AddCameraFromTree(CameraItem(c));
    ASSERT_TRUE(Until([&] { return !page_->Searching(); }));
  }
  // The reference frame a picture shows best, and its PSNR.
  std::pair<int, double> BestFrame(const sdktest::Picture& pic) {
    int best = -1;
    double best_psnr = 0;
    for (size_t k = 0; k < TheMedia().reference.size(); ++k) {
      const double psnr = sdktest::Psnr(pic, TheMedia().reference[k]);
      if (psnr > best_psnr) {
        best_psnr = psnr;
        best = static_cast<int>(k);
      }
    }
    return {best, best_psnr};
  }

  fs::path home_, disk_;
  TDeviceManager devices_{fs::path()};
  TLayer* layer_ = nullptr;
  TNetDVR* device_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QWidget* panel_host_ = nullptr;
  std::unique_ptr<TfrmLocalPlayer> page_;
};

// The tip over the bar tells the time a click at that pixel plays, zoomed (ten times, and an hour
// filling the grid) with the columns before 19:00 scrolled off the left, on a window's mark and
// beside the marks: within two pixels' time of the click, as unzoomed.
TEST_F(LocalPlayerTest, TheTipTellsTheTimeAClickTherePlaysAtEveryZoom) {
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    Record(index, 0, 1, At(2024, 3, 5, 19, 5), 12);
  }
  page_->AddCameraFromTree(CameraItem(0));
  ASSERT_TRUE(Until([&] { return !page_->Searching(); }));
  ASSERT_EQ(page_->Rows(0).size(), 1u);
  TTimeBarGrid* bar = page_->dgFileTimeBar;
  for (int level : {0, 1, 2}) {
    while (page_->ZoomLevel() != level) page_->ZoomTimeBar();
    const timebar::TGeometry& g = bar->Geometry;
    if (level != 0) {
      while (g.LeftCol < 20) page_->btnNext->OnClick(page_->btnNext);
      while (g.LeftCol > 20) page_->btnLast->OnClick(page_->btnLast);
    }
    const double pixel = 86400.0 / timebar::DayPixels(g);
    const int mark = timebar::TimeLineX(g, At(2024, 3, 5, 19, 5, 6));
    for (int x : {timebar::kBarLeft + 3, mark, bar->width() / 2, bar->width() - 10}) {
      for (int row : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "zoom " << level << ", first column " << g.LeftCol << ", x " << x << ", row "
                                        << row);
        const QPoint at(x, row * bar->RowHeight + bar->RowHeight / 2);
        QTest::mouseMove(bar, at);
        ASSERT_TRUE(Until([&] { return page_->pnTipTime->isVisible(); }));
        const QTime tip = QTime::fromString(page_->lbCurrTime->text(), QStringLiteral("HH:mm:ss"));
        ASSERT_TRUE(tip.isValid()) << page_->lbCurrTime->text().toStdString();
        QTest::mouseClick(bar, Qt::LeftButton, {}, at);
        const TDateTime played = page_->Position(row - 1);
        const double clicked = (played - std::floor(played)) * 86400;
        EXPECT_NEAR(tip.msecsSinceStartOfDay() / 1000.0, clicked, 2 * pixel + 1)
            << page_->lbCurrTime->text().toStdString() << " against " << TimeOfDay(played);
        page_->pnTipTime->hide();
      }
    }
  }
}

// Every button of the tool bar draws its picture or its caption, and none shows the skin's key
// colour ("Capture" has a glyph drawn on fuchsia), at the page's widths.
TEST_F(LocalPlayerTest, EveryToolBarButtonIsDrawnWithoutTheKeyColour) {
  for (int width : {1100, 800}) {
    page_->resize(width, 720);
    QApplication::processEvents();
    int seen = 0;
    for (QWidget* w : page_->pnPlayToolBar->findChildren<QWidget*>()) {
      auto* b = dynamic_cast<TImgBtn*>(w);  // not a QObject class of its own: no qobject_cast
      if (!b || !b->isVisibleTo(page_.get())) continue;
      SCOPED_TRACE(testing::Message() << "width " << width << ", " << b->Caption().toStdString());
      const QImage shot = test::Drawn(b);
      EXPECT_EQ(test::KeyColourPixels(shot), 0);
      EXPECT_GT(test::InkPixels(shot, shot.rect()), 20);
      ++seen;
    }
    EXPECT_GE(seen, 15);
  }
}

TEST_F(LocalPlayerTest, ATimeShowsTheFrameOfThatTimeInFourCellsAndAFailingFileStaysEmpty) {
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    for (int c = 0; c < 4; ++c) Record(index, c, 1, At(2024, 3, 5, 10), 12);
  }
  DropFour();
  for (int c = 0; c < 4; ++c) ASSERT_EQ(page_->Rows(c).size(), 1u) << c;
  test::SaveShot(page_.get(), "playback", "local-player-searched.png");
  // 10:00:07: seven seconds into each file, frame 175 of the clip. Each window plays on from there
  // until it is paused: by then it may have shown as many frames as 25 a second of the time since
  // the click (a loaded machine opens the four files slowly), and the step shows one more.
  QElapsedTimer since_click;
  since_click.start();
  page_->OpenAllAt(At(2024, 3, 5, 10, 0, 7));
  for (int c = 0; c < 4; ++c) page_->Players().GetPlayer(c)->Driver->Pause(true);
  const int played_on = static_cast<int>(since_click.elapsed() * 25 / 1000) + 2;
  for (int c = 0; c < 4; ++c) {
    TRPCBase& d = *page_->Players().GetPlayer(c)->Driver;
    EXPECT_TRUE(page_->Cell(c)->Previewing()) << c;
    ASSERT_TRUE(Until([&] { return compat::GetSurface(page_->Cell(c)->GetVideoHandle())->Latest() != nullptr; }));
    // The next picture as the player decodes it, through the display callback (one step on).
    ASSERT_TRUE(d.SetDisplayCallback(OnDisplay));
    ASSERT_TRUE(d.StepForward());
    sdktest::Picture shown;
    ASSERT_TRUE(Until([&] { return TakeShown(d.Port, &shown); })) << c;
    const auto [frame, psnr] = BestFrame(shown);
    EXPECT_GE(psnr, 35.0) << c << " frame " << frame;
    // The frame after that of 10:00:07 (175), or after one of those the player showed before the
    // pause.
    EXPECT_GE(frame, 175) << c;
    EXPECT_LE(frame, 175 + std::max(9, played_on)) << c;
  }
  test::SaveShot(page_.get(), "playback", "local-player-playing.png");

  // A file that cannot be played: its cell stays empty, the others play.
  fs::path bad;
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    bad = Record(index, 1, 1, At(2024, 3, 5, 11), 4);
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << std::string(20000, 'x');
    for (int c : {0, 2, 3}) Record(index, c, 1, At(2024, 3, 5, 11), 4);
  }
  page_->SearchAll();
  ASSERT_TRUE(Until([&] { return !page_->Searching() && page_->Rows(1).size() == 2; }));
  page_->OpenAllAt(At(2024, 3, 5, 11, 0, 1));
  EXPECT_FALSE(page_->Cell(1)->Previewing());
  for (int c : {0, 2, 3}) EXPECT_TRUE(page_->Cell(c)->Previewing()) << c;
  // A time without records stops every window.
  page_->OpenAllAt(At(2024, 3, 5, 15));
  for (int c = 0; c < 4; ++c) EXPECT_FALSE(page_->Cell(c)->Previewing()) << c;
}

// "Synchronization time": every other window seeks to the selected window's time, when that lies
// after its file's start and within its length. Four files of the clip, each cut so that the clip's
// second k plays at 10:00:k, except window 3's, which runs two seconds ahead of the others.
TEST_F(LocalPlayerTest, SyncTimeSeeksTheOtherWindowsToTheSelectedOnesTime) {
  struct File {
    int second;  // its start, seconds after 10:00:00
    int length;
    int from;  // its first second of the clip
  };
  const File files[4] = {{0, 12, 0}, {3, 9, 3}, {2, 10, 2}, {-2, 8, 0}};
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    for (int c = 0; c < 4; ++c)
      Record(index, c, 1, At(2024, 3, 5, 10) + files[c].second / 86400.0, files[c].length, files[c].from);
  }
  DropFour();
  page_->OpenAllAt(At(2024, 3, 5, 10, 0, 4));
  // Window 0 selected by a click on its picture.
  QTest::mouseClick(page_->Cell(0)->VideoPanel(), Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_EQ(page_->CurrentWindow(), 0);
  auto driver = [&](int c) -> TRPCBase& { return *page_->Players().GetPlayer(c)->Driver; };
  for (int c = 0; c < 4; ++c) {
    ASSERT_TRUE(page_->Cell(c)->Previewing()) << c;
    driver(c).Pause(true);
    ASSERT_TRUE(driver(c).SetDisplayCallback(OnDisplay));
  }
  // Each window stands at 10:00:04 in its file before the rounds read where the others stand: a
  // window whose seek has not shown its picture yet reads 0.
  for (int c = 0; c < 4; ++c) ASSERT_TRUE(Until([&] { return driver(c).GetPlayedTime() == 4 - files[c].second; })) << c;
  struct Round {
    int at;         // window 0's played second
    int played[4];  // each window's played second afterwards; -1: as before (not moved)
  };
  const Round rounds[] = {
      {9, {9, 6, 7, -1}},  // window 3: 11 s into a file of 8 s
      {3, {3, -1, 1, 5}},  // window 1: its file starts at that time (0 s)
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.at);
    ASSERT_TRUE(driver(0).SeekSeconds(round.at));
    ASSERT_TRUE(Until([&] { return driver(0).GetPlayedTime() == round.at; }));
    int before[4];
    for (int c = 0; c < 4; ++c) before[c] = driver(c).GetPlayedTime();
    {
      std::lock_guard<std::mutex> g(g_shown_lock);
      g_shown.clear();
    }
    page_->SyncTime();
    for (int c = 1; c < 4; ++c) {
      SCOPED_TRACE(c);
      if (round.played[c] < 0) continue;
      ASSERT_TRUE(Until([&] { return driver(c).GetPlayedTime() == round.played[c]; }));
      // The picture the seek showed: the clip's frame of that second in the window's file.
      sdktest::Picture shown;
      ASSERT_TRUE(Until([&] { return TakeShown(driver(c).Port, &shown); }));
      const auto [frame, psnr] = BestFrame(shown);
      EXPECT_GE(psnr, 35.0);
      EXPECT_EQ(frame, (files[c].from + round.played[c]) * 25);
    }
    // Once the others stand at their new times, the rest have not moved.
    for (int c = 1; c < 4; ++c) {
      if (round.played[c] >= 0) continue;
      EXPECT_EQ(driver(c).GetPlayedTime(), before[c]) << c;
    }
  }
}

TEST_F(LocalPlayerTest, DropsRightsAndTheEventRecordSearch) {
  {
    TFileIndex video((home_ / "fiData2.idx").string());
    Record(video, 0, 1, At(2024, 3, 5, 9), 4);
    TFileIndex alarm((home_ / "aiData2.idx").string());
    Record(alarm, 0, 4, At(2024, 3, 5, 12), 4);
    Record(alarm, 0, 3, At(2024, 3, 5, 13), 4);
  }
  page_->AddCameraFromTree(CameraItem(0));
  EXPECT_EQ(page_->Plus(0).Host, kHost);
  // The tree's double click does not put a camera shown already into the next window (a drop on
  // a window does: see OneCameraOnTwoWindows...).
  page_->AddCameraFromTree(CameraItem(0));
  EXPECT_TRUE(page_->Plus(1).Host.empty());
  // Camera 5 is not among the user's rights: nothing changes.
  EXPECT_FALSE(page_->DropCamera(2, CameraItem(4)));
  EXPECT_TRUE(page_->Plus(2).Host.empty());
  ASSERT_TRUE(Until([&] { return !page_->Searching(); }));
  ASSERT_EQ(page_->Rows(0).size(), 1u);
  EXPECT_EQ(page_->Rows(0)[0].Type, 1);

  // "Event Record": every type of the alarm index.
  page_->SearchPanel()->cmbRecType->setCurrentIndex(kRecTypeEvent);
  page_->SearchAll();
  ASSERT_TRUE(Until([&] { return !page_->Searching() && page_->Rows(0).size() == 2; }));
  EXPECT_EQ(page_->Rows(0)[0].Type, 4);
  EXPECT_EQ(page_->Rows(0)[1].Type, 3);
  // After a search the line stands at noon of today.
  EXPECT_DOUBLE_EQ(page_->Position(), compat::DateOf(compat::Now()) + 0.5);
}

TEST_F(LocalPlayerTest, CaptureWritesAPictureAndItsRowBackupCopiesTheFile) {
  fs::path file;
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    file = Record(index, 0, 1, At(2024, 3, 5, 10), 6);
  }
  page_->AddCameraFromTree(CameraItem(0));
  ASSERT_TRUE(Until([&] { return !page_->Searching(); }));
  page_->OpenAllAt(At(2024, 3, 5, 10, 0, 2));
  ASSERT_TRUE(page_->Cell(0)->Previewing());
  ASSERT_TRUE(Until([&] { return compat::GetSurface(page_->Cell(0)->GetVideoHandle())->Latest() != nullptr; }));
  page_->CaptureImage();
  const std::string rows = test::RunSqliteShell(SnapshotIndexFile(), "SELECT LOGHOST, SNO, TYPE, FILE FROM Data;");
  ASSERT_NE(rows.find(std::string(kHost) + "|0|1|"), std::string::npos) << rows;
  const std::string jpeg = rows.substr(rows.rfind('|') + 1, rows.find_last_not_of("\r\n") - rows.rfind('|'));
  EXPECT_EQ(sdktest::ProbeImageSize(jpeg), "320x180");

  const fs::path target = home_ / "backup.mpg";
  page_->ChooseSaveFile = [&](const std::string&) { return target.string(); };
  std::string said;
  page_->Prompt = [&](const std::string& text) { said = text; };
  page_->Backup();
  EXPECT_EQ(said, "BackupSuccess!");
  EXPECT_EQ(Bytes(target), Bytes(file));
}

TEST_F(LocalPlayerTest, ThreeOpenedFilesPlayInTurnWithTheProgressBar) {
  std::vector<std::string> files;
  {
    TFileIndex index((home_ / "unused.idx").string());
    for (int k = 0; k < 3; ++k) files.push_back(Record(index, 0, 1, At(2024, 3, 5, 8, 0, 2 * k), 2, 2 * k).string());
  }
  page_->ChooseMake = [](const std::vector<std::pair<std::string, int>>& makes) {
    EXPECT_EQ(makes.size(), 4u);
    return makes[0].second;
  };
  page_->OpenFiles(files);
  EXPECT_TRUE(page_->FileMode());
  EXPECT_EQ(page_->Plus(0).SDKVendor, 0);
  EXPECT_EQ(page_->tbProcess->Max(), 400);
  EXPECT_TRUE(page_->tbProcess->isVisible());
  playercore::TPlayChannel* channel = page_->Players().Channels.GetChannel(0);
  int highest = 0;
  ASSERT_TRUE(Until(
      [&] {
        page_->PerSecond();
        highest = std::max(highest, page_->tbProcess->Position());
        return channel->CurrentFile == 2 && page_->Players().GetPlayer(0)->Driver->Opened;
      },
      30000));
  EXPECT_GT(highest, 0);
  EXPECT_LE(highest, 400);
  test::SaveShot(page_.get(), "playback", "local-player-files.png");
}

// The page's actions while its windows are opening. Window 0's record file carries gigabytes of
// nothing after its frames (a sparse file), so its index takes seconds to build and its open
// thread waits for it. Play, Stop, Stop all, Clear, Search, Open files and a dropped camera come
// while the open threads run; none may close, swap or free a player under a thread (under
// AddressSanitizer that would be a report), the drop is refused, and the others run once the opens
// end, in order.
TEST_F(LocalPlayerTest, ActionsDuringAnOpenWaitForItsEnd) {
  std::vector<std::string> files;
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    for (int c = 0; c < 4; ++c) {
      const fs::path f = Record(index, c, 1, At(2024, 3, 5, 10), 4);
      if (c == 0) fs::resize_file(f, 3ull << 30);
    }
    TFileIndex other((home_ / "unused.idx").string());
    files.push_back(Record(other, 0, 1, At(2024, 3, 5, 9), 2).string());
  }
  DropFour();
  ASSERT_EQ(page_->Rows(0).size(), 1u);
  page_->ChooseMake = [](const std::vector<std::pair<std::string, int>>& makes) { return makes[0].second; };
  device_->CameraRights.set(4);  // camera 5 may be dropped: but not during the open
  bool opened = false;           // OpenAllAt has returned
  bool during = false;           // the actions came before that
  bool dropped = true;
  QTimer::singleShot(200, page_.get(), [&] {
    during = !opened;
    page_->btnPlayClick();
    page_->btnStopClick();
    dropped = page_->DropCamera(0, CameraItem(4));
    page_->btnStopAll->OnClick(page_->btnStopAll);
    page_->SearchAll();
    page_->btnClearBound->OnClick(page_->btnClearBound);
    page_->OpenFiles(files);
  });
  page_->OpenAllAt(At(2024, 3, 5, 10, 0, 1));
  opened = true;
  EXPECT_TRUE(during);
  EXPECT_FALSE(dropped);
  // The last action, Open files, ran after the open: window 0 plays the opened file.
  EXPECT_TRUE(page_->FileMode());
  ASSERT_NE(page_->Players().GetPlayer(0), nullptr);
  EXPECT_TRUE(Until([&] { return page_->Players().GetPlayer(0)->Driver->Opened; }));
  EXPECT_EQ(page_->Players().GetPlayer(0)->Driver->FileName, files[0]);
}

// Windows that play side by side, each from its own mark of its own time: a double click on a
// window's mark plays it there and leaves the windows that play on with theirs; each one's
// pictures and time move on, and the line and the time follow the window selected (by its mark,
// or by a click on its picture). With two and four windows, the last one dropped selected at
// first, so that each mark clicked is of a window not selected.
TEST_F(LocalPlayerTest, EachWindowClickedPlaysItsOwnTimeAndTheLineFollowsTheSelectedOne) {
  ASSERT_FALSE(LongClip().units.empty());
  const TDateTime starts[4] = {At(2024, 3, 5, 10, 0, 55), At(2024, 3, 5, 10, 6, 50), At(2024, 3, 5, 10, 21, 10),
                               At(2024, 3, 5, 10, 40)};
  const int kSeconds = 40;
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    for (int c = 0; c < 4; ++c) Record(index, c, 2, starts[c], kSeconds, 0, &LongClip());
  }
  const double second = 1 / 86400.0;
  for (int n : {2, 4}) {
    SCOPED_TRACE(std::to_string(n) + " windows");
    page_->ClearAll(true);
    for (int c = 0; c < n; ++c) page_->AddCameraFromTree(CameraItem(c));
    ASSERT_TRUE(Until([&] { return !page_->Searching(); }));
    ASSERT_EQ(page_->CurrentWindow(), n - 1);
    ZoomToHour(10);
    for (int c = 0; c < n; ++c) {
      SCOPED_TRACE("window " + std::to_string(c) + " clicked");
      DoubleClickBar(c, starts[c] + 2 * second);
      EXPECT_EQ(page_->CurrentWindow(), c);
      EXPECT_NEAR((page_->Position() - starts[c]) / second, 2, 4);
      for (int k = 0; k <= c; ++k) EXPECT_TRUE(Plays(k)) << "window " << k << " stopped";
      EXPECT_EQ(page_->PlayLook, 1);
    }
    // Every window shows new pictures of its own file.
    for (int c = 0; c < n; ++c) {
      const uint64_t before = Presented(c);
      EXPECT_TRUE(Until([&] { return Presented(c) > before + 10; })) << "window " << c << " stands";
      const auto t = compat::DecodeDateTime(starts[c]);
      const std::string stem =
          QString::asprintf("2%.2d240305%.2d%.2d%.2d", c + 1, t.hour, t.minute, t.second).toStdString();
      EXPECT_NE(page_->Players().GetPlayer(c)->Driver->FileName.find(stem), std::string::npos)
          << page_->Players().GetPlayer(c)->Driver->FileName;
    }
    // Each selected by a click on its picture: the line and the time show that window's place,
    // moving on.
    for (int c = 0; c < n; ++c) {
      SCOPED_TRACE("window " + std::to_string(c) + " selected");
      QTest::mouseClick(page_->Cell(c)->VideoPanel(), Qt::LeftButton, {}, QPoint(20, 20));
      ASSERT_EQ(page_->CurrentWindow(), c);
      const int clicked_line = timebar::TimeLineX(page_->dgFileTimeBar->Geometry, starts[c] + 2 * second);
      EXPECT_TRUE(Until(
          [&] {
            return page_->Position() >= starts[c] + 9 * second && page_->dgFileTimeBar->LineX > clicked_line &&
                   page_->lbPos->text().toStdString() == TimeOfDay(page_->Position());
          },
          20000))
          << "at " << TimeOfDay(page_->Position()) << ", line " << page_->dgFileTimeBar->LineX << " from "
          << clicked_line << ", lbPos " << page_->lbPos->text().toStdString();
      EXPECT_LT(page_->Position(), starts[c] + kSeconds * second);
      EXPECT_EQ(page_->dgFileTimeBar->LineX, timebar::TimeLineX(page_->dgFileTimeBar->Geometry, page_->Position()));
    }
    for (int c = 0; c < n; ++c) EXPECT_TRUE(Plays(c)) << "window " << c << " stopped";
  }
  test::SaveShot(page_.get(), "playback", "local-player-four-times.png");
}

// The playback corners: a window without a camera selected keeps the line and the time on the
// window shown before (it once showed its own stale time, "12:00:00" after a search), moving on
// with it; the bar's zoom and the hour zoomed to stay through a maximise and back; the end of a
// file met in the same pass as a page switch (Stop all, the page hidden) plays nothing there.
TEST_F(LocalPlayerTest, EmptyWindowSelectedZoomThroughMaximiseAndAFileEndOnALeftPage) {
  ASSERT_FALSE(LongClip().units.empty());
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    Record(index, 0, 1, At(2024, 3, 5, 10), 40, 0, &LongClip());
    Record(index, 0, 1, At(2024, 3, 5, 10, 0, 40), 12);
  }
  page_->AddCameraFromTree(CameraItem(0));
  ASSERT_TRUE(Until([&] { return !page_->Searching(); }));
  ASSERT_EQ(page_->Rows(0).size(), 2u);
  ZoomToHour(10);
  DoubleClickBar(0, At(2024, 3, 5, 10, 0, 5));
  ASSERT_TRUE(Until([&] { return Plays(0); }));
  ASSERT_TRUE(Until([&] { return page_->Position(0) >= At(2024, 3, 5, 10, 0, 8); }));
  // Window 3 has no camera: the line and the time stay on window 0's, and move on with it.
  QTest::mouseClick(page_->Cell(3)->VideoPanel(), Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_EQ(page_->CurrentWindow(), 3);
  const TDateTime shown = page_->Position();
  EXPECT_GE(shown, At(2024, 3, 5, 10, 0, 8)) << TimeOfDay(shown);
  EXPECT_EQ(page_->lbPos->text().toStdString(), TimeOfDay(shown));
  EXPECT_EQ(page_->dgFileTimeBar->LineX, timebar::TimeLineX(page_->dgFileTimeBar->Geometry, shown));
  EXPECT_TRUE(Until([&] {
    return page_->Position() >= shown + 2 / 86400.0 &&
           page_->lbPos->text().toStdString() == TimeOfDay(page_->Position());
  })) << page_->lbPos->text().toStdString();

  // Maximised and back: the hour's zoom on 10:00 stays, its columns as wide as the new grid.
  for (const QSize size : {QSize(1600, 900), QSize(1100, 720)}) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    page_->resize(size);
    QApplication::processEvents();
    const timebar::TGeometry& g = page_->dgFileTimeBar->Geometry;
    EXPECT_EQ(page_->ZoomLevel(), 2);
    EXPECT_EQ(g.LeftCol, 11);
    EXPECT_EQ(g.ColWidth, page_->dgFileTimeBar->width() - timebar::kColumn0Width - 6);
    EXPECT_NEAR(page_->dgFileTimeBar->LineX, timebar::TimeLineX(g, page_->Position()), 8);
  }

  // A page switch asked while a click's opens run (the main window keeps it for after the wait:
  // Stop all, the page hidden), and the end of window 0's file in the same pass: the next file
  // is not taken and does not play on the page being left.
  playercore::TPlayChannel* channel = page_->Players().Channels.GetChannel(0);
  ASSERT_EQ(channel->CurrentFile, 0);
  const int32_t port = page_->Players().GetPlayer(0)->Port;  // what its file's end names
  std::mutex traced_lock;
  std::vector<std::string> traced;  // guarded by traced_lock: the trace from the leave asked on
  std::atomic<bool> asked{false};
  const compat::DebugSink was = compat::SetDebugSink([&](const std::string& line) {
    std::lock_guard<std::mutex> g(traced_lock);
    if (asked.load()) traced.push_back(line);
  });
  SetWaitActHook([&](const TWaitSite& site) {
    if (asked.load() || site.Function.find("OpenWindowsAt") == std::string::npos) return;
    asked.store(true);
    compat::PostMessage(page_->Handle(), WM_PLAY_FILE_END, static_cast<WPARAM>(port), 0);
    QApplication::processEvents();  // the end comes while the open runs: kept for after it
    DeferUnderWait("page", [this] {
      page_->StopAll();
      page_->hide();
    });
  });
  DoubleClickBar(0, At(2024, 3, 5, 10, 0, 20));
  SetWaitActHook(nullptr);
  ASSERT_TRUE(asked);
  ASSERT_TRUE(Until([&] { return page_->isHidden(); }));
  QTest::qWait(300);
  compat::SetDebugSink(was);
  EXPECT_EQ(channel->CurrentFile, 0) << "the next file was taken";
  for (int c = 0; c < 4; ++c) EXPECT_FALSE(page_->Players().GetPlayer(c)->Driver->Opened) << c;
  std::lock_guard<std::mutex> g(traced_lock);
  for (const std::string& line : traced)
    EXPECT_EQ(line.find("closefile msg."), std::string::npos) << "the end was played on: " << line;
}

// Two windows playing the device's recordings ("Remote DVR"), window 0 selected: window 1's time
// is not asked each second (a question to the device), yet Stop all then Play brings it back
// where it stopped, not where it started.
TEST_F(LocalPlayerTest, RemoteWindowsPlayAgainFromWhereEachStopped) {
  auto sim = devsim::testing::StartSimulator(
      devsim::testing::HikDeviceConfig("recording = 33 0 20240305100000 20240305110000 1048576 ch33.mp4\n"
                                       "recording = 34 0 20240305100000 20240305110000 1048576 ch34.mp4\n"));
  ASSERT_TRUE(sim);
  NET_DVR_Init();
  const auto ep = *sim->DeviceEndpoint("dvr");
  device_->Host = ep.address;
  device_->Port = ep.port;
  device_->User = "admin";
  device_->Pwd = "12345";
  page_->SearchPanel()->cmbSearchType->setCurrentIndex(2);  // "Remote DVR"
  page_->AddCameraFromTree(CameraItem(0));
  page_->AddCameraFromTree(CameraItem(1));
  ASSERT_TRUE(Until([&] { return !page_->Searching() && !page_->Rows(0).empty() && !page_->Rows(1).empty(); }));
  page_->ClickAt(timebar::TimeLineX(page_->dgFileTimeBar->Geometry, At(2024, 3, 5, 10, 20)),
                 1);  // window 0's row
  ASSERT_TRUE(Until([&] { return Plays(0) && Plays(1); }));
  QTest::mouseClick(page_->Cell(0)->VideoPanel(), Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_EQ(page_->CurrentWindow(), 0);
  // Both have learned their start from the device's pictures.
  ASSERT_TRUE(Until([&] {
    return page_->Players().GetPlayer(0)->KnownPlayPosition() && page_->Players().GetPlayer(1)->KnownPlayPosition();
  }));
  const TDateTime started = *page_->Players().GetPlayer(1)->KnownPlayPosition();
  page_->PerSecond();
  ASSERT_TRUE(Until([&] { return *page_->Players().GetPlayer(1)->KnownPlayPosition() >= started + 3 / 86400.0; }));
  page_->StopAll();
  EXPECT_GE(page_->Position(1), started + 3 / 86400.0)
      << TimeOfDay(page_->Position(1)) << " from " << TimeOfDay(started);
  page_->btnPlayClick();
  ASSERT_TRUE(Until([&] { return Plays(1); }));
  EXPECT_GE(page_->Position(1), started + 3 / 86400.0)
      << TimeOfDay(page_->Position(1)) << " from " << TimeOfDay(started);
}

// One camera dropped on two windows (before, the second drop was refused without a word), each
// window double clicked on another of its recordings: both play side by side. Stop all, then
// Play: both play again, each from its own time; Stop of the selected one, then Play: that one
// again, the other playing on.
TEST_F(LocalPlayerTest, OneCameraOnTwoWindowsPlaysTwoOfItsTimesSideBySideAndPlayAfterStopPlaysBoth) {
  ASSERT_FALSE(LongClip().units.empty());
  const TDateTime a = At(2024, 3, 5, 10, 0, 55), b = At(2024, 3, 5, 10, 6, 50);
  const double second = 1 / 86400.0;
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    Record(index, 0, 2, a, 40, 0, &LongClip());
    Record(index, 0, 3, b, 40, 0, &LongClip());
  }
  EXPECT_TRUE(page_->DropCamera(0, CameraItem(0)));
  EXPECT_TRUE(page_->DropCamera(1, CameraItem(0)));
  ASSERT_TRUE(Until([&] { return !page_->Searching(); }));
  EXPECT_EQ(page_->Plus(1).Host, kHost);
  ASSERT_EQ(page_->Rows(0).size(), 2u);
  ASSERT_EQ(page_->Rows(1).size(), 2u);
  ZoomToHour(10);
  DoubleClickBar(0, a + 3 * second);
  DoubleClickBar(1, b + 3 * second);
  const auto in = [&](int window, TDateTime start) {
    return page_->Position(window) >= start && page_->Position(window) < start + 40 * second;
  };
  for (int w = 0; w < 2; ++w) {
    EXPECT_TRUE(Plays(w)) << w;
    const uint64_t before = Presented(w);
    EXPECT_TRUE(Until([&] { return Presented(w) > before + 10; })) << "window " << w << " stands";
  }
  EXPECT_NE(page_->Players().GetPlayer(0)->Driver->FileName, page_->Players().GetPlayer(1)->Driver->FileName);
  ASSERT_TRUE(Until([&] { return page_->Position(0) > a + 4 * second && page_->Position(1) > b + 4 * second; }));

  page_->StopAll();
  EXPECT_EQ(page_->PlayLook, 0);
  for (int w = 0; w < 2; ++w) EXPECT_FALSE(Plays(w)) << w;
  page_->btnPlayClick();
  EXPECT_EQ(page_->PlayLook, 1);
  for (int w = 0; w < 2; ++w) EXPECT_TRUE(Plays(w)) << "window " << w << " not played again";
  EXPECT_TRUE(in(0, a));
  EXPECT_TRUE(in(1, b));
  EXPECT_NE(page_->Players().GetPlayer(0)->Driver->FileName, page_->Players().GetPlayer(1)->Driver->FileName);

  QTest::mouseClick(page_->Cell(0)->VideoPanel(), Qt::LeftButton, {}, QPoint(20, 20));
  page_->btnStopClick();
  EXPECT_FALSE(Plays(0));
  EXPECT_TRUE(Plays(1));
  EXPECT_EQ(page_->PlayLook, 0);
  page_->btnPlayClick();
  EXPECT_TRUE(Plays(0));
  EXPECT_TRUE(Plays(1));
  EXPECT_TRUE(in(0, a));
  EXPECT_TRUE(in(1, b));
}

// Files as the recorder leaves them while it writes: named for the planned 1800 s, holding what is
// written so far. One that grows while it plays plays on past what it held at the click, also
// once the recorder has renamed it for its real length; a click past what a file holds plays the
// window's next file, or tells that there is none and leaves the window stopped with "Play" on
// the button.
TEST_F(LocalPlayerTest, AGrowingFilePlaysOnAndAClickPastItsEndPlaysTheNextOrTellsThereIsNone) {
  ASSERT_FALSE(LongClip().units.empty());
  const double second = 1 / 86400.0;
  // Each half a minute into its hour: the hour's zoom shows its mark whole.
  const TDateTime growing = At(2024, 3, 5, 10, 0, 30), short_one = At(2024, 3, 5, 11, 0, 30),
                  next = At(2024, 3, 5, 11, 40), last = At(2024, 3, 5, 12, 0, 30);
  // The whole stream of 40 s, and where its frames of 4 s and 20 s start.
  const std::vector<uint8_t> all = sdktest::StreamOf(sdkmedia::Make::kHik, LongClip());
  const fs::path whole = home_ / "whole.mpg";
  std::ofstream(whole, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size()));
  sdkmedia::FileIndex frames;
  ASSERT_TRUE(sdkmedia::IndexFile(whole.string(), std::nullopt, &frames, nullptr));
  ASSERT_GT(frames.frames.size(), 500u);
  const auto at = [&](size_t frame) { return static_cast<ptrdiff_t>(frames.frames[frame].offset); };
  const std::vector<uint8_t> head(all.begin(), all.begin() + at(100));
  const auto append = [&](const fs::path& f, ptrdiff_t from, ptrdiff_t to) {
    std::ofstream(f, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(all.data() + from), std::streamsize(to - from));
  };
  fs::path file;
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    file = RecordBytes(index, 0, 2, growing, 1800, head);
    RecordBytes(index, 1, 2, short_one, 1800, head);
    Record(index, 1, 2, next, 6, 0, &LongClip());
    RecordBytes(index, 1, 2, last, 1800, head);
  }
  std::vector<std::pair<int, std::string>> told;
  page_->TellOverWindow = [&](int window, const std::string& text) { told.emplace_back(window, text); };
  page_->AddCameraFromTree(CameraItem(0));
  page_->AddCameraFromTree(CameraItem(1));
  ASSERT_TRUE(Until([&] { return !page_->Searching(); }));
  ZoomToHour(10);

  // It grows while it plays: on past its 4 s, still this file.
  DoubleClickBar(0, growing + 1 * second);
  ASSERT_TRUE(Plays(0));
  append(file, at(100), at(500));
  EXPECT_TRUE(Until([&] { return page_->Position(0) >= growing + 6 * second; }, 20000))
      << "at " << TimeOfDay(page_->Position(0)) << " of " << page_->Players().GetPlayer(0)->Driver->FileName;
  EXPECT_EQ(page_->Players().GetPlayer(0)->Driver->FileName, file.string());
  EXPECT_TRUE(Plays(0));
  // It grows on and the recorder stops it, naming it for its 40 s: on past its 20 s, under that name.
  append(file, at(500), static_cast<ptrdiff_t>(all.size()));
  const fs::path finished = disk_ / "FDB" / kHost / "2012403051000300040.MPG";
  fs::rename(file, finished);
  EXPECT_TRUE(Until([&] { return page_->Position(0) >= growing + 23 * second; }, 30000))
      << "at " << TimeOfDay(page_->Position(0)) << " of " << page_->Players().GetPlayer(0)->Driver->FileName;
  EXPECT_EQ(page_->Players().GetPlayer(0)->Driver->FileName, finished.string());
  EXPECT_LT(page_->Position(0), growing + 40 * second);
  EXPECT_TRUE(Plays(0));
  EXPECT_EQ(page_->Rows(0).front().Seconds, 40);

  // Past what window 1's first file holds (4 s) on its mark of 1800 s: its next file, from its
  // start.
  ZoomToHour(11);
  DoubleClickBar(1, short_one + 300 * second);
  EXPECT_TRUE(Plays(1));
  EXPECT_NE(page_->Players().GetPlayer(1)->Driver->FileName.find("202240305114000"), std::string::npos)
      << page_->Players().GetPlayer(1)->Driver->FileName;
  EXPECT_NEAR((page_->Position(1) - next) / second, 0, 3);
  EXPECT_TRUE(told.empty());

  // Past what its last file holds: none after it, told so; nothing plays there.
  ZoomToHour(12);
  DoubleClickBar(1, last + 120 * second);
  EXPECT_FALSE(Plays(1));
  EXPECT_EQ(page_->CurrentWindow(), 1);
  EXPECT_EQ(page_->PlayLook, 0) << "the button reads Pause";
  ASSERT_FALSE(told.empty());  // once for each click of the double click
  for (const auto& [window, text] : told) {
    EXPECT_EQ(window, 1);
    EXPECT_NE(text.find("12:00:34"), std::string::npos) << text;
  }
}

// Once nothing plays in the selected window the button reads "Play" again: after its last file
// ended, after a file deleted since the search, and after an empty file.
TEST_F(LocalPlayerTest, PlayComesBackWhenNothingPlays) {
  const double second = 1 / 86400.0;
  const TDateTime last = At(2024, 3, 5, 10, 0, 30), gone = At(2024, 3, 5, 10, 30);
  fs::path deleted, empty;
  {
    TFileIndex index((home_ / "fiData2.idx").string());
    Record(index, 0, 2, last, 4);
    deleted = Record(index, 1, 2, gone, 4);
    empty = Record(index, 2, 2, gone, 4);
  }
  for (int c = 0; c < 3; ++c) page_->AddCameraFromTree(CameraItem(c));
  ASSERT_TRUE(Until([&] { return !page_->Searching(); }));
  ASSERT_EQ(page_->Rows(1).size(), 1u);
  fs::remove(deleted);
  std::ofstream(empty, std::ios::trunc).close();
  ZoomToHour(10);

  DoubleClickBar(0, last + 2 * second);
  EXPECT_TRUE(Plays(0));
  EXPECT_EQ(page_->PlayLook, 1);
  EXPECT_TRUE(Until([&] { return page_->PlayLook == 0; }, 10000)) << "Pause stays after the last file";
  EXPECT_FALSE(Plays(0));
  EXPECT_FALSE(page_->Cell(0)->Previewing());

  for (int w : {1, 2}) {
    SCOPED_TRACE(w == 1 ? "deleted" : "empty");
    DoubleClickBar(w, gone + 2 * second);
    EXPECT_EQ(page_->CurrentWindow(), w);
    EXPECT_FALSE(Plays(w));
    EXPECT_EQ(page_->PlayLook, 0);
  }
}

}  // namespace
}  // namespace corvel

namespace corvel {
namespace {

// The recorder itself (rec-host, a process of its own) records two cameras of the simulated NVR
// for some seconds and stops; the page then finds those files in fiData2.idx and plays them.
TEST(LocalPlayerRecorded, FilesTheRecorderWroteAreFoundAndPlay) {
  auto sim = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
  ASSERT_TRUE(sim);
  const auto ep = *sim->DeviceEndpoint("dvr");
  const fs::path home = test::HomeDir();
  const fs::path disk = home / "diskD";
  fs::create_directories(disk);
  ::setenv("CORVEL_DRIVES", ("D=" + disk.string() + ":65536").c_str(), 1);
  const fs::path out = home / "rec-host.txt";
  auto run = [&](const std::vector<std::string>& args) {
    const int fd = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    compat::StartOptions options;
    options.stdout_fd = fd;
    auto p = compat::Process::Start(test::BinDir() / "rec-host", args, options);
    ::close(fd);
    return p;
  };
  // rec-host records while its standard input stays open: it gets a pipe this test holds open.
  int keep[2] = {-1, -1};
  ASSERT_EQ(::pipe2(keep, O_CLOEXEC), 0);  // only the copy on its standard input reaches it
  const int saved_stdin = ::dup(0);
  ::dup2(keep[0], 0);
  auto recorder = run({"--device", ep.address + ":" + std::to_string(ep.port), "--cameras", "2", "--split", "3"});
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  ::close(keep[0]);
  ASSERT_TRUE(recorder);
  // Whatever happens below, the recorder does not outlive the test.
  struct Ender {
    int* fd;
    std::unique_ptr<compat::Process>* process;
    ~Ender() {
      if (*fd >= 0) ::close(*fd);
      if (*process && !(*process)->ExitCode()) (*process)->Kill();
    }
  } ender{&keep[1], &recorder};
  auto printed = [&](const std::string& word) {
    return Until(
        [&] {
          std::ifstream in(out);
          return std::string(std::istreambuf_iterator<char>(in), {}).find(word) != std::string::npos;
        },
        30000);
  };
  ASSERT_TRUE(printed("recording"));
  QTest::qWait(7000);  // two splits of three seconds each
  ::close(keep[1]);    // the recorder stops and closes its files
  ASSERT_TRUE(recorder->Wait(std::chrono::seconds(20)));
  auto recover = run({"--recover-only"});
  ASSERT_TRUE(recover);
  ASSERT_TRUE(recover->Wait(std::chrono::seconds(30)));
  ::unsetenv("CORVEL_DRIVES");
  compat::SetDriveOverride({{4, disk, 64ull << 30, compat::DRIVE_FIXED}});
  TDeviceManager devices{fs::path()};
  TLayer* layer = devices.AddLayer(true);
  TNetDVR* device = layer->AddDevice();
  device->Host = ep.address;
  device->Port = static_cast<uint16_t>(ep.port);
  device->DVRName = "NVR";
  device->ChannelCount = 2;
  device->CameraNames = {"C1", "C2"};
  device->CameraRights.set(0);
  device->CameraRights.set(1);
  QTreeWidget tree;
  FillTreeWithCameras(devices, &tree, true);
  QWidget panel;
  TfrmLocalPlayer page(&devices, nullptr, home.string());
  page.ShowSearchPanel(&panel, true);
  page.SearchPanel()->SetDate(compat::Now());
  page.resize(1100, 720);
  page.show();
  for (int c = 0; c < 2; ++c) page.AddCameraFromTree(layer->TreeNode->child(0)->child(c));
  ASSERT_TRUE(Until([&] { return !page.Searching(); }));
  for (int c = 0; c < 2; ++c) {
    ASSERT_GE(page.Rows(c).size(), 1u) << c;
    EXPECT_EQ(page.Players().Channels.GetChannel(c)->GetFileCount(), static_cast<int>(page.Rows(c).size())) << c;
  }
  // The middle of the first recording of window 1; window 2 plays what it has of that time.
  const TRecordRow& first = page.Rows(0).front();
  const uint64_t before = compat::GetSurface(page.Cell(0)->GetVideoHandle())->PresentedCount();
  page.OpenAllAt(first.Start + first.Seconds / 2.0 / 86400);
  EXPECT_TRUE(page.Cell(0)->Previewing());
  EXPECT_TRUE(Until([&] { return compat::GetSurface(page.Cell(0)->GetVideoHandle())->PresentedCount() > before; }));
  test::SaveShot(&page, "playback", "local-player-recorded.png");
  compat::ClearDriveOverride();
}

}  // namespace
}  // namespace corvel
