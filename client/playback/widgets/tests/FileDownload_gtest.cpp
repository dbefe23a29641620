// The record download window against the simulator: a make that does not download by time logs
// in and fails without a file; the worker's texts and progress reach the window on its thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "client/core/widgets/Notices.h"
#include "client/playback/widgets/unDownloadFile.h"
#include "compat/qt/WidgetHandle.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::Until;

TEST(FileDownload, MakeZeroLogsInAndFailsWithNothingTransferred) {
  auto sim = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
  ASSERT_TRUE(sim);
  NET_DVR_Init();
  const auto ep = *sim->DeviceEndpoint("dvr");
  const fs::path target = test::HomeDir() / "downloads";
  fs::create_directories(target);

  TfrmFileDownload window;
  window.Host = ep.address;
  window.Port = ep.port;
  window.User = "admin";
  window.Password = "12345";
  window.Channel = 0;
  window.Make = 0;
  window.SetTimeMode(true);
  window.dpSelDate->setDate(QDate(2016, 1, 5));
  window.dpSelTime->setTime(QTime(8, 0, 0));
  window.dpSelTime1->setTime(QTime(9, 0, 0));
  window.edPath->setText(QString::fromStdString(target.string()));
  window.show();
  test::SaveShot(&window, "playback", "record-download.png");
  window.lbDownClick();
  EXPECT_EQ(window.lbDown->Caption(), "Cancel");
  ASSERT_TRUE(Until([&] { return window.Done() && window.lbDown->Caption() == "Start"; }));
  EXPECT_EQ(window.lbBps->Caption(), "File download failed.");
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "login"));
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(window.LastFile().empty());
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TaDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::DhDeviceConfig(
        "ta", "127.0.0.5", "make = ta\nrecording = 0 1 20160105080000 20160105090000 4096 rec-0800.dav\n"));
    ASSERT_TRUE(sim_);
    const auto ep = *sim_->DeviceEndpoint("ta");
    window_.Host = ep.address;
    window_.Port = ep.port;
    window_.User = "admin";
    window_.Password = "admin123";
    window_.Make = 28;
    window_.SetTimeMode(true);
    window_.dpSelDate->setDate(QDate(2016, 1, 5));
    window_.dpSelTime->setTime(QTime(8, 0, 0));
    window_.dpSelTime1->setTime(QTime(9, 0, 0));
    window_.show();
  }
  std::unique_ptr<devsim::Simulator> sim_;
  TfrmFileDownload window_;
};

TEST_F(TaDownload, AnHourOfTheDayBecomesOneFileNamedAfterItsStartWithTheDevicesBytes) {
  const fs::path target = test::HomeDir() / "ta-downloads";
  fs::create_directories(target);
  window_.edPath->setText(QString::fromStdString(target.string()));
  window_.lbDownClick();
  ASSERT_TRUE(Until([&] { return window_.Done() && window_.lbDown->Caption() == "Start"; }, 60000));
  EXPECT_EQ(window_.lbBps->Caption(), "download successfully");
  EXPECT_EQ(window_.pbMain->Position(), 100);
  const fs::path file = target / "2016-01-05 08-00-00.MPG";
  EXPECT_EQ(window_.LastFile(), file.string());
  EXPECT_EQ(ReadAll(file), ReadAll(devsim::testing::FixtureDir() / "main.h264"));
  // The same hour again keeps the first file and writes a second one beside it.
  window_.lbDownClick();
  ASSERT_TRUE(Until([&] { return window_.Done() && window_.lbDown->Caption() == "Start"; }, 60000));
  EXPECT_EQ(fs::path(window_.LastFile()).filename(), "2016-01-05 08-00-00 (1).MPG");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(TaDownload, AnUnwritableTargetLeavesNoFile) {
  // A folder under a regular file: no one, not even root, can make a file there.
  const fs::path blocker = test::HomeDir() / "a-file";
  std::ofstream(blocker) << "x";
  const fs::path target = blocker / "downloads";
  window_.edPath->setText(QString::fromStdString(target.string()));
  window_.lbDownClick();
  ASSERT_TRUE(Until([&] { return window_.Done() && window_.lbDown->Caption() == "Start"; }, 60000));
  EXPECT_EQ(window_.lbBps->Caption(), "File download failed.");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(fs::file_size(blocker), 1u);
  EXPECT_TRUE(window_.LastFile().empty());
}

TEST(FileDownload, AnEmptyPathShowsTheBalloonAndStartsNothing) {
  TfrmFileDownload window;
  window.show();
  BindNoticeLibrary(0, compat::WidgetHandle(&window));
  ASSERT_TRUE(NoticeLibraryBound());
  window.lbDownClick();
  EXPECT_TRUE(Until([] { return test::FindVisible(nullptr, "CBalloonWnd", true) != nullptr; }));
  EXPECT_FALSE(window.Downloading());
  EXPECT_EQ(window.lbDown->Caption(), "Start");
  BindNoticeLibrary(-1, nullptr);
}

}  // namespace
}  // namespace corvel
