// The remote playback window: the Hik SDK's file search against the simulator listed in the forms
// of makes 12 and 32, and the playback road (HXVS header, the device's blocks into the HX player
// port and the download file, the move to the next file after 10 s without data) over a source of
// the test's own that sends an HX stream from its thread, as a device's playback would.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DevsimTesting.h"
#include "GuiWait.h"
#include "HCNetSDK.h"
#include "PlayerTesting.h"
#include "TestHome.h"
#include "client/core/widgets/Notices.h"
#include "compat/qt/WidgetHandle.h"
#include "unRemotePlay.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::Until;

SYSTEMTIME St(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(mo);
  t.wDay = static_cast<WORD>(d);
  t.wHour = static_cast<WORD>(h);
  t.wMinute = static_cast<WORD>(mi);
  t.wSecond = static_cast<WORD>(s);
  return t;
}

TEST(RemotePlay, TheDevicesFilesAreListedInTheFormsOfMakes12And32) {
  auto sim = devsim::testing::StartSimulator(
      devsim::testing::HikDeviceConfig("recording = 1 0 20160105080000 20160105090000 10485760 ch01_0800.mp4\n"
                                       "recording = 1 2 20160105100000 20160105103000 5242880 ch01_1000.mp4\n"));
  ASSERT_TRUE(sim);
  NET_DVR_Init();
  const auto ep = *sim->DeviceEndpoint("dvr");
  NET_DVR_DEVICEINFO_V30 info{};
  const LONG login = NET_DVR_Login_V30(ep.address.c_str(), static_cast<WORD>(ep.port), "admin", "12345", &info);
  ASSERT_GE(login, 0);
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
  NET_DVR_Logout_V30(login);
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
