#pragma once
// The user dialog of the users and roles page: name (at most 12 characters), role (its level is
// shown, not chosen), validity period, password with its confirmation (at most 10 characters,
// masked, never showing a stored password) and "Can modify the password". The opener fills the
// role list (roles as item data), sets EditedUser for a change (null for a new user) and reads
// the fields after OK. GUI thread only.

#include "client/admin/widgets/FramedDialog.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
namespace corvel {
class TImgBtn;
class TRole;
class TUser;
}  // namespace corvel

class TfrmUserProperty : public TFramedDialog {
 public:
  explicit TfrmUserProperty(QWidget* Owner = nullptr);

  void btnOKClick();
  void cmbRoleChange();
  void lbl1Click();
  void imgBtnCloseClick() { reject(); }

  // The chosen role, or null.
  corvel::TRole* SelectedRole() const;
  // The hidden level as a number; 6 when it is not one.
  int LevelValue() const;

  const corvel::TUser* EditedUser = nullptr;

  QLineEdit* edName = nullptr;
  QComboBox* cmbRole = nullptr;
  QComboBox* cmbRoleLevel = nullptr;
  QLineEdit* edLevel = nullptr;  // hidden
  QDateTimeEdit* dtpSt = nullptr;
  QDateTimeEdit* dtpEn = nullptr;
  QLineEdit* edPWD = nullptr;
  QLineEdit* edPWD1 = nullptr;
  QCheckBox* chkCanPWD = nullptr;
  QLabel* lbl1 = nullptr;
  corvel::TImgBtn* btnOK = nullptr;
  corvel::TImgBtn* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
};
