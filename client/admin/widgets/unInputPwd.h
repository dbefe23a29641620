#pragma once
// The user name and password prompt of the LAN discovery (a device login): "User:" (12
// characters) and "Password:" (20, as long as a device password may be), masked. The opener
// sets the caption, runs it modally and reads both fields after OK. A press anywhere on the frame
// moves it. GUI thread only.

#include "client/admin/widgets/FramedDialog.h"

class QLabel;
class QLineEdit;
namespace corvel {
class TImgBtn;
}

class TfrmInputPassword : public TFramedDialog {
 public:
  explicit TfrmInputPassword(QWidget* Owner = nullptr);

  static constexpr int UserLength = 12;
  static constexpr int PasswordLength = 20;

  QLabel* lbUser = nullptr;
  QLineEdit* edLogoUser = nullptr;
  QLabel* lbPSW = nullptr;
  QLineEdit* edLogoPSW = nullptr;
  corvel::TImgBtn* btnOK = nullptr;
  corvel::TImgBtn* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
};
