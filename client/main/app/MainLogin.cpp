// TfrmMain: the start-up login (construction step 14), the remembered login and the splash
// (step 15), the splash's end (step 25), the login dialog for the checks after the start, the
// hand-over of the logged-in user to the client's own restart, and the skin (step 31).

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>

#include "MainForm.h"
#include "MainMessages.h"
#include "PreviewFrame.h"
#include "RememberedLogin.h"
#include "StartupFlash.h"
#include "client/core/PureAPI.h"
#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/UIData.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/paths.h"
#include "wsUserLoginEx.h"

namespace corvel {

namespace {

// The restarted client's half of the ticket, taken out of the environment so that nothing this
// process starts inherits it.
std::string TakeReloadSecret() {
  const char* v = std::getenv(mainwnd::kReloadTicketVariable);
  std::string secret = v != nullptr ? v : "";
  ::unsetenv(mainwnd::kReloadTicketVariable);
  return secret;
}

void FillFields(TfrmUserLogin& d, const std::string& user, const std::string& password) {
  d.edUser->setText(QString::fromStdString(user));
  d.edPassword->setText(QString::fromStdString(password));
  d.edPassword->setEchoMode(QLineEdit::Password);
}

}  // namespace

std::unique_ptr<TfrmUserLogin> TfrmMain::MakeLoginDialog() {
  auto d = std::make_unique<TfrmUserLogin>(user_mgr_.get(), isVisible() ? this : nullptr);
  if (UIData() != nullptr) d->SetColor(ToQColor(UIData()->MainColor));
  d->SetAutoVisible(true);
  d->SetTitlePicture(imgTitle_->pixmap());
  d->SetBackground(FindImageFile((compat::ProgramDir() / "LoginBack").string()));
  return d;
}

TUser* TfrmMain::AskLogin(const std::string& User, bool UserEditable) {
  std::unique_ptr<TfrmUserLogin> d = MakeLoginDialog();
  d->SetAutoVisible(false);
  d->edUser->setText(QString::fromStdString(User));
  d->edUser->setEnabled(UserEditable);
  if (d->exec() != QDialog::Accepted) return nullptr;
  return d->LoggedUser();
}

void TfrmMain::Login() {
  std::unique_ptr<TfrmUserLogin> d = MakeLoginDialog();
  d->chkAuto->setChecked(ReadSettingInt("AutoLogin", 0) == 1);
  // The hand-over of a restart is read once and erased at every start, whatever comes next.
  const mainwnd::TReloadLogin reload = mainwnd::TakeReloadLogin(TakeReloadSecret());
  bool success = false;
  auto dialog = [&] { return d->exec() == QDialog::Accepted; };
  auto check_or_ask = [&](const std::string& user, const std::string& password) {
    FillFields(*d, user, password);
    success = d->TryLogin(user, password);
    if (!success) success = dialog();
  };
  if (d->chkAuto->isChecked()) {
    check_or_ask(ReadSettingString("AutoUser", "admin"), mainwnd::ReadAutoPwd());
  } else if (start_.Reload && reload.Source == mainwnd::TReloadLogin::Kind::kTicket) {
    // The ticket stands for the login of the run before; the user must still exist.
    TUser* u = user_mgr_->FindByName(reload.User);
    d->edUser->setText(QString::fromStdString(reload.User));
    if (u != nullptr) {
      user_ = u;
      success = true;
    } else {
      success = dialog();
    }
  } else if (start_.Reload && reload.Source == mainwnd::TReloadLogin::Kind::kPassword) {
    check_or_ask(reload.User, reload.Password);  // an older hand-over that held the password
  } else {
    d->edUser->setText("admin");
    success = dialog();
  }
  WriteSettingInt("AutoLogin", d->chkAuto->isChecked() ? 1 : 0);
  if (success && user_ == nullptr) user_ = d->LoggedUser();
  remember_auto_ = success && d->chkAuto->isChecked();
  if (remember_auto_) remember_password_ = d->CheckedPassword();
  d.reset();
  if (user_ == nullptr) {
    TraceLine("[QVT] no user logged in");
    quiet_ = true;
    stop_building_ = true;
    compat::PostMessage(handle_, mainwnd::WM_TERMINATE_APP, 0, 0);
  }
}

void TfrmMain::AfterLogin() {
  lbUser_->setText(QString::fromStdString(user_->NAME));
  if (remember_auto_) {
    std::string error;
    if (!mainwnd::RememberAutoLogin(user_->NAME, remember_password_, &error))
      TraceLine("[QVT] the automatic login is not stored: " + error);
  }
  remember_password_.clear();
  if (UIData() != nullptr && UIData()->ShowStartupWindow) {
    splash_ = std::make_unique<TfrmStartupFlash>();
    splash_->LoadSplash(mainwnd::SplashFileFor(CurrentLanguage, compat::ProgramDir().string()));
    splash_->ShowSplash();
  }
}

void TfrmMain::FreeSplash() {
  splash_.reset();
}

void TfrmMain::ApplySkinStep() {
  // Until the skin paints the camera bars, a name colour equal to the bar's would hide the name.
  for (int i = 0; i < frame_->ChannelCount(); ++i) {
    TChannel* c = frame_->GetChannel(i);
    if (UIData()->PreviewFontColor != c->BarColor()) c->SetCameraColor(UIData()->PreviewFontColor);
  }
}

void TfrmMain::PrepareReloadLogin() {
  if (user_ == nullptr || !reload_secret_.empty()) return;
  reload_secret_ = mainwnd::WriteReloadTicket(user_->NAME);
}

}  // namespace corvel
