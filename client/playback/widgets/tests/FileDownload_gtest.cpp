// The record download window against the simulator: a make that does not download by time logs
// in and fails without a file; the worker's texts and progress reach the window on its thread.
// The playback windows' export choosers open outside the working folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "client/core/widgets/Notices.h"
#include "client/playback/widgets/unDownloadFile.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPicView.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "client/playback/widgets/unRemotePlay.h"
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

namespace corvel {
namespace {

// The folder the next folder chooser or save dialog shows; it is accepted with answer (a folder,
// or a file in it), or cancelled when answer is empty.
std::string NextDialogFolder(const std::function<void()>& open, const fs::path& answer = {}) {
  std::string folder;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "no file dialog";
    folder = dialog->directory().absolutePath().toStdString();
    if (answer.empty()) {
      dialog->reject();
      return;
    }
    dialog->selectFile(QString::fromStdString(answer.string()));
    static_cast<QDialog*>(dialog)->accept();
  });
  open();
  return folder;
}

// Each export's chooser of the playback windows (the record download's folder, the remote play's
// download folder, the local backup's file, the picture backup's file and folder) opens in the
// documents folder at first, then where the last export of its kind went (the records' exports
// share theirs; the pictures keep their own), and never in the working folder.
TEST(ExportChoosers, EachStartsWhereTheLastOfItsKindWentElseInDocumentsNeverInTheWorkingFolder) {
  const fs::path home = test::HomeDir() / "chooser-home";
  const fs::path work = test::HomeDir() / "chooser-work";
  const fs::path saved = test::HomeDir() / "exports";
  for (const fs::path& p : {home / "Documents", work, saved}) fs::create_directories(p);
  const fs::path was_cwd = fs::current_path();
  const std::string was_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  fs::current_path(work);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  const std::string documents = (home / "Documents").string();
  const auto outside_work = [&](const std::string& folder) {
    return folder != work.string() && folder.rfind(work.string() + "/", 0) != 0;
  };

  TfrmFileDownload download;
  std::string folder = NextDialogFolder([&] { download.btnSelPath->OnClick(download.btnSelPath); }, saved);
  EXPECT_EQ(folder, documents) << "record download";
  EXPECT_EQ(download.edPath->text().toStdString(), saved.string());
  TfrmRemotePlay remote(nullptr);
  folder = NextDialogFolder([&] { remote.ChooseFolder("Select a Path?"); });
  EXPECT_EQ(folder, saved.string()) << "remote play's download";
  TfrmLocalPlayer player(nullptr, nullptr, test::HomeDir().string());
  folder = NextDialogFolder([&] { player.ChooseSaveFile("x.mpg"); });
  EXPECT_EQ(folder, saved.string()) << "local backup";
  EXPECT_TRUE(outside_work(folder));
  TfrmPicView pictures(nullptr, (test::HomeDir() / "piData2.idx").string());
  folder = NextDialogFolder([&] { pictures.ChooseFolder("Select the saved directory"); });
  EXPECT_EQ(folder, documents) << "picture backup's folder";
  folder = NextDialogFolder([&] { pictures.ChooseSaveFile("a.jpg"); });
  EXPECT_EQ(folder, documents) << "picture backup's file";
  EXPECT_TRUE(outside_work(folder));

  fs::current_path(was_cwd);
  ::setenv("HOME", was_home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace corvel
