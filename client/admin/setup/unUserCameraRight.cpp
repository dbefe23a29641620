/*
 * Shows a role's viewable cameras as a check tree and writes the ticks back to the role's masks on
 * OK. The constructor loads the devices and fills a hidden, unfiltered tree; when the dialog is
 * shown, BuildTree copies that into the visible tree, records which node stands for which device
 * and sets the ticks from Role, so Role has to be set before showing. Ticks live in the visible
 * tree until btnOKClick reads them, and a rebuild discards them. The search box and its Next
 * button share one cursor node, which a rebuild resets.
 */
#include "client/admin/setup/unUserCameraRight.h"

#include <algorithm>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/setup/SetupParts.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"

using corvel::TTreeNode;

namespace {

// The camera's index under its device, kept on a copied camera node (a filter may skip some).
constexpr int kCameraIndexRole = Qt::UserRole + 7;

// Lists the tree from top to bottom with a stack instead of recursion. Children are pushed last to
// first so that the first is popped next: a root with A (holding a1, a2) and B gives root, A, a1,
// a2, B.
std::vector<TTreeNode*> InOrder(QTreeWidget* tree) {
  std::vector<TTreeNode*> out;
  std::vector<TTreeNode*> stack;
  for (int i = tree->topLevelItemCount(); i-- > 0;) stack.push_back(tree->topLevelItem(i));
  while (!stack.empty()) {
    TTreeNode* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    for (int i = n->childCount(); i-- > 0;) stack.push_back(n->child(i));
  }
  return out;
}

}  // namespace

TfrmUserCameraRight::TfrmUserCameraRight(QWidget* Owner) : TFramedDialog(Owner, 420, 520) {
  setObjectName(QStringLiteral("frmUserCameraRight"));
  edKey = DialogEdit(this, "edKey", 12, TitleHeight + 8, 300);
  btnExit = DialogButton(this, "btnExit", "Next", 320, TitleHeight + 6);
  pn1 = new QWidget(this);
  pn1->setObjectName(QStringLiteral("pn1"));
  pn1->setGeometry(12, TitleHeight + 38, 396, 370);
  tvCamera = new corvel::TTreeViewEx(pn1);
  tvCamera->setObjectName(QStringLiteral("tvCamera"));
  tvCamera->setGeometry(pn1->rect());
  tvCamera->setHeaderHidden(true);
  tvCamera->OnNodeCheck = [this](corvel::TTreeViewEx*, TTreeNode* node, bool checked) { OnCheck(node, checked); };
  if (const corvel::TUIData* skin = corvel::UIData(); skin != nullptr)
    tvCamera->setStyleSheet(QStringLiteral("QTreeWidget::item:selected { background: %1; color: black; }")
                                .arg(corvel::ToQColor(skin->SelectedColor).name()));
  tvHidden = new QTreeWidget(this);
  tvHidden->hide();
  const int row = height() - 70;
  lbSelectAll = SetupLink(this, "lbSelectAll", "Select All", 12, row, 86);
  lbSelectNone = SetupLink(this, "lbSelectNone", "Select None", 102, row, 86);
  lbExpandAll = SetupLink(this, "lbExpandAll", "Expand All", 192, row, 86);
  lbCloseUpAll = SetupLink(this, "lbCloseUpAll", "Close Up All", 282, row, 86);
  lbSelectAll->OnClick = [this](corvel::TKvLabel*) { lbSelectAllClick(0); };
  lbSelectNone->OnClick = [this](corvel::TKvLabel*) { lbSelectAllClick(1); };
  lbExpandAll->OnClick = [this](corvel::TKvLabel*) { OnUpDown(0); };
  lbCloseUpAll->OnClick = [this](corvel::TKvLabel*) { OnUpDown(1); };
  btnOK = DialogButton(this, "btnOK", "OK", 260, height() - 40);
  btnCancel = DialogButton(this, "btnCancel", "Cancel", 340, height() - 40);
  btnOK->OnClick = [this](corvel::TImgBtn*) { btnOKClick(); };
  btnCancel->OnClick = [this](corvel::TImgBtn*) { reject(); };
  btnExit->OnClick = [this](corvel::TImgBtn*) { btnExitClick(); };
  connect(edKey, &QLineEdit::textEdited, this, [this] { edKeyChange(); });

  devices_ = std::make_unique<corvel::TDeviceManager>();
  devices_->DeviceFile().Load();
  corvel::FillTreeWithCameras(*devices_, tvHidden, true);
  devices_->GetDevices(device_list_);
  corvel::LocalizeControl(this);
}

TfrmUserCameraRight::~TfrmUserCameraRight() {
  // The tree is a child widget and would be destroyed after devices_, so its nodes, which carry
  // device objects, are dropped while devices_ still exists.
  tvCamera->Clear();
}

void TfrmUserCameraRight::showEvent(QShowEvent* Event) {
  FormShow();
  ColorFrame(palette().color(QPalette::Window));
  TFramedDialog::showEvent(Event);
}

void TfrmUserCameraRight::FormShow() {
  BuildTree(QString());
  if (tvCamera->topLevelItemCount() > 0) tvCamera->scrollToItem(tvCamera->topLevelItem(0));
}

TTreeNode* TfrmUserCameraRight::DeviceNode(const corvel::TNetDVR* Device) const {
  const auto it = device_nodes_.find(Device);
  return it == device_nodes_.end() ? nullptr : it->second;
}

void TfrmUserCameraRight::CopyNode(QTreeWidgetItem* From, TTreeNode* To, const QString& Filter) {
  for (int i = 0; i < From->childCount(); ++i) {
    QTreeWidgetItem* child = From->child(i);
    const bool leaf = child->childCount() == 0;
    // Just childless nodes are filtered, case-sensitively; a device with cameras stays in the tree
    // even when none of them match.
    if (leaf && !Filter.isEmpty() && !child->text(0).contains(Filter)) continue;
    corvel::TDeviceObject* object = corvel::NodeOfItem(*devices_, child);
    TTreeNode* node = tvCamera->AddNode(To, child->text(0), object, nullptr);
    const int image = corvel::ImageIndexOf(child);
    node->setData(0, corvel::kTreeImageRole,
                  image == corvel::kImageLayer    ? corvel::kImageLayer
                  : image == corvel::kImageDevice ? corvel::kImageDevice
                                                  : corvel::kImageCamera);
    if (auto* device = dynamic_cast<corvel::TNetDVR*>(object); device != nullptr) device_nodes_[device] = node;
    // i counts the hidden siblings, skipped ones too: if the filter passes just the third camera,
    // its node is child 0 here but keeps index 2, its bit in the mask.
    if (image == corvel::kImageCamera) node->setData(0, kCameraIndexRole, i);
    CopyNode(child, node, Filter);
  }
}

void TfrmUserCameraRight::BuildTree(const QString& Filter) {
  // Clearing removes the nodes, so the map and the cursor that point at them are emptied along
  // with the tree.
  tvCamera->Clear();
  device_nodes_.clear();
  cursor_ = nullptr;
  if (tvHidden->topLevelItemCount() == 0) return;
  QTreeWidgetItem* hidden_root = tvHidden->topLevelItem(0);
  TTreeNode* root = tvCamera->AddNode(nullptr, hidden_root->text(0), nullptr, nullptr);
  root->setData(0, corvel::kTreeImageRole, corvel::kImageRoot);
  CopyNode(hidden_root, root, Filter);
  if (Role != nullptr) {
    for (const auto& [name, device] : device_list_) {
      TTreeNode* node = DeviceNode(device);
      if (node == nullptr) continue;
      const int count = std::clamp(device->ChannelCount, 0, corvel::kMaxCameraRights);
      const corvel::TCameraMask mask = Role->GetCameraView(device->GUID, count);
      bool all = true;
      // Runs over the mask and not over the nodes, so the device is ticked when all its counted
      // cameras are granted, including ones the filter hides.
      for (int i = 0; i < count; ++i) all = all && mask.test(static_cast<size_t>(i));
      for (int c = 0; c < node->childCount(); ++c) {
        TTreeNode* camera = node->child(c);
        const int i = camera->data(0, kCameraIndexRole).toInt();
        if (i < count) tvCamera->SetNodeChecked(camera, mask.test(static_cast<size_t>(i)));
      }
      // With no channels the loop leaves all true, so count > 0 keeps an empty device unticked.
      tvCamera->SetNodeChecked(node, all && count > 0);
    }
  }
  tvCamera->expandAll();
}

void TfrmUserCameraRight::OnCheck(TTreeNode* Node, bool Checked) {
  const corvel::TCheckState state = Checked ? corvel::TCheckState::csChecked : corvel::TCheckState::csUnchecked;
  tvCamera->UpdateParents(Node, state);
  tvCamera->UpdateChildren(Node, state);
}

void TfrmUserCameraRight::btnOKClick() {
  if (Role != nullptr) {
    for (const auto& [name, device] : device_list_) {
      TTreeNode* node = DeviceNode(device);
      if (node == nullptr) continue;
      const int count = std::clamp(device->ChannelCount, 0, corvel::kMaxCameraRights);
      // Starts from the role's current mask and overwrites just the bits that have a node: with
      // cameras 0, 1 and 3 granted and a filter showing only camera 2, ticking it gives 0 to 3.
      corvel::TCameraMask bits = Role->GetCameraView(device->GUID, count);
      for (int c = 0; c < node->childCount(); ++c) {
        TTreeNode* camera = node->child(c);
        const int i = camera->data(0, kCameraIndexRole).toInt();
        if (i < count) bits.set(static_cast<size_t>(i), tvCamera->IsNodeChecked(camera));
      }
      // An entry is created when the role has none for this device, with the GUID stored in HOST.
      // This changes the role in memory; saving it is left to the caller.
      corvel::TCameraRight* right = Role->FindCameraRight(device->GUID);
      if (right == nullptr) {
        right = Role->AddCameraRight();
        right->HOST = device->GUID;
      }
      right->VIEW = bits;
    }
  }
  accept();
}

void TfrmUserCameraRight::lbSelectAllClick(int Tag) {
  if (tvCamera->topLevelItemCount() == 0) return;
  TTreeNode* root = tvCamera->topLevelItem(0);
  const auto state = Tag == 0 ? corvel::TCheckState::csChecked : corvel::TCheckState::csUnchecked;
  // The root follows its children: all of them take the one state.
  tvCamera->UpdateChildren(root, state);
}

void TfrmUserCameraRight::OnUpDown(int Tag) {
  if (Tag == 0) {
    tvCamera->expandAll();
    if (tvCamera->topLevelItemCount() > 0) tvCamera->scrollToItem(tvCamera->topLevelItem(0));
  } else {
    tvCamera->collapseAll();
    // collapseAll closes the root as well, so it is reopened to keep the first level in sight.
    if (tvCamera->topLevelItemCount() > 0) tvCamera->topLevelItem(0)->setExpanded(true);
  }
}

bool TfrmUserCameraRight::FindNext(const QString& Key) {
  const std::vector<TTreeNode*> nodes = InOrder(tvCamera);
  size_t start = 0;
  if (cursor_ != nullptr) {
    const auto at = std::find(nodes.begin(), nodes.end(), cursor_);
    // The search resumes one past the cursor, so repeating it moves on instead of finding the same
    // node: a match at position 5 makes the next start 6.
    start = at == nodes.end() ? 0 : static_cast<size_t>(at - nodes.begin()) + 1;
  }
  for (size_t i = start; i < nodes.size(); ++i) {
    TTreeNode* n = nodes[i];
    const auto* device = static_cast<corvel::TDeviceObject*>(tvCamera->GetNodeObject(n));
    const auto* dvr = dynamic_cast<const corvel::TNetDVR*>(device);
    // Devices match by host, case-sensitively, or by name in either case. An empty Key is
    // contained in every string, so from the top it finds the first device.
    bool match = dvr != nullptr && (QString::fromStdString(dvr->Host).contains(Key) ||
                                    QString::fromStdString(dvr->DVRName).contains(Key, Qt::CaseInsensitive));
    // Other nodes can match by their text only directly under a device, which keeps the root and
    // the layers out.
    if (!match && n->parent() != nullptr) {
      const auto* parent = static_cast<corvel::TDeviceObject*>(tvCamera->GetNodeObject(n->parent()));
      match = dynamic_cast<const corvel::TNetDVR*>(parent) != nullptr && n->text(0).contains(Key, Qt::CaseInsensitive);
    }
    if (match) {
      tvCamera->setCurrentItem(n);
      cursor_ = n;
      return true;
    }
  }
  return false;
}

void TfrmUserCameraRight::edKeyChange() {
  // An edit searches from the top again. On a miss the root is selected, the box turns blue and
  // the cursor stays null, so Next starts from the top too.
  cursor_ = nullptr;
  if (FindNext(edKey->text())) {
    tvCamera->scrollToItem(cursor_);
    edKey->setStyleSheet(QStringLiteral("background: white"));
    return;
  }
  if (tvCamera->topLevelItemCount() > 0) {
    tvCamera->setCurrentItem(tvCamera->topLevelItem(0));
    tvCamera->scrollToItem(tvCamera->topLevelItem(0));
  }
  edKey->setStyleSheet(QStringLiteral("background: %1").arg(corvel::ToQColor(corvel::clSkyBlue).name()));
}

void TfrmUserCameraRight::btnExitClick() {
  if (FindNext(edKey->text())) {
    tvCamera->scrollToItem(cursor_);
    return;
  }
  // Nothing after the cursor matched, so the search wraps to the top once; with a single match it
  // comes back to the same node.
  cursor_ = nullptr;
  if (FindNext(edKey->text())) tvCamera->scrollToItem(cursor_);
}
