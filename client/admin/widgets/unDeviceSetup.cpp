/*
 * Runs the page with layers and devices on the left and camera groups on the right. The left tree
 * is a copy of the main window's tree, remade at each show, and its items lead to the manager's
 * objects by GUID. Edits go to the manager, the trees and the file, and OnDeviceChange or a
 * message tells the main window. Adding, modifying or deleting a device waits with events handled,
 * so busy marks guard the object and it or its node is found again by GUID. Group rows stand in
 * the manager's order, so a row's index finds its group or camera.
 */
#include "client/admin/widgets/unDeviceSetup.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "client/admin/widgets/DeviceLogin.h"
#include "client/admin/widgets/DeviceNodes.h"
#include "client/admin/widgets/unInputBox.h"
#include "client/admin/widgets/unWizardDVR.h"
#include "client/admin/widgets/unWizardLayer.h"
#include "client/base/PureAPI.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/CameraGroup.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/MainMessages.h"
#include "client/core/Translation.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitForm.h"
#include "client/core/widgets/WaitGuard.h"
#include "client/sessions/DEVConst.h"
#include "compat/message.h"
#include "compat/qt/WidgetHandle.h"

using corvel::TranslateText;

namespace {

constexpr int kImageGroup = 3;
constexpr int kImageMainDevice = corvel::kImageDeviceOffline;  // a device node of the main tree
// The counts offered in the splitter list. A group stores the number itself, not its row in the
// list, and the largest, 64, fits the byte it is kept in.
constexpr int kSplitLayouts[] = {1, 2, 4, 5, 6, 8, 9, 10, 13, 16, 17, 22, 25, 28, 33, 36, 49, 64};

// The page shows devices with its own image; their cameras hold no devices, so the walk stops there.
void SetDeviceImages(QTreeWidgetItem* Node) {
  // Either device image is accepted, so a node that already has the page's image is handled like
  // one fresh from the main tree. Layers and roots keep theirs and are just walked through.
  const int image = corvel::ImageIndexOf(Node);
  if (image == kImageMainDevice || image == corvel::kImageDevice) {
    Node->setData(0, corvel::kTreeImageRole, corvel::kImageDevice);
    return;
  }
  for (int i = 0; i < Node->childCount(); ++i) SetDeviceImages(Node->child(i));
}

void ExpandAll(QTreeWidgetItem* Node) {
  // An item has to be in a tree widget for setExpanded to work, so callers add the node first and
  // expand it afterwards.
  Node->setExpanded(true);
  for (int i = 0; i < Node->childCount(); ++i) ExpandAll(Node->child(i));
}

QAction* Action(QToolBar* Bar, const char* Name, const char* Caption) {
  QAction* a = Bar->addAction(QString::fromUtf8(Caption));
  a->setObjectName(QString::fromLatin1(Name));
  // The button gets a name of its own, such as actDeleteButton, so it can be found apart from its
  // action. Balloons are anchored to these buttons.
  if (QWidget* w = Bar->widgetForAction(a)) w->setObjectName(QString::fromLatin1(Name) + QStringLiteral("Button"));
  return a;
}

// Each "%s" of a translated text replaced by the next argument.
std::string WithArguments(std::string text, std::initializer_list<std::string> args) {
  // The search goes on behind the inserted text, so a "%s" inside an argument is left alone. "Add
  // camera %s to Group %s " with Gate and Hall becomes "Add camera Gate to Group Hall ". Surplus
  // arguments are dropped and surplus placeholders stay.
  size_t from = 0;
  for (const std::string& a : args) {
    const size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, a);
    from = at + a.size();
  }
  return text;
}

corvel::TKvLabel* Link(QWidget* Parent, const char* Name, const char* Caption, int X, int Y) {
  auto* l = new corvel::TKvLabel(Parent);
  l->setObjectName(QString::fromLatin1(Name));
  l->SetCaption(QString::fromUtf8(Caption));
  l->setGeometry(X, Y, 50, 20);
  l->setCursor(Qt::PointingHandCursor);
  return l;
}

}  // namespace

TfrmDeviceSetup::TfrmDeviceSetup(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("frmDeviceSetup"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  pnTitle = new QWidget(this);
  pnTitle->setObjectName(QStringLiteral("pnTitle"));
  pnTitle->setFixedHeight(28);
  imgTitle = new QLabel(pnTitle);
  imgTitle->setObjectName(QStringLiteral("imgTitle"));
  imgTitle->setText(QStringLiteral("Device Manager"));
  imgTitle->setGeometry(8, 0, 300, 28);
  imgFlag = new QLabel(pnTitle);
  imgFlag->setObjectName(QStringLiteral("imgFlag"));
  imgFlag->resize(20, 20);
  outer->addWidget(pnTitle);

  Splitter = new QSplitter(Qt::Horizontal, this);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  outer->addWidget(Splitter, 1);

  pnDevice = new QWidget(Splitter);
  pnDevice->setObjectName(QStringLiteral("pnDevice"));
  auto* left = new QVBoxLayout(pnDevice);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  tvMain = new QTreeWidget(pnDevice);
  tvMain->setObjectName(QStringLiteral("tvMain"));
  tvMain->setHeaderHidden(true);
  tvMain->setDragDropMode(QAbstractItemView::DragOnly);  // devices and cameras go to the groups
  left->addWidget(tvMain, 1);
  pnBottom = new QWidget(pnDevice);
  pnBottom->setObjectName(QStringLiteral("pnBottom"));
  auto* bottom = new QVBoxLayout(pnBottom);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(2);
  tlbDevice = new QToolBar(pnBottom);
  tlbDevice->setObjectName(QStringLiteral("tlbDevice"));
  actAddLayer = Action(tlbDevice, "actAddLayer", "New Layer");
  actAddDevice = Action(tlbDevice, "actAddDevice", "New Device");
  actDelete = Action(tlbDevice, "actDelete", "Delete");
  actProperty = Action(tlbDevice, "actProperty", "Property");
  actFind = Action(tlbDevice, "actFind", "Find");
  bottom->addWidget(tlbDevice);
  pnSearch = new QWidget(pnBottom);
  pnSearch->setObjectName(QStringLiteral("pnSearch"));
  auto* search = new QHBoxLayout(pnSearch);
  search->setContentsMargins(2, 0, 2, 2);
  edKey = new QLineEdit(pnSearch);
  edKey->setObjectName(QStringLiteral("edKey"));
  btnFindNext = new QPushButton(QStringLiteral("Find Next"), pnSearch);
  btnFindNext->setObjectName(QStringLiteral("btnFindNext"));
  search->addWidget(edKey, 1);
  search->addWidget(btnFindNext);
  pnSearch->setFixedHeight(28);
  pnSearch->hide();
  bottom->addWidget(pnSearch);
  left->addWidget(pnBottom);

  pnGroup = new QWidget(Splitter);
  pnGroup->setObjectName(QStringLiteral("pnGroup"));
  auto* right = new QVBoxLayout(pnGroup);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  tlbGroup = new QToolBar(pnGroup);
  tlbGroup->setObjectName(QStringLiteral("tlbGroup"));
  actAddItem = Action(tlbGroup, "actAddItem", "Add Group");
  actDelItem = Action(tlbGroup, "actDelItem", "Delete Group");
  actModifyItem = Action(tlbGroup, "actModifyItem", "Modify Group");
  actClearItem = Action(tlbGroup, "actClearItem", "Clear Group");
  actCopy = Action(tlbGroup, "actCopy", "Copy");
  actPaste = Action(tlbGroup, "actPaste", "Paste");
  right->addWidget(tlbGroup);
  tvCameraGroup = new QTreeWidget(pnGroup);
  tvCameraGroup->setObjectName(QStringLiteral("tvCameraGroup"));
  tvCameraGroup->setHeaderHidden(true);
  // Drag events of an item view arrive at its viewport, where eventFilter answers them, so the
  // viewport has to accept drops as well.
  tvCameraGroup->setAcceptDrops(true);
  tvCameraGroup->viewport()->setAcceptDrops(true);
  right->addWidget(tvCameraGroup, 1);
  tlbCamera = new QToolBar(pnGroup);
  tlbCamera->setObjectName(QStringLiteral("tlbCamera"));
  actDelCam = Action(tlbCamera, "actDelCam", "Delete camera");
  actClearCam = Action(tlbCamera, "actClearCam", "Clear Camera");
  right->addWidget(tlbCamera);

  // Belongs to no layout: it lies over the group tree, and the add and modify actions place, show
  // and raise it.
  pnAddGroup = new QWidget(pnGroup);
  pnAddGroup->setObjectName(QStringLiteral("pnAddGroup"));
  pnAddGroup->setAutoFillBackground(true);
  pnAddGroup->resize(260, 150);
  auto* l1 = new QLabel(QStringLiteral("Name"), pnAddGroup);
  l1->setObjectName(QStringLiteral("lbGroupName"));
  l1->setGeometry(8, 8, 80, 20);
  edtGroupName = new QLineEdit(pnAddGroup);
  edtGroupName->setObjectName(QStringLiteral("edtGroupName"));
  edtGroupName->setGeometry(90, 6, 160, 22);
  auto* l2 = new QLabel(QStringLiteral("Splitter"), pnAddGroup);
  l2->setObjectName(QStringLiteral("lbSplitter"));
  l2->setGeometry(8, 38, 80, 20);
  cbbSplitter = new QComboBox(pnAddGroup);
  cbbSplitter->setObjectName(QStringLiteral("cbbSplitter"));
  cbbSplitter->setGeometry(90, 36, 160, 22);
  auto* l3 = new QLabel(QStringLiteral("Interval"), pnAddGroup);
  l3->setObjectName(QStringLiteral("lbInterval"));
  l3->setGeometry(8, 68, 80, 20);
  seInterval = new QSpinBox(pnAddGroup);
  seInterval->setObjectName(QStringLiteral("seInterval"));
  seInterval->setRange(1, 600);
  seInterval->setValue(10);
  seInterval->setGeometry(90, 66, 160, 22);
  cbbSubstream = new QComboBox(pnAddGroup);
  cbbSubstream->setObjectName(QStringLiteral("cbbSubstream"));
  cbbSubstream->setGeometry(90, 96, 160, 22);
  // Hidden, yet still in use: ShowGroupPanel loads the group's stream into it and lblOKClick
  // stores its row, so a modify keeps the stream the group had.
  cbbSubstream->hide();
  lblOK = Link(pnAddGroup, "lblOK", "OK", 120, 122);
  lblCancel = Link(pnAddGroup, "lblCancel", "Cancel", 180, 122);

  tmrLoad = new QTimer(this);
  tmrLoad->setObjectName(QStringLiteral("tmrLoad"));
  // One shot shortly after the show, so that expanding a large tree does not hold up the page's
  // first appearance.
  tmrLoad->setSingleShot(true);
  tmrLoad->setInterval(50);

  connect(actAddLayer, &QAction::triggered, this, [this] { actAddLayerExecute(); });
  connect(actAddDevice, &QAction::triggered, this, [this] { actAddDeviceExecute(); });
  connect(actDelete, &QAction::triggered, this, [this] { actDeleteExecute(); });
  connect(actProperty, &QAction::triggered, this, [this] { actPropertyExecute(); });
  connect(actFind, &QAction::triggered, this, [this] { actFindExecute(); });
  // textEdited fires for typing alone, not for changes made by code, so clearing the field when
  // the search bar opens starts no search.
  connect(edKey, &QLineEdit::textEdited, this, [this] { edKeyChange(); });
  connect(btnFindNext, &QPushButton::clicked, this, [this] { btnFindNextClick(); });
  connect(actAddItem, &QAction::triggered, this, [this] { actAddItemExecute(); });
  connect(actDelItem, &QAction::triggered, this, [this] { actDelItemExecute(); });
  connect(actModifyItem, &QAction::triggered, this, [this] { actModifyItemExecute(); });
  connect(actClearItem, &QAction::triggered, this, [this] { actClearItemExecute(); });
  connect(actCopy, &QAction::triggered, this, [this] { actCopyExecute(); });
  connect(actPaste, &QAction::triggered, this, [this] { actPasteExecute(); });
  connect(actDelCam, &QAction::triggered, this, [this] { actDelCamExecute(); });
  connect(actClearCam, &QAction::triggered, this, [this] { actClearCamExecute(); });
  connect(tmrLoad, &QTimer::timeout, this, [this] { tmrLoadTimer(); });
  connect(tvMain, &QTreeWidget::itemDoubleClicked, this, [this] { tvMainDblClick(); });
  lblOK->OnClick = [this](corvel::TKvLabel*) { lblOKClick(); };
  lblCancel->OnClick = [this](corvel::TKvLabel*) { lblCancelClick(); };
  // Mouse and drag events of the two trees go to their viewports, so the filter sits there and not
  // on the trees.
  tvMain->viewport()->installEventFilter(this);
  tvCameraGroup->viewport()->installEventFilter(this);

  // The page's questions and modal dialogs go through these two members, so replacing them changes
  // how the whole page asks. AddDialog is the exception, as it is shown without a modal loop.
  Confirm = [](const std::string& text, int seconds) {
    return corvel::AskConfirmation(text, seconds, 2) == corvel::kConfirmYes;
  };
  RunModal = [](QDialog* d) { return corvel::ExecModal(d); };
  // Comes last, as it fills and hides widgets and sets actions that must exist by then.
  FormCreate();
}

TfrmDeviceSetup::~TfrmDeviceSetup() {
  // Deleted here, while the page's members still stand, because its OnConfirm holds this page. The
  // dialog then leaves the page's child list, so QWidget's destructor does not meet it again.
  delete AddDialog;
}

void TfrmDeviceSetup::FormCreate() {
  imgDevice = corvel::DeviceTreeImages(corvel::CurrentSkinFolder());
  tvMain->clear();
  tvCameraGroup->clear();
  pnAddGroup->hide();
  for (QAction* a : tlbDevice->actions()) a->setToolTip(a->text());
  cbbSplitter->clear();
  for (int n : kSplitLayouts) cbbSplitter->addItem(QString::number(n));
  cbbSplitter->setCurrentIndex(0);
  cbbSubstream->clear();
  // The row number is the stored value: row 0 is SUBSTREAM 0 and row 1 is SUBSTREAM 1, so the
  // order of these two entries must stay.
  cbbSubstream->addItem(QStringLiteral("Main Data stream"));
  cbbSubstream->addItem(QStringLiteral("Sub Data stream"));
  CopiedGroup = nullptr;
  EndDrag = false;
  corvel::LocalizeControl(this);
  UpdateGroupActions(nullptr);
}

void TfrmDeviceSetup::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // Each show event remakes both trees. Item pointers kept from before it are stale, which is why
  // later steps look nodes up by GUID.
  FormShow();
}

void TfrmDeviceSetup::FormShow() {
  tvMain->clear();
  if (MainTree != nullptr) {
    QList<QTreeWidgetItem*> roots;
    roots.reserve(MainTree->topLevelItemCount());
    // Text, data and images: Qt's own deep copy of the items.
    for (int i = 0; i < MainTree->topLevelItemCount(); ++i) {
      roots.append(MainTree->topLevelItem(i)->clone());
      // The change is made to the clone, so the main tree keeps the device images it shows itself.
      SetDeviceImages(roots.back());
      corvel::ApplyTreeImages(roots.back(), imgDevice);
    }
    tvMain->addTopLevelItems(roots);
  }
  // Selects the first node below the root, or the root when it is empty, so that the toolbar's
  // actions have something to work on from the start.
  if (QTreeWidgetItem* root = tvMain->topLevelItem(0); root != nullptr)
    tvMain->setCurrentItem(root->childCount() > 0 ? root->child(0) : root);
  LoadGroupTree();
  // start on a running timer begins its interval anew, so two quick shows lead to one expansion.
  tmrLoad->start();
}

void TfrmDeviceSetup::tmrLoadTimer() {
  for (int i = 0; i < tvMain->topLevelItemCount(); ++i) ExpandAll(tvMain->topLevelItem(i));
}

void TfrmDeviceSetup::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  // Both sides get half of what the handle leaves: a width of 806 with a handle of 6 gives 400
  // each. A split the user dragged is therefore reset by the next resize.
  const int half = (width() - Splitter->handleWidth()) / 2;
  Splitter->setSizes({half, half});
  // Keeps 4 pixels to the right edge and centres vertically: a title of 28 and a flag of 20 put it
  // at y 4.
  imgFlag->move(pnTitle->width() - imgFlag->width() - 4, (pnTitle->height() - imgFlag->height()) / 2);
}

bool TfrmDeviceSetup::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == tvMain->viewport()) {
    if (Event->type() == QEvent::MouseButtonRelease && EndDrag) {
      EndDrag = false;  // the double click's release ends the pending drag without a drop
    } else if (Event->type() == QEvent::MouseButtonPress &&
               static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
      // The drop later copies the tree's current item, so the pressed node has to become current
      // before a drag can start.
      QTreeWidgetItem* node = tvMain->itemAt(static_cast<QMouseEvent*>(Event)->position().toPoint());
      if (node != nullptr) tvMain->setCurrentItem(node);
    }
  } else if (Watched == tvCameraGroup->viewport()) {
    switch (Event->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(Event);
        QTreeWidgetItem* node = tvCameraGroup->itemAt(m->position().toPoint());
        if (m->button() == Qt::LeftButton) {
          if (node != nullptr) tvCameraGroup->setCurrentItem(node);
          // With the panel open, pressing another group loads that group into it, which keeps the
          // fields in step with the row that OK will change. A press on a camera or on blank space
          // closes the panel.
          if (node != nullptr && node->parent() == nullptr) {
            if (pnAddGroup->isVisible()) ShowGroupPanel(GroupOf(node));
          } else {
            pnAddGroup->hide();
          }
        }
        // The filter runs before the tree handles the press, so the current item was set by hand
        // above; otherwise the actions would follow the previous row.
        UpdateGroupActions(tvCameraGroup->currentItem());
        break;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // Enter and move events both derive from QDropEvent, so one cast serves the two cases.
        // Drags that do not come from the device tree are refused.
        auto* d = static_cast<QDropEvent*>(Event);
        if (d->source() == tvMain || d->source() == tvMain->viewport())
          d->acceptProposedAction();
        else
          d->ignore();
        // Ends the event here, so that the tree's own drag handling does not answer it a second
        // time.
        return true;
      }
      case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(Event);
        if (d->source() == tvMain || d->source() == tvMain->viewport()) {
          // Between the rows itemAt gives null, and the drop then falls back on the current group.
          tvCameraGroupDragDrop(tvCameraGroup->itemAt(d->position().toPoint()));
          d->acceptProposedAction();
        }
        return true;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

// Without an operation log the entry is dropped and the action itself goes on.
void TfrmDeviceSetup::Log(const std::string& Text) {
  if (corvel::OperationLog != nullptr) corvel::WriteOperationLog(corvel::OperationLog, 4, Text, UserName, 0);
}

void TfrmDeviceSetup::Notice(const std::string& Text, QWidget* At) {
  // Kept for both kinds of notice, so the last text can be read after the balloon or window is
  // gone.
  LastNotice = Text;
  if (At != nullptr)
    corvel::ShowBalloonOnControl(Text, At, 5000);
  else
    corvel::ShowMessageWindow(compat::WidgetHandle(this), Text, 3000, nullptr);
}

// A missing manager counts as a failure too, then with an empty reason in the log. A failed save
// undoes nothing: the change stays in memory and in the trees, and the next successful save writes
// it.
bool TfrmDeviceSetup::SaveDevices() {
  std::string error;
  if (DeviceManager != nullptr && DeviceManager->DeviceFile().Save(&error)) return true;
  Notice(TranslateText("Save Failure!"), nullptr);
  Log(TranslateText("Save Failure!") + " DevData.xml: " + error);
  return false;
}

bool TfrmDeviceSetup::SaveGroups() {
  std::string error;
  if (CameraGroups != nullptr && CameraGroups->Save(&error)) return true;
  Notice(TranslateText("Save Failure!"), nullptr);
  Log(TranslateText("Save Failure!") + " CameraGroup.xml: " + error);
  return false;
}

void TfrmDeviceSetup::SendToMain(UINT Message) {
  if (MainWindow != nullptr) compat::SendMessage(MainWindow, Message, 0, 0);
}

corvel::TLayer* TfrmDeviceSetup::LayerOfNode(QTreeWidgetItem* Node) const {
  // The walk starts at the node itself, so a layer gives itself, while a camera goes through its
  // device to the layer around it. Above the topmost layer, or for a null node, the result is
  // null.
  for (QTreeWidgetItem* n = Node; n != nullptr && DeviceManager != nullptr; n = n->parent()) {
    corvel::TDeviceObject* o = corvel::NodeOfItem(*DeviceManager, n);
    if (o != nullptr && o->DOT == corvel::DOT_LAYER) return static_cast<corvel::TLayer*>(o);
  }
  return nullptr;
}

QTreeWidgetItem* TfrmDeviceSetup::MainNodeAt(QTreeWidgetItem* PageNode) const {
  if (MainTree == nullptr || PageNode == nullptr) return nullptr;
  // Layers and devices by their GUID: the main tree may have changed since the page copied it
  // (cameras of a device that logged in since), and a place would then name another node.
  const QString guid = PageNode->data(0, corvel::kTreeNodeRole).toString();
  // A GUID that the main tree does not hold gives null, not a node at the same place. Items
  // without a GUID go by position below, which is right just while both trees stand alike.
  if (!guid.isEmpty()) return corvel::ItemOfGUID(MainTree, guid.toStdString());
  if (PageNode->parent() == nullptr) return MainTree->topLevelItem(tvMain->indexOfTopLevelItem(PageNode));
  return corvel::ItemAtIndex(MainTree, corvel::AbsoluteIndex(PageNode));
}

QTreeWidgetItem* TfrmDeviceSetup::PageNodeOf(const std::string& GUID) const {
  return corvel::ItemOfGUID(tvMain, GUID);
}

void TfrmDeviceSetup::AddDeviceNodes(corvel::TNetDVR* Device, QTreeWidgetItem* PageParent) {
  // Looked up before the page's tree grows, since a parent without a GUID is found by its
  // position.
  QTreeWidgetItem* main_parent = MainNodeAt(PageParent);
  QTreeWidgetItem* node = corvel::NewTreeNode(Device->DVRName, corvel::kImageDevice, Device->GUID);
  corvel::AddCameraNodes(Device, node, tvMain);
  for (int i = 0; i < node->childCount(); ++i) node->child(i)->setData(0, corvel::kTreeImageRole, corvel::kImageCamera);
  corvel::ApplyTreeImages(node, imgDevice);
  PageParent->addChild(node);
  ExpandAll(PageParent);
  if (main_parent != nullptr) {
    // Cloned once the cameras hang below the node, so the main tree gets them too; just the
    // device's image differs there.
    QTreeWidgetItem* copy = node->clone();
    copy->setData(0, corvel::kTreeImageRole, kImageMainDevice);
    main_parent->addChild(copy);
  }
  // Grants the rights for the channels the device has and no others: a ChannelCount of 4 sets bits
  // 0 to 3. The second bound keeps a larger count inside the set.
  Device->CameraRights.reset();
  for (int i = 0; i < Device->ChannelCount && i < static_cast<int>(Device->CameraRights.size()); ++i)
    Device->CameraRights.set(static_cast<size_t>(i));
}

void TfrmDeviceSetup::actAddLayerExecute() {
  QTreeWidgetItem* selected = tvMain->currentItem();
  if (selected == nullptr || DeviceManager == nullptr) return;
  corvel::TLayer* parent_layer = LayerOfNode(selected);
  QTreeWidgetItem* parent_node = selected;
  // Climbs from the selected node to the one that stands for the parent layer, so with a camera
  // selected the new layer is added beside the camera's device. The climb ends at the root at the
  // latest.
  while (parent_node->parent() != nullptr && corvel::NodeOfItem(*DeviceManager, parent_node) != parent_layer)
    parent_node = parent_node->parent();
  TfrmLayerDevice dlg(this);
  dlg.setWindowTitle(QString::fromStdString(TranslateText("New Layer")));
  dlg.ShowButtons(true);
  dlg.edParent->setText(QString::fromStdString(parent_layer != nullptr ? parent_layer->Name : TranslateText("None")));
  if (RunModal(&dlg) != QDialog::Accepted) return;
  // The layer is made after the dialog was accepted, so a cancel leaves nothing to undo.
  corvel::TLayer* layer = DeviceManager->AddLayer(false);
  layer->Name = dlg.edName->text().toStdString();
  // An empty PGUID marks a layer that has no parent layer and hangs below the root.
  layer->PGUID = parent_layer != nullptr ? parent_layer->GUID : std::string();
  QTreeWidgetItem* main_parent = MainNodeAt(parent_node);
  QTreeWidgetItem* node = corvel::NewTreeNode(layer->Name, corvel::kImageLayer, layer->GUID);
  corvel::ApplyTreeImages(node, imgDevice);
  parent_node->addChild(node);
  for (int i = 0; i < tvMain->topLevelItemCount(); ++i) tvMain->topLevelItem(i)->setExpanded(true);
  if (main_parent != nullptr) {
    QTreeWidgetItem* copy = node->clone();
    main_parent->addChild(copy);
    layer->TreeNode = copy;  // the main tree's item: the page's own items are remade at each show
  }
  SaveDevices();
  Log(TranslateText("New Layer") + ": " + layer->Name);
}

void TfrmDeviceSetup::actAddDeviceExecute() {
  QTreeWidgetItem* selected = tvMain->currentItem();
  corvel::TLayer* layer = DeviceManager != nullptr ? LayerOfNode(selected) : nullptr;
  if (layer == nullptr) {
    Notice(TranslateText("Please Select a Layer!"), tlbDevice->widgetForAction(actAddDevice));
    return;
  }
  // The selection may be a device or camera inside the layer; the nodes need the layer's own item,
  // so this climbs up to it.
  QTreeWidgetItem* layer_node = selected;
  while (layer_node != nullptr && corvel::NodeOfItem(*DeviceManager, layer_node) != layer)
    layer_node = layer_node->parent();
  // Made at the first use and kept, so the next add starts from what was entered before. The
  // settings in this block are therefore made once, the ones below it at each opening.
  if (AddDialog == nullptr) {
    AddDialog = new TfrmDVRDevice(this);  // a window of its own, freed with the page
    AddDialog->setWindowTitle(QString::fromStdString(TranslateText("Add Device")));
    AddDialog->btnOK->SetCaption(QString::fromStdString(TranslateText("Add")));
    AddDialog->OnConfirm = [this](TfrmDVRDevice* d) { AddDeviceFromDialog(d); };
    AddDialog->DeviceManager = DeviceManager;
    AddDialog->DVRMgr = DVRMgr;
    AddDialog->FillCopyTargets();
    // The first device's cameras start after the tree's; later ones keep what the dialog shows
    // until their count changes.
    AddDialog->seCameraBase->setValue(DeviceManager->NextCameraBase(AddDialog->seCamera->value(), nullptr));
  }
  AddDialog->TargetLayer = layer;
  AddDialog->TargetNode = layer_node;
  // The GUID is what AddDeviceFromDialog relies on; the two pointers above may be stale by the
  // time the user confirms.
  AddDialog->TargetLayerGUID = layer->GUID;
  AddDialog->edParent->setText(QString::fromStdString(layer->Name));
  // The dialog class also serves EditDevice, so each opening puts it into add mode and leaves no
  // device to edit in it.
  AddDialog->SetEditMode(false);
  AddDialog->EditDevice = nullptr;
  AddDialog->MakeChangeArmed = true;
  // A negative code means that no listed make is chosen, and then the change handler has nothing
  // to work from.
  if (AddDialog->VendorCode() >= 0) AddDialog->cmbVendorChange();
  // Shown without a modal loop: the page stays usable, and OnConfirm can come several times or
  // after the target layer has changed.
  AddDialog->show();
  AddDialog->raise();
}

void TfrmDeviceSetup::AddDeviceFromDialog(TfrmDVRDevice* Dialog) {
  // The layer (and its node) may have been deleted, or the page shown again, since the dialog opened.
  corvel::TLayer* layer = DeviceManager != nullptr ? DeviceManager->FindLayer(Dialog->TargetLayerGUID) : nullptr;
  QTreeWidgetItem* layer_node = layer != nullptr ? PageNodeOf(layer->GUID) : nullptr;
  // Written back even when null, so the dialog does not keep pointers to a layer or row that is
  // gone.
  Dialog->TargetLayer = layer;
  Dialog->TargetNode = layer_node;
  if (layer == nullptr) {
    Notice(TranslateText("Please Select a Layer!"), Dialog->btnOK);
    return;
  }
  if (DeviceManager->Busy(layer->GUID)) {  // a delete of the layer waits for its sessions
    Notice(TranslateText(corvel::kDeviceBusyText), Dialog->btnOK);
    return;
  }
  // Added before the fields are filled, because the busy mark needs the GUID the new device gets
  // here.
  corvel::TNetDVR* d = layer->AddDevice();
  // The names read and the main window's login below wait with events handled: the device
  // stays marked until the add is done, so that neither it nor its layer can be deleted then.
  const std::string guid = d->GUID;
  const corvel::TBusyMark busy(*DeviceManager, guid);
  d->DVRName = Dialog->edName->text().toStdString();
  d->Host = Dialog->edIP->text().trimmed().toStdString();
  d->Port = static_cast<uint16_t>(Dialog->PortNumber(8000));
  d->User = Dialog->edLogoUser->text().toStdString();
  d->Pwd = Dialog->edLogoPSW->text().toStdString();
  d->ChannelCount = Dialog->seCamera->value();
  d->AlarmIn = static_cast<uint8_t>(Dialog->seAlarmIn->value());
  d->AlarmOut = static_cast<uint8_t>(Dialog->seAlarmOut->value());
  d->CameraBase = static_cast<uint16_t>(Dialog->seCameraBase->value());
  d->Vendor = static_cast<uint8_t>(Dialog->VendorCode());
  d->UseAlias = Dialog->chkUseAlias->isChecked();
  d->WebPort = static_cast<uint16_t>(Dialog->seWebPort->value());
  d->IPType = static_cast<uint8_t>(Dialog->IPTypeCode());
  d->SDKVendor = d->Vendor;
  d->LEVEL = 0;  // this road does not set it
  if (d->UseAlias) {
    // Takes at most one alias per channel: of 16 aliases a device with 4 channels gets the first
    // 4, and with 2 aliases the copy stops at 2. Using aliases also spares the names read from the
    // device.
    d->CameraAliases.assign(
        Dialog->Aliases.begin(),
        Dialog->Aliases.begin() + std::min<size_t>(Dialog->Aliases.size(), static_cast<size_t>(d->ChannelCount)));
    d->CameraNames = d->CameraAliases;
  } else if (d->SDKVendor == VENDOR_HIK || d->SDKVendor == VENDOR_XM) {
    const corvel::TDeviceNames got =
        corvel::ReadDeviceNames(d->SDKVendor, DVRMgr, d->Host, d->Port, d->User, d->Pwd, d->IPType, d->ChannelCount);
    // If the read gave no active session, the device is still added, with the count from the
    // dialog and no names from the device.
    if (got.Active) {
      // The device's own count wins over the entered one. It goes into the dialog too, which stays
      // open and would otherwise show the old number.
      d->ChannelCount = got.Count;
      Dialog->seCamera->setValue(got.Count);
      d->CameraNames = got.Names;
      d->CameraAliases = got.Names;
    }
  }
  // The page may have been shown again during the names read: its layer node is found anew.
  layer_node = PageNodeOf(layer->GUID);
  // Without a page node the device is still kept and saved; just its rows are not made here.
  if (layer_node != nullptr) AddDeviceNodes(d, layer_node);
  // Comes after the nodes, so the handler meets trees that already hold the device.
  if (OnDeviceChange) OnDeviceChange(this, d, kAdded);
  Log(TranslateText("Add Device:") + Dialog->edName->text().toStdString());
  // Saved after the names read, so the file gets the count and names the device reported and not
  // the ones first entered.
  SaveDevices();
  DevicesChanged = true;
}

void TfrmDeviceSetup::tvMainDblClick() {
  // Set before the dialog opens, since the release that belongs to this double click can arrive
  // while or after it is shown; eventFilter clears the flag then.
  EndDrag = true;
  actPropertyExecute();
}

void TfrmDeviceSetup::actPropertyExecute() {
  QTreeWidgetItem* node = tvMain->currentItem();
  if (node == nullptr || DeviceManager == nullptr) return;
  // The top-level node stands for no manager object; its caption is the manager's RootName, so
  // renaming it needs no more than an input box.
  if (node->parent() == nullptr) {
    TfrmInputBox box(this);
    box.setWindowTitle(QApplication::applicationName());
    box.lbTip->setText(QString::fromStdString(TranslateText("Please enter a new name") + ":"));
    box.edText->setText(QString::fromStdString(DeviceManager->RootName));
    if (RunModal(&box) != QDialog::Accepted) return;
    DeviceManager->RootName = box.edText->text().toStdString();
    node->setText(0, box.edText->text());
    SaveDevices();
    return;
  }
  corvel::TDeviceObject* o = corvel::NodeOfItem(*DeviceManager, node);
  if (o == nullptr) return;  // a camera
  if (o->DOT == corvel::DOT_DEVICE)
    EditDevice(static_cast<corvel::TNetDVR*>(o), node);
  else
    EditLayer(static_cast<corvel::TLayer*>(o), node);
}

void TfrmDeviceSetup::EditDevice(corvel::TNetDVR* d, QTreeWidgetItem* n) {
  // A modify re-opens the device's session and cells: not under another wait (WaitGuard.h).
  if (DeviceManager->Busy(*d) || corvel::RefusedUnderWait()) {
    Notice(TranslateText(corvel::kDeviceBusyText), nullptr);
    return;
  }
  // The dialog's loop and the main window's new login wait with events handled; the device is
  // marked for the whole modify and found again by its GUID after the dialog.
  const std::string guid = d->GUID;
  const corvel::TBusyMark busy(*DeviceManager, guid);
  TfrmDVRDevice dlg(window());
  dlg.btnOK->SetCaption(QString::fromStdString(TranslateText("OK")));
  dlg.DeviceManager = DeviceManager;
  dlg.DVRMgr = DVRMgr;
  dlg.EditDevice = d;
  dlg.FillCopyTargets();
  dlg.btnSearch->setEnabled(false);
  dlg.setWindowTitle(QString::fromStdString(TranslateText("Device Attribute")));
  const corvel::TLayer* parent = DeviceManager->LayerOf(d);
  dlg.ShowDevice(*d, parent != nullptr ? parent->Name : std::string());
  dlg.SetEditMode(true);
  // The make of an existing device is not changed in this dialog.
  dlg.cmbVendor->setEnabled(false);
  if (RunModal(&dlg) != QDialog::Accepted) return;
  // The cast gives null both for a GUID that is gone and for a node that is no device. Together
  // with the page node's check this ends the modify when either was lost during the dialog.
  d = dynamic_cast<corvel::TNetDVR*>(DeviceManager->FindNode(guid));
  n = PageNodeOf(guid);
  if (d == nullptr || n == nullptr) return;

  // A device whose make the list does not hold keeps its make.
  const int make = dlg.VendorCode() >= 0 ? dlg.VendorCode() : d->Vendor;
  // Compared while d still holds the old values. Address, port, login, make, channel count and IP
  // type count as a device change; a new name alone does not and is tracked by names_changed.
  if (dlg.edIP->text().trimmed().toStdString() != d->Host || dlg.edPort->text() != QString::number(d->Port) ||
      dlg.edLogoUser->text().trimmed().toStdString() != d->User ||
      dlg.edLogoPSW->text().trimmed().toStdString() != d->Pwd || make != d->Vendor ||
      dlg.seCamera->value() != d->ChannelCount || dlg.IPTypeCode() != d->IPType)
    DevicesChanged = true;
  const bool names_changed = (d->UseAlias && dlg.AliasesEdited) || dlg.edName->text().toStdString() != d->DVRName;
  // Fits the camera rows to the new count. Going from 8 to 4 removes the last four from the end,
  // so the others keep their channel index; going from 4 to 8 adds four blank rows that get their
  // text below.
  const int count = dlg.seCamera->value();
  while (n->childCount() > count) delete n->takeChild(n->childCount() - 1);
  while (n->childCount() < count) n->addChild(corvel::NewTreeNode(std::string(), corvel::kImageCamera));
  corvel::ApplyTreeImages(n, imgDevice);
  for (int i = 0; i < count; ++i)
    n->child(i)->setText(0, QString::fromStdString(dlg.chkUseAlias->isChecked() ? corvel::GetCameraAlias(d, i)
                                                                                : corvel::GetCameraName(d, i)));
  d->Vendor = static_cast<uint8_t>(make);
  d->DVRName = dlg.edName->text().toStdString();
  d->Host = dlg.edIP->text().toStdString();
  d->User = dlg.edLogoUser->text().toStdString();
  d->Pwd = dlg.edLogoPSW->text().toStdString();
  d->Port = static_cast<uint16_t>(dlg.PortNumber(8000));
  d->CameraBase = static_cast<uint16_t>(dlg.seCameraBase->value());
  d->ChannelCount = count;
  d->LEVEL = static_cast<uint8_t>(dlg.seLevel->value());
  d->AlarmIn = static_cast<uint8_t>(dlg.seAlarmIn->value());
  d->AlarmOut = static_cast<uint8_t>(dlg.seAlarmOut->value());
  d->UseAlias = dlg.chkUseAlias->isChecked();
  d->WebPort = static_cast<uint16_t>(dlg.seWebPort->value());
  d->IPType = static_cast<uint8_t>(dlg.IPTypeCode());
  d->SDKVendor = d->Vendor;
  // The file is written before the main window is told, so a handler that reads it finds the new
  // values.
  SaveDevices();
  if (DevicesChanged || names_changed) SendToMain(corvel::mainwnd::WM_SYNC_DEVICE_TREE);
  if (n->text(0).toStdString() != d->DVRName) {
    // Looked up now, after the message above, and not kept from before it, since the main tree may
    // have changed meanwhile.
    if (QTreeWidgetItem* m = MainNodeAt(n)) m->setText(0, QString::fromStdString(d->DVRName));
    n->setText(0, QString::fromStdString(d->DVRName));
  }
  if (OnDeviceChange) OnDeviceChange(this, d, kChanged);
  Log(TranslateText("Modify Device Attribute:") + dlg.edName->text().toStdString());
}

void TfrmDeviceSetup::EditLayer(corvel::TLayer* l, QTreeWidgetItem* n) {
  TfrmLayerDevice dlg(window());
  dlg.setWindowTitle(QString::fromStdString(TranslateText("Layer Attribute")));
  dlg.ShowButtons(true);
  QString parent;
  // The parent shown is the layer above, or the root's caption for a layer directly below the
  // root.
  if (QTreeWidgetItem* p = n->parent()) {
    if (corvel::TDeviceObject* o = corvel::NodeOfItem(*DeviceManager, p); o != nullptr)
      parent = QString::fromStdString(o->Name);
    else if (p->parent() == nullptr)
      parent = p->text(0);
  }
  dlg.edParent->setText(parent);
  // The dialog starts with a newly made number of its own; this puts the layer's real GUID in its
  // place.
  dlg.edNo->setText(QString::fromStdString(l->GUID));
  dlg.edName->setText(QString::fromStdString(l->Name));
  if (RunModal(&dlg) != QDialog::Accepted) return;
  l->Name = dlg.edName->text().toStdString();
  SaveDevices();
  // The rows are touched just when the caption really differs, and the main tree's row is found by
  // GUID.
  if (n->text(0).toStdString() != l->Name) {
    if (QTreeWidgetItem* m = MainNodeAt(n)) m->setText(0, QString::fromStdString(l->Name));
    n->setText(0, QString::fromStdString(l->Name));
  }
  Log(TranslateText("Modify Layer Name:") + l->Name);
}

void TfrmDeviceSetup::actDeleteExecute() {
  QTreeWidgetItem* node = tvMain->currentItem();
  // The root is the tree itself and cannot be deleted. A camera has no manager object and is
  // turned away two lines below.
  if (node == nullptr || node->parent() == nullptr || DeviceManager == nullptr) return;
  corvel::TDeviceObject* o = corvel::NodeOfItem(*DeviceManager, node);
  if (o == nullptr) return;
  // The master layer stays, so at least one layer is left to add devices to.
  if (o->DOT == corvel::DOT_LAYER && static_cast<corvel::TLayer*>(o)->Master) return;
  // The confirmation, the pause and the sessions' switch-off below all handle events, so the
  // node and every device below it are found again by their GUIDs after each of them.
  const std::string guid = o->GUID;
  // Captures o by reference, so after the confirmation it tests the object found anew. It must not
  // be called while o is null, which is why the second check tests that first.
  const auto refused = [&] {
    // An add or a modify of it waits for a login, or another wait is open: deleting now would
    // free what that still uses.
    if (!DeviceManager->Busy(*o) && !corvel::RefusedUnderWait()) return false;
    Notice(TranslateText(corvel::kDeviceBusyText), tlbDevice->widgetForAction(actDelete));
    return true;
  };
  // Asked before the question, to spare the user a pointless one, and again after it, as a login
  // may have begun while the question was open.
  if (refused() || !Confirm(TranslateText("Sure delete the object?"), 10)) return;
  o = DeviceManager->FindNode(guid);
  if (o == nullptr || refused()) return;
  // Every device of the node's whole subtree, before anything is removed; its layers stay
  // marked until the delete is done, so that no add puts a device into them meanwhile.
  std::vector<std::string> devices;
  // The marks live in this vector until the method returns, so the early return and an exception
  // release them as well.
  std::vector<std::unique_ptr<corvel::TBusyMark>> layers;
  if (o->DOT == corvel::DOT_DEVICE) {
    devices.push_back(guid);
  } else if (QTreeWidgetItem* top = PageNodeOf(guid)) {
    // The iterator does not stop at the end of top's subtree but runs on through the tree. The
    // subtree comes in one piece in this order, so the first node without top among its parents
    // ends the walk.
    for (QTreeWidgetItemIterator it(top); *it != nullptr; ++it) {
      if (*it != top) {
        bool inside = false;
        for (QTreeWidgetItem* p = (*it)->parent(); p != nullptr; p = p->parent()) inside = inside || p == top;
        if (!inside) break;
      }
      // Cameras give null here and are passed over.
      corvel::TDeviceObject* x = corvel::NodeOfItem(*DeviceManager, *it);
      if (x != nullptr && x->DOT == corvel::DOT_DEVICE) devices.push_back(x->GUID);
      if (x != nullptr && x->DOT == corvel::DOT_LAYER)
        layers.push_back(std::make_unique<corvel::TBusyMark>(*DeviceManager, x->GUID));
    }
  }
  // Marks the node itself; for a single device this is the one mark made here, as the loop above
  // runs for layers alone.
  const corvel::TBusyMark busy(*DeviceManager, guid);
  corvel::ShowWaitForm(true, this, 1, 0);
  corvel::SetWaitFormText("", TranslateText("Deleting..."));
  // Gives the wait form time to appear before the switch-off and the removal begin.
  corvel::WaitWithMessages(100);
  if (OnDeviceChange) {
    // Told before the removal, so the handler still gets a living device. Handling one device can
    // let events run, so the next is looked up just before its call and skipped if it is gone.
    for (const std::string& g : devices)
      if (auto* d = dynamic_cast<corvel::TNetDVR*>(DeviceManager->FindNode(g))) OnDeviceChange(this, d, kDeleted);
  }
  o = DeviceManager->FindNode(guid);
  if (o == nullptr) {
    corvel::ShowWaitForm(false, nullptr, 0, 0);
    return;
  }
  // The main tree's node by its GUID, as the add finds it: the two trees need not stand alike.
  QTreeWidgetItem* main_node = MainNodeAt(PageNodeOf(guid));
  // The updating flag and the lock cover the removal alone. Both are undone in reverse order on
  // the normal way and in the catch, which closes the wait form and passes the exception on.
  DeviceManager->SetUpdating(true);
  DeviceManager->Lock(true);
  try {
    if (o->DOT == corvel::DOT_DEVICE) {
      auto* d = static_cast<corvel::TNetDVR*>(o);
      // Logged before the removal, while the object and its name still exist.
      Log(TranslateText("Delete Device:") + d->DVRName);
      if (corvel::TLayer* layer = DeviceManager->LayerOf(d)) layer->RemoveDevice(d);
    } else {
      auto* l = static_cast<corvel::TLayer*>(o);
      Log(TranslateText("Delete Layer:") + l->Name);
      DeviceManager->DeleteLayer(l);
    }
  } catch (...) {
    DeviceManager->Lock(false);
    DeviceManager->SetUpdating(false);
    corvel::ShowWaitForm(false, nullptr, 0, 0);
    throw;
  }
  DeviceManager->Lock(false);
  DeviceManager->SetUpdating(false);
  corvel::ShowWaitForm(false, nullptr, 0, 0);
  // Deleting an item also removes its children and takes it out of its tree; a null pointer is
  // harmless here. The page's node is looked up again rather than kept from before the waits.
  delete main_node;
  delete PageNodeOf(guid);
  SaveDevices();
  DevicesChanged = true;
}

void TfrmDeviceSetup::actFindExecute() {
  const bool show = !pnSearch->isVisible();
  pnSearch->setVisible(show);
  if (show) {
    // The search bar opens with an empty field. Clearing it by code does not count as an edit, so
    // the selection stays where it is.
    edKey->clear();
    edKey->setFocus();
  }
}

void TfrmDeviceSetup::edKeyChange() {
  // Each edit searches again from the first row, so a longer key can still stay on the row found
  // for the shorter one.
  FindPosition = -1;
  const bool hit = FindNode(edKey->text().toStdString());
  edKey->setStyleSheet(hit ? QStringLiteral("background: white;") : QStringLiteral("background: #87CEEB;"));
}

void TfrmDeviceSetup::btnFindNextClick() {
  const std::string key = edKey->text().toStdString();
  // No hit behind the last one means starting again from the top, so repeated clicks go round.
  // With a single match that row is found again; with none the second search fails too and the
  // position stays at -1.
  if (!FindNode(key)) {
    FindPosition = -1;
    FindNode(key);
  }
}

bool TfrmDeviceSetup::FindNode(const std::string& Text) {
  const QString key = QString::fromStdString(Text).trimmed();
  if (key.isEmpty() || DeviceManager == nullptr) return false;
  bool number = false;
  key.toLongLong(&number);
  const bool address = corvel::IsIPAddress(key.toStdString());
  const bool text_mode = !address && !number;
  const QString upper = key.toUpper();
  int index = 0;
  // index counts the rows in display order, parents before children. Rows up to FindPosition are
  // skipped, so a search goes on behind the last hit, and -1 skips none.
  for (QTreeWidgetItemIterator it(tvMain); *it != nullptr; ++it, ++index) {
    if (index <= FindPosition) continue;
    corvel::TDeviceObject* o = corvel::NodeOfItem(*DeviceManager, *it);
    const auto* d = o != nullptr && o->DOT == corvel::DOT_DEVICE ? static_cast<const corvel::TNetDVR*>(o) : nullptr;
    bool match = (*it)->text(0).toUpper().contains(upper);
    if (address && d != nullptr && d->Host == key.toStdString()) match = true;
    if (text_mode && d != nullptr && QString::fromStdString(d->DVRName).toUpper().contains(upper)) match = true;
    if (match) {
      tvMain->setCurrentItem(*it);
      FindPosition = index;
      return true;
    }
  }
  return false;
}

corvel::TCameraGroup* TfrmDeviceSetup::GroupOf(QTreeWidgetItem* Node) const {
  if (Node == nullptr || CameraGroups == nullptr) return nullptr;
  // A camera row stands one level below its group, so one step up is enough; both kinds of row
  // lead to the same group.
  if (Node->parent() != nullptr) Node = Node->parent();
  return CameraGroups->GetGroup(tvCameraGroup->indexOfTopLevelItem(Node));
}

QTreeWidgetItem* TfrmDeviceSetup::AddGroupNode(corvel::TCameraGroup* Group) {
  QTreeWidgetItem* node = corvel::NewTreeNode(Group->NAME, kImageGroup);
  for (int i = 0; i < Group->Count(); ++i) {
    const corvel::TCameraItem* c = Group->GetItem(i);
    node->addChild(corvel::NewTreeNode(c->HOST + "(" + c->NAME + ")", corvel::kImageCamera));
  }
  tvCameraGroup->addTopLevelItem(node);
  return node;
}

void TfrmDeviceSetup::LoadGroupTree() {
  // Rebuilt in the manager's order, which GroupOf relies on when it takes a row's index as the
  // group's index.
  tvCameraGroup->clear();
  if (CameraGroups != nullptr)
    for (int i = 0; i < CameraGroups->Count(); ++i) ExpandAll(AddGroupNode(CameraGroups->GetGroup(i)));
  QTreeWidgetItem* first = tvCameraGroup->topLevelItem(0);
  if (first != nullptr) tvCameraGroup->setCurrentItem(first);
  UpdateGroupActions(first);
}

void TfrmDeviceSetup::UpdateGroupActions(QTreeWidgetItem* Node) {
  // On a group row the group actions are open, with Paste just after a copy. On a camera row only
  // the deletion of that camera is left, and with no row at all only adding a group.
  const bool group = Node != nullptr && Node->parent() == nullptr;
  actAddItem->setEnabled(group || Node == nullptr);
  for (QAction* a : {actDelItem, actModifyItem, actClearItem, actCopy, actClearCam}) a->setEnabled(group);
  actPaste->setEnabled(group && CopiedGroup != nullptr);
  actDelCam->setEnabled(Node != nullptr && Node->parent() != nullptr);
}

void TfrmDeviceSetup::ShowGroupPanel(corvel::TCameraGroup* Group) {
  if (Group == nullptr) return;
  edtGroupName->setText(QString::fromStdString(Group->NAME));
  // A number the list does not offer, such as 7, is not found, and the field keeps the row it had.
  const int row = cbbSplitter->findText(QString::number(Group->SPLITTER));
  if (row >= 0) cbbSplitter->setCurrentIndex(row);
  // The field limits the value to 1 to 600: an INTERVAL of 900 is shown as 600 and stored as 600
  // when OK is clicked.
  seInterval->setValue(static_cast<int>(Group->INTERVAL));
  cbbSubstream->setCurrentIndex(Group->SUBSTREAM == 0 ? 0 : 1);
}

void TfrmDeviceSetup::actAddItemExecute() {
  pnAddGroup->setGeometry(tvCameraGroup->x(), tvCameraGroup->y(), tvCameraGroup->width(), pnAddGroup->height());
  // Tells lblOKClick to make a new group instead of changing the current one.
  GroupAdding = true;
  pnAddGroup->show();
  pnAddGroup->raise();
  // Just the name is preset; splitter, interval and stream keep what the panel last held.
  edtGroupName->setText(QString::fromStdString(TranslateText("New Name")));
}

void TfrmDeviceSetup::actModifyItemExecute() {
  QTreeWidgetItem* node = tvCameraGroup->currentItem();
  if (node == nullptr || node->parent() != nullptr) return;
  pnAddGroup->setGeometry(tvCameraGroup->x(), tvCameraGroup->y(), tvCameraGroup->width(), pnAddGroup->height());
  // Set before the panel shows, so OK changes the current group and adds none.
  GroupAdding = false;
  ShowGroupPanel(GroupOf(node));
  pnAddGroup->show();
  pnAddGroup->raise();
}

void TfrmDeviceSetup::lblCancelClick() {
  pnAddGroup->hide();
}

void TfrmDeviceSetup::lblOKClick() {
  // A name of blanks alone is ignored without a notice, and the panel stays open.
  if (CameraGroups == nullptr || edtGroupName->text().trimmed().isEmpty()) return;
  const std::string name = edtGroupName->text().toStdString();
  bool number = false;
  const int splitter = cbbSplitter->currentText().toInt(&number);
  corvel::TCameraGroup* group = nullptr;
  QTreeWidgetItem* node = nullptr;
  if (!GroupAdding) {
    // The row current at this moment is changed, not the one the panel was opened on. eventFilter
    // loads the panel again when another group is pressed, so fields and row agree.
    node = tvCameraGroup->currentItem();
    if (node != nullptr && node->parent() != nullptr) node = node->parent();
    group = GroupOf(node);
    if (group == nullptr) return;
  }
  // Checked before a group is made, so a refused name leaves no empty group behind. For an add
  // group is still null; for a modify it is the group being renamed.
  if (CameraGroups->NameExists(name, group)) {
    LastNotice = TranslateText("The name is Exist!");
    corvel::ShowBalloonAtControl(LastNotice, edtGroupName, 5000);
    return;
  }
  if (GroupAdding) group = CameraGroups->Add();
  group->NAME = name;
  // The combo box's text is the count itself; if it were no number, a single picture would be
  // stored.
  group->SPLITTER = static_cast<uint8_t>(number ? splitter : 1);
  group->INTERVAL = static_cast<uint32_t>(seInterval->value());
  // A combo box without a selection reports -1, which would turn into a huge unsigned value; max
  // makes it 0.
  group->SUBSTREAM = static_cast<uint32_t>(std::max(0, cbbSubstream->currentIndex()));
  if (GroupAdding) {
    node = AddGroupNode(group);
    tvCameraGroup->setCurrentItem(node);
    Log(TranslateText("Add Group") + ": " + name);
  } else {
    node->setText(0, QString::fromStdString(name));
    Log(TranslateText("Modify Group") + ": " + name);
  }
  UpdateGroupActions(node);
  pnAddGroup->hide();
  SaveGroups();
  // Sent after the save, so the main window hears of the change once the file has been written.
  SendToMain(corvel::mainwnd::WM_CAMERA_GROUPS_CHANGED);
}

void TfrmDeviceSetup::actDelItemExecute() {
  QTreeWidgetItem* node = tvCameraGroup->currentItem();
  corvel::TCameraGroup* group = node != nullptr && node->parent() == nullptr ? GroupOf(node) : nullptr;
  if (group == nullptr || !Confirm(TranslateText("Sure Delete the Group?"), 10)) return;
  // Copied before the delete, as the log entry is written when the group no longer exists.
  const std::string name = group->NAME;
  if (group == CopiedGroup) CopiedGroup = nullptr;  // Paste must never reach a freed group
  CameraGroups->Delete(group);
  delete node;
  SaveGroups();
  Log(TranslateText("Delete Group") + ":" + name);
  // Deleting the row made the tree choose another current item or none, so the actions are set
  // from the tree and not from the old pointer.
  UpdateGroupActions(tvCameraGroup->currentItem());
  SendToMain(corvel::mainwnd::WM_CAMERA_GROUPS_CHANGED);
}

void TfrmDeviceSetup::actClearItemExecute() {
  if (CameraGroups == nullptr || !Confirm(TranslateText("Clear All Group?"), 10)) return;
  // Removes every group and not just the selected one, so the copied group goes too and has to be
  // forgotten first.
  CopiedGroup = nullptr;
  CameraGroups->Clear();
  tvCameraGroup->clear();
  SaveGroups();
  UpdateGroupActions(nullptr);
  SendToMain(corvel::mainwnd::WM_CAMERA_GROUPS_CHANGED);
}

void TfrmDeviceSetup::actDelCamExecute() {
  QTreeWidgetItem* node = tvCameraGroup->currentItem();
  if (node == nullptr || node->parent() == nullptr) return;
  corvel::TCameraGroup* group = GroupOf(node);
  // Row index and item index are the same, as the rows are made in item order and both are removed
  // together.
  corvel::TCameraItem* item = group != nullptr ? group->GetItem(node->parent()->indexOfChild(node)) : nullptr;
  if (item == nullptr || !Confirm(TranslateText("Sure Delete the Camera?"), 10)) return;
  // Logged first, since the name belongs to the item that the next call removes.
  Log(TranslateText("Delete Camera in group:") + item->NAME);
  group->DeleteItem(item);
  delete node;
  SaveGroups();
  UpdateGroupActions(tvCameraGroup->currentItem());
  SendToMain(corvel::mainwnd::WM_CAMERA_GROUPS_CHANGED);
}

void TfrmDeviceSetup::actClearCamExecute() {
  QTreeWidgetItem* node = tvCameraGroup->currentItem();
  // A camera row works as well: GroupOf goes up to its group, and group_node does the same for the
  // row.
  corvel::TCameraGroup* group = GroupOf(node);
  if (group == nullptr || !Confirm(TranslateText("Clear all camera in Group?"), 10)) return;
  QTreeWidgetItem* group_node = node->parent() != nullptr ? node->parent() : node;
  if (group->Count() > 0) {
    group->Clear();
    // takeChildren detaches the rows without freeing them, so qDeleteAll has to follow.
    qDeleteAll(group_node->takeChildren());
  }
  SaveGroups();
  UpdateGroupActions(tvCameraGroup->currentItem());
  SendToMain(corvel::mainwnd::WM_CAMERA_GROUPS_CHANGED);
}

void TfrmDeviceSetup::actCopyExecute() {
  QTreeWidgetItem* node = tvCameraGroup->currentItem();
  if (node == nullptr || node->parent() != nullptr) return;
  // Keeps a pointer, not a copy of the cameras: Paste takes what the group holds at that time,
  // including cameras added since. The update below then opens the Paste action.
  CopiedGroup = GroupOf(node);
  UpdateGroupActions(node);
}

void TfrmDeviceSetup::actPasteExecute() {
  QTreeWidgetItem* node = tvCameraGroup->currentItem();
  corvel::TCameraGroup* target = node != nullptr && node->parent() == nullptr ? GroupOf(node) : nullptr;
  if (target == nullptr || CopiedGroup == nullptr || target == CopiedGroup) return;
  // The copied group is still one of the manager's (it is forgotten when it goes).
  const auto& groups = CameraGroups->Groups;
  // Compares addresses without looking into the copied group, so the test holds even if that group
  // no longer exists.
  if (std::none_of(groups.begin(), groups.end(), [this](const auto& g) { return g.get() == CopiedGroup; })) {
    CopiedGroup = nullptr;
    return;
  }
  int added = 0;
  for (int i = 0; i < CopiedGroup->Count(); ++i) {
    const corvel::TCameraItem* c = CopiedGroup->GetItem(i);
    // A camera is the same when host, port and channel agree, whatever its name. Copying four
    // cameras into a group that has one of them adds three.
    if (target->HasItem(c->HOST, c->PORT, c->CHANNEL)) continue;
    *target->AddItem() = *c;
    node->addChild(corvel::NewTreeNode(c->HOST + "(" + c->NAME + ")", corvel::kImageCamera));
    ++added;
  }
  node->setExpanded(true);
  // When all cameras were there already, neither the file nor the main window is bothered.
  if (added > 0) {
    SaveGroups();
    SendToMain(corvel::mainwnd::WM_CAMERA_GROUPS_CHANGED);
  }
}

void TfrmDeviceSetup::AddCameraToGroup(corvel::TCameraGroup* Group, QTreeWidgetItem* GroupNode, corvel::TNetDVR* d,
                                       int Index, bool& Added) {
  // Dropping a device twice adds nothing the second time, and cameras already in the group keep
  // their entry.
  if (Group->HasItem(d->Host, d->Port, Index)) return;
  corvel::TCameraItem* c = Group->AddItem();
  c->CHANNEL = static_cast<uint8_t>(Index);
  c->LEVEL = d->LEVEL;
  c->HOST = d->Host;
  c->PORT = d->Port;
  c->NAME = corvel::GetCameraName(d, Index);
  // The number runs on from the device's base: with a CameraBase of 17 the channel at Index 2 gets
  // 19.
  c->GNO = static_cast<uint32_t>(d->CameraBase + Index);
  GroupNode->addChild(corvel::NewTreeNode(c->HOST + "(" + c->NAME + ")", corvel::kImageCamera));
  Added = true;
}

void TfrmDeviceSetup::tvCameraGroupDragDrop(QTreeWidgetItem* Target) {
  // A drop on blank space goes to the current group; without one GroupOf gives null and the drop
  // ends here.
  if (Target == nullptr) Target = tvCameraGroup->currentItem();
  corvel::TCameraGroup* group = GroupOf(Target);
  if (group == nullptr || DeviceManager == nullptr) return;
  QTreeWidgetItem* group_node = Target->parent() != nullptr ? Target->parent() : Target;
  // The device side is locked while the cameras are added, so its selection cannot change under
  // the loop; it is opened again at the end.
  pnDevice->setEnabled(false);
  QTreeWidgetItem* selected = tvMain->currentItem();
  if (selected != nullptr) {
    corvel::TDeviceObject* o = corvel::NodeOfItem(*DeviceManager, selected);
    bool added = false;
    // A device brings its whole range of channels, a single camera just itself. A layer or the
    // root matches neither branch and adds nothing.
    if (o != nullptr && o->DOT == corvel::DOT_DEVICE) {
      auto* d = static_cast<corvel::TNetDVR*>(o);
      for (int i = 0; i < d->ChannelCount; ++i) AddCameraToGroup(group, group_node, d, i, added);
    } else if (o == nullptr && selected->parent() != nullptr) {
      corvel::TDeviceObject* p = corvel::NodeOfItem(*DeviceManager, selected->parent());
      if (p != nullptr && p->DOT == corvel::DOT_DEVICE) {
        auto* d = static_cast<corvel::TNetDVR*>(p);
        // The camera's place below its device is its zero-based channel, so the device's rows must
        // stay in channel order.
        const int index = selected->parent()->indexOfChild(selected);
        AddCameraToGroup(group, group_node, d, index, added);
        Log(WithArguments(TranslateText("Add camera %s to Group %s "), {corvel::GetCameraName(d, index), group->NAME}));
      }
    }
    if (group_node->childCount() > 0) group_node->setExpanded(true);
    SaveGroups();
    SendToMain(corvel::mainwnd::WM_CAMERA_GROUPS_CHANGED);
  }
  pnDevice->setEnabled(true);
}
