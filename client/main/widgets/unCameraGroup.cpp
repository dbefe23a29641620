/*
 * Shows the camera groups as a two-level tree with a popup menu and starts or stops the group
 * switch that host_.Switch carries out. Menu clicks, double clicks and SwitchGroupByIndex end in
 * two click handlers, which pass the tree's current item on to StartGroupSwitch or
 * StopGroupSwitch. The nodes hold plain pointers into groups_, so nodes and groups have to be
 * rebuilt together. The data of mniGroupExec decides whether its next click starts or stops.
 */
#include "client/main/widgets/unCameraGroup.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "client/core/CameraGroup.h"
#include "client/core/Translation.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitForm.h"
#include "client/main/MainText.h"
#include "client/main/PreviewThread.h"

namespace corvel {
namespace {

constexpr int kGroupRole = Qt::UserRole + 20;  // the group (top level) or item (camera) pointer

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Its nodes leave by drag as copies only, never moved out of the tree.
class TGroupTreeView : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

 protected:
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
};

}  // namespace

// host_.Switch is not owned and is used as late as the destructor, so a non-null one has to
// outlive this frame. The callbacks may be left empty; each use tests for that.
TfrmCameraGroup::TfrmCameraGroup(QWidget* Parent, THost Host)
    : QFrame(Parent), host_(std::move(Host)), groups_(std::make_unique<TCameraGroupMgr>()) {
  setObjectName("frmCameraGroup");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tvCameraGroup = new TGroupTreeView(this);
  tvCameraGroup->setObjectName("tvCameraGroup");
  tvCameraGroup->setHeaderHidden(true);
  tvCameraGroup->setContextMenuPolicy(Qt::CustomContextMenu);
  tvCameraGroup->setExpandsOnDoubleClick(false);
  // Camera nodes are dragged onto the preview cells (a copy: the tree keeps them).
  tvCameraGroup->setDragEnabled(true);
  tvCameraGroup->setDragDropMode(QAbstractItemView::DragOnly);
  tvCameraGroup->setDefaultDropAction(Qt::CopyAction);
  layout->addWidget(tvCameraGroup);
  pmCameraGroup = new QMenu(this);
  pmCameraGroup->setObjectName("pmCameraGroup");
  mniGroupExec = pmCameraGroup->addAction(Q(TranslateText("Switch Group")));
  mniGroupExec->setObjectName("mniGroupExec");
  // The action's data is the start/stop flag: 0 makes the next click start a switch, 1 makes it
  // stop the running one.
  mniGroupExec->setData(0);
  mniGroup2Sel = pmCameraGroup->addAction(Q(TranslateText("Switch Group To Select")));
  mniGroup2Sel->setObjectName("mniGroup2Sel");
  connect(mniGroupExec, &QAction::triggered, this, [this] { mniGroupExecClick(); });
  connect(mniGroup2Sel, &QAction::triggered, this, [this] { mniGroup2SelClick(); });
  connect(pmCameraGroup, &QMenu::aboutToShow, this, [this] { pmCameraGroupPopup(); });
  connect(tvCameraGroup, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pmCameraGroup->popup(tvCameraGroup->viewport()->mapToGlobal(at)); });
  connect(tvCameraGroup, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem*, int) { tvCameraGroupDblClick(); });
  // A double click starts or stops a switch; it never opens a node by itself.
  connect(tvCameraGroup, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    // allow_expand_ holds back one expansion: a double click clears it, the next expansion is
    // folded back, and the flag is then set again so that a later click on the arrow opens the
    // node.
    if (!allow_expand_) tvCameraGroup->collapseItem(item);
    allow_expand_ = true;
  });
  connect(tvCameraGroup, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem*) { allow_expand_ = true; });
  LoadTree();
  LocalizeControl(this);
}

// The tree still exists here, as child widgets are deleted by the base class afterwards;
// StopGroupSwitch needs it for its repaint.
TfrmCameraGroup::~TfrmCameraGroup() {
  StopGroupSwitch(false);
}

// The nodes go first because they point into groups_, whose contents are dropped next.
void TfrmCameraGroup::LoadTree() {
  tvCameraGroup->clear();
  running_node_ = nullptr;
  groups_->Clear();
  groups_->Load(-1);
  ShowGroups();
}

// Stores in each node the borrowed address of its group or camera, so this has to run again after
// groups or cameras were added or removed. Clearing the tree deletes its items, hence the reset of
// running_node_.
void TfrmCameraGroup::ShowGroups() {
  tvCameraGroup->clear();
  running_node_ = nullptr;
  // The skin's group and camera icons, when it has them.
  const std::string folder = CurrentSkinFolder();
  const QImage group_image = SkinIcon(folder, 503), camera_image = SkinIcon(folder, 506);
  const QIcon group_icon = group_image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(group_image));
  const QIcon camera_icon = camera_image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(camera_image));
  for (const auto& g : groups_->Groups) {
    auto* node = new QTreeWidgetItem(tvCameraGroup, {Q(g->NAME)});
    node->setIcon(0, group_icon);
    node->setData(0, kGroupRole, QVariant::fromValue<void*>(g.get()));
    for (const auto& item : g->Items) {
      auto* cam = new QTreeWidgetItem(node, {Q(item->HOST + "(" + item->NAME + ")")});
      cam->setIcon(0, camera_icon);
      cam->setData(0, kGroupRole, QVariant::fromValue<void*>(item.get()));
    }
  }
  tvCameraGroup->collapseAll();
}

// The pointer is stored as void*, so only the node's level tells its type: no parent means a
// group. The test must stay ahead of the cast, or a camera node would be read as a TCameraGroup.
TCameraGroup* TfrmCameraGroup::SelectedGroup() const {
  QTreeWidgetItem* node = tvCameraGroup->currentItem();
  if (node == nullptr || node->parent() != nullptr) return nullptr;
  return static_cast<TCameraGroup*>(node->data(0, kGroupRole).value<void*>());
}

TCameraItem* TfrmCameraGroup::SelectedCamera() const {
  QTreeWidgetItem* node = tvCameraGroup->currentItem();
  if (node == nullptr || node->parent() == nullptr) return nullptr;
  return static_cast<TCameraItem*>(node->data(0, kGroupRole).value<void*>());
}

void TfrmCameraGroup::pmCameraGroupPopup() {
  const bool group = SelectedGroup() != nullptr;
  mniGroupExec->setEnabled(group);
  mniGroup2Sel->setEnabled(group);
}

void TfrmCameraGroup::PaintRunning() {
  for (int i = 0; i < tvCameraGroup->topLevelItemCount(); ++i) {
    QTreeWidgetItem* n = tvCameraGroup->topLevelItem(i);
    n->setForeground(0, n == running_node_ ? QBrush(Qt::red) : QBrush(Qt::black));
  }
}

// With the flag at 1 this stops the running switch whichever group is selected; the selection only
// has to be a group with cameras. An unset FrameVisible counts as visible.
void TfrmCameraGroup::mniGroupExecClick() {
  TCameraGroup* group = SelectedGroup();
  if (group == nullptr || (host_.FrameVisible && !host_.FrameVisible())) return;
  // A group without cameras neither starts nor stops a switch.
  if (group->Count() == 0) return;
  // The stop path waits in between; with the tree disabled, a further double click cannot enter
  // this handler a second time meanwhile.
  tvCameraGroup->setEnabled(false);
  if (mniGroupExec->data().toInt() == 1) {
    SetWaitFormText("", TranslateText("Stop Switching..."));
    WaitWithMessages(200);
    // Logged before StopGroupSwitch, which sets current_ to null.
    if (host_.Log && current_ != nullptr) host_.Log(TranslateText("Stop Group:") + current_->NAME);
    StopGroupSwitch(true);
    ShowWaitForm(false, nullptr, 0, 0);
  } else {
    StartGroupSwitch(group, tvCameraGroup->currentItem(), true);
    current_ = group;
    ShowNoticeEx(
        mainwnd::FormatTranslated("Group: %s is Start.", {tvCameraGroup->currentItem()->text(0).toStdString()}),
        TranslateText("Prompt"), true, nullptr, 5000);
  }
  tvCameraGroup->setEnabled(true);
}

void TfrmCameraGroup::mniGroup2SelClick() {
  TCameraGroup* group = SelectedGroup();
  if (group == nullptr || group->Count() == 0 || (host_.FrameVisible && !host_.FrameVisible())) return;
  StartGroupSwitch(group, tvCameraGroup->currentItem(), false);
  current_ = group;
  ShowNoticeEx(mainwnd::FormatTranslated("Group: %s is Start.", {tvCameraGroup->currentItem()->text(0).toStdString()}),
               TranslateText("Prompt"), true, nullptr, 5000);
}

void TfrmCameraGroup::tvCameraGroupDblClick() {
  allow_expand_ = false;
  if (tvCameraGroup->currentItem() != nullptr) mniGroupExecClick();
}

void TfrmCameraGroup::StartGroupSwitch(TCameraGroup* Group, QTreeWidgetItem* Node, bool Whole, bool KeepSaved) {
  if (host_.Switch == nullptr || Group == nullptr) return;
  // -1 stands for the whole layout. For a single cell the position is raised to at least 0:
  // CurrentCell returning 3 gives 3, while -1 or an unset callback gives cell 0.
  const int cell = Whole || !host_.CurrentCell ? -1 : host_.CurrentCell();
  // When Start refuses, the menu and the node colours stay as they were. keep_saved_ is added here
  // because the click handlers have no KeepSaved argument to pass on.
  if (!host_.Switch->Start(*Group, Whole ? -1 : std::max(0, cell), 1, KeepSaved || keep_saved_)) return;
  mniGroupExec->setText(Q(TranslateText("Stop Group")));
  mniGroupExec->setData(1);
  mniGroup2Sel->setVisible(false);
  running_node_ = Node;
  PaintRunning();
  if (host_.Log) host_.Log(TranslateText("Switch Group:") + Group->NAME);
}

// Restores only a running switch over the whole layout, recognised by SingleCell() below 0; a
// single-cell switch ends without restore even when Restore is true. Both ways then reset the menu
// and the running marks.
void TfrmCameraGroup::StopGroupSwitch(bool Restore) {
  if (host_.Switch == nullptr) return;
  if (Restore && host_.Switch->Switching() && host_.Switch->SingleCell() < 0) {
    SetWaitFormText("", "");
    WaitWithMessages(100);
    SetWaitFormText("", TranslateText("Restoring state ..."));
    WaitWithMessages(200);
    host_.Switch->Stop(true);
    ShowWaitForm(false, nullptr, 0, 0);
  } else {
    host_.Switch->Stop(false);
  }
  mniGroupExec->setText(Q(TranslateText("Switch Group")));
  mniGroupExec->setData(0);
  mniGroup2Sel->setVisible(true);
  current_ = nullptr;
  running_node_ = nullptr;
  PaintRunning();
}

// Index counts the top-level nodes, which follow the order of groups_->Groups. The node is made
// current because the click handlers act on the current item. As mniGroupExecClick is a toggle, a
// call with Whole while its flag is 1 stops the running switch.
void TfrmCameraGroup::SwitchGroupByIndex(int Index, bool Whole, bool KeepSaved) {
  QTreeWidgetItem* node = tvCameraGroup->topLevelItem(Index);
  if (Index < 0 || node == nullptr) return;
  tvCameraGroup->setCurrentItem(node);
  keep_saved_ = KeepSaved;
  if (Whole)
    mniGroupExecClick();
  else
    mniGroup2SelClick();
  keep_saved_ = false;
}

}  // namespace corvel
