#pragma once
// The camera-alias editor of the device dialog: a drop-down list of a device's cameras ("Device
// Name", "Number") whose names are edited in place. The owner fills lbDVS and the rows, sets
// OnOK and OnSync, places the pop-up and shows it without waiting; OnOK reads the names.
// GUI thread only.

#include <functional>

#include "client/admin/widgets/DropDownForm.h"

class QLabel;
class QTreeWidget;
namespace corvel {
class TImgBtn;
}

class TfrmCameraAlias : public TDropDownForm {
 public:
  explicit TfrmCameraAlias(QWidget* Owner);

  // OnOK, then close.
  void btnOKClick();
  void btnCancelClick();
  // Edits the selected row's name in place; with none selected, the first row (if any).
  void btnModifyClick();
  // OnSync; the pop-up stays.
  void btnAsyncClick();
  void lvCameraDblClick();

  QLabel* lbDVS = nullptr;
  QTreeWidget* lvCamera = nullptr;
  corvel::TImgBtn* btnOK = nullptr;
  corvel::TImgBtn* btnCancel = nullptr;
  corvel::TImgBtn* btnModify = nullptr;
  corvel::TImgBtn* btnAsync = nullptr;
  std::function<void()> OnOK;
  std::function<void()> OnSync;
};
