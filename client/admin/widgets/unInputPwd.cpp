/*
 * Prompts for a user name and a password in a framed dialog that has no close button, so its
 * buttons are OK and Cancel.
 */
#include "client/admin/widgets/unInputPwd.h"

#include <QLabel>
#include <QLineEdit>

#include "client/admin/widgets/DialogParts.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"

TfrmInputPassword::TfrmInputPassword(QWidget* Owner) : TFramedDialog(Owner, 280, 150) {
  setObjectName(QStringLiteral("frmInputPassword"));
  Frame.imgBtnClose->hide();
  MoveByFrame(true);
  lbUser = DialogLabel(this, "lbUser", "User:", 20, 44);
  edLogoUser = DialogEdit(this, "edLogoUser", 100, 42, 160);
  // The limit holds for typed and pasted text alike.
  edLogoUser->setMaxLength(UserLength);
  lbPSW = DialogLabel(this, "lbPSW", "Password:", 20, 76);
  edLogoPSW = DialogEdit(this, "edLogoPSW", 100, 74, 160);
  edLogoPSW->setMaxLength(PasswordLength);
  edLogoPSW->setEchoMode(QLineEdit::Password);
  btnOK = DialogButton(this, "btnOK", "OK", 110, 112);
  btnCancel = DialogButton(this, "btnCancel", "Cancel", 190, 112);
  btnOK->OnClick = [this](corvel::TImgBtn*) { accept(); };
  btnCancel->OnClick = [this](corvel::TImgBtn*) { reject(); };
  corvel::LocalizeControl(this);
}

// Centres on the owner's top-level window, not on the owner widget itself: with that centre at
// (500, 400), a size of 280 by 150 puts the corner at (360, 325). Without an owner the position is
// left alone.
void TfrmInputPassword::showEvent(QShowEvent* Event) {
  // Centred on the owner.
  if (QWidget* owner = parentWidget(); owner != nullptr)
    move(owner->window()->geometry().center() - QPoint(width() / 2, height() / 2));
  const corvel::TUIData* skin = corvel::UIData();
  ColorFrame(skin != nullptr ? corvel::ToQColor(skin->MainColor) : palette().color(QPalette::Window));
  TFramedDialog::showEvent(Event);
}
