#pragma once
// The update offer: the client's version, the offered one and its release notes. "Update"
// raises OnUpdate and closes; "Cancel" closes. Modeless, owned by the about box. GUI thread only.

#include <functional>

#include "client/admin/widgets/FramedDialog.h"

class QLabel;
class QPlainTextEdit;
namespace corvel {
class TImgBtn;
}

class TfrmUpdateSoftUI : public TFramedDialog {
 public:
  explicit TfrmUpdateSoftUI(QWidget* Owner = nullptr);

  void btnUpdateClick();
  void btnCancelClick() { close(); }

  std::function<void(TfrmUpdateSoftUI* Sender)> OnUpdate;

  QLabel* lbOldVer = nullptr;
  QLabel* lbNewVer = nullptr;
  QPlainTextEdit* mmoInfo = nullptr;
  corvel::TImgBtn* btnUpdate = nullptr;
  corvel::TImgBtn* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
};
