#pragma once
// The camera rights dialog of a role: a check tree of the layers, devices and cameras of the
// device tree as last saved (its own TDeviceManager over DevData.xml), in which the operator
// ticks the cameras the role may view. Each camera has its own bit of the role's 256-camera
// mask, keyed by the device's GUID; a device without an entry shows all its cameras ticked.
// OK writes an entry for every device, and keeps the bits of cameras the tree does not show
// (beyond a filter, or beyond the mask's 256 cameras). GUI thread only.

#include <QLineEdit>
#include <QTreeWidget>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/admin/widgets/FramedDialog.h"
#include "client/controls/TreeClass.h"

namespace corvel {
class TDeviceManager;
class TImgBtn;
class TKvLabel;
class TNetDVR;
class TRole;
}  // namespace corvel

class TfrmUserCameraRight : public TFramedDialog {
 public:
  explicit TfrmUserCameraRight(QWidget* Owner = nullptr);
  ~TfrmUserCameraRight() override;

  void FormShow();
  void btnOKClick();
  void lbSelectAllClick(int Tag);
  void OnUpDown(int Tag);
  void edKeyChange();
  void btnExitClick();  // "Next"
  void imgBtnCloseClick() { reject(); }

  // Rebuilds the check tree from the hidden tree; Filter (empty: none) keeps only the leaves
  // whose text contains it.
  void BuildTree(const QString& Filter);
  // Searches on from the cursor; true when a node matched (it is selected and is the cursor).
  bool FindNext(const QString& Key);

  // The check-tree node of a device, or null.
  corvel::TTreeNode* DeviceNode(const corvel::TNetDVR* Device) const;

  corvel::TRole* Role = nullptr;

  QWidget* pn1 = nullptr;
  corvel::TTreeViewEx* tvCamera = nullptr;
  QTreeWidget* tvHidden = nullptr;
  QLineEdit* edKey = nullptr;
  corvel::TKvLabel* lbSelectAll = nullptr;   // Tag 0
  corvel::TKvLabel* lbSelectNone = nullptr;  // Tag 1
  corvel::TKvLabel* lbExpandAll = nullptr;   // Tag 0
  corvel::TKvLabel* lbCloseUpAll = nullptr;  // Tag 1
  corvel::TImgBtn* btnExit = nullptr;        // "Next"
  corvel::TImgBtn* btnOK = nullptr;
  corvel::TImgBtn* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void CopyNode(QTreeWidgetItem* From, corvel::TTreeNode* To, const QString& Filter);
  void OnCheck(corvel::TTreeNode* Node, bool Checked);

  std::unique_ptr<corvel::TDeviceManager> devices_;
  std::vector<std::pair<std::string, corvel::TNetDVR*>> device_list_;
  std::map<const corvel::TNetDVR*, corvel::TTreeNode*> device_nodes_;
  corvel::TTreeNode* cursor_ = nullptr;
};
