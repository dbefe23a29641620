// TfrmMain: the start-up login (construction step 14), the remembered login and the splash
// (step 15), the splash's end (step 25), the login dialog for the checks after the start, the
// hand-over of the logged-in user to the client's own restart, and the skin (step 31).

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QSplitter>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>

#include "client/base/PureAPI.h"
#include "client/controls/KvStdCtrls.h"
#include "client/controls/PreviewFrame.h"
#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/UIData.h"
#include "client/main/RememberedLogin.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/StartupFlash.h"
#include "client/main/widgets/wsUserLoginEx.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/paths.h"
#include "compat/process.h"

namespace corvel {

namespace {

// The restarted client's half of the ticket, taken out of the environment so that nothing this
// process starts inherits it.
std::string TakeReloadSecret() {
  const char* v = std::getenv(mainwnd::kReloadTicketVariable);
  std::string secret = v != nullptr ? v : "";
  compat::SetEnvironmentVariable(mainwnd::kReloadTicketVariable, nullptr);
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

TUser* TfrmMain::AskLogin(TLoginAsk& Ask) {
  if (!user_mgr_) return nullptr;
  std::unique_ptr<TfrmUserLogin> d = MakeLoginDialog();
  d->SetAutoVisible(Ask.ShowAutoLogin);
  d->chkAuto->setChecked(Ask.AutoLogin);
  d->edUser->setText(QString::fromStdString(Ask.User));
  d->edUser->setEnabled(Ask.UserEditable);
  if (!Ask.UserEditable) d->edPassword->setFocus();
  if (d->exec() != QDialog::Accepted) return nullptr;
  Ask.AutoLogin = d->chkAuto->isChecked();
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
      compat::TraceError("[QVT] the automatic login is not stored: " + error + "\n");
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

// ---------------------------------------------------------------------------------------------
// Skin

namespace {

// The top bar's picture buttons in the order the skin sets them: the base file (its hovered and
// pressed pictures by the suffixes), whether a missing file is simply skipped, the hint.
struct TSkinButton {
  const char* Control;
  const char* Base;
  const char* Over;  // null: base + "1"
  const char* Down;  // null: base + "2"
  bool Optional;
  const char* Hint;  // null: none
};

const TSkinButton kSkinButtons[] = {
    {"btnReLogin", "Ulogin.png", nullptr, nullptr, false, "Switching users/login"},
    {"btnLock", "lock.png", nullptr, nullptr, false, "Lock/unlock"},
    {"btnHide", "mini.png", nullptr, nullptr, false, "Minimization"},
    {"btnMaxsize", "max1.png", "max1_1.png", "max1_2.png", true, "Maximize"},
    {"btnScMax", "max2.png", "max2_1.png", "max2_2.png", true, nullptr},
    {"btnScRestore", "max1.png", "max1_1.png", "max1_2.png", true, nullptr},
    {"btnClose", "close.png", nullptr, nullptr, false, "Close"},
    {"btnHelp", "Help.png", nullptr, nullptr, true, "Operation Help"},
    {"imgbtnPreview", "preview.png", nullptr, nullptr, false, "Preview"},
    {"imgbtnSetup", "setup.png", nullptr, nullptr, false, "Setup"},
    {"imgbtnPlayer", "player.png", nullptr, nullptr, false, "Local Player"},
    {"imgbtnSplitter", "splitter.png", nullptr, nullptr, false, "Splitter"},
    {"imgbtnRecord", "record.png", nullptr, nullptr, false, "Record State"},
    {"imgbtnAlarm", "alarm.png", nullptr, nullptr, false, "Alarm"},
    {"imgbtnFindCam", "FindCam.png", nullptr, nullptr, false, "On line search"},
    {"btnTools", "tools.png", nullptr, nullptr, false, "Expansion tools"},
    {"imgbtnShutdown", "shutdown.png", nullptr, nullptr, false, "Exit"},
    {"btnHideInfo", "btnSplit.png", nullptr, nullptr, false, nullptr},
};

// "name.png" with Suffix before the extension.
std::string WithSuffix(const std::string& base, const std::string& suffix) {
  const size_t dot = base.rfind('.');
  return base.substr(0, dot) + suffix + base.substr(dot);
}

QPalette WithColor(QWidget* w, QPalette::ColorRole role, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(role, c);
  return p;
}

void Paint(QWidget* w, const QColor& c) {
  if (w == nullptr) return;
  w->setAutoFillBackground(true);
  w->setPalette(WithColor(w, QPalette::Window, c));
  w->update();
}

// Loads the picture into the control: a picture button takes it as its idle, hovered and pressed
// pictures, any other button as its icon, a label as its picture. False when a file does not load.
bool SkinControl(QWidget* w, const std::string& folder, const TSkinButton& b) {
  const std::string over = b.Over != nullptr ? b.Over : WithSuffix(b.Base, "1");
  const std::string down = b.Down != nullptr ? b.Down : WithSuffix(b.Base, "2");
  auto file = [&](const std::string& name) { return QString::fromStdString(folder + name); };
  const TPicture pic = TPicture::FromFile(file(b.Base));
  if (!pic.HasGraphic()) return false;
  if (auto* button = dynamic_cast<TImgBtn*>(w)) {
    const TPicture hover = TPicture::FromFile(file(over)), pressed = TPicture::FromFile(file(down));
    if (!hover.HasGraphic() || !pressed.HasGraphic()) return false;
    button->SetPic(pic);
    button->SetPicOver(hover);
    button->SetPicDown(pressed);
    button->SetCaption(QString());
    // A button sized for its caption (the lock, the user) shrinks to its picture: the top bar
    // of the smallest window needs the room for the whole logo and the figures.
    if (const int fit = pic.Image.width() + 6;
        button->minimumWidth() == button->maximumWidth() && button->width() > fit)
      button->setFixedWidth(fit);
  } else if (auto* push = dynamic_cast<QAbstractButton*>(w)) {
    // The skin's picture is the whole face: a push button's own face under it would hide the
    // light marks of the pictures (close, minimise) on a light bevel.
    if (auto* flat = dynamic_cast<QPushButton*>(push)) flat->setFlat(true);
    push->setText(QString());
    push->setIcon(QPixmap::fromImage(pic.Image));
    push->setIconSize(pic.Image.size());
  } else if (auto* label = dynamic_cast<QLabel*>(w)) {
    label->setPixmap(QPixmap::fromImage(pic.Image));
  }
  return true;
}

}  // namespace

std::vector<std::string> TfrmMain::SkinButtons(QWidget* Root, const std::string& Folder) {
  std::vector<std::string> skinned;
  for (const TSkinButton& b : kSkinButtons) {
    QWidget* w = Root->findChild<QWidget*>(QString::fromLatin1(b.Control));
    const bool exists = std::filesystem::exists(Folder + b.Base);
    if (!exists && b.Optional) {
      if (w != nullptr && b.Hint != nullptr) w->setToolTip(QString::fromStdString(TranslateText(b.Hint)));
      continue;
    }
    // A mandatory picture that is missing ends the pictures: the controls from here on keep
    // their designed look and hints.
    if (!exists) break;
    if (w == nullptr) continue;  // a control the window does not have (yet)
    if (!SkinControl(w, Folder, b)) break;
    if (b.Hint != nullptr) w->setToolTip(QString::fromStdString(TranslateText(b.Hint)));
    skinned.push_back(b.Control);
  }
  return skinned;
}

void TfrmMain::ApplySkin(int SkinIndex) {
  TUIData* ui = UIData();
  if (ui == nullptr) return;
  std::string folder = CurrentSkinFolder();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  ui->LoadSkin(folder);
  ui->SkinIndex = SkinIndex;
  auto named = [this](const char* name) { return findChild<QWidget*>(QString::fromLatin1(name)); };
  const bool black = SkinIndex == -1;
  const QColor window = black ? QColor(0x70, 0x70, 0x70) : ToQColor(ui->MainColor);
  const QColor tree = black ? QColor(Qt::white) : ToQColor(ui->DeviceTreeColor);
  Paint(this, window);
  for (QWidget* w : {pnTopBar_, pnLeftBar_, pnDeviceTree_}) Paint(w, window);
  if (tree_ != nullptr) tree_->setPalette(WithColor(tree_, QPalette::Base, tree));
  for (const char* group : {"frmCameraGroup", "tvCameraGroup"}) {
    if (QWidget* w = named(group)) {
      Paint(w, tree);
      w->setPalette(WithColor(w, QPalette::Base, tree));
    }
  }
  for (const char* panel : {"pnLeftToolBar", "frmPreviewTool"}) Paint(named(panel), window);
  if (!black) {
    Paint(named("pnPreviewToolBar"), window);
    Paint(splitter_, window);
    QPalette list = lvSystemInfo_->palette();
    list.setColor(QPalette::Base, ToQColor(ui->MsgListColor));
    list.setColor(QPalette::Text, ToQColor(ui->MsgListFontColor));
    lvSystemInfo_->setPalette(list);
    if (auto* shp = dynamic_cast<QFrame*>(named("shpPreview"))) {
      shp->setStyleSheet(
          QString("background: %1; border: 1px solid %2;").arg(window.name(), ToQColor(ui->FrameColor).name()));
    }
    if (QWidget* top = named("shpTop")) {
      top->setVisible(ui->BarLineColor != 0);
      if (ui->BarLineColor != 0) Paint(top, ToQColor(ui->BarLineColor));
    }
  }
  // The menus: the system's look (style 1), or the skin's colours (style 2).
  for (QMenu* m : findChildren<QMenu*>()) {
    if (ui->MenuStyle == 2 && !black) {
      m->setStyleSheet(
          QString("QMenu { background: %1; color: %2; } QMenu::item:selected { background: %2; color: %1; }")
              .arg(ToQColor(ui->MenuColor).name(), ToQColor(ui->MenuFontColor).name()));
    } else {
      m->setStyleSheet(QString());
    }
  }
  // The icons of the three image lists.
  ApplySkinIcons(folder);
  // Every cell's camera bar, and the frame's tool bar in the window colour.
  if (frame_ != nullptr) {
    for (int i = 0; i < frame_->ChannelCount(); ++i) frame_->GetChannel(i)->SetBarColor(ui->PreviewBarColor);
    Paint(frame_->ToolBar(), window);
  }
  // The tree header and the preview tool bar's glyphs; a missing file keeps the old picture.
  if (auto* header = dynamic_cast<QLabel*>(named("imgBack"))) {
    QPixmap pm;
    if (pm.load(QString::fromStdString(folder + "Navigation_tb.bmp"))) header->setPixmap(pm);
  }
  const std::pair<const char*, const char*> glyphs[] = {{"btnCameraProp", "45"},   {"btnCaptureImage", "21"},
                                                        {"btnAudioPreview", "25"}, {"btnRecord", "43"},
                                                        {"btnStartVoice", "40"},   {"btnCloseVideo", "39"}};
  for (const auto& [control, number] : glyphs) {
    QImage glyph;
    LoadGraphicFile(glyph, folder + "ico/" + number + ".bmp");
    if (auto* b = dynamic_cast<QAbstractButton*>(named(control)); b != nullptr && !glyph.isNull())
      b->setIcon(QPixmap::fromImage(glyph));
  }
  // The tab faces of the tree's buttons, then the top bar's buttons, then its background.
  TPicture tabs[3];
  for (int k = 0; k < 3; ++k) LoadPictureFile(tabs[k], folder + "tbs_" + std::to_string(k + 1) + ".bmp");
  for (const char* tab : {"btnBasic", "btnShowDevice", "btnShowGroup"}) {
    if (auto* b = dynamic_cast<TImgBtn*>(named(tab)); b != nullptr && tabs[0].HasGraphic()) {
      b->SetPic(tabs[0]);
      b->SetPicOver(tabs[1]);
      b->SetPicDown(tabs[2]);
    }
  }
  // The preview tool's page buttons take the same faces, their captions on them.
  for (const char* page : {"btnPTZ", "btnColor", "btnPrePoint"})
    SkinPushButton(dynamic_cast<QPushButton*>(named(page)), folder, "tbs_1.bmp", "tbs_2.bmp", "tbs_3.bmp", true);
  skinned_buttons_ = SkinButtons(this, folder);
  if (std::filesystem::exists(folder + "topback.jpg")) {
    QPixmap back;
    if (back.load(QString::fromStdString(folder + "topback.jpg"))) {
      QPalette p = pnTopBar_->palette();
      p.setBrush(QPalette::Window, QBrush(back));
      pnTopBar_->setAutoFillBackground(true);
      pnTopBar_->setPalette(p);
    }
  }
}

void TfrmMain::ApplySkinStep() {
  ApplySkin(skin_index_);
  // Every cell's camera name in the skin's colour.
  for (int i = 0; i < frame_->ChannelCount(); ++i) frame_->GetChannel(i)->SetCameraColor(UIData()->PreviewFontColor);
}

void TfrmMain::PrepareReloadLogin() {
  if (user_ == nullptr || !reload_secret_.empty()) return;
  reload_secret_ = mainwnd::WriteReloadTicket(user_->NAME);
}

}  // namespace corvel
