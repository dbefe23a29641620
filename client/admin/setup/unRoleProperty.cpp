/*
 * Builds a small fixed-layout dialog with a role's name, level and memo, and lets OK close it only
 * with a name and a level of 2 or more. The entries stay in the public fields, which the opener
 * fills before and reads after; nothing here stores a role.
 */
#include "client/admin/setup/unRoleProperty.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/core/widgets/TranslationWidgets.h"

TfrmRoleProperty::TfrmRoleProperty(QWidget* Owner) : TFramedDialog(Owner, 340, 200) {
  setObjectName(QStringLiteral("frmRoleProperty"));
  DialogLabel(this, "lbName", "Role name:", 16, 44);
  edRoleName = DialogEdit(this, "edRoleName", 100, 42, 220);
  edRoleName->setMaxLength(12);
  DialogLabel(this, "lbLevel", "Level:", 16, 76);
  seLevel = new QSpinBox(this);
  seLevel->setObjectName(QStringLiteral("seLevel"));
  // The field takes digits only (a spin box refuses every other key); 0 is reachable so that an
  // incomplete entry is told apart from a level.
  seLevel->setRange(0, 255);
  // Starting level of a new entry, which the opener can overwrite before showing the dialog.
  seLevel->setValue(3);
  seLevel->setGeometry(100, 74, 70, 22);
  lbHint = DialogLabel(this, "lbHint", "the higher the value right lower, range 2-255", 100, 98);
  lbHint->resize(230, 18);
  DialogLabel(this, "lbMemo", "Memo:", 16, 124);
  edMemo = DialogEdit(this, "edMemo", 100, 122, 220);
  btnOK = DialogButton(this, "btnOK", "OK", 170, 160);
  btnCancel = DialogButton(this, "btnCancel", "Cancel", 252, 160);
  btnOK->OnClick = [this](corvel::TImgBtn*) { btnOKClick(); };
  btnCancel->OnClick = [this](corvel::TImgBtn*) { reject(); };
  corvel::LocalizeControl(this);
}

void TfrmRoleProperty::showEvent(QShowEvent* Event) {
  ColorFrame(palette().color(QPalette::Window));
  TFramedDialog::showEvent(Event);
}

// A refused entry shows a notice and returns before accept(), so the dialog stays open with its
// fields untouched. Level 0 counts as incomplete, 1 gets its own notice, and 2 to 255 pass.
void TfrmRoleProperty::btnOKClick() {
  if (edRoleName->text().isEmpty() || seLevel->value() == 0) {
    corvel::AdminNotice("Please input the data integrity!", btnOK);
    return;
  }
  if (seLevel->value() == 1) {
    corvel::AdminNotice("Level cannot be 1.", btnOK);
    return;
  }
  accept();
}
