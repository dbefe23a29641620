// The record download window against the simulator: a make that does not download by time logs
// in and fails without a file; the worker's texts and progress reach the window on its thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "DevsimTesting.h"
#include "GuiWait.h"
#include "HCNetSDK.h"
#include "TestHome.h"
#include "client/core/widgets/Notices.h"
#include "compat/qt/WidgetHandle.h"
#include "unDownloadFile.h"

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
