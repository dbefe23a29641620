/*
 * Shows one picture map with camera and area nodes, either as an editor page or, after
 * SetViewOnly, as a borderless viewer. The map object keeps the picture and the placing of the
 * nodes in map.dat, while GlobalMapData keeps what a node links to; the node id joins the two, so
 * adding or deleting a node has to touch both. Changes come from the tool bar, from cameras
 * dragged out of the tree and from nodes dragged on the map, with edit mode being no more than
 * ViewMode switched off. A successful save and a close post WM_EMAP_CHANGED to MainHandle, and a
 * window of this class that receives it loads the file again.
 */
#include "client/admin/widgets/unMapEditor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <filesystem>

#include "client/admin/widgets/emmcAreaSetup.h"
#include "client/admin/widgets/unInputBox.h"
#include "client/controls/ControlTypes.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/DeviceTree.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/BorderlessFrame.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "compat/ascii.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/qt/WidgetHandle.h"

namespace fs = std::filesystem;

namespace {

// The one map this window works with: loading, saving and the links of new nodes use this index.
constexpr int kMapIndex = 0;
constexpr int kEditPromptSeconds = 5;
constexpr int kDeleteAllSeconds = 3;
// In pixels of Manhattan length, across plus down: 6 across and 4 down start a drag, 5 and 4 do
// not.
constexpr int kDragThreshold = 10;
constexpr int kPopupPortBase = 10;
constexpr int kTitleHeight = 26;
constexpr int kDeviceImages = 7;  // root, layer, 2, 3, device, offline device, camera
// The two private formats tell the map page which drag is dropped on it. The node format carries
// the node id, the camera format carries no data.
const char* const kCameraMime = "application/x-corvel-map-camera";
const char* const kNodeMime = "application/x-corvel-map-node";

std::string Tr(const char* Text) {
  return corvel::TranslateText(Text);
}

QString QTr(const char* Text) {
  return QString::fromStdString(corvel::TranslateText(Text));
}

// A built-in symbol for device image Index, where the skin brings none: a coloured square with a
// darker frame on a magenta ground (the top-left pixel is the transparent colour).
QImage BuiltInSymbol(int Index) {
  static const QColor kColours[kDeviceImages] = {
      Qt::darkGray, Qt::darkYellow, Qt::gray, Qt::gray, Qt::darkGreen, Qt::darkRed, QColor(0x20, 0x60, 0xD0)};
  QImage image(24, 24, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  QPainter p(&image);
  p.setPen(kColours[Index].darker(150));
  p.setBrush(kColours[Index]);
  p.drawRect(3, 5, 17, 13);
  if (Index == corvel::kImageCamera) {
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(11, 11), 4, 4);
  }
  return image;
}

// The device image list: "ico\<500+i>.ico" of the skin folder where present.
std::vector<QImage> DeviceImages() {
  std::vector<QImage> images;
  const std::string folder = corvel::CurrentSkinFolder();
  // The list has an entry for each index below kDeviceImages, and none is a null image, so callers
  // may index it directly and read its pixels.
  for (int i = 0; i < kDeviceImages; ++i) {
    const QImage image = corvel::SkinIcon(folder, 500 + i);
    images.push_back(image.isNull() ? BuiltInSymbol(i) : image);
  }
  return images;
}

// The device of a camera item (its parent item carries a device), or null.
corvel::TNetDVR* DeviceOfCameraItem(const corvel::TDeviceManager& Devices, const QTreeWidgetItem* Item) {
  // The item's own object is not looked at, only its parent's. A top-level item, or one whose
  // parent is a layer, therefore gives null, and the cast is made only once DOT says that the
  // object is a device.
  if (Item == nullptr || Item->parent() == nullptr) return nullptr;
  corvel::TDeviceObject* o = corvel::NodeOfItem(Devices, Item->parent());
  return o != nullptr && o->DOT == corvel::DOT_DEVICE ? static_cast<corvel::TNetDVR*>(o) : nullptr;
}

// The case of the extension does not matter, so "PLAN.JPG" counts. DeleteStalePictures deletes by
// this test, so an extension added here also widens what it may remove.
bool IsPicture(const fs::path& File) {
  const std::string ext = compat::AsciiLower(File.extension().string());
  return ext == ".jpg" || ext == ".bmp";
}

}  // namespace

TMapData& GlobalMapData() {
  // One store serves the client; it is made again only when the data home is another (each test
  // case has its own).
  static std::unique_ptr<TMapData> data;
  // The folder is asked for on each call. A changed folder replaces the store and ends references
  // taken earlier, so callers fetch the store anew instead of keeping it.
  const fs::path folder = MapFolder();
  if (!data || data->File().parent_path() != folder) data = std::make_unique<TMapData>(folder);
  return *data;
}

TfrmMapEditor::TfrmMapEditor(QWidget* Parent, corvel::TDeviceManager* Devices, const corvel::TRole* LoginRole,
                             TPopupVideoServices Services)
    : QWidget(Parent), DeviceManager(Devices), Role(LoginRole), services_(std::move(Services)) {
  setObjectName(QStringLiteral("frmMapEditor"));
  resize(800, 560);
  // Messages for this window arrive in WndProc through this handle. It has to exist before
  // FormCreate, which passes it to the map object.
  handle_ = compat::WidgetHandle(this, [this](HWND, UINT m, WPARAM w, LPARAM l) { return WndProc(m, w, l); });

  pnTitle = new QWidget(this);
  pnTitle->setObjectName(QStringLiteral("pnTitle"));
  imgTitle = new QLabel(pnTitle);
  imgTitle->setScaledContents(true);
  lbTitle = new QLabel(pnTitle);
  lbTitle->setObjectName(QStringLiteral("lbTitle"));
  btnClose = new corvel::TImgBtn(pnTitle);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->resize(20, 20);
  btnClose->OnClick = [this](corvel::TImgBtn*) { close(); };
  btnMax = new corvel::TImgBtn(pnTitle);
  btnMax->setObjectName(QStringLiteral("btnMax"));
  btnMax->resize(20, 20);
  btnMax->SetCaption(QStringLiteral("□"));
  btnMax->OnClick = [this](corvel::TImgBtn*) { ToggleMaximise(); };
  for (QWidget* w : {static_cast<QWidget*>(imgTitle), static_cast<QWidget*>(lbTitle)}) w->installEventFilter(this);

  tbMap = new QToolBar(this);
  tbMap->setObjectName(QStringLiteral("tbMap"));
  tbMap->setToolButtonStyle(Qt::ToolButtonTextOnly);
  const auto action = [this](const char* name, const char* caption, void (TfrmMapEditor::*handler)()) {
    QAction* a = tbMap->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return a;
  };
  actNewMap = new QAction(QStringLiteral("New Map"), this);
  actNewMap->setObjectName(QStringLiteral("actNewMap"));
  actDelMap = new QAction(QStringLiteral("Delete Map"), this);
  actDelMap->setObjectName(QStringLiteral("actDelMap"));
  actMapFile = action("actMapFile", "Set Map File", &TfrmMapEditor::actMapFileExecute);
  actSaveMap = action("actSaveMap", "Save Map", &TfrmMapEditor::actSaveMapExecute);
  actRefresh = action("actRefresh", "Reload Map", &TfrmMapEditor::actRefreshExecute);
  actChangeMapName = action("actChangeMapName", "Set Map Name", &TfrmMapEditor::actChangeMapNameExecute);
  actEditorMode = action("actEditorMode", "Editor Mode", &TfrmMapEditor::actEditorModeExecute);
  actEditorMode->setCheckable(true);
  actHideTree = action("actHideTree", "Hide Tree", &TfrmMapEditor::actHideTreeExecute);
  actHideTree->setCheckable(true);
  sepEdit = tbMap->addSeparator();
  actClearAlarm = action("actClearAlarm", "Clear Alarm", &TfrmMapEditor::actClearAlarmExecute);
  if (QWidget* b = tbMap->widgetForAction(actEditorMode)) b->setObjectName(QStringLiteral("btnModify"));
  if (QWidget* b = tbMap->widgetForAction(actHideTree)) b->setObjectName(QStringLiteral("btnHideTree"));

  tvCamera = new QTreeWidget(this);
  tvCamera->setObjectName(QStringLiteral("tvCamera"));
  tvCamera->setHeaderHidden(true);
  tvCamera->hide();
  // A tree widget gets its mouse events on the viewport, so the filter goes there and not on the
  // tree.
  tvCamera->viewport()->installEventFilter(this);

  pgcMap = new QTabWidget(this);
  pgcMap->setObjectName(QStringLiteral("pgcMap"));
  tsMap = new QWidget;
  tsMap->setObjectName(QStringLiteral("tsMap"));
  tsMap->setProperty("Tag", 0);
  pgcMap->addTab(tsMap, QString());

  AskPictureFile = [this] {
    // The filter is written the Windows way ("caption|patterns", ";" between patterns); Qt's dialog
    // takes "caption (patterns)" with blanks between them.
    QString filter = QString::fromStdString(Tr("All support pictures(*.bmp;*.jpg)|*.bmp;*.jpg"));
    // The untranslated text becomes "All support pictures(*.bmp *.jpg)". A cancelled dialog
    // returns an empty name, which actMapFileExecute takes as no choice.
    filter = filter.section(QLatin1Char('|'), 0, 0).replace(QLatin1Char(';'), QLatin1Char(' '));
    return QFileDialog::getOpenFileName(this, QString(), QString(), filter).toStdString();
  };

  // Name is both the text offered and the result, and stays as it was on Cancel. The box has no
  // owner to inherit from, so this window's palette and font are copied to it.
  AskMapName = [this](std::string& Name) {
    TfrmInputBox box(nullptr);
    box.setWindowTitle(QApplication::applicationName());
    box.lbTip->setText(QTr("New Map Name:"));
    box.setPalette(palette());
    box.setFont(font());
    box.edText->setText(QString::fromStdString(Name));
    box.btnOK->SetCaption(QTr("OK"));
    box.btnCancel->SetCaption(QTr("Cancel"));
    if (box.exec() != QDialog::Accepted) return false;
    Name = box.edText->text().toStdString();
    return true;
  };
  // Comes last because it needs the tool bar, the map tab and the window handle made above.
  FormCreate();
}

TfrmMapEditor::~TfrmMapEditor() {
  delete Map;  // its blink thread ends first (no message of it is left for this window)
  Map = nullptr;
}

std::unique_ptr<TfrmMapEditor> TfrmMapEditor::CreateViewer(corvel::TDeviceManager* Devices, HWND MainWindow,
                                                           TPopupVideoServices Services, QWidget* Owner) {
  // The null role makes the constructor hide the editing actions. The returned pointer owns the
  // viewer although Owner is its Qt parent as well, so the viewer has to be destroyed before Owner
  // is.
  auto viewer = std::make_unique<TfrmMapEditor>(Owner, Devices, nullptr, std::move(Services));
  // A tool window of its owner's, kept above it by the window manager.
  viewer->setWindowFlags((Owner != nullptr ? Qt::Tool : Qt::Window) | Qt::FramelessWindowHint);
  viewer->MainHandle = MainWindow;
  viewer->SetViewOnly();
  return viewer;
}

std::string TfrmMapEditor::MapFileName() const {
  return (fs::path(folder_) / "map.dat").string();
}

void TfrmMapEditor::FormCreate() {
  // 1. Caption and the map folder.
  setWindowTitle(QTr("Map Manager"));
  folder_ = MapFolder().string();
  // 2. Title bar pictures (missing ones are skipped).
  corvel::SkinTitleParts(imgTitle, btnClose);
  // 3.
  pnTitle->hide();
  // Makes sure the link store for this folder exists before the load below asks it for node
  // labels.
  GlobalMapData();
  // 4. The map object: view mode on, labels visible, the device images.
  Map = new TEMapObj(tsMap, Tr("New Map"), tbMap);
  Map->MapId = kMapIndex;
  Map->SetMessageWindow(handle_);
  Map->ViewMode = true;
  Map->SetTextVisible(true);
  Map->SetImages(DeviceImages());
  Map->OnNodeProperty = [this](int MapIndex, int NodeId) { MapNodeProperty(MapIndex, NodeId); };
  Map->OnNodeDblClick = [this](int NodeType, int NodeId) { MapNodeDblClick(NodeType, NodeId); };
  Map->OnNodeDeleted = [this](int MapIndex, int NodeId) { MapNodeDeleted(MapIndex, NodeId); };
  Map->OnConfirmDeleteAll = [this](bool& Accept) {
    LastPrompt = Tr("Sure to Delete?");
    Accept = corvel::AskConfirmation(LastPrompt, kDeleteAllSeconds, 2) == corvel::kConfirmYes;
  };
  // The page belongs to the map object, so its drops and mouse events reach this class through
  // eventFilter and not through handlers of its own.
  QWidget* page = Map->ScrollArea()->widget();
  page->setAcceptDrops(true);
  page->installEventFilter(this);
  // 5. The file, its labels, the stale pictures.
  DeleteStalePictures(LoadMap());
  // 6. Hints and the node menu's captions.
  for (QAction* a : tbMap->actions())
    a->setToolTip(QString::fromStdString(corvel::TranslateText(a->text().toStdString())));
  // Captions are set by position: the node menu must have at least three actions, in the order
  // properties, delete the current node, delete all.
  const QList<QAction*> items = Map->PopupMenu()->actions();
  items[0]->setText(QTr("Properties"));
  items[1]->setText(QString::fromStdString(Tr("Delete") + " " + Tr("Current")));
  items[2]->setText(QString::fromStdString(Tr("Delete") + " " + Tr("All")));
  // 7. Rights.
  ApplyRoleRule();
  // 8.
  corvel::LocalizeControl(this);
  if (const corvel::TUIData* skin = corvel::UIData(); skin != nullptr)
    lbTitle->setStyleSheet(QStringLiteral("color: %1").arg(corvel::ToQColor(skin->TitleFontColor).name()));
  actNewMap->setVisible(false);
  actDelMap->setVisible(false);
  Layout();
}

// Loads map.dat and then sets again what has to hold after every load: the map id, the message
// window, the labels and the event filters of the node controls. Edits not yet saved are given up
// and Modified is cleared, whatever the result. The return value says whether the file was read,
// which DeleteStalePictures relies on.
bool TfrmMapEditor::LoadMap() {
  const TMapFileResult r = Map->LoadFromFile(kMapIndex, MapFileName());
  Map->MapId = kMapIndex;
  Map->SetMessageWindow(handle_);
  RefreshNodeLabels();
  WatchNodes();
  Modified = false;
  return r == TMapFileResult::kLoaded;
}

void TfrmMapEditor::DeleteStalePictures(bool Loaded) {
  // Only a map that was read and whose background is there says which picture is in use; without
  // one every picture of the folder may be the one a damaged or missing map.dat named.
  if (!Loaded || !Map->HasBackground()) return;
  // Only the file name is compared, as the map may give its picture with a folder.
  const fs::path background = fs::path(Map->BackgroundFile()).filename();
  std::error_code ec;
  // When the picture in use is not in this folder, nothing here is deleted.
  if (!fs::exists(fs::path(folder_) / background, ec)) return;
  // With the background "b.jpg", "a.bmp" and "old.JPG" go, while "b.jpg" and "map.dat" stay. If
  // the folder can't be opened, the error code form gives an end iterator and the loop doesn't
  // run.
  for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec)) {
    if (!e.is_regular_file(ec) || !IsPicture(e.path()) || e.path().filename() == background) continue;
    if (!fs::remove(e.path(), ec))
      compat::OutputDebugString("[QVT] map picture " + e.path().string() + " not deleted: " + ec.message());
  }
}

void TfrmMapEditor::ApplyRoleRule() {
  // No role means no editing, which is the viewer's case. An unrestricted role needs no single
  // right.
  const bool may_edit = Role != nullptr && (Role->IsUnrestricted() || Role->HasRight(6, 1));
  for (QAction* a : {actMapFile, actSaveMap, actChangeMapName, actEditorMode}) a->setVisible(may_edit && !ViewOnly);
}

void TfrmMapEditor::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  FormShow();
}

void TfrmMapEditor::FormShow() {
  // Lets blink messages through again after an earlier close. The tree is refilled on each show,
  // so devices changed in the meantime appear.
  Closing = false;
  tvCamera->clear();
  if (DeviceManager != nullptr) {
    std::vector<QIcon> icons;
    for (const QImage& image : DeviceImages()) {
      QImage masked = image.convertToFormat(QImage::Format_ARGB32);
      // The corner pixel names the transparent colour, and pixels equal to it get alpha 0. It is
      // copied before the loop because the loop clears that very pixel first. The conversion to
      // ARGB32 above provides the alpha channel.
      const QRgb key = masked.pixel(0, 0);
      for (int y = 0; y < masked.height(); ++y)
        for (int x = 0; x < masked.width(); ++x)
          if (masked.pixel(x, y) == key) masked.setPixel(x, y, 0);
      icons.emplace_back(QPixmap::fromImage(masked));
    }
    corvel::FillTreeWithCameras(*DeviceManager, tvCamera, true, &icons);
  }
  // Camera names may have changed since the map was loaded, so the labels are read again.
  RefreshNodeLabels();
  if (QTreeWidgetItem* first = tvCamera->topLevelItem(0)) {
    tvCamera->setCurrentItem(first);
    tvCamera->scrollToItem(first);
  }
  lbTitle->setText(windowTitle());
  Map->SetMessageWindow(handle_);
  Layout();
}

void TfrmMapEditor::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  Layout();
}

void TfrmMapEditor::Layout() {
  // The viewer keeps a border of 3 pixels free of children: pressed there, it resizes.
  const int m = ViewOnly ? 3 : 0;
  // For a viewer 800 wide, m is 3 and w is 794: the title starts at (3, 3), is 26 high, and the
  // tool bar follows at 29.
  const int w = width() - 2 * m;
  int top = m;
  // isHidden() and not isVisible(): before the window is first shown its children are not visible
  // yet, but they still need their places.
  if (!pnTitle->isHidden()) {
    pnTitle->setGeometry(m, m, w, kTitleHeight);
    imgTitle->setGeometry(pnTitle->rect());
    lbTitle->setGeometry(8, 0, w - 70, kTitleHeight);
    btnClose->move(w - 24, 3);
    btnMax->move(w - 46, 3);
    top += kTitleHeight;
  }
  tbMap->setGeometry(m, top, w, tbMap->sizeHint().height());
  top += tbMap->height();
  int left = m;
  // The tree is 200 wide with a gap of 2 to the map. When it is hidden, the map takes the full
  // width.
  if (!tvCamera->isHidden()) {
    tvCamera->setGeometry(m, top, 200, height() - m - top);
    left += 202;
  }
  pgcMap->setGeometry(left, top, width() - m - left, height() - m - top);
}

void TfrmMapEditor::SetViewOnly() {
  // Has to be set before Layout, which takes the free border from it, and it also keeps
  // ApplyRoleRule from showing the editing actions again. Of this class's tool bar actions,
  // actClearAlarm stays.
  ViewOnly = true;
  for (QAction* a : {actMapFile, actSaveMap, actRefresh, actChangeMapName, actEditorMode, actHideTree, sepEdit})
    a->setVisible(false);
  pnTitle->show();
  Layout();
}

bool TfrmMapEditor::InEditMode() const {
  return !Map->ViewMode;
}

void TfrmMapEditor::Prompt(const std::string& Text, int Seconds) {
  LastPrompt = Text;
  corvel::ShowPrompt(Text, Seconds);
}

bool TfrmMapEditor::ShowCameraAlarm(const std::string& Host, int Port, int Channel) {
  (void)Port;  // links are found by host and camera; the port is not compared
  // A negative id means that no camera node is linked to this host and channel; the caller learns
  // it by the false result.
  const int node = GlobalMapData().FindNode(Host, kMapLinkCamera, Channel);
  if (node < 0) return false;
  Map->SetNodeState(node, 3);
  Map->SetNodeState(node, 2);
  return true;
}

// A changed map is loaded again, which also drops edits not yet saved here. A blink message
// carries its phase in L and is skipped while the window is hidden or closing.
LRESULT TfrmMapEditor::WndProc(UINT Msg, WPARAM, LPARAM L) {
  if (Msg == WM_EMAP_CHANGED) {
    LoadMap();
  } else if (Msg == WM_MAP_BLINK) {
    if (isVisible() && !Closing) Map->SetBlinkPhase(static_cast<int>(L));
  }
  return 0;
}

bool TfrmMapEditor::FormCloseQuery() {
  Modified = false;
  return true;
}

void TfrmMapEditor::FormClose() {
  // Set before anything else so that blink messages still in the queue are ignored. The notice is
  // posted, not sent, so the main window handles it after this close handler has gone on.
  Closing = true;
  compat::PostMessage(MainHandle, WM_EMAP_CHANGED, 0, 0);
}

void TfrmMapEditor::closeEvent(QCloseEvent* Event) {
  if (!FormCloseQuery()) {
    Event->ignore();
    return;
  }
  FormClose();
  QWidget::closeEvent(Event);
}

// The picture is set on the loaded map and Modified marks it; map.dat is written by the next
// actSaveMapExecute.
void TfrmMapEditor::actMapFileExecute() {
  if (!InEditMode()) {
    Prompt(Tr("Please operate in edit mode"), kEditPromptSeconds);
    return;
  }
  const std::string file = AskPictureFile ? AskPictureFile() : std::string();
  if (file.empty()) return;
  if (Map->SetBackground(kMapIndex, file)) Modified = true;
}

// Does nothing outside edit mode. A failed save is logged and leaves Modified as it was, so the
// change still counts as unsaved.
void TfrmMapEditor::actSaveMapExecute() {
  if (!InEditMode()) return;
  std::string error;
  if (!Map->SaveToFile(kMapIndex, MapFileName(), &error)) {
    compat::TraceError("[QVT] map " + MapFileName() + " not saved: " + error);
    return;
  }
  Modified = false;
  // Posted only after the file is written, because a receiver of this class answers by reading
  // that file.
  compat::PostMessage(MainHandle, WM_EMAP_CHANGED, 0, 0);
}

void TfrmMapEditor::actRefreshExecute() {
  // No reload during an alarm. actEditorModeExecute comes through here as well, so edit mode
  // entered in an alarm goes on with the nodes already loaded.
  if (Map->InAlarm) return;
  LoadMap();
}

void TfrmMapEditor::actChangeMapNameExecute() {
  if (!InEditMode()) return;
  std::string name = Map->MapName();
  if (!AskMapName || !AskMapName(name)) return;
  // The trimming serves the test alone: a name of blanks is refused, while " Hall " is passed on
  // with its blanks. The save that follows also writes other pending edits.
  if (QString::fromStdString(name).trimmed().isEmpty()) return;
  Map->SetMapName(name);
  actSaveMapExecute();
}

void TfrmMapEditor::actEditorModeExecute() {
  // Qt toggles a checkable action before it emits triggered, so isChecked() is already the new
  // state. Entering edit mode reloads the map, so editing starts from the saved file; leaving it
  // neither reloads nor saves. The tree is brought back in both directions.
  Map->ViewMode = !actEditorMode->isChecked();
  if (actEditorMode->isChecked()) actRefreshExecute();
  tvCamera->show();
  actHideTree->setChecked(false);
  Layout();
}

void TfrmMapEditor::actHideTreeExecute() {
  tvCamera->setVisible(!actHideTree->isChecked());
  Layout();
}

void TfrmMapEditor::actClearAlarmExecute() {
  Map->ClearAlarms();
}

// The result decides whether the press may become a drag: eventFilter keeps it in tree_pressed_,
// so outside edit mode a move after the press does nothing more.
bool TfrmMapEditor::tvCameraMouseDown() {
  if (InEditMode()) return true;
  Prompt(Tr("Please operate in edit mode"), kEditPromptSeconds);
  return false;
}

// Adds the camera of a tree item to the map. The link is checked and written first, so a duplicate
// or a failed write returns before a node is placed. Only then does the map get the node, followed
// by its event filter, its label and a save.
bool TfrmMapEditor::MapDragDrop(QTreeWidgetItem* Node, QPoint At) {
  if (!InEditMode() || Node == nullptr || DeviceManager == nullptr) return false;
  // The link check: a camera of a device, once on this map.
  const corvel::TNetDVR* device = DeviceOfCameraItem(*DeviceManager, Node);
  if (device == nullptr) return false;
  TMapNode link;
  // The same id goes into the link here and into the placed node below; it is what later finds the
  // link from the node.
  link.MapNode = Map->NewNodeId();
  link.MapIndex = Map->MapId;
  link.NodeType = kMapLinkCamera;
  // The camera's channel is its position under the device, counted from 0.
  link.NodeValue = Node->parent()->indexOfChild(Node);
  link.Site = device->Host;
  link.Port = device->Port;
  TMapData& data = GlobalMapData();
  if (data.IsDuplicate(link)) return false;
  if (!data.WriteNode(link)) {
    compat::TraceError("[QVT] map link of node " + std::to_string(link.MapNode) + " not written");
    return false;
  }
  // Saves what was pending before the new node. The node itself is written by the save at the end.
  actSaveMapExecute();
  TSiteInfo info;
  info.NodeId = link.MapNode;
  info.MapIndex = Map->MapId;
  info.NodeType = kMapNodePicture;
  info.NodePic = corvel::ImageIndexOf(Node);
  // X and Y are the node's top left corner, so a new camera starts at the drop point, whereas
  // MapNodeDrop centres a moved node on it.
  info.X = At.x();
  info.Y = At.y();
  const QImage symbol =
      info.NodePic >= 0 && info.NodePic < kDeviceImages ? DeviceImages()[static_cast<size_t>(info.NodePic)] : QImage();
  // The node takes the size of its symbol, or 24 by 24 when the item's image index lies outside
  // the device images.
  info.W = symbol.isNull() ? 24 : symbol.width();
  info.H = symbol.isNull() ? 24 : symbol.height();
  info.FontColor = Map->DefaultFontColor;
  info.BackColor = Map->DefaultBackColor;
  Map->PlaceNode(info);
  // The control just made has no event filter yet; without one it could not be dragged.
  WatchNodes();
  for (int i = 0; i < Map->NodeCount(); ++i)
    if (Map->Node(i).NodeId == info.NodeId)
      if (TEMapNode* n = Map->NodePicture(i)) n->SetLabelText(Node->text(0));
  Modified = true;
  actSaveMapExecute();
  return true;
}

bool TfrmMapEditor::MapNodeDrop(int NodeId, QPoint At) {
  if (!InEditMode() || Map->InAlarm) return false;
  for (int i = 0; i < Map->NodeCount(); ++i) {
    TSiteInfo info = Map->Node(i);
    if (info.NodeId != NodeId) continue;
    // The node is centred on the drop point: 24 by 24 dropped at (100, 60) goes to (88, 48). Only
    // a copy of the entry is changed here, and UpdateNode puts it into the map. The move is marked
    // as modified and waits for a save.
    info.X = At.x() - info.W / 2;
    info.Y = At.y() - info.H / 2;
    Map->UpdateNode(NodeId, info);
    Modified = true;
    return true;
  }
  return false;
}

void TfrmMapEditor::MapNodeProperty(int MapIndex, int NodeId) {
  (void)MapIndex;
  // The map object is asked by position while nodes are named by id, so the position is looked up
  // first. An id no longer on the map ends the call.
  int position = -1;
  for (int i = 0; i < Map->NodeCount(); ++i)
    if (Map->Node(i).NodeId == NodeId) position = i;
  if (position < 0) return;
  // An area node has its own dialog. Other nodes get a text made from their link, and nothing is
  // shown when the link or its device can't be found.
  if (Map->Node(position).NodeType == kMapNodeArea) {
    TfrmAreaSetup dialog(Map, NodeId, this);
    dialog.exec();
    return;
  }
  TMapNode link;
  if (!GlobalMapData().ReadNode(NodeId, link) || DeviceManager == nullptr) return;
  const corvel::TNetDVR* device = DeviceManager->FindDevice(link.Site, link.Port);
  if (device == nullptr) return;
  const std::string format = Tr("Name: %s, Host: %s, Port: %d, Channel: %d");
  // The format comes from the language file: filled as text, never handed to printf.
  std::string text;
  // In the order of the placeholders, which a translation has to keep. The channel is stored from
  // 0 and shown from 1, so a NodeValue of 2 reads "Channel: 3".
  const std::string values[4] = {device->DVRName, device->Host, std::to_string(link.Port),
                                 std::to_string(link.NodeValue + 1)};
  int next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // Either placeholder takes the next value, whether it is %s or %d. After four values further
    // placeholders stay as written, which keeps the index inside the array.
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd') && next < 4) {
      text += values[next++];
      ++i;
    } else {
      text += format[i];
    }
  }
  // Puts the parts on lines of their own: "Name: Gate, Host: box1" becomes two lines. The search
  // goes on behind the inserted line break.
  for (size_t at = text.find(", "); at != std::string::npos; at = text.find(", ", at + 1)) text.replace(at, 2, "\n");
  Prompt(text, 0);
}

void TfrmMapEditor::MapNodeDblClick(int NodeType, int NodeId) {
  if (NodeType == kMapNodeArea) return;  // an area link leads to no other map in this client
  TMapNode link;
  if (!GlobalMapData().ReadNode(NodeId, link)) return;
  std::string host = link.Site;
  int channel = link.NodeValue;
  // A camera link plays its own camera. Another link plays its alarm camera, if it has one: an
  // empty host or a channel of -1 means none.
  if (link.NodeType != kMapLinkCamera) {
    if (link.AlarmHost.empty() || link.AlarmCam == -1) return;
    host = link.AlarmHost;
    channel = link.AlarmCam;
  }
  // The popup is made on the first double-click and reused afterwards, as a child of this window.
  if (PopupVideo == nullptr) {
    PopupVideo = new TfrmPopupVideo(services_, this);
    PopupVideo->PortBase = kPopupPortBase;
  }
  const corvel::TNetDVR* device = DeviceManager != nullptr ? DeviceManager->FindDevice(host, link.Port) : nullptr;
  if (device != nullptr)
    PopupVideo->ShowCamera(device->DVRName, corvel::GetCameraName(device, channel), 0, channel, device->Port,
                           device->Host);
  else
    PopupVideo->lb1->setText(QStringLiteral("error."));
  // Changing a window flag hides a window that is already shown, so show() has to come after it.
  PopupVideo->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  PopupVideo->show();
  PopupVideo->raise();
}

// An id of -1 stands for the whole map. The links go first and the map is saved after that, so
// both stores lose the same nodes.
void TfrmMapEditor::MapNodeDeleted(int MapIndex, int NodeId) {
  if (NodeId == -1)
    GlobalMapData().DeleteMap(MapIndex);
  else
    GlobalMapData().DeleteNode(NodeId);
  Modified = true;
  actSaveMapExecute();
}

void TfrmMapEditor::RefreshNodeLabels() {
  for (int i = 0; i < Map->NodeCount(); ++i) {
    TEMapNode* node = Map->NodePicture(i);
    if (node == nullptr) continue;
    TMapNode link;
    // A node without a link is left untouched. One whose device is not found keeps its present
    // label text, which is still made visible.
    if (!GlobalMapData().ReadNode(Map->Node(i).NodeId, link)) continue;
    if (DeviceManager != nullptr)
      if (const corvel::TNetDVR* device = DeviceManager->FindDevice(link.Site, link.Port))
        node->SetLabelText(QString::fromStdString(corvel::GetCameraName(device, link.NodeValue)));
    node->SetLabelVisible(true);
  }
}

void TfrmMapEditor::WatchNodes() {
  // Repeating this after each load or new node is harmless: Qt keeps a filter object once per
  // widget, even when it is installed again.
  for (int i = 0; i < Map->NodeCount(); ++i)
    if (QWidget* control = Map->NodeControl(i)) control->installEventFilter(this);
}

// Dragging a node of the map (edit mode, not in alarm): a press and a move of the threshold start
// a drag that carries its id; the map page's drop centres it.
bool TfrmMapEditor::NodeDragEvent(QWidget* Control, QEvent* Event) {
  if (Event->type() != QEvent::MouseButtonPress && Event->type() != QEvent::MouseMove &&
      Event->type() != QEvent::MouseButtonRelease)
    return false;
  // The cast holds because the test above lets only mouse events pass.
  auto* mouse = static_cast<QMouseEvent*>(Event);
  if (Event->type() == QEvent::MouseButtonPress) {
    node_pressed_ = mouse->button() == Qt::LeftButton && InEditMode() && !Map->InAlarm;
    drag_start_ = mouse->globalPosition().toPoint();
    // Presses and releases are only noted, so the control still receives them for its own
    // handling.
    return false;
  }
  if (Event->type() == QEvent::MouseButtonRelease) {
    node_pressed_ = false;
    return false;
  }
  if (!node_pressed_ || (mouse->globalPosition().toPoint() - drag_start_).manhattanLength() < kDragThreshold)
    return false;
  // Cleared before exec(), which runs its own event loop until the drop; the release that ends the
  // drag need not arrive here.
  node_pressed_ = false;
  auto* drag = new QDrag(Control);
  auto* mime = new QMimeData;
  // A control's Tag property holds its node id. The drop on the map page reads it back and calls
  // MapNodeDrop while exec() is still running.
  mime->setData(QString::fromLatin1(kNodeMime), QByteArray::number(Control->property("Tag").toInt()));
  drag->setMimeData(mime);
  drag->setPixmap(Control->grab());
  drag->exec(Qt::MoveAction);
  return true;
}

Qt::Edges TfrmMapEditor::ResizeEdges(QPoint At) const {
  // Must equal the margin that Layout leaves for the viewer, as presses reach this window itself
  // only where no child covers it. At a width of 800, x from 0 to 2 is the left edge and 797 to
  // 799 the right; a corner gives two edges. A maximised window has none.
  constexpr int kBorder = 3;
  Qt::Edges edges;
  if (!ViewOnly || isMaximized()) return edges;
  if (At.x() < kBorder) edges |= Qt::LeftEdge;
  if (At.x() >= width() - kBorder) edges |= Qt::RightEdge;
  if (At.y() < kBorder) edges |= Qt::TopEdge;
  if (At.y() >= height() - kBorder) edges |= Qt::BottomEdge;
  return edges;
}

void TfrmMapEditor::mousePressEvent(QMouseEvent* Event) {
  // The borderless viewer resizes from its outer pixels at edges and corners.
  const Qt::Edges edges = ResizeEdges(Event->position().toPoint());
  // windowHandle() is null as long as the native window has not been made.
  if (Event->button() == Qt::LeftButton && edges != Qt::Edges() && windowHandle() != nullptr) {
    windowHandle()->startSystemResize(edges);
    return;
  }
  QWidget::mousePressEvent(Event);
}

void TfrmMapEditor::ToggleMaximise() {
  if (isMaximized())
    showNormal();
  else
    showMaximized();
}

// One filter serves four kinds of widget: the title labels, the node controls, the tree's viewport
// and the map page. Nodes are known by their parent and Tag, the others by pointer. Returning true
// ends the event here; what is not consumed goes to the base class. Map is tested for null because
// events can arrive before FormCreate has made it.
bool TfrmMapEditor::eventFilter(QObject* Watched, QEvent* Event) {
  // The viewer's title: a press moves the window, a double-click toggles maximise.
  if (Watched == imgTitle || Watched == lbTitle) {
    if (Event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
      corvel::TBorderlessFrame::StartMove(this);
      return true;
    }
    if (Event->type() == QEvent::MouseButtonDblClick) {
      ToggleMaximise();
      return true;
    }
  }
  if (auto* control = qobject_cast<QWidget*>(Watched);
      control != nullptr && Map != nullptr && control->parentWidget() == Map->ScrollArea()->widget() &&
      control->property("Tag").isValid() && NodeDragEvent(control, Event))
    return true;
  // Dragging a camera from the tree.
  if (Watched == tvCamera->viewport()) {
    auto* mouse = static_cast<QMouseEvent*>(Event);
    if (Event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
      tree_pressed_ = tvCameraMouseDown();
      drag_start_ = mouse->position().toPoint();
    } else if (Event->type() == QEvent::MouseButtonRelease) {
      tree_pressed_ = false;
    } else if (Event->type() == QEvent::MouseMove && tree_pressed_ &&
               (mouse->position().toPoint() - drag_start_).manhattanLength() >= kDragThreshold) {
      tree_pressed_ = false;
      auto* drag = new QDrag(tvCamera);
      auto* mime = new QMimeData;
      // Empty on purpose: the drop takes the camera from the tree's current item, which the press
      // has already selected.
      mime->setData(QString::fromLatin1(kCameraMime), QByteArray());
      drag->setMimeData(mime);
      drag->exec(Qt::CopyAction);
    }
  }
  // The map page: drops of cameras and nodes, and moving the picture in view mode.
  if (Map != nullptr && Watched == Map->ScrollArea()->widget()) {
    if (Event->type() == QEvent::DragEnter || Event->type() == QEvent::DragMove) {
      // Serves both event types, as Qt derives the enter event from the move event. Outside edit
      // mode nothing is accepted, so no drop follows.
      auto* drag = static_cast<QDragMoveEvent*>(Event);
      if (InEditMode() && (drag->mimeData()->hasFormat(QString::fromLatin1(kCameraMime)) ||
                           drag->mimeData()->hasFormat(QString::fromLatin1(kNodeMime))))
        drag->acceptProposedAction();
      return true;
    }
    if (Event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(Event);
      // In coordinates of the page, which is the scrolled widget, so the scroll offset is already
      // included.
      const QPoint at = drop->position().toPoint();
      if (drop->mimeData()->hasFormat(QString::fromLatin1(kCameraMime)))
        MapDragDrop(tvCamera->currentItem(), at);
      else if (drop->mimeData()->hasFormat(QString::fromLatin1(kNodeMime)))
        MapNodeDrop(drop->mimeData()->data(QString::fromLatin1(kNodeMime)).toInt(), at);
      drop->acceptProposedAction();
      return true;
    }
    // Moving the picture belongs to view mode. In edit mode a press on the page starts nothing
    // here.
    if (Event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton &&
        Map->ViewMode) {
      panning_ = true;
      pan_start_ = static_cast<QMouseEvent*>(Event)->globalPosition().toPoint();
    } else if (Event->type() == QEvent::MouseButtonRelease) {
      panning_ = false;
    } else if (Event->type() == QEvent::MouseMove && panning_) {
      // Moving the picture: the view follows the mouse (the scroll range keeps the picture in view).
      const QPoint now = static_cast<QMouseEvent*>(Event)->globalPosition().toPoint();
      // The movement since the last event, in global coordinates because the page itself shifts
      // under the mouse. A move of 15 to the right takes the scroll bar from 100 to 85, and the
      // picture goes right with the mouse.
      const QPoint delta = now - pan_start_;
      pan_start_ = now;
      QScrollArea* scroll = Map->ScrollArea();
      scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->value() - delta.x());
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() - delta.y());
    }
  }
  return QWidget::eventFilter(Watched, Event);
}
