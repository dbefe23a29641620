#pragma once
// The layer dialog of the device set-up page: the layer's number (a new GUID text, read-only),
// the layer it inherits from (read-only) and its name. The opener sets the caption, edParent,
// edNo and edName, calls ShowButtons(true) for an editable dialog, runs it modally and reads
// edName after OK. OK refuses an empty name (a name of blanks is a name). GUI thread only.

#include "client/admin/widgets/FramedDialog.h"

class QLabel;
class QLineEdit;
namespace corvel {
class TImgBtn;
}

class TfrmLayerDevice : public TFramedDialog {
 public:
  explicit TfrmLayerDevice(QWidget* Owner = nullptr);

  void ShowButtons(bool Flag);
  bool ButtonsShown() const { return buttons_; }
  void btnOKClick();

  QLabel* lbNo = nullptr;
  QLineEdit* edNo = nullptr;
  QLabel* lbParent = nullptr;
  QLineEdit* edParent = nullptr;
  QLabel* lbName = nullptr;
  QLineEdit* edName = nullptr;
  QWidget* pn1 = nullptr;
  corvel::TImgBtn* btnOK = nullptr;
  corvel::TImgBtn* btnCancel = nullptr;

 private:
  bool buttons_ = false;
};
