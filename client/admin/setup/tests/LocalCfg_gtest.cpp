// The parameter page: the settings file after Save and after "Default" equals its golden file
// (read as UTF-8 after GB2312); AlarmRecType 7 is written back as 0; no clear password lands in
// any file; the test mail reaches aiosmtpd, refuses a plain login when the settings do, and keeps a
// failure's reason on the page until read; a backup of 5 items packs 6 files and reports 5, and
// its import, staged, appears at the next start with the folder item unpacked from 2.dir; an
// archive with a "../x" entry writes nothing and says "Bad configuration file!". On a home as
// the client's managers lay it out, with the installed backup list: Export and Import from the
// Config Manager sheet bring back every file at the next start; a backup whose DevData.xml does
// not parse is refused with its reason and the site keeps its files; a failed export says so.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "client/admin/AlarmClass.h"
#include "client/admin/EMapFile.h"
#include "client/admin/setup/tests/AdminFixture.h"
#include "client/admin/setup/unLocalCfg.h"
#include "client/admin/setup/unRecordsSetup.h"
#include "client/base/HomeLayout.h"
#include "client/core/CameraGroup.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/FileIndex.h"
#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "compat/codepage.h"
#include "compat/drives.h"
#include "compat/paths.h"
#include "testbed/peers/ScriptPeer.h"

namespace {

using corvel::test::HomeDir;
using corvel::test::PortBelow30000;
namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The settings file as text, without the two protected values (their bytes differ at each save).
std::string SettingsText() {
  const std::string text = compat::Gb2312ToUtf8(Read(corvel::SettingsFilePath()));
  return std::regex_replace(text, std::regex(R"( (FTPPassWord|MailPassword)="[^"]*")"), "");
}

std::string Golden(const char* name) {
  return Read(fs::path(CORVEL_ADMIN_SETUP_TESTS_DIR) / "golden" / name);
}

void SetText(TfrmLocalCfg& page, const char* key, const std::string& text) {
  static_cast<QLineEdit*>(page.Control(key))->setText(QString::fromStdString(text));
}

class LocalCfgTest : public corvel::test::AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    Login(1);
  }
  std::unique_ptr<TfrmLocalCfg> Page() {
    auto page = std::make_unique<TfrmLocalCfg>(owner_.get());
    page->BackupListFolder = HomeDir();
    page->setGeometry(owner_->rect());
    page->show();
    return page;
  }
  // The page with the mail fields filled for a test mail to the server on 127.0.0.1:port.
  std::unique_ptr<TfrmLocalCfg> MailPage(int port, const std::string& password) {
    auto page = Page();
    SetText(*page, "MailAddr", "127.0.0.1");
    static_cast<QSpinBox*>(page->Control("MailPort"))->setValue(port);
    SetText(*page, "MailUser", "ops@corvel.test");
    SetText(*page, "MailPassword", password);
    SetText(*page, "MailRecvAddr", "guard@corvel.test");
    return page;
  }
  // aiosmtpd taking the page's login, also in plain.
  static corvel::testbed::SmtpPeer::Options PlainMailServer() {
    corvel::testbed::SmtpPeer::Options o;
    o.user = "ops@corvel.test";
    o.password = "Mail-Pa55";
    o.plain_auth = true;
    o.port = PortBelow30000();  // the page's port field takes 1..30000
    return o;
  }
};

TEST_F(LocalCfgTest, SaveAndDefaultWriteTheGoldenFiles) {
  corvel::WriteSettingInt("AlarmRecType", 7);
  auto page = Page();
  corvel::test::SaveShot(page.get(), "admin", "param-setup.png");
  SetText(*page, "FTPServer", "ftp.example.test");
  static_cast<QSpinBox*>(page->Control("MailPort"))->setValue(587);
  static_cast<QCheckBox*>(page->Control("VideoBack"))->setChecked(false);
  ASSERT_TRUE(page->btnSaveClick());
  EXPECT_EQ(corvel::LastAdminNotice(), "Save Success");
  EXPECT_EQ(corvel::ReadSettingInt("AlarmRecType", -1), 0);  // 7 selects the first and writes 0
  EXPECT_EQ(SettingsText(), Golden("settings-save.xml"));
  page->btnDefaultClick();
  EXPECT_EQ(SettingsText(), Golden("settings-default.xml"));
}

// A stored language that the running program does not speak (chosen, the restart declined): the
// box shows the language in use, and a Save keeps it.
TEST_F(LocalCfgTest, TheLanguageBoxShowsTheLanguageInUse) {
  ASSERT_EQ(corvel::CurrentLanguage, "eng");
  corvel::WriteSettingInt("Language", 3);
  auto page = Page();
  auto* box = static_cast<QComboBox*>(page->Control("Language"));
  EXPECT_EQ(box->currentIndex(), 2);
  EXPECT_EQ(page->LanguageCode(), "eng");
  ASSERT_TRUE(page->btnSaveClick());
  EXPECT_EQ(corvel::ReadSettingInt("Language", -1), 2);
}

TEST_F(LocalCfgTest, PasswordsReachNoFileInClearAndAFailedWriteIsReported) {
  auto page = Page();
  SetText(*page, "MailPassword", "Mail-Pa55");
  SetText(*page, "FTPPassWord", "Ftp-Pa55");
  ASSERT_TRUE(page->btnSaveClick());
  EXPECT_EQ(corvel::ReadSettingString("MailPassword", ""), "Mail-Pa55");
  for (const auto& e : fs::recursive_directory_iterator(HomeDir()))
    if (e.is_regular_file()) {
      const std::string bytes = Read(e.path());
      EXPECT_EQ(bytes.find("Pa55"), std::string::npos) << e.path();
    }
  // The settings file's place taken by a folder: "Save Failure!", not "Save Success".
  fs::remove(corvel::SettingsFilePath());
  fs::create_directory(corvel::SettingsFilePath());
  corvel::ClearAdminNotice();
  EXPECT_FALSE(page->btnSaveClick());
  EXPECT_EQ(corvel::LastAdminNotice(), "Save Failure!");
}

// A silent server: the page says it waits, then shows the reason with the time really waited (the
// connection's 10 s), and shows it again after a page switch, whether the hub hid the page or the
// main window made it anew.
TEST_F(LocalCfgTest, TheTestMailsReasonStaysOnThePageUntilRead) {
  corvel::testbed::DialoguePeer::Options o;
  o.protocol = "smtp";
  o.greeting = corvel::testbed::DialoguePeer::kSilence;
  o.port = PortBelow30000();
  corvel::testbed::DialoguePeer peer(corvel::test::BinDir(), HomeDir() / "silent", o);
  ASSERT_TRUE(peer.Start()) << peer.error();
  auto page = MailPage(peer.port(), "");
  page->ShowSheet(1);  // where the operator clicks TestMail
  std::string waiting;
  QTimer::singleShot(500, page.get(), [&] {
    if (page->lbMailState->isVisible()) waiting = page->lbMailState->text().toStdString();
  });
  EXPECT_EQ(page->btnTestMailClick(), 2);
  EXPECT_EQ(waiting, "Sending the test mail...");
  const std::string reason = "Mail send fail! send mail: greeting: no answer within 10 s";
  EXPECT_EQ(page->lbMailState->text().toStdString(), reason);
  EXPECT_EQ(corvel::LastAdminNotice(), reason);
  // The hub shows another page, then this one again.
  page->hide();
  corvel::ClearAdminNotice();
  page->show();
  EXPECT_EQ(corvel::LastAdminNotice(), reason);
  EXPECT_EQ(page->lbMailState->text().toStdString(), reason);
  EXPECT_TRUE(page->lbMailState->isVisible());  // its sheet is the one shown
  // The main window leaves the setup page (the hub and its pages go) and comes back.
  page.reset();
  corvel::ClearAdminNotice();
  auto again = Page();
  EXPECT_EQ(corvel::LastAdminNotice(), reason);
  EXPECT_EQ(again->lbMailState->text().toStdString(), reason);
  EXPECT_TRUE(again->lbMailState->isVisible());
  again.reset();
  // A user switch: another user is not shown it; the one who asked is, when back.
  corvel::TUser* asked = corvel::LoginUser;
  Login(2);
  corvel::ClearAdminNotice();
  EXPECT_TRUE(Page()->lbMailState->text().isEmpty());
  EXPECT_EQ(corvel::LastAdminNotice(), "");
  corvel::LoginUser = asked;
  EXPECT_EQ(Page()->lbMailState->text().toStdString(), reason);
  EXPECT_EQ(corvel::LastAdminNotice(), reason);
}

// The settings refuse plain logins: the test mail too gets no password to a server without TLS.
TEST_F(LocalCfgTest, TheTestMailRefusesAPlainLoginWhenTheSettingsDo) {
  corvel::testbed::SmtpPeer peer(corvel::test::BinDir(), HomeDir() / "smtp", PlainMailServer());
  ASSERT_TRUE(peer.Start()) << peer.error();
  corvel::WriteSettingBool("MailRefusePlainLogin", true);
  auto page = MailPage(peer.port(), "Mail-Pa55");
  EXPECT_EQ(page->btnTestMailClick(), 2);
  EXPECT_NE(page->lbMailState->text().toStdString().find("plain logins are refused"), std::string::npos)
      << page->lbMailState->text().toStdString();
  for (const std::string& line : peer.Log()) EXPECT_EQ(line.rfind("AUTH", 0), std::string::npos) << line;
  EXPECT_TRUE(peer.Messages().empty());
}

TEST_F(LocalCfgTest, TheTestMailReachesTheServer) {
  corvel::testbed::SmtpPeer peer(corvel::test::BinDir(), HomeDir() / "smtp", PlainMailServer());
  ASSERT_TRUE(peer.Start()) << peer.error();
  auto page = MailPage(peer.port(), "Mail-Pa55");
  SetText(*page, "MailRecvUser", "Night shift");
  EXPECT_EQ(page->btnTestMailClick(), 0);
  EXPECT_EQ(corvel::LastAdminNotice(), "Mail send success!");
  ASSERT_TRUE(corvel::test::Until([&] { return !peer.Messages().empty(); }));
  const std::string mail = Read(peer.Messages().front());
  EXPECT_NE(mail.find("Subject: Night shift"), std::string::npos) << mail;
  // The body as Python's mail parser decodes it.
  const std::string body = corvel::test::RunCommand(
      "python3 -c \"import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb')); "
      "print(''.join(p.get_payload(decode=True).decode() for p in m.walk() if p.get_content_type()=='text/plain'))\" "
      "'" +
      peer.Messages().front().string() + "'");
  EXPECT_NE(body.find("This is the information from the QVT!"), std::string::npos) << body;
  EXPECT_NE(mail.find("guard@corvel.test"), std::string::npos);
  peer.Stop();
}

TEST_F(LocalCfgTest, ABackupOfFiveItemsPacksSixFilesAndItsImportAppearsAtTheNextStart) {
  Write(HomeDir() / "Cfgvault.dll",
        "<Root><I FILENAME=\"a.xml\"/><I FILENAME=\"b.xml\"/><I FILENAME=\"Map\"/><I FILENAME=\"d.ini\"/>"
        "<I FILENAME=\"e.dat\"/><I FILENAME=\"../escape.xml\"/></Root>");
  for (const char* f : {"a.xml", "b.xml", "d.ini", "e.dat"}) Write(HomeDir() / f, std::string("old ") + f);
  Write(HomeDir() / "Map" / "map.dat", "old map");
  Write(HomeDir() / "Map" / "plan.jpg", "old picture");
  auto page = Page();
  const fs::path archive = HomeDir() / "backup.bak";
  int exported = -1;
  ASSERT_TRUE(corvel::test::Confirming(true, [&] { exported = page->ExportBackup(archive.string()); }));
  EXPECT_EQ(exported, 5);  // the unsafe name is no item
  const std::string names = corvel::test::RunCommand(
      "python3 -c \"import zipfile,sys; "
      "print(' '.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))\" '" +
      archive.string() + "'");
  EXPECT_EQ(names, "2.dir Info.ini a.xml b.xml d.ini e.dat\n");
  EXPECT_EQ(page->CheckBackup(archive.string()), 5);

  // Changed since the backup; the import changes nothing now and everything at the next start.
  for (const char* f : {"a.xml", "b.xml", "d.ini", "e.dat"}) Write(HomeDir() / f, std::string("new ") + f);
  Write(HomeDir() / "Map" / "map.dat", "new map");
  ASSERT_TRUE(corvel::test::Confirming(true, [&] { EXPECT_TRUE(page->ImportBackup(archive.string())); }));
  EXPECT_EQ(Read(HomeDir() / "a.xml"), "new a.xml");
  ASSERT_TRUE(ApplyStagedImport(HomeDir()));
  EXPECT_EQ(Read(HomeDir() / "a.xml"), "old a.xml");
  EXPECT_EQ(Read(HomeDir() / "e.dat"), "old e.dat");
  EXPECT_EQ(Read(HomeDir() / "Map" / "map.dat"), "old map");  // from 2.dir
  EXPECT_EQ(Read(HomeDir() / "Map" / "plan.jpg"), "old picture");
  EXPECT_FALSE(ApplyStagedImport(HomeDir()));  // applied once
}

// Runs call, answering the prompt it shows: the prompt's text, empty when none showed.
std::string PromptOf(const std::function<void()>& call) {
  std::string text;
  corvel::test::WithDialog<corvel::TfrmTimedForm>(call, [&](corvel::TfrmTimedForm* f) {
    text = f->lbMsg->text().toStdString();
    f->done(1);
  });
  return text;
}

// A home as the client's own managers write it: the tree, users and roles at the top, the
// groups, plan, record settings and alarm tasks in data, the map in data/Map.
void LayOutHome() {
  using corvel::HomePath;
  using corvel::THomeFile;
  corvel::TDeviceManager devices(HomePath(THomeFile::DevData));
  corvel::TNetDVR* dvr = devices.AddLayer(true)->AddDevice();
  dvr->Host = "10.0.0.5";
  dvr->DVRName = "Gate";
  dvr->ChannelCount = 4;
  ASSERT_TRUE(devices.DeviceFile().Save());
  corvel::TRoleMgr roles(HomePath(THomeFile::Roles));
  roles.Load();  // the built-in roles, saved
  corvel::TUserMgr users(HomePath(THomeFile::Users));
  corvel::TUser* guard = users.AddUser();
  guard->NAME = "guard";
  guard->SetPassword("Night-5hift");
  ASSERT_TRUE(users.Save());
  corvel::TCameraGroupMgr groups;
  groups.Add()->NAME = "Gates";
  ASSERT_TRUE(groups.Save());
  corvel::TRecordTaskMgr plan;
  plan.Add()->Host = "10.0.0.5";
  ASSERT_EQ(plan.Save(), 1);
  ASSERT_TRUE(WriteRecordInfo(TRecordInfo{45, 60, 1u << 4}));
  TAlarmTaskMgr alarms(nullptr);
  alarms.AddTask()->Host = "10.0.0.5";
  ASSERT_TRUE(alarms.SaveToFile());
  TMapFileData map;
  map.MapName = "Yard";
  map.MapPic = "yard.jpg";
  ASSERT_TRUE(WriteMapFile(MapFolder() / "map.dat", map));
  Write(MapFolder() / "yard.jpg", "picture bytes");
}

// Every file of the backup's items in the home, with its bytes.
std::map<fs::path, std::string> BackupFiles() {
  std::map<fs::path, std::string> files;
  for (const std::string& item : ReadBackupItems()) {
    const fs::path at = compat::DataHome() / item;
    if (fs::is_regular_file(at)) files[item] = Read(at);
    if (fs::is_directory(at))
      for (const auto& e : fs::recursive_directory_iterator(at))
        if (e.is_regular_file()) files[fs::relative(e.path(), compat::DataHome())] = Read(e.path());
  }
  return files;
}

// Export and Import from the sheet, with the installed list: at the next start every file is
// as exported, though each was changed in between.
TEST_F(LocalCfgTest, TheSheetsExportAndImportBringBackEveryFileOfTheHome) {
  LayOutHome();
  const std::map<fs::path, std::string> exported = BackupFiles();
  ASSERT_EQ(exported.size(), 9u) << "tree, users, roles, groups, plan, record settings, alarms, map and picture";
  auto page = std::make_unique<TfrmLocalCfg>(owner_.get());  // the list beside the program
  page->show();
  page->ShowSheet(2);
  const fs::path archive = HomeDir() / "site.bak";
  page->AskSaveFile = [&] { return archive.string(); };
  page->btnSaveFileClick();
  EXPECT_EQ(page->edtExportFile->text().toStdString(), archive.string());
  int items = -1;
  EXPECT_EQ(PromptOf([&] { items = page->btnExportClick(); }), "Successfully exported 8 configuration item!");
  EXPECT_EQ(items, 8);

  for (const auto& [file, bytes] : exported) Write(compat::DataHome() / file, "<Root Ver=\"1\"/>");
  page->AskOpenFile = [&] { return archive.string(); };
  EXPECT_EQ(page->btnOpenFileClick(), 8);
  EXPECT_TRUE(page->btnImport->isEnabled());
  EXPECT_NE(page->lbTip->text().indexOf("there are a total of 8 configuration item!"), -1);
  corvel::test::SaveShot(page.get(), "admin", "config-manager.png");
  bool imported = false;
  EXPECT_EQ(PromptOf([&] { imported = page->btnImportClick(); }),
            "The data have been successfully imported, please restart the software!");
  EXPECT_TRUE(imported);
  EXPECT_EQ(Read(corvel::HomePath(corvel::THomeFile::DevData)), "<Root Ver=\"1\"/>");  // not before the restart

  ASSERT_TRUE(ApplyStagedImport());  // the next start
  EXPECT_EQ(BackupFiles(), exported);
  corvel::TDeviceManager devices;
  ASSERT_TRUE(devices.DeviceFile().Load());
  EXPECT_NE(devices.FindDevice("10.0.0.5", 8000), nullptr);
  EXPECT_EQ(ReadRecordInfo().RecordLen, 45);
}

// A backup whose DevData.xml does not parse: the import is refused with the reason, and the
// site keeps its tree and users; a stage damaged later is not applied at the start either.
TEST_F(LocalCfgTest, ABackupWithADamagedDeviceTreeIsRefusedAndNothingIsLost) {
  LayOutHome();
  const fs::path tree = corvel::HomePath(corvel::THomeFile::DevData);
  const std::string good_tree = Read(tree);
  Write(tree, good_tree.substr(0, good_tree.size() / 2));  // cut short
  auto page = std::make_unique<TfrmLocalCfg>(owner_.get());
  const fs::path archive = HomeDir() / "damaged.bak";
  ASSERT_FALSE(PromptOf([&] { EXPECT_EQ(page->ExportBackup(archive.string()), 8); }).empty());
  Write(tree, good_tree);
  const std::map<fs::path, std::string> site = BackupFiles();

  const std::string prompt = PromptOf([&] { EXPECT_FALSE(page->ImportBackup(archive.string())); });
  EXPECT_EQ(prompt.rfind("Import failure! (DevData.xml does not parse", 0), 0u) << prompt;
  EXPECT_FALSE(fs::exists(corvel::HomePath(corvel::THomeFile::ImportStage)));
  EXPECT_FALSE(ApplyStagedImport());
  EXPECT_EQ(BackupFiles(), site);

  // Staged whole, damaged while it waited for the start: nothing of it is applied, it is kept.
  const fs::path stage = corvel::HomePath(corvel::THomeFile::ImportStage);
  Write(stage / "Users.xml", "<Root Ver=\"1\"/>");
  Write(stage / "DevData.xml", "<Root><_");
  EXPECT_FALSE(ApplyStagedImport());
  EXPECT_EQ(BackupFiles(), site);
  EXPECT_EQ(Read(stage.string() + ".bad/DevData.xml"), "<Root><_");
  EXPECT_FALSE(fs::exists(tree.string() + ".bad"));
}

TEST_F(LocalCfgTest, AFailedExportSaysWhy) {
  auto page = std::make_unique<TfrmLocalCfg>(owner_.get());  // a new home: none of the items yet
  fs::remove(corvel::HomePath(corvel::THomeFile::Users));
  fs::remove(corvel::HomePath(corvel::THomeFile::Roles));
  int result = 0;
  const std::string prompt = PromptOf([&] { result = page->ExportBackup((HomeDir() / "empty.bak").string()); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(prompt, "Export failure! (this home holds none of the items)");
  EXPECT_FALSE(fs::exists(HomeDir() / "empty.bak"));
}

// The video index rebuilt without a recorder: the walk's row of the record drive's file takes the
// place of the index's rows (one whose file is gone goes), and no ".new" file is left.
TEST_F(LocalCfgTest, ARebuildPutsTheWalksRowsInPlaceOfTheIndex) {
  const fs::path disk = HomeDir() / "diskD";
  fs::create_directories(disk / "FDB" / "10.0.0.5");
  Write(disk / "FDB" / "10.0.0.5" / "2012401010759500060.MPG", std::string(20000, 'x'));
  compat::SetDriveOverride({{4, disk, 64ull << 30, compat::DRIVE_FIXED}});
  struct Drives {
    ~Drives() { compat::ClearDriveOverride(); }
  } drives;
  const fs::path index = HomeDir() / "fiData2.idx";
  {
    corvel::TFileIndex old(index.string());
    corvel::TFileIndexData gone;
    gone.FILE = "D:\\FDB\\10.0.0.5\\2012401010700000060.MPG";
    ASSERT_TRUE(old.InsertRow(gone));
  }
  auto page = Page();
  int total = 0;
  EXPECT_TRUE(corvel::test::Confirming(true, [&] { total = page->RebuildIndex(0); }));  // "Total index number: 1"
  EXPECT_EQ(total, 1);
  corvel::TFileIndex rebuilt(index.string());
  std::vector<corvel::TFileIndexData> rows;
  rebuilt.ReadAllRows(rows, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].FILE, "D:\\FDB\\10.0.0.5\\2012401010759500060.MPG");
  EXPECT_FALSE(fs::exists(index.string() + ".new"));
}

TEST_F(LocalCfgTest, AnArchiveWithADotDotEntryWritesNothing) {
  Write(HomeDir() / "Cfgvault.dll", "<Root><I FILENAME=\"a.xml\"/></Root>");
  Write(HomeDir() / "a.xml", "mine");
  const fs::path archive = HomeDir() / "evil.bak";
  corvel::test::RunCommand(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
      "z.writestr('Info.ini','[PUBLIC]\\r\\nDate=45000.5\\r\\nCount=1\\r\\n'); "
      "z.writestr('../x','bad'); z.writestr('a.xml','theirs'); z.close()\" '" +
      archive.string() + "'");
  ASSERT_TRUE(fs::exists(archive));
  auto page = Page();
  EXPECT_EQ(page->CheckBackup(archive.string()), -1);
  EXPECT_EQ(corvel::LastAdminNotice(), "Bad configuration file!");
  EXPECT_FALSE(page->ImportBackup(archive.string()));
  EXPECT_FALSE(ApplyStagedImport(HomeDir()));
  EXPECT_EQ(Read(HomeDir() / "a.xml"), "mine");
  EXPECT_FALSE(fs::exists(HomeDir() / "temp" / "x"));
  EXPECT_FALSE(fs::exists(HomeDir() / "x"));
}

}  // namespace
