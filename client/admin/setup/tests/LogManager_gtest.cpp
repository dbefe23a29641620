// The log window over logs the sqlite3 shell filled: the alarm log's "Video Lost" rows (main type
// 3, sub type 3), a 20-character user filtering by its first 15 characters, "All" users without
// a user condition, five login rows counting 3, and the CSV export with quotes doubled.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/admin/setup/tests/AdminFixture.h"
#include "client/admin/setup/unLogManager.h"
#include "client/base/tests/SqliteShell.h"
#include "client/core/LogCore.h"
#include "compat/codepage.h"
#include "compat/datetime.h"

namespace {

using corvel::LoginUser;
using corvel::TRole;
using corvel::TUser;
using corvel::test::HomeDir;
using corvel::test::RunSqliteShell;

class LogManagerTest : public corvel::test::AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    today_ = compat::DateOf(compat::Now());
    std::string rows = std::string(corvel::kLogTableDDL) + ";\n";
    const auto row = [&](int mt, int st, double dt, const std::string& user, const std::string& desc,
                         uint32_t host = 0) {
      rows += "INSERT INTO LOG VALUES(" + std::to_string(mt) + "," + std::to_string(st) + ",1," + std::to_string(dt) +
              "," + std::to_string(host) + ",'" + user + "','" + desc + "',NULL);\n";
    };
    // The alarm log: two video losses today, a motion today, a video loss yesterday.
    std::string alarm_rows = rows;
    std::swap(rows, alarm_rows);  // row() writes into the alarm script now
    row(3, 3, today_ + 0.25, "", "camera 1 lost", 0x0100007F);
    row(3, 3, today_ + 0.5, "", "camera 2 lost");
    row(3, 2, today_ + 0.6, "", "motion");
    row(3, 3, today_ - 0.5, "", "the loss of yesterday");
    std::swap(rows, alarm_rows);
    // The operation log: five logins of a long-named user (stored cut to 15), one of admin.
    const std::string long_name = "abcdefghijklmnopqrst";
    for (int i = 0; i < 5; ++i) row(2, 1, today_ + 0.1 + i * 0.01, long_name.substr(0, 15), "login");
    row(2, 1, today_ + 0.3, "admin", "said \"hello\"");
    row(2, 9, today_ + 0.2, "admin", "user change");
    ASSERT_EQ(RunSqliteShell(HomeDir() / "AlarmLog.db", alarm_rows), "");
    ASSERT_EQ(RunSqliteShell(HomeDir() / "MSLog.db", rows), "");
    operation_ = std::make_unique<corvel::TLogClass>((HomeDir() / "MSLog.db").string(), 60000);
    alarm_ = std::make_unique<corvel::TLogClass>((HomeDir() / "AlarmLog.db").string(), 60000);
    corvel::OperationLog = operation_.get();
    corvel::AlarmLog = alarm_.get();
    Login(1);
    AddUser(long_name, LoginUser->Role, 3);
    AddUser("nobody", LoginUser->Role, 3);
    AddUser("admin", LoginUser->Role, 3);
  }
  void TearDown() override {
    corvel::OperationLog = nullptr;
    corvel::AlarmLog = nullptr;
    operation_.reset();
    alarm_.reset();
    AdminTest::TearDown();
  }
  std::unique_ptr<TfrmLogManager> Window() {
    auto w = std::make_unique<TfrmLogManager>(owner_.get());
    w->setGeometry(owner_->rect());
    w->show();
    return w;
  }
  // A column as the view shows it (through the view's model).
  static std::vector<std::string> Column(QTreeView* list, int column) {
    std::vector<std::string> out;
    const QAbstractItemModel* rows = list->model();
    for (int i = 0; i < rows->rowCount(); ++i) out.push_back(rows->index(i, column).data().toString().toStdString());
    return out;
  }
  static int RowCount(QTreeView* list) { return list->model()->rowCount(); }

  double today_ = 0;
  std::unique_ptr<corvel::TLogClass> operation_, alarm_;
};

TEST_F(LogManagerTest, VideoLostSearchesTheAlarmLogWithMainTypeThreeAndSubTypeThree) {
  auto w = Window();
  w->cmbLogType->setCurrentIndex(1);
  w->cmbLogTypeChange();
  ASSERT_EQ(w->cmbSubType->count(), 5);
  w->cmbSubType->setCurrentIndex(w->cmbSubType->findText(QStringLiteral("Video Lost")));
  const corvel::TLogFilter f = w->SearchFilter();
  EXPECT_EQ(f.MT, 3);
  EXPECT_EQ(f.ST, 3);
  EXPECT_TRUE(f.USER.empty());
  EXPECT_EQ(w->SearchLog(), alarm_.get());
  w->btnSearchClick();
  EXPECT_EQ(Column(w->lvLogData, 4), (std::vector<std::string>{"camera 2 lost", "camera 1 lost"}));  // newest first
  EXPECT_EQ(Column(w->lvLogData, 3), (std::vector<std::string>{"Local", "127.0.0.1"}));
  // The type column names each row's sub type as the search box does.
  const std::string lost = w->cmbSubType->itemText(3).toStdString();
  EXPECT_EQ(lost, "Video Lost");
  EXPECT_EQ(Column(w->lvLogData, 0), (std::vector<std::string>{lost, lost}));
  corvel::test::SaveShot(w.get(), "admin", "log-window.png");
}

TEST_F(LogManagerTest, ALongUserNameFiltersByFifteenCharactersAndAllAppliesNoUser) {
  auto w = Window();
  w->cmbUser->setCurrentIndex(w->cmbUser->findText(QStringLiteral("abcdefghijklmnopqrst")));
  EXPECT_EQ(w->SearchFilter().USER, "abcdefghijklmno");
  w->btnSearchClick();
  EXPECT_EQ(RowCount(w->lvLogData), 5);
  w->cmbUser->setCurrentIndex(0);
  w->btnSearchClick();
  EXPECT_EQ(RowCount(w->lvLogData), 7);  // every row of today
  w->cmbSubType->setCurrentIndex(9);     // "User"
  w->btnSearchClick();
  EXPECT_EQ(Column(w->lvLogData, 4), std::vector<std::string>{"user change"});
  EXPECT_EQ(Column(w->lvLogData, 0), std::vector<std::string>{"User"});
  // Every operation row of the day, logins ("Net") and the user change, by its own type.
  w->cmbSubType->setCurrentIndex(0);
  w->btnSearchClick();
  const auto types = Column(w->lvLogData, 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), "Net"), 6);
  EXPECT_EQ(std::count(types.begin(), types.end(), "User"), 1);
}

TEST_F(LogManagerTest, FiveLoginRowsCountThree) {
  auto w = Window();
  w->btnCountClick();
  ASSERT_EQ(RowCount(w->lvLogData), 4);  // every user of the list
  const auto users = Column(w->lvLogData, 2);
  const auto numbers = Column(w->lvLogData, 3);
  const auto last = Column(w->lvLogData, 1);
  for (size_t i = 0; i < users.size(); ++i) {
    if (users[i] == "abcdefghijklmnopqrst") {
      EXPECT_EQ(numbers[i], "3");
    }
    if (users[i] == "nobody") {
      EXPECT_EQ(numbers[i], "0");
      EXPECT_EQ(last[i], "Not logged on");
    }
  }
  EXPECT_EQ(Column(w->lvLogData, 0).front(), "1");
  EXPECT_EQ(Column(w->lvLogData, 4).front(), "Have statistics");
}

TEST_F(LogManagerTest, ExportDoublesQuotesAndWritesGb2312) {
  auto w = Window();
  w->btnExportClick();
  EXPECT_EQ(corvel::LastAdminNotice(), "No export data!");
  w->cmbUser->setCurrentIndex(w->cmbUser->findText(QStringLiteral("admin")));
  w->cmbSubType->setCurrentIndex(1);
  w->btnSearchClick();
  ASSERT_EQ(RowCount(w->lvLogData), 1);
  EXPECT_EQ(w->SuggestedFileName().substr(0, 13), "OperationLog_");
  const auto file = HomeDir() / "out";
  w->AskSaveFile = [&] { return file.string(); };
  ASSERT_TRUE(corvel::test::Confirming(true, [&] { w->btnExportClick(); }));
  std::ifstream in(HomeDir() / "out.csv", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const compat::DateTimeParts p = compat::DecodeDateTime(today_ + 0.3);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  EXPECT_EQ(bytes.str(), "\"Type\",\"Time\",\"User\",\"Host\",\"Description\"\r\nNet,\"" + std::string(stamp) +
                             "\",\"admin\",\"Local\",\"said \"\"hello\"\"\"\r\n");
}

// The export's save dialog opens in the user's documents folder with the name filled in, never in
// the program's working folder (where a quick Save would write into the program's own tree); the
// next export opens where the last one was saved.
TEST_F(LogManagerTest, TheExportDialogOpensInTheDocumentsFolderThenWhereTheLastExportWent) {
  namespace fs = std::filesystem;
  const fs::path user = HomeDir() / "user", program = HomeDir() / "program", elsewhere = HomeDir() / "elsewhere";
  for (const fs::path& f : {user / "Documents", program, elsewhere}) fs::create_directories(f);
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", user.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (user / ".config").c_str(), 1);
  const fs::path was = fs::current_path();
  fs::current_path(program);
  auto w = Window();
  w->btnSearchClick();
  ASSERT_GT(RowCount(w->lvLogData), 0);
  const QString name = QString::fromStdString(w->SuggestedFileName());
  // Where each dialog opened, and the file it offered; the first saves into another folder.
  QString folder, file;
  auto look = [&](QFileDialog* d) {
    folder = d->directory().absolutePath();
    file = d->selectedFiles().value(0);
  };
  EXPECT_TRUE(corvel::test::WithDialog<QFileDialog>(
      [&] { corvel::test::Confirming(true, [&] { w->btnExportClick(); }); },
      [&](QFileDialog* d) {
        look(d);
        d->setDirectory(QString::fromStdString(elsewhere.string()));  // the name stays
        static_cast<QDialog*>(d)->accept();
      }));
  EXPECT_EQ(folder.toStdString(), (user / "Documents").string());
  EXPECT_EQ(file.toStdString(), (user / "Documents" / name.toStdString()).string());
  EXPECT_TRUE(fs::exists(elsewhere / name.toStdString()));
  EXPECT_TRUE(corvel::test::WithDialog<QFileDialog>([&] { w->btnExportClick(); },
                                                    [&](QFileDialog* d) {
                                                      look(d);
                                                      d->reject();
                                                    }));
  EXPECT_EQ(folder.toStdString(), elsewhere.string());
  EXPECT_EQ(file.toStdString(), (elsewhere / name.toStdString()).string());
  EXPECT_TRUE(fs::is_empty(program));
  fs::current_path(was);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
