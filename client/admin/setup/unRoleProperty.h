#pragma once
// The role dialog of the users and roles page: a role's name (at most 12 characters), its level
// (2..255; a smaller level is a higher rank, 1 is the one super administrator) and its memo.
// OK accepts only a complete entry; the opener reads the fields. GUI thread only.

#include "client/admin/widgets/FramedDialog.h"

class QLabel;
class QLineEdit;
class QSpinBox;
namespace corvel {
class TImgBtn;
}

class TfrmRoleProperty : public TFramedDialog {
 public:
  explicit TfrmRoleProperty(QWidget* Owner = nullptr);

  void btnOKClick();
  void imgBtnCloseClick() { reject(); }

  QLineEdit* edRoleName = nullptr;
  QSpinBox* seLevel = nullptr;
  QLabel* lbHint = nullptr;
  QLineEdit* edMemo = nullptr;
  corvel::TImgBtn* btnOK = nullptr;
  corvel::TImgBtn* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
};
