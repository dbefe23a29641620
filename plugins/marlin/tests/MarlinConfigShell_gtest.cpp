// The remote-configuration dialog's shell, its translation and its save outcome, through the
// widgets against the simulated XM device.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "compat/codepage.h"
#include "compat/qt/WidgetHandle.h"
#include "plugins/marlin/Marlin.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"
#include "tests/support/FreePort.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestHome.h"

namespace marlin::test {
namespace {

// ---- Translation --------------------------------------------------------------------------

TEST(MarlinTranslation, KeysFallBackToTheirNameAndFileValuesWin) {
  struct Case {
    const char* key;
    const char* without_file;
    const char* with_file;
  };
  const Case cases[] = {
      {"LogType.LogIn", "LogIn", "登录"},                   // GB2312 in the file, UTF-8 out
      {"Error.SaveSuccess", "SaveSuccess", "SaveSuccess"},  // empty value: the fallback
      {"A.B.C", "B.C", "B.C"},                              // two dots keep the second
      {"TCP", "TCP", "TCP"},                                // not a key
      {"车载功能", "车载功能", "车载功能"},                 // no dot
      {"Logtype.Login", "Login", "登录"},                   // keys compare without regard to case
      {"LogType.LogInn", "LogInn", "LogInn"},               // misspelled: the fallback
      {"", "", ""},
  };
  SetLanguageFilePath("");
  for (const Case& c : cases) EXPECT_EQ(TranslateKey(c.key), c.without_file) << c.key;
  const std::string long_value(320, 'x');
  {
    LanguageFile file("LogType.LogIn=登录\r\nError.SaveSuccess=\r\nLong.Value=" + long_value + "\r\n");
    for (const Case& c : cases) EXPECT_EQ(TranslateKey(c.key), c.with_file) << c.key;
    // A value is read into 300 bytes: 299 of them.
    EXPECT_EQ(TranslateKey("Long.Value"), long_value.substr(0, 299));
  }
  // The shipped file lies beside the programs, and the dialog finds it there.
  SetLanguageFile();
  EXPECT_EQ(LanguageFilePath(), GetModuleDir() + "SimpChinese.lang");
  EXPECT_EQ(TranslateKey("Error.SaveSuccess"), "保存成功");
}

TEST(MarlinTranslation, WindowTextsButNotEditsNorGrandchildren) {
  SetLanguageFilePath("");
  QWidget w;
  w.setWindowTitle("Title.AlarmConfig");
  auto* label = AddLabel(&w, 1, "ConfigAlarm.Beep", {});
  auto* edit = AddEdit(&w, 2, {});
  edit->setText("Device.Name");
  auto* empty = AddLabel(&w, 3, "", {});
  auto* inner = new QWidget(&w);
  auto* deep = AddButton(inner, 4, "LogType.LogIn", {});
  TranslateWindow(&w);
  EXPECT_EQ(w.windowTitle(), "AlarmConfig");
  EXPECT_EQ(label->text(), "Beep");
  EXPECT_EQ(edit->text(), "Device.Name");
  EXPECT_EQ(empty->text(), "");
  EXPECT_EQ(deep->text(), "LogType.LogIn");
  EXPECT_EQ(label->objectName(), "1");
  SetLanguageFile();
}

// ---- Shell --------------------------------------------------------------------------------

TEST_F(ConfigTest, TabsBeforeALoginReadNothing) {
  Start();
  ClearLog();
  for (int tab = 0; tab < kTabCount; ++tab) dlg_->SelectTab(tab);
  dlg_->SelectTab(99);  // clamped
  EXPECT_EQ(dlg_->Tabs()->currentIndex(), 15);
  EXPECT_TRUE(Exchanges().empty());
  EXPECT_TRUE(boxes_.empty());
  // The refresh of tab 0 without a login says so.
  dlg_->SelectTab(0);
  Ctl<QPushButton>(dlg_->Page(0), 1097)->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, TranslateKey("Login.LoginFail"));
  // Every control is named by its id; texts are translated.
  EXPECT_EQ(Ctl<QLineEdit>(dlg_.get(), 1001)->text(), QString::number(Port()));
  EXPECT_EQ(Ctl<QPushButton>(dlg_.get(), 1004)->text(), Tr("LogType.LogIn"));
  EXPECT_FALSE(Ctl<QPushButton>(dlg_.get(), 1006)->isEnabled());
  EXPECT_EQ(dlg_->Tabs()->tabText(10), "车载功能");
  Shot(dlg_.get(), "shell-logged-out.png");
}

TEST_F(ConfigTest, LoginFailuresNameTheirCause) {
  Start();
  const int closed = corvel::test::FreeLoopbackPort();
  struct Case {
    std::string password;
    int port;
    const char* key;
  };
  const Case cases[] = {{"wrong", Port(), "Error.PwdErr"}, {"123456", closed, "Error.NotFound"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    boxes_.clear();
    dlg_->Preset(Address(), static_cast<uint16_t>(c.port), "admin", c.password);
    dlg_->Login();
    EXPECT_EQ(dlg_->LoginId(), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, TranslateKey(c.key));
    EXPECT_EQ(boxes_[0].title, kDefaultTitle);
  }
  // A port that is no number stops before any login.
  boxes_.clear();
  Ctl<QLineEdit>(dlg_.get(), 1001)->setText("port");
  dlg_->Login();
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(dlg_->LoginId(), 0);
}

TEST_F(ConfigTest, LoginLoadsTheSelectedTabAndLogoutClearsIt) {
  Start();
  LoginOk();
  EXPECT_EQ(dlg_->VideoChannels(), 4);
  EXPECT_EQ(dlg_->AlarmInputs(), 4);
  EXPECT_EQ(dlg_->AlarmOutputs(), 2);
  EXPECT_FALSE(Ctl<QPushButton>(dlg_.get(), 1004)->isEnabled());
  EXPECT_TRUE(Ctl<QPushButton>(dlg_.get(), 1006)->isEnabled());
  QWidget* general = dlg_->Page(0);
  EXPECT_EQ(Ctl<QLineEdit>(general, 1013)->text(), "XMxm");
  EXPECT_EQ(Ctl<QLineEdit>(general, 1014)->text(), "4");
  Shot(dlg_.get(), "tab00-general.png");
  // Every tab loads while logged in (the device's zeroed blocks), and is pictured.
  for (int tab = 0; tab < kTabCount; ++tab) {
    dlg_->SelectTab(tab);
    Shot(dlg_.get(), "logged-in-tab" + std::to_string(tab) + ".png");
  }
  dlg_->SelectTab(0);
  EXPECT_TRUE(dlg_->Logout());
  EXPECT_EQ(dlg_->LoginId(), 0);
  EXPECT_TRUE(Ctl<QPushButton>(dlg_.get(), 1004)->isEnabled());
  EXPECT_EQ(Ctl<QLineEdit>(general, 1013)->text(), "");
  EXPECT_TRUE(LogLines("logout").size() == 1);
}

TEST(MarlinShell, SdkErrorTexts) {
  SetLanguageFile();
  EXPECT_EQ(CRemoteConfigDlg::ShowSdkError(-11401), TranslateKey("Error.UnkownErr") + "(11401)");
  EXPECT_EQ(CRemoteConfigDlg::ShowSdkError(-12001), TranslateKey("Error.UnkownErr") + "(12001)");
  EXPECT_EQ(CRemoteConfigDlg::ShowSdkError(-11301), TranslateKey("Error.PwdErr"));
  EXPECT_EQ(CRemoteConfigDlg::ShowSdkError(-11311), TranslateKey("Error.NotFound"));
  EXPECT_EQ(CRemoteConfigDlg::ShowSdkError(-11402), TranslateKey("Error.SetConfigFail"));
  EXPECT_EQ(CRemoteConfigDlg::ShowSdkError(0), TranslateKey("Error.UnkownErr") + "(0)");
}

// One save through the common outcome: the general page's, with the device's answer injected.
TEST_F(ConfigTest, SaveOutcomeOverTheDevicesAnswers) {
  Start();
  struct Case {
    const char* fault;  // for block 18's writes, or none
    int answer;         // to the reboot question
    const char* shown;  // the last box
    bool rebooted;
  };
  const Case cases[] = {
      {nullptr, kIdNo, "Error.SaveSuccess", false},           {"write=0", kIdNo, "Error.SetConfigFail", false},
      {"write=-11402", kIdNo, "Error.SetConfigFail", false},  {"write=-11401", kIdNo, "ConfigNet.NeedReboot", false},
      {"write=-11401", kIdYes, "ConfigNet.NeedReboot", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault ? c.fault : "none");
    if (dlg_->LoginId() <= 0) LoginOk();
    Control("clear xm");
    if (c.fault) {
      ASSERT_EQ(Control(std::string("fault xm 18 0 ") + c.fault), "ok");
    }
    boxes_.clear();
    answers_ = {c.answer};
    Ctl<QPushButton>(dlg_->Page(0), 1096)->click();
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back().text, TranslateKey(c.shown));
    EXPECT_EQ(boxes_.back().title, TranslateKey("OneClick.Prompt"));
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(LogLines("reboot").size(), c.rebooted ? 1u : 0u);
    EXPECT_EQ(dlg_->LoginId() > 0, !c.rebooted);
  }
}

// The plug-in's alarm callback goes on through the dialog's life and after it.
struct Alarms {
  std::mutex lock;
  int count = 0;  // guarded by lock
  static void COMPAT_STDCALL On(LONG, const BYTE*, LONG, const char*, LONG, intptr_t user) {
    auto* self = reinterpret_cast<Alarms*>(user);
    std::lock_guard g(self->lock);
    ++self->count;
  }
  int Count() {
    std::lock_guard g(lock);
    return count;
  }
};

TEST_F(ConfigTest, PluginAlarmsReachTheirCallbackDuringAndAfterTheDialog) {
  static Alarms alarms;  // outlives every callback the SDK may still run
  ASSERT_NE(Marlin_Startup(0, 0), 0);
  Marlin_SetAlarmCallback(Alarms::On, reinterpret_cast<intptr_t>(&alarms));
  Start();
  const LONG id = Marlin_Login(Address().c_str(), "admin", "123456", Port(), nullptr);
  ASSERT_GT(id, 0);
  ASSERT_NE(Marlin_StartAlarm(id, 0, 0), 0);
  LoginOk();
  const int before = alarms.Count();
  ASSERT_EQ(Control("alarm xm 3 1"), "ok sent=1");
  EXPECT_TRUE(corvel::test::Until([&] { return alarms.Count() > before; }, 20000));
  dlg_.reset();
  ASSERT_EQ(Control("alarm xm 3 2"), "ok sent=1");
  EXPECT_TRUE(corvel::test::Until([&] { return alarms.Count() > before + 1; }, 20000));
  Marlin_StopAlarm(id);
  Marlin_Logout(id);
  Marlin_SetAlarmCallback(nullptr, 0);
  Marlin_Cleanup();
}

TEST_F(ConfigTest, NetConfigNeedsTheGuiThread) {
  LONG result = -1;
  std::thread other([&] { result = Marlin_NetConfig(nullptr, "127.0.0.1", 34567, "admin", "", 0); });
  other.join();
  EXPECT_EQ(result, 0);
  // On the GUI thread it runs modally over its owner; closing it gives 0.
  QWidget owner;
  owner.show();
  QTimer::singleShot(200, [&owner] {
    if (auto* d = corvel::test::FindTopLevel<CRemoteConfigDlg>()) {
      EXPECT_EQ(d->parentWidget(), &owner);
      EXPECT_EQ(Ctl<QLineEdit>(d, 1001)->text(), "4660");
      d->reject();
    }
  });
  EXPECT_EQ(Marlin_NetConfig(compat::WidgetHandle(&owner), "127.0.0.1", 0x11234, "admin", "", 0), 0);
}

// "DAS": the device dials in to the listener on 9400, inside a network namespace of the test's
// own so that no other test's listener meets it.
TEST_F(ConfigTest, RegisteringDeviceLogsTheDialogIn) {
  corvel::test::NetNamespace ns("xmdas");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  Start();
  auto* type = Ctl<QComboBox>(dlg_.get(), 1035);
  type->setCurrentIndex(2);
  EXPECT_FALSE(Ctl<QPushButton>(dlg_.get(), 1004)->isEnabled());
  EXPECT_FALSE(Ctl<QLineEdit>(dlg_.get(), 1044)->isEnabled());
  ClearLog();
  ASSERT_EQ(Control("register xm 127.0.0.1 9400 XMDAS01").rfind("ok", 0), 0u);
  ASSERT_TRUE(corvel::test::Until([&] { return dlg_->LoginId() > 0; }, 20000));
  ASSERT_TRUE(corvel::test::Until([&] { return !Ctl<QLineEdit>(dlg_->Page(0), 1013)->text().isEmpty(); }, 20000));
  EXPECT_EQ(Ctl<QLineEdit>(dlg_->Page(0), 1013)->text(), "XMxm");
  EXPECT_FALSE(Ctl<QPushButton>(dlg_.get(), 1006)->isEnabled());
  // Back to TCP: the listener stops, the row comes back, the dialog is logged out.
  type->setCurrentIndex(0);
  EXPECT_EQ(dlg_->LoginId(), 0);
  EXPECT_TRUE(Ctl<QPushButton>(dlg_.get(), 1004)->isEnabled());
  EXPECT_TRUE(Ctl<QLineEdit>(dlg_.get(), 1044)->isEnabled());
  EXPECT_EQ(Ctl<QLineEdit>(dlg_->Page(0), 1013)->text(), "");
  // And once more without a device: the row comes back all the same.
  type->setCurrentIndex(2);
  type->setCurrentIndex(1);
  EXPECT_TRUE(Ctl<QPushButton>(dlg_.get(), 1004)->isEnabled());
  EXPECT_TRUE(Ctl<QLineEdit>(dlg_.get(), 1003)->isEnabled());
}

// A device that registers while an exchange runs waits for its end: the dialog's thread spends
// no time on it meanwhile (it is not handed on again and again by the exchange's own loop), and
// once the exchange has ended the new device's session is taken and its tab 0 read.
TEST_F(ConfigTest, RegistrationDuringAnExchangeWaitsForItsEnd) {
  corvel::test::NetNamespace ns("xmdas2");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  Start();
  Ctl<QComboBox>(dlg_.get(), 1035)->setCurrentIndex(2);
  ASSERT_EQ(Control("register xm 127.0.0.1 9400 XMDAS01").rfind("ok", 0), 0u);
  ASSERT_TRUE(corvel::test::Until([&] { return dlg_->LoginId() > 0; }, 20000));
  const LONG first = dlg_->LoginId();
  // The channel names' read is held 1.5 s; 300 ms into it a second registration comes.
  ASSERT_EQ(Control("fault xm 31 -1 delay=1500"), "ok");
  ClearLog();
  std::thread dial([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Control("register xm 127.0.0.1 9400 XMDAS02");
  });
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = cpu();
  dlg_->SelectTab(9);
  const double busy = cpu() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  dial.join();
  EXPECT_GE(wall, 1.4);
  // The share of the dialog thread's time during the held exchange (a spin would be near 1).
  RecordProperty("dialog_thread_cpu_share", std::to_string(busy / wall));
  std::printf("dialog thread CPU during the held exchange: %.1f ms of %.0f ms (%.2f %%)\n", busy * 1000, wall * 1000,
              100 * busy / wall);
  // Not a speed target: a registration handed on in a loop keeps the thread busy all along.
  EXPECT_LT(busy / wall, 0.5);
  // Until the exchange ended the first session held; then the second device's session is taken.
  EXPECT_EQ(LogLines("get cmd=18 ").size(), 0u);
  ASSERT_TRUE(corvel::test::Until([&] { return dlg_->LoginId() != first && dlg_->LoginId() > 0; }, 20000));
  ASSERT_TRUE(corvel::test::Until([&] { return !LogLines("get cmd=18 ").empty(); }, 20000));
  ASSERT_EQ(Control("fault xm 31 -1 clear"), "ok");
}

}  // namespace
}  // namespace marlin::test
