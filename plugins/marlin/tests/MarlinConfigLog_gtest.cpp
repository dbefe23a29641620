// Tab 13 against the simulator's device log: pages of 128, the descriptions of the records, the
// packed log exported as a real zip, and the log cleared.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>

#include "compat/qt/ExportFolder.h"
#include "plugins/marlin/config/LogPage.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"
#include "tests/support/TestHome.h"

namespace marlin::test {
namespace {

namespace fs = std::filesystem;

// The standard output of a command (its first line).
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, f)) out.assign(line, strcspn(line, "\n"));
    pclose(f);
  }
  return out;
}

class LogTest : public ConfigTest {
 public:
  CLogInfoPage* Log(const std::string& lines) {
    Start(lines);
    LoginOk();
    ClearLog();
    dlg_->SelectTab(13);
    return Page<CLogInfoPage>(13);
  }
  static int Rows(CLogInfoPage* page) { return page->List()->topLevelItemCount(); }
  static bool NextOn(CLogInfoPage* page) { return Ctl(page, 4208)->isEnabled(); }
};

TEST_F(LogTest, PagesOf128AndExactly128) {
  auto* page = Log("log_count = 300\n");
  EXPECT_TRUE(Exchanges().empty());  // the tab reads nothing until asked
  page->Search();
  EXPECT_EQ(Rows(page), 128);
  EXPECT_TRUE(NextOn(page));
  EXPECT_EQ(page->List()->topLevelItem(0)->text(0), "1");
  page->NextPage();
  EXPECT_EQ(Rows(page), 128);
  EXPECT_EQ(page->List()->topLevelItem(0)->text(0), "1");  // numbered from 1 again
  // The second page starts where the first ended: the 129th record, one a minute from 00:00:01.
  EXPECT_TRUE(page->List()->topLevelItem(0)->text(1).endsWith("02:08:01"));
  page->NextPage();
  EXPECT_EQ(Rows(page), 44);
  EXPECT_FALSE(NextOn(page));
  Shot(dlg_.get(), "tab13-log.png");
  EndCase();

  NewCase();
  page = Log("log_count = 128\n");
  page->Search();
  EXPECT_EQ(Rows(page), 128);
  EXPECT_TRUE(NextOn(page));
  page->NextPage();
  EXPECT_EQ(Rows(page), 0);
  EXPECT_FALSE(NextOn(page));
}

TEST_F(LogTest, AnEmptyTimeSpanIsRefusedBeforeTheDevice) {
  auto* page = Log("log_count = 3\n");
  page->findChild<QTimeEdit*>("1647")->setTime(QTime(10, 0, 0));
  page->findChild<QTimeEdit*>("1648")->setTime(QTime(10, 0, 0));
  page->Search();
  EXPECT_EQ(boxes_.at(0).text, TranslateKey("PlayBack.InvalidTime"));
  EXPECT_TRUE(LogLines("findlog").empty());
}

TEST_F(LogTest, DeviceTextIsNeverATemplate) {
  LanguageFile lang(
      "LogType.Record=录像\r\nInfoLog.Timing=定时录像 通道%s\r\nInfoLog.LogIn=用户%s从%s登录\r\n"
      "Manager-UserLoginType.GUI=本地\r\nInfoLog.TimeChanged=时间改为%s\r\nInfoLog.DiskOver=硬盘%d满%s\r\n"
      "InfoLog.SearchAlarm=%d-%d-%d %d:%d:%d 通道%d 报警录像\r\n");
  struct Case {
    const char *type, *data, *description;
  };
  const Case cases[] = {
      {"Record", "Timing,3", "定时录像 通道3"},
      {"Record", "Timing,%s%n", "定时录像 通道%s%n"},  // the device's text goes in as it stands
      {"LogIn", "admin,GUI", "用户admin从本地登录"},
      {"TimeChanged", "100%", "时间改为100%"},
      {"DiskOver", "1", "硬盘1满"},               // a placeholder without a value stays empty
      {"SetDriverType", "x,%s%s%n", "x,%s%s%n"},  // no translation of "InfoLog.%s%s%n": plain text
      {"Unknown", "50% %n", "50% %n"},
      {"FileSearch", "2026-12-19 10:00:00, 3, A", "2026-12-19 10:0:0 通道3 报警录像"},
      {"FileSearch", "2026-12-19 10:00:00, 3, Q", "2026-12-19 10:00:00, 3, Q"},
      {"EventStart", "MotionDetect5", "MotionDetect5 Channel"},
      {"ShutDown", "Power[Abnormal]", "Power,(Abnormal)"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeLog(c.type, c.data).toStdString(), c.description) << c.data;
  EXPECT_EQ(DescribeLog("Unknown", QString(600, 'a')).size(), 511);
  EXPECT_EQ(FillPlaceholders("%%%5d|%-3s|%c|%", {"7", "ab"}).toStdString(), "%7|ab||%");
}

TEST_F(LogTest, ExportWritesTheDevicesZipAndClearEmptiesTheLog) {
  auto* page = Log("log = 20261219080000 Record Timing,1\nlog = 20261219080100 LogIn admin,GUI\n");
  const fs::path folder = corvel::test::OutputDir("marlin-config") / ("export-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  page->SetFolderHook([&] { return QString::fromStdString(folder.string()); });
  page->Export();
  EXPECT_EQ(boxes_.back().text, TranslateKey("AccountMSG.ExportOK"));
  const fs::path zip = folder / "DVRLog.zip";
  ASSERT_TRUE(fs::exists(zip));
  // The bytes the simulator sent, and a zip an outside reader accepts.
  const Bytes sent = Stored(53, -1);
  EXPECT_EQ(Output("sha256sum '" + zip.string() + "' | cut -c1-64"),
            Output("python3 -c 'import hashlib,sys; print(hashlib.sha256(bytes.fromhex(sys.argv[1])).hexdigest())' " +
                   Hex(sent)));
  EXPECT_EQ(std::system(("python3 -m zipfile -t '" + zip.string() + "' > /dev/null").c_str()), 0);
  EXPECT_NE(Output("python3 -m zipfile -l '" + zip.string() + "'").find("File Name"), std::string::npos);

  // A refused read and a folder that cannot take the file both end in "ExportFail".
  Control("fault xm 53 -1 result=-11300");
  boxes_.clear();
  page->Export();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text, TranslateKey("Error.GetConfigFail") + " " + TranslateKey("Error.NoPower"));
  EXPECT_EQ(boxes_[1].text, TranslateKey("AccountMSG.ExportFail"));
  Control("fault xm 53 -1 clear");
  page->SetFolderHook([&] { return QString::fromStdString((folder / "missing" / "deeper").string()); });
  boxes_.clear();
  page->Export();
  EXPECT_EQ(boxes_.back().text, TranslateKey("AccountMSG.ExportFail"));

  // The page's own folder chooser: first in the documents folder (never the working folder),
  // then where the last device log went.
  page->SetFolderHook({});
  const auto choose = [&](const fs::path& answer) {
    std::string shown;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr) << "no folder chooser";
      shown = dialog->directory().absolutePath().toStdString();
      dialog->selectFile(QString::fromStdString(answer.string()));
      static_cast<QDialog*>(dialog)->accept();
    });
    page->Export();
    return shown;
  };
  const std::string documents = compat::ExportStartFolder(QStringLiteral("device-logs")).toStdString();
  fs::remove(zip);
  const std::string first = choose(folder);
  EXPECT_EQ(first, documents);
  EXPECT_NE(first, fs::current_path().string());
  EXPECT_TRUE(fs::exists(zip));
  EXPECT_EQ(choose(folder), folder.string());
  fs::remove_all(folder);

  page->findChild<QDateEdit*>("1645")->setDate(QDate(2026, 12, 19));
  page->findChild<QDateEdit*>("1646")->setDate(QDate(2026, 12, 19));
  page->Search();
  ASSERT_EQ(Rows(page), 2);
  boxes_.clear();
  answers_ = {kIdYes};
  page->ClearLog();
  EXPECT_EQ(boxes_.back().text, TranslateKey("LogInfo.ClearSuccess"));
  EXPECT_EQ(Rows(page), 0);
  EXPECT_EQ(LogLines("clear log").size(), 1u);
  page->Search();
  EXPECT_EQ(Rows(page), 0);
}

}  // namespace
}  // namespace marlin::test
