// The login dialog and its soft keyboard on their own, and the main window's start-up login
// (construction step 14) with a real user file in the test's data home: the automatic login, the
// restart's "/Reload" hand-over, the interactive dialog, the splash that follows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/ControlTypes.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/SettingsFile.h"
#include "client/core/UserRole.h"
#include "client/main/RememberedLogin.h"
#include "client/main/widgets/FlashImage.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/SoftKeyBoard.h"
#include "client/main/widgets/StartupFlash.h"
#include "client/main/widgets/wsUserLoginEx.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::kKeyExtended;
using corvel::kKeyUp;
using corvel::TfrmMain;
using corvel::TfrmSoftKB;
using corvel::TfrmUserLogin;
using corvel::TImgBtn;
using corvel::TKeyInput;
using corvel::test::HomeDir;
using corvel::test::Until;

// Users.xml with these users (super administrators), in the test's data home.
void MakeUsers(const std::vector<std::pair<std::string, std::string>>& users) {
  corvel::TRoleMgr roles;
  roles.Load();
  corvel::TUserMgr list;
  list.Load();
  list.Clear();
  for (const auto& [name, password] : users) {
    corvel::TUser* u = list.AddUser();
    u->NAME = name;
    u->SetPassword(password);
    u->CANPWD = 1;
    u->LEVEL = 1;
    u->ST = u->ET = corvel::NowAsDateTime();
    u->INHERIT = roles.FindSuperAdmin()->ID;
  }
  ASSERT_TRUE(list.Save());
}

void Click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

void Show(QWidget& w) {
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

void Type(QLineEdit* field, const std::string& text) {
  field->setFocus();
  QTest::keyClicks(field, QString::fromStdString(text));
}

class LoginDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeUsers({{"Admin", "Secret1"}, {"nopwd", ""}, {"ph", "Password"}});
    users_.Load();
    dialog_ = std::make_unique<TfrmUserLogin>(&users_);
  }
  corvel::TUserMgr users_;
  std::unique_ptr<TfrmUserLogin> dialog_;
};

TEST_F(LoginDialog, TheNameMatchesWithoutCaseAndThePasswordExactly) {
  struct Case {
    const char* user;
    const char* password;
    bool ok;
  } cases[] = {
      {"Admin", "Secret1", true},   {"admin", "Secret1", true},   {"ADMIN", "Secret1", true},
      {"Admin", "secret1", false},  {"Admin", "Secret1 ", false}, {"", "Secret1", false},
      {"nobody", "Secret1", false}, {"nopwd", "", true},
  };
  for (const Case& c : cases) {
    TfrmUserLogin d(&users_);
    EXPECT_EQ(d.TryLogin(c.user, c.password), c.ok) << c.user << "/" << c.password;
    EXPECT_EQ(d.LoggedUser() != nullptr, c.ok);
    if (c.ok) {
      EXPECT_EQ(d.LoggedUser()->NAME, std::string(c.user) == "nopwd" ? "nopwd" : "Admin");
    }
  }
}

TEST_F(LoginDialog, APlaceholderIsNeverTakenForTextAndThreeFailuresCloseTheDialog) {
  TfrmUserLogin& d = *dialog_;
  EXPECT_EQ(d.edUser->text(), "User name");
  EXPECT_EQ(d.edPassword->text(), "Password");
  EXPECT_EQ(d.edPassword->echoMode(), QLineEdit::Normal);
  Show(d);
  // The user field has the focus, and entering it emptied it.
  EXPECT_EQ(d.edUser->text(), "");
  EXPECT_EQ(d.edPassword->text(), "Password");
  EXPECT_FALSE(d.UserTyped());
  // An untouched user field is an empty name: the message, and the try is not counted.
  d.btnLoginClick();
  EXPECT_EQ(d.LastMessage(), "The user name cannot be empty!");
  EXPECT_EQ(d.TryCount(), 3);
  // A user whose password is the placeholder's text does not log in without typing it.
  Type(d.edUser, "ph");
  d.btnLoginClick();
  EXPECT_EQ(d.LastMessage(), "The user name or password is incorrect!");
  EXPECT_EQ(d.TryCount(), 2);
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_TRUE(d.isVisible());
  // Entering the password field empties it and masks it; leaving it empty brings the grey text back.
  d.edPassword->setFocus();
  EXPECT_TRUE(Until([&] { return d.edPassword->text().isEmpty(); }, 5000));
  EXPECT_EQ(d.edPassword->echoMode(), QLineEdit::Password);
  d.edUser->setFocus();
  EXPECT_TRUE(Until([&] { return d.edPassword->text() == "Password"; }, 5000));
  d.btnLoginClick();
  EXPECT_TRUE(d.isVisible());
  d.btnLoginClick();  // the third failure
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(d.LoggedUser(), nullptr);
}

// A refused password leaves the field empty for the next try, whether the field kept the focus
// (Enter) or left it (its placeholder then shows).
TEST_F(LoginDialog, ARefusedPasswordIsClearedWithItsMessage) {
  TfrmUserLogin& d = *dialog_;
  Show(d);
  Type(d.edUser, "Admin");
  for (const bool keep_focus : {true, false}) {
    SCOPED_TRACE(keep_focus ? "focus in the password field" : "focus in the user field");
    Type(d.edPassword, "wrong");
    if (!keep_focus) d.edUser->setFocus();
    d.btnLoginClick();
    EXPECT_EQ(d.LastMessage(), "The user name or password is incorrect!");
    EXPECT_FALSE(d.PasswordTyped());
    EXPECT_EQ(d.edPassword->text(), keep_focus ? QString() : QStringLiteral("Password"));
    EXPECT_TRUE(d.isVisible());
  }
  Type(d.edPassword, "Secret1");
  d.btnLoginClick();
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(LoginDialog, AUserWithoutPasswordLogsInByEnterAndEscCloses) {
  TfrmUserLogin& d = *dialog_;
  Show(d);
  Type(d.edUser, "NOPWD");
  QTest::keyClick(d.edUser, Qt::Key_Return);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  ASSERT_NE(d.LoggedUser(), nullptr);
  EXPECT_EQ(d.LoggedUser()->NAME, "nopwd");

  TfrmUserLogin e(&users_);
  Show(e);
  QTest::keyClick(e.edUser, Qt::Key_Escape);
  EXPECT_FALSE(e.isVisible());
  EXPECT_EQ(e.result(), QDialog::Rejected);
}

// The dialog waits where the operator types: in the password field once a user name is filled
// in (a stale password there selected, so typing replaces it), else in the user field; what is
// typed at the open dialog and Enter log in.
TEST_F(LoginDialog, TheFocusWaitsInThePasswordFieldOnceAUserIsFilledInElseInTheUserField) {
  struct Case {
    const char* user;
    const char* stale_password;
    const char* typed;
    bool in_password;
  } cases[] = {
      {"", "", "nopwd", false},
      {"Admin", "", "Secret1", true},
      {"Admin", "wrong", "Secret1", true},
  };
  for (const Case& c : cases) {
    TfrmUserLogin d(&users_);
    if (*c.user != 0) d.edUser->setText(c.user);
    if (*c.stale_password != 0) d.edPassword->setText(c.stale_password);
    Show(d);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus, c.in_password ? static_cast<QWidget*>(d.edPassword) : d.edUser) << c.user << "/" << c.typed;
    ASSERT_NE(focus, nullptr);
    QTest::keyClicks(focus, c.typed);
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted) << c.user << "/" << c.typed << ": " << d.LastMessage();
  }
}

// The keyboard over the dialog, typing into the password field.
class SoftKeyboard : public LoginDialog {
 protected:
  void SetUp() override {
    LoginDialog::SetUp();
    Show(*dialog_);
    dialog_->edPassword->setFocus();
    dialog_->imgKeyboardClick();
    kb_ = dialog_->SoftKeyboard();
    ASSERT_NE(kb_, nullptr);
    ASSERT_TRUE(kb_->isVisible());
  }
  void Keys(const std::vector<std::string>& captions) {
    for (const std::string& c : captions) {
      TImgBtn* key = c == "Alt" ? kb_->KeyOfTag(15) : c == "Ctrl" ? kb_->KeyOfTag(17) : kb_->KeyOfCaption(c);
      ASSERT_NE(key, nullptr) << c;
      Click(key);
    }
  }
  std::string Field() { return dialog_->edPassword->text().toStdString(); }
  TfrmSoftKB* kb_ = nullptr;
};

TEST_F(SoftKeyboard, TypesThroughKeyRecordsAndReleasesTheLatchedKeys) {
  QApplication::clipboard()->setText("pasted");
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string typed;
    std::vector<TKeyInput> sent;
  } cases[] = {
      {"Shift then 1", {"Shift", "1"}, "!", {{16, 0x2A, 0}, {49, 2, 0}, {49, 2, kKeyUp}, {16, 0x2A, kKeyUp}}},
      {"a plain key", {"q", "["}, "q[", {{81, 0x10, 0}, {81, 0x10, kKeyUp}, {219, 0x1A, 0}, {219, 0x1A, kKeyUp}}},
      {"FKey then 0 is F10", {"FKey", "0"}, "", {{121, 0x44, 0}, {121, 0x44, kKeyUp}}},
      {"FKey then ; is key 0", {"FKey", ";"}, "", {{0, 0, 0}, {0, 0, kKeyUp}}},
      {"FKey then [ is [", {"FKey", "["}, "[", {{219, 0x1A, 0}, {219, 0x1A, kKeyUp}}},
      {"FKey then - and = are F11, F12",
       {"FKey", "-", "="},
       "",
       {{122, 0x57, 0}, {122, 0x57, kKeyUp}, {123, 0x58, 0}, {123, 0x58, kKeyUp}}},
      {"Ctrl then v pastes",
       {"Ctrl", "v"},
       "pasted",
       {{17, 0x1D, 0}, {86, 0x2F, 0}, {86, 0x2F, kKeyUp}, {17, 0x1D, kKeyUp}}},
      {"Win twice", {"Win", "Win"}, "", {{91, 0x5B, kKeyExtended}, {91, 0x5B, kKeyExtended | kKeyUp}}},
      {"Win then e stays in the dialog",
       {"Win", "e"},
       "",
       {{91, 0x5B, kKeyExtended}, {69, 0x12, 0}, {69, 0x12, kKeyUp}, {91, 0x5B, kKeyExtended | kKeyUp}}},
      {"Back",
       {"q", "w", "Back"},
       "q",
       {{81, 0x10, 0}, {81, 0x10, kKeyUp}, {87, 0x11, 0}, {87, 0x11, kKeyUp}, {8, 0x0E, 0}, {8, 0x0E, kKeyUp}}},
  };
  for (const Case& c : cases) {
    dialog_->edPassword->clear();
    dialog_->edPassword->setFocus();
    kb_->close();  // FormClose releases what a case left held; FormShow starts it afresh
    dialog_->imgKeyboardClick();
    ASSERT_TRUE(kb_->isVisible());
    kb_->ClearSentInputs();
    Keys(c.keys);
    EXPECT_EQ(Field(), c.typed) << c.name;
    EXPECT_EQ(kb_->SentInputs(), c.sent) << c.name;
    EXPECT_EQ(kb_->ShiftState(), -1) << c.name;
    EXPECT_EQ(kb_->CtrlState(), -1) << c.name;
    EXPECT_EQ(kb_->WinState(), -1) << c.name;
    // The field keeps the focus through every click.
    EXPECT_EQ(QApplication::focusWidget(), dialog_->edPassword) << c.name;
  }
}

TEST_F(SoftKeyboard, ShiftShowsTheShiftedCaptionsAndFKeyTheFKeys) {
  Keys({"Shift"});
  EXPECT_EQ(kb_->ShiftState(), 13);
  EXPECT_TRUE(kb_->KeyOfTag(13)->Down());
  EXPECT_EQ(kb_->KeyOfCaption("1")->Caption(), "!");
  EXPECT_EQ(kb_->KeyOfCaption("/")->Caption(), "?");
  EXPECT_EQ(kb_->KeyOfCaption("q")->Caption(), "Q");
  Keys({"q"});
  EXPECT_EQ(Field(), "Q");
  EXPECT_EQ(kb_->KeyOfCaption("1")->Caption(), "1");
  EXPECT_EQ(kb_->KeyOfCaption("q")->Caption(), "q");
  EXPECT_FALSE(kb_->KeyOfTag(13)->Down());

  Keys({"FKey"});
  EXPECT_EQ(kb_->KeyOfCaption("1")->Caption(), "F1");
  EXPECT_EQ(kb_->KeyOfCaption("=")->Caption(), "F12");
  EXPECT_EQ(kb_->KeyOfCaption("`")->Caption(), "`");
  // Shift leaves the F-key mode.
  Keys({"Shift"});
  EXPECT_EQ(kb_->FKeyMode(), -1);
  EXPECT_FALSE(kb_->KeyOfTag(112)->Down());
  Keys({"Shift"});
  Keys({"FKey", "FKey"});
  EXPECT_EQ(kb_->KeyOfCaption("1")->Caption(), "1");

  // Caps Lock is the process's own and changes the letters' case.
  const bool caps = TfrmSoftKB::CapsLockOn();
  Keys({"Caps", "a"});
  EXPECT_EQ(TfrmSoftKB::CapsLockOn(), !caps);
  EXPECT_EQ(Field(), caps ? "Qa" : "QA");
  Keys({"Caps"});
  EXPECT_EQ(TfrmSoftKB::CapsLockOn(), caps);
}

TEST_F(SoftKeyboard, EnterOnTheKeyboardLogsInAndTheIconHidesAndShowsIt) {
  Type(dialog_->edUser, "admin");
  dialog_->edPassword->setFocus();
  Keys({"Shift", "s"});
  Keys({"e", "c", "r", "e", "t", "1"});
  EXPECT_EQ(Field(), "Secret1");
  // The keyboard sits under its icon, right edges flush.
  const QPoint icon =
      dialog_->imgKeyboard->mapToGlobal(QPoint(dialog_->imgKeyboard->width(), dialog_->imgKeyboard->height()));
  EXPECT_EQ(kb_->geometry().right() + 1, icon.x());
  EXPECT_EQ(kb_->geometry().top(), icon.y() + 4);
  EXPECT_EQ(kb_->size(), QSize(435, 151));
  dialog_->imgKeyboardClick();
  EXPECT_FALSE(kb_->isVisible());
  dialog_->imgKeyboardClick();
  EXPECT_TRUE(kb_->isVisible());
  Keys({"Enter"});
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  ASSERT_NE(dialog_->LoggedUser(), nullptr);
  EXPECT_EQ(dialog_->LoggedUser()->NAME, "Admin");
  // Closed with the dialog, freed with it.
  EXPECT_FALSE(kb_->isVisible());
  QPointer<TfrmSoftKB> kb(kb_);
  dialog_.reset();
  EXPECT_TRUE(kb.isNull());
}

// ---------------------------------------------------------------------------------------------
// The start-up login of the main window

// Acts on the login dialog once it runs modally; the action gets the dialog.
class OnDialog {
 public:
  explicit OnDialog(std::function<void(TfrmUserLogin&)> act) : act_(std::move(act)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* d = dynamic_cast<TfrmUserLogin*>(QApplication::activeModalWidget());
      if (d == nullptr || !d->isVisible()) return;
      ++shown_;
      timer_.stop();
      user_ = d->edUser->text().toStdString();
      password_ = d->PasswordTyped() ? d->edPassword->text().toStdString() : "";
      auto_checked_ = d->chkAuto->isChecked();
      act_(*d);
      if (d->isVisible()) timer_.start();  // it stays up: act on it again
    });
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  int shown_ = 0;
  std::string user_, password_;
  bool auto_checked_ = false;

 private:
  std::function<void(TfrmUserLogin&)> act_;
  QTimer timer_;
};

class StartupLogin : public ::testing::Test {
 protected:
  void SetUp() override { MakeUsers({{"admin", "30597"}, {"Op", "Secret1"}, {"amp", "pa&&ss"}}); }
  void TearDown() override { window_.reset(); }
  void Make(bool reload = false) {
    corvel::MainStart start;
    start.Reload = reload;
    window_ = std::make_unique<TfrmMain>(start);
  }
  std::string LoggedName() const {
    return window_->LoggedUser() != nullptr ? window_->LoggedUser()->NAME : std::string("<nobody>");
  }
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(StartupLogin, AStaleAutomaticPasswordShowsTheFilledDialogAndTheGoodOneIsRemembered) {
  corvel::WriteSettingInt("AutoLogin", 1);
  corvel::WriteSettingString("AutoUser", "Op");
  corvel::WriteSettingString("AutoPwd", "old");
  OnDialog on([](TfrmUserLogin& d) {
    d.edPassword->setText("Secret1");
    d.btnLoginClick();
  });
  Make();
  EXPECT_EQ(on.shown_, 1);
  EXPECT_EQ(on.user_, "Op");
  EXPECT_EQ(on.password_, "old");
  EXPECT_TRUE(on.auto_checked_);
  EXPECT_EQ(LoggedName(), "Op");
  EXPECT_EQ(corvel::mainwnd::ReadAutoPwd(), "Secret1");
  EXPECT_EQ(corvel::ReadSettingInt("AutoLogin", 0), 1);
  // The next start logs in without a dialog.
  window_.reset();
  on.Stop();
  OnDialog again([](TfrmUserLogin& d) { d.reject(); });
  Make();
  EXPECT_EQ(again.shown_, 0);
  EXPECT_EQ(LoggedName(), "Op");
}

TEST_F(StartupLogin, ReloadHandsTheUserOverOnceAndAutoLoginGoesFirst) {
  // A restart of a run logged in as Op, with AutoLogin off: Op again, without a dialog.
  std::string secret = corvel::mainwnd::WriteReloadTicket("Op");
  ::setenv(corvel::mainwnd::kReloadTicketVariable, secret.c_str(), 1);
  {
    OnDialog none([](TfrmUserLogin& d) { d.reject(); });
    Make(true);
    EXPECT_EQ(none.shown_, 0);
    EXPECT_EQ(LoggedName(), "Op");
    EXPECT_EQ(std::getenv(corvel::mainwnd::kReloadTicketVariable), nullptr);  // not passed on
    window_.reset();
  }
  {
    // The same "/Reload" once more: the ticket is gone, so the dialog asks, "admin" filled.
    ::setenv(corvel::mainwnd::kReloadTicketVariable, secret.c_str(), 1);
    OnDialog asks([](TfrmUserLogin& d) { d.reject(); });
    Make(true);
    EXPECT_EQ(asks.shown_, 1);
    EXPECT_EQ(asks.user_, "admin");
    EXPECT_FALSE(window_->LoggedIn());
    window_.reset();
  }
  // With AutoLogin on, the automatic login is used, not the hand-over; and the hand-over is
  // erased all the same.
  corvel::WriteSettingInt("AutoLogin", 1);
  corvel::WriteSettingString("AutoUser", "admin");
  secret = corvel::mainwnd::WriteReloadTicket("Op");
  ::setenv(corvel::mainwnd::kReloadTicketVariable, secret.c_str(), 1);
  Make(true);
  EXPECT_EQ(LoggedName(), "admin");
  std::string stored;
  EXPECT_FALSE(corvel::ReadStoredSetting("UserInfo", &stored));
}

TEST_F(StartupLogin, AnOlderHandOverWithAmpersandsInThePasswordLogsIn) {
  corvel::WriteSettingString("UserInfo", "AMP&&pa&&ss");  // the protected form an older client wrote
  Make(true);
  EXPECT_EQ(LoggedName(), "amp");
  std::string stored;
  EXPECT_FALSE(corvel::ReadStoredSetting("UserInfo", &stored));
  window_.reset();
  // A wrong password in it shows the dialog filled in.
  corvel::WriteSettingString("UserInfo", "amp&&pa&&s");
  OnDialog on([](TfrmUserLogin& d) { d.reject(); });
  Make(true);
  EXPECT_EQ(on.shown_, 1);
  EXPECT_EQ(on.user_, "amp");
  EXPECT_EQ(on.password_, "pa&&s");
  EXPECT_FALSE(window_->LoggedIn());
}

TEST_F(StartupLogin, ThreeWrongPasswordsEndTheStartAndAGoodOneBuildsOnWithTheSplash) {
  OnDialog wrong([](TfrmUserLogin& d) {
    d.edPassword->setText("nope");
    d.btnLoginClick();
  });
  Make();
  wrong.Stop();
  EXPECT_EQ(wrong.shown_, 3);  // acted on three times, then it closed by itself
  EXPECT_EQ(wrong.user_, "admin");
  EXPECT_FALSE(window_->LoggedIn());
  EXPECT_EQ(window_->StepsRun().back(), "Login");
  EXPECT_EQ(corvel::ReadSettingInt("AutoLogin", -1), 0);
  window_.reset();

  // The box checked in the dialog: the login is remembered for the automatic login.
  OnDialog good([](TfrmUserLogin& d) {
    d.edUser->setText("OP");
    d.edPassword->setText("Secret1");
    d.chkAuto->setChecked(true);
    d.btnLoginClick();
  });
  Make();
  EXPECT_EQ(LoggedName(), "Op");
  EXPECT_EQ(window_->StepsRun().size(), 40u);
  EXPECT_EQ(corvel::ReadSettingInt("AutoLogin", 0), 1);
  EXPECT_EQ(corvel::ReadSettingString("AutoUser", ""), "Op");  // the user's own name
  EXPECT_EQ(corvel::mainwnd::ReadAutoPwd(), "Secret1");
  // The splash was freed at its step.
  EXPECT_EQ(window_->Splash(), nullptr);
}

// The start's dialog with "admin" filled in: the password typed as it opens, then Enter, logs in.
TEST_F(StartupLogin, ThePasswordTypedAtTheOpenDialogLogsIn) {
  OnDialog typed([](TfrmUserLogin& d) {
    QWidget* focus = nullptr;
    if (!Until([&] { return (focus = QApplication::focusWidget()) != nullptr; }, 5000)) return;
    QTest::keyClicks(focus, "30597");
    QTest::keyClick(focus, Qt::Key_Return);
    if (d.isVisible()) d.reject();  // the wrong field took it: the start ends
  });
  Make();
  typed.Stop();
  EXPECT_EQ(typed.user_, "admin");
  EXPECT_EQ(LoggedName(), "admin");
}

TEST_F(StartupLogin, WithCheckExitOnlyTheUsersOwnPasswordClosesTheWindow) {
  corvel::WriteSettingInt("AutoLogin", 1);
  corvel::WriteSettingString("AutoUser", "Op");
  corvel::WriteSettingString("AutoPwd", "Secret1");
  Make();
  ASSERT_EQ(LoggedName(), "Op");
  window_->show();
  corvel::WriteSettingBool("CheckExit", true);
  {
    // Another user's good password does not close it, nor does a cancelled dialog.
    OnDialog other([](TfrmUserLogin& d) {
      EXPECT_FALSE(d.edUser->isEnabled());
      EXPECT_FALSE(d.chkAuto->isVisible());
      d.edUser->setText("admin");
      d.edPassword->setText("30597");
      d.btnLoginClick();
    });
    EXPECT_FALSE(window_->close());
    EXPECT_EQ(other.user_, "Op");
  }
  {
    OnDialog cancel([](TfrmUserLogin& d) { d.btnCloseClick(); });
    EXPECT_FALSE(window_->close());
    EXPECT_EQ(cancel.shown_, 1);
  }
  OnDialog own([](TfrmUserLogin& d) {
    d.edPassword->setText("Secret1");
    d.btnLoginClick();
  });
  EXPECT_TRUE(window_->close());
}

// ---------------------------------------------------------------------------------------------
// The skin's pictures

// A copy of the blue skin without the files named.
std::string SkinWithout(std::initializer_list<const char*> missing) {
  const auto from = corvel::test::BinDir() / "skin" / "blue";
  const auto to = HomeDir() / "skin-copy";
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  for (const char* f : missing) std::filesystem::remove(to / f);
  return to.string() + "/";
}

struct SkinTarget {
  QWidget root;
  std::map<std::string, TImgBtn*> buttons;
  SkinTarget() {
    for (const char* name :
         {"btnReLogin", "btnLock", "btnHide", "btnMaxsize", "btnClose", "btnHelp", "imgbtnPreview", "btnHideInfo"}) {
      auto* b = new TImgBtn(&root);
      b->setObjectName(name);
      b->setToolTip("designed");
      buttons[name] = b;
    }
  }
  bool Skinned(const char* name) { return buttons[name]->Pic().HasGraphic(); }
  std::string Hint(const char* name) { return buttons[name]->toolTip().toStdString(); }
};

TEST(Skin, AMissingButtonPictureEndsThePicturesAndAMissingOptionalOneIsSkipped) {
  {
    SkinTarget t;
    const auto done = TfrmMain::SkinButtons(&t.root, SkinWithout({}));
    EXPECT_EQ(done, (std::vector<std::string>{"btnReLogin", "btnLock", "btnHide", "btnMaxsize", "btnClose", "btnHelp",
                                              "imgbtnPreview", "btnHideInfo"}));
    EXPECT_TRUE(t.buttons["btnLock"]->PicOver().HasGraphic());
    EXPECT_TRUE(t.buttons["btnLock"]->PicDown().HasGraphic());
    EXPECT_EQ(t.Hint("btnLock"), "Lock/unlock");
    EXPECT_EQ(t.Hint("btnHideInfo"), "designed");  // it has no hint of its own
  }
  {
    // No "mini.png": the two before it are skinned, everything from btnHide on keeps its look.
    SkinTarget t;
    EXPECT_EQ(TfrmMain::SkinButtons(&t.root, SkinWithout({"mini.png"})),
              (std::vector<std::string>{"btnReLogin", "btnLock"}));
    for (const char* kept : {"btnHide", "btnMaxsize", "btnClose", "btnHelp", "imgbtnPreview"}) {
      EXPECT_FALSE(t.Skinned(kept)) << kept;
      EXPECT_EQ(t.Hint(kept), "designed") << kept;
    }
  }
  {
    // No "Help.png": the help button keeps its picture but gets its hint; the rest goes on.
    SkinTarget t;
    const auto done = TfrmMain::SkinButtons(&t.root, SkinWithout({"Help.png", "max1.png"}));
    EXPECT_FALSE(t.Skinned("btnHelp"));
    EXPECT_EQ(t.Hint("btnHelp"), "Operation Help");
    EXPECT_FALSE(t.Skinned("btnMaxsize"));
    EXPECT_EQ(t.Hint("btnMaxsize"), "Maximize");
    EXPECT_TRUE(t.Skinned("imgbtnPreview"));
    EXPECT_TRUE(t.Skinned("btnHideInfo"));
  }
  {
    // A hovered picture missing counts as the picture missing.
    SkinTarget t;
    EXPECT_EQ(TfrmMain::SkinButtons(&t.root, SkinWithout({"lock1.png"})), (std::vector<std::string>{"btnReLogin"}));
  }
}

TEST_F(StartupLogin, TheWindowTakesTheSkinsColoursAndButtonPictures) {
  struct Case {
    int skinui;
    QColor window;
    QColor list;
  } cases[] = {
      {0, corvel::ToQColor(0xF0CAA6), corvel::ToQColor(0xF0CAA6)},  // blue: MsgListColor is MainColor
      {1, corvel::ToQColor(0x36302C), corvel::ToQColor(0x2A2622)},
  };
  corvel::WriteSettingInt("AutoLogin", 1);
  for (const Case& c : cases) {
    corvel::WriteSettingInt("SKINUI", c.skinui);
    Make();
    ASSERT_TRUE(window_->LoggedIn());
    EXPECT_EQ(window_->palette().color(QPalette::Window), c.window) << c.skinui;
    auto* list = window_->findChild<QWidget*>("lvSystemInfo");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->palette().color(QPalette::Base), c.list) << c.skinui;
    const auto& done = window_->SkinnedButtons();
    for (const char* b : {"btnReLogin", "btnLock", "btnHide", "btnClose", "imgbtnPreview", "btnHideInfo"})
      EXPECT_NE(std::find(done.begin(), done.end(), b), done.end()) << c.skinui << " " << b;
    window_.reset();
  }
}

TEST(StartupSplash, TakesThePicturesSizeAndAPictureThatDoesNotLoadLeavesItEmpty) {
  const auto file = HomeDir() / "splash.png";
  QImage image(300, 120, QImage::Format_RGB32);
  image.fill(Qt::darkBlue);
  ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
  corvel::TfrmStartupFlash splash;
  splash.LoadSplash(file.string());
  EXPECT_EQ(splash.size(), QSize(300, 120));  // not its design size
  EXPECT_TRUE(splash.Panel()->isVisibleTo(&splash));
  splash.ShowSplash(300);
  EXPECT_TRUE(splash.isVisible());

  corvel::TfrmStartupFlash broken;
  broken.LoadSplash((HomeDir() / "missing.jpg").string());
  EXPECT_FALSE(broken.Panel()->isVisibleTo(&broken));
  EXPECT_EQ(broken.Panel()->PictureWidth(), 0);
}

}  // namespace
