// TfrmMain: the window's image lists and what the skin's icons replace in them; the tree's header
// with its two tabs (the device tree or the camera-group panel), the tree's tool bar tlbDevice
// with its search panel, the left tool area that actFlexDevice folds away, the device control
// drop-down of "Control", and the floating tool bar of the cells (pnPreviewToolBar).

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "client/controls/PreviewFrame.h"
#include "client/controls/PreviewToolbar.h"
#include "client/core/LogCore.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/UIData.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/unCameraGroup.h"
#include "client/main/widgets/unPreviewTool.h"
#include "client/main/widgets/wsDeviceControl.h"

namespace corvel {

namespace {

// The actions' pictures: their image number in the action list il161.
const std::pair<const char*, int> kActionImages[] = {
    {"actCameraProp", 45}, {"actCaptureImage", 21}, {"actAudioPreview", 25}, {"actCaptureFile", 43},
    {"actStartVoice", 40}, {"actCloseVideo", 39},   {"actSearchDevice", 12}, {"actExpandAll", 13},
    {"actCloseUpAll", 14}, {"actFlexDevice", 15},   {"actReboot", 16},       {"actFindDevice", 17},
};
constexpr int kActionImageCount = 46;

}  // namespace

void TfrmMain::MakeImageLists() {
  // The designed pictures, until the skin replaces them: the device tree's by image index (0
  // root, 1 layer, 4 device, 5 offline device, 6 camera), the actions' by number, the event
  // list's (0 an event, 1 information, 2 a warning).
  QStyle* s = QApplication::style();
  ilDevice_ = DeviceTreeImages();
  il161_.assign(kActionImageCount, QIcon());
  const std::pair<int, QStyle::StandardPixmap> designed[] = {
      {45, QStyle::SP_FileDialogInfoView},     {21, QStyle::SP_DialogSaveButton}, {25, QStyle::SP_MediaVolume},
      {43, QStyle::SP_DialogYesButton},        {40, QStyle::SP_MediaPlay},        {39, QStyle::SP_DialogCloseButton},
      {12, QStyle::SP_FileDialogContentsView}, {13, QStyle::SP_ArrowDown},        {14, QStyle::SP_ArrowUp},
      {15, QStyle::SP_TitleBarShadeButton},    {16, QStyle::SP_BrowserReload},    {17, QStyle::SP_DriveNetIcon},
  };
  for (const auto& [number, pixmap] : designed) il161_[static_cast<size_t>(number)] = s->standardIcon(pixmap);
  ilOverlay_ = {QIcon(), s->standardIcon(QStyle::SP_MessageBoxInformation),
                s->standardIcon(QStyle::SP_MessageBoxWarning)};
}

void TfrmMain::SetNodeImage(QTreeWidgetItem* Node, int Image) {
  Node->setData(0, kTreeImageRole, Image);
  if (Image < 0 || Image >= static_cast<int>(ilDevice_.size())) return;
  const QIcon& icon = ilDevice_[static_cast<size_t>(Image)];
  if (Node->data(0, kTreeOverlayRole).toInt() != 1 || icon.isNull()) {
    Node->setIcon(0, icon);
    return;
  }
  // The manual-recording mark: a red dot in the picture's lower right corner.
  const QList<QSize> sizes = icon.availableSizes();
  const QSize size = sizes.isEmpty() ? QSize(16, 16) : sizes.first();
  QPixmap marked = icon.pixmap(size);
  QPainter p(&marked);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal r = size.width() / 5.0;
  p.setPen(QPen(Qt::white, 1));
  p.setBrush(QColor(226, 48, 48));
  p.drawEllipse(QPointF(size.width() - r - 1, size.height() - r - 1), r, r);
  p.end();
  Node->setIcon(0, QIcon(marked));
}

void TfrmMain::SetNodeOverlay(QTreeWidgetItem* Node, int Overlay) {
  if (Node == nullptr || tree_ == nullptr) return;
  bool in_tree = false;
  for (QTreeWidgetItemIterator it(tree_); *it && !in_tree; ++it) in_tree = *it == Node;
  if (!in_tree) return;
  Node->setData(0, kTreeOverlayRole, Overlay);
  SetNodeImage(Node, ImageIndexOf(Node));
}

void TfrmMain::ApplySkinIcons(const std::string& Folder) {
  // Entry n of a list becomes icon first + n where the skin has one that loads.
  const auto replace = [&Folder](std::vector<QIcon>& list, int first) {
    for (size_t n = 0; n < list.size(); ++n) {
      const QImage icon = SkinIcon(Folder, first + static_cast<int>(n));
      if (!icon.isNull()) list[n] = QIcon(QPixmap::fromImage(icon));
    }
  };
  replace(il161_, 0);
  replace(ilDevice_, 500);
  replace(ilOverlay_, 2000);
  if (tree_ != nullptr) {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
      const int image = ImageIndexOf(*it);
      if (image >= 0) SetNodeImage(*it, image);
    }
  }
  for (const auto& [name, number] : kActionImages)
    if (QAction* a = Action(name)) a->setIcon(il161_[static_cast<size_t>(number)]);
  if (lvSystemInfo_ != nullptr) {
    for (int row = 0; row < lvSystemInfo_->topLevelItemCount(); ++row) {
      QTreeWidgetItem* line = lvSystemInfo_->topLevelItem(row);
      const int image = line->data(0, Qt::UserRole).toInt();
      if (image >= 0 && image < static_cast<int>(ilOverlay_.size()))
        line->setIcon(0, ilOverlay_[static_cast<size_t>(image)]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The tree's header, tool bar and the left tool area

void TfrmMain::MakeTreeBars() {
  auto* column = static_cast<QVBoxLayout*>(pnDeviceTree_->layout());
  // The header: the tree's background strip with the two tabs on it.
  auto* header = new QLabel(pnDeviceTree_);
  header->setObjectName("imgBack");
  header->setFixedHeight(26);
  header->setScaledContents(true);
  imgBack_ = header;
  auto* tabs = new QHBoxLayout(header);
  tabs->setContentsMargins(2, 1, 2, 1);
  tabs->setSpacing(2);
  int tag = 0;
  for (TImgBtn** tab : {&btnShowDevice, &btnShowGroup}) {
    auto* b = new TImgBtn(header);
    b->setObjectName(tag == 0 ? "btnShowDevice" : "btnShowGroup");
    b->setAccessibleName(b->objectName());
    b->SetCaption(QString::fromStdString(TranslateText(tag == 0 ? "Device" : "Group")));
    b->setFixedSize(72, 24);
    b->SetStyle(TButtonStyle::bsCheck);
    SkinButton(b);
    b->OnClick = [this, tag](TImgBtn*) { btnShowDeviceClick(tag); };
    tabs->addWidget(b);
    *tab = b;
    ++tag;
  }
  tabs->addStretch(1);
  btnShowDevice->SetDown(true);
  column->insertWidget(0, header);

  // The tool bar with the search panel under it: one pixel taller than the bar, two more than bar
  // and panel together while searching.
  pnDevice_ = new QWidget(pnDeviceTree_);
  pnDevice_->setObjectName("pnDevice");
  auto* rows = new QVBoxLayout(pnDevice_);
  rows->setContentsMargins(0, 0, 0, 1);
  rows->setSpacing(1);
  auto* bar = new QToolBar(pnDevice_);
  bar->setObjectName("tlbDevice");
  bar->setIconSize(QSize(16, 16));
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bar->setMovable(false);
  MakeAction("actFlexDevice", "Tool panel", [this] { actFlexDeviceExecute(); });
  MakeAction("actReboot", "Control", [this] { actRebootExecute(); });
  Action("actSearchDevice")->setCheckable(true);
  for (const char* n :
       {"actSearchDevice", "actExpandAll", "actCloseUpAll", "actFlexDevice", "actReboot", "actFindDevice"}) {
    QAction* a = Action(n);
    bar->addAction(a);
    // Every tool shows its caption as its hint.
    if (QWidget* b = bar->widgetForAction(a)) {
      b->setObjectName(QString("btn") + (n + 3));
      b->setToolTip(a->text());
    }
  }
  tlbDevice_ = bar;
  rows->addWidget(bar);
  column->removeWidget(pnSearch_);
  pnSearch_->setParent(pnDevice_);
  rows->addWidget(pnSearch_);
  column->insertWidget(1, pnDevice_);
}

void TfrmMain::btnShowDeviceClick(int Tag) {
  const bool group = Tag == 1;
  btnShowDevice->SetDown(!group);
  btnShowGroup->SetDown(group);
  pnDevice_->setVisible(!group);
  tree_->setVisible(!group);
  if (camera_groups_ != nullptr) camera_groups_->setVisible(group);
}

void TfrmMain::ShowDeviceTreeFirst() {
  btnShowDeviceClick(0);
  // Where the left bar's tabs and tools landed, and the tree's top, on the debug output: a test
  // driving the window with the mouse of the window system reads it.
  QTimer::singleShot(1000, this, [this] {
    std::string line = "[QVT] left bar:";
    const auto place = [&line](const QWidget* w, const std::string& name, QPoint at) {
      if (w == nullptr) return;
      const QPoint p = w->mapToGlobal(at);
      line += " " + name + "=" + std::to_string(p.x()) + "," + std::to_string(p.y());
    };
    for (const QWidget* w : {static_cast<QWidget*>(btnShowDevice), static_cast<QWidget*>(btnShowGroup)})
      place(w, w->objectName().toStdString(), w->rect().center());
    for (const char* tool : {"btnSearchDevice", "btnFlexDevice", "btnReboot"})
      if (const auto* b = tlbDevice_->findChild<QWidget*>(tool)) place(b, tool, b->rect().center());
    if (preview_tool_ != nullptr)
      place(preview_tool_->btnPrePoint, "btnPrePoint", preview_tool_->btnPrePoint->rect().center());
    place(tree_, "tvDeviceTop", QPoint(tree_->width() / 2, 0));
    TraceLine(line);
  });
}

void TfrmMain::TracePresetPage() {
  if (preset_page_traced_ || preview_tool_ == nullptr || preview_tool_->Pages()->currentIndex() != 2) return;
  preset_page_traced_ = true;
  QTimer::singleShot(500, this, [this] {
    std::string line = "[QVT] preset page:";
    for (const char* link : {"lbStart", "lbStop", "lbConfig"}) {
      if (const auto* b = preview_tool_->findChild<QWidget*>(link)) {
        const QPoint p = b->mapToGlobal(b->rect().center());
        line += std::string(" ") + link + "=" + std::to_string(p.x()) + "," + std::to_string(p.y());
      }
    }
    TraceLine(line);
  });
}

bool TfrmMain::GroupPanelShown() const {
  return camera_groups_ != nullptr && !camera_groups_->isHidden();
}

void TfrmMain::actFlexDeviceExecute() {
  ++flex_tag_;
  pnLeftToolBar->setVisible(flex_tag_ % 2 == 0);
  tree_->update();
}

TfrmDeviceControl* TfrmMain::DeviceControlDropDown() const {
  return static_cast<TfrmDeviceControl*>(device_control_.data());
}

void TfrmMain::actRebootExecute() {
  // Made anew at each use; the one before goes once its batch, if any, has returned.
  if (device_control_) device_control_->deleteLater();
  auto* d = new TfrmDeviceControl(this);
  device_control_ = d;
  d->DeviceManager = device_manager_.get();
  d->DVRMgr = dvr_mgr_.get();
  d->OperationLog = logs_open_ ? OperationLog : nullptr;
  d->UserName = user_ != nullptr ? user_->NAME : std::string();
  d->HasRight = [this](int group, int item) { return UserHasRight(group, item); };
  QWidget* button = tlbDevice_ != nullptr ? tlbDevice_->findChild<QWidget*>("btnReboot") : nullptr;
  d->setWindowTitle(Action("actReboot")->text());
  d->setPalette(palette());
  d->setAutoFillBackground(true);
  d->lbShutdown->setEnabled(user_ != nullptr && user_->LEVEL < 2);
  // Its left edge at the button, above it (under the button's top when there is no room).
  const QPoint origin = button != nullptr ? button->mapToGlobal(QPoint(0, 0)) : mapToGlobal(QPoint(0, 0));
  const int top = origin.y() - d->height();
  d->move(origin.x(), top < 0 ? origin.y() : top);
  d->show();
  d->raise();
  d->activateWindow();
}

// ---------------------------------------------------------------------------------------------
// The cells' floating tool bar

void TfrmMain::MakePreviewToolBar() {
  auto* bar = new QWidget;
  bar->setObjectName("pnPreviewToolBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  const std::pair<const char*, const char*> tools[] = {
      {"btnCameraProp", "actCameraProp"},     {"btnCaptureImage", "actCaptureImage"},
      {"btnAudioPreview", "actAudioPreview"}, {"btnRecord", "actCaptureFile"},
      {"btnStartVoice", "actStartVoice"},     {"btnCloseVideo", "actCloseVideo"},
  };
  for (const auto& [name, action] : tools) {
    QAction* a = Action(action);
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    b->setToolTip(a->text());
    // The button is the action's, but keeps a picture of its own (the skin's glyph).
    for (const auto& [n, number] : kActionImages)
      if (std::string(n) == action) b->setIcon(il161_[static_cast<size_t>(number)]);
    b->setEnabled(a->isEnabled());
    connect(b, &QToolButton::clicked, a, &QAction::trigger);
    connect(a, &QAction::changed, b, [a, b] { b->setEnabled(a->isEnabled()); });
    row->addWidget(b);
  }
  bar->adjustSize();
  pnPreviewToolBar_ = bar;
  bar->installEventFilter(this);
  frame_->ToolBar()->SetToolPanel(bar);
  frame_->UseToolBar = true;
  // Red while the camera records by hand, as the action's checked state says.
  connect(Action("actCaptureFile"), &QAction::toggled, this, [this](bool on) { SetRecordButtonFont(on); });
}

void TfrmMain::SetRecordButtonFont(bool Recording) {
  auto* b = pnPreviewToolBar_ != nullptr ? pnPreviewToolBar_->findChild<QToolButton*>("btnRecord") : nullptr;
  if (b == nullptr) return;
  QPalette p = b->palette();
  p.setColor(QPalette::ButtonText, Recording ? QColor(Qt::red) : QColor(Qt::black));
  b->setPalette(p);
}

}  // namespace corvel
