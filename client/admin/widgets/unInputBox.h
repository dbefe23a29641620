#pragma once
// The one-line input box, optionally a password with its confirmation. The opener sets the
// caption, lbTip, colours, maximum lengths, button captions, edText and Confirm, runs it modally
// and reads edText after OK. With Confirm both fields are masked and OK takes only equal texts
// (two empty ones are equal); a mismatch keeps the box open with a message over it. GUI thread
// only.

#include "client/admin/widgets/FramedDialog.h"

class QLabel;
class QLineEdit;
namespace corvel {
class TImgBtn;
}

class TfrmInputBox : public TFramedDialog {
 public:
  explicit TfrmInputBox(QWidget* Owner = nullptr);

  void btnOKClick();

  bool Confirm = false;
  QLabel* lbTip = nullptr;
  QLineEdit* edText = nullptr;
  QLabel* lbTip1 = nullptr;
  QLineEdit* edPassword = nullptr;
  corvel::TImgBtn* btnOK = nullptr;
  corvel::TImgBtn* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
};
