/*
 * Keeps a list of node records, each paired with a widget on a scrolled page, and runs loading,
 * saving, selection, the node menu and alarms on that list. PlaceNode turns a record into a list
 * entry with its control, and Resize then refits the page. An alarm takes two steps: SetNodeState
 * marks the record, and later blink messages reach SetBlinkPhase, which shows or hides the marked
 * controls. Saving writes the records and not the widgets, so a change has to reach both.
 * SetImages should come before nodes are placed, because PlaceNode looks up each symbol at once.
 */
#include "client/admin/widgets/EMapObj.h"

#include <QDateTime>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWheelEvent>
#include <filesystem>

#include "client/core/Translation.h"
#include "client/core/XmlDataFile.h"
#include "compat/atomicfile.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/qt/WidgetHandle.h"

namespace fs = std::filesystem;

namespace {

// The map's own words are written in Chinese; they are keys of the language files like every
// text the client shows.
QString Text(const std::string& s) {
  return QString::fromStdString(corvel::TranslateText(s));
}

// The tab widget whose page the sheet is, or nullptr.
QTabWidget* TabOf(QWidget* sheet) {
  // Qt keeps the pages of a tab widget inside an internal stacked widget, so the walk passes
  // through stacked widgets and stops at the first other parent. A sheet nested deeper inside a
  // page therefore counts as having no tab.
  for (QWidget* w = sheet ? sheet->parentWidget() : nullptr; w != nullptr; w = w->parentWidget()) {
    if (auto* tabs = qobject_cast<QTabWidget*>(w); tabs != nullptr && tabs->indexOf(sheet) >= 0) return tabs;
    if (qobject_cast<QStackedWidget*>(w) == nullptr) break;
  }
  return nullptr;
}

// The red dotted rectangle around the selected control.
class TSelectFrame : public QWidget {
 public:
  explicit TSelectFrame(QWidget* parent) : QWidget(parent) {
    // The frame is raised above the selected control; without this it would take the clicks meant
    // for that control.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(Qt::red, 1, Qt::DotLine));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

// The scrolled area: white, the wheel scrolls vertically by the wheel's delta.
class TMapScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    QScrollBar* bar = verticalScrollBar();
    // A usual wheel notch reports 120, so it moves the map 120 pixels; turning forward lowers the
    // value and shows what lies higher. The scroll bar itself keeps the value in its range.
    bar->setValue(bar->value() - event->angleDelta().y());
    event->accept();
  }
};

struct MenuItemText {
  const char* caption;
};
// The position in this table becomes the action's NM_ number and the tag MenuItem switches on, and
// MenuShowing addresses the actions by the same positions. Inserting or moving an entry means
// changing both methods.
const MenuItemText kMenuItems[8] = {{"对象属性"}, {"删除当前对象"}, {"删除所有对象"}, {"-"}, {"修改地图名称"},
                                    {"-"},        {"返回上级地图"}, {"返回首图"}};

// An area link's text (also its hint), font size and colours; opaque only with a background.
void StyleAreaLabel(QLabel* label, const TSiteInfo& info) {
  label->setText(QString::fromStdString(info.NodeName));
  label->setToolTip(label->text());
  QFont font = label->font();
  font.setPointSize(info.FontSize > 0 ? info.FontSize : 9);
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, WinColor(info.FontColor));
  if (info.BackColor != 0) p.setColor(QPalette::Window, WinColor(info.BackColor));
  label->setPalette(p);
  label->setAutoFillBackground(info.BackColor != 0);
}

// Copies a file into a folder: complete or not at all.
bool CopyInto(const fs::path& from, const fs::path& to, std::string* error) {
  std::string bytes;
  if (!compat::ReadWholeFile(from, &bytes)) {
    if (error) *error = "read " + from.string();
    return false;
  }
  return compat::WriteFileAtomically(to, bytes, error);
}

}  // namespace

TEMapObj::TEMapObj(QWidget* TabSheet, const std::string& Name, QWidget* ToolBar)
    : sheet_(TabSheet), toolbar_(ToolBar), name_(Name) {
  scroll_ = new TMapScrollArea(sheet_);
  scroll_->setObjectName(QStringLiteral("MapScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setBackgroundRole(QPalette::Base);
  QPalette white = scroll_->palette();
  white.setColor(QPalette::Base, Qt::white);
  white.setColor(QPalette::Window, Qt::white);
  scroll_->setPalette(white);
  scroll_->setAutoFillBackground(true);
  page_ = new QWidget;
  page_->setPalette(white);
  page_->setAutoFillBackground(true);
  background_ = new QLabel(page_);
  background_->move(0, 0);
  back_button_ = new QPushButton(Text("返回上级"), page_);
  back_button_->hide();
  // The scroll area takes ownership of the page, which was made without a parent, so deleting the
  // scroll area frees the page and what lies on it.
  scroll_->setWidget(page_);
  if (sheet_) {
    scroll_->setGeometry(sheet_->rect());
    sheet_->installEventFilter(this);
  }
  frame_ = new TSelectFrame(page_);
  frame_->hide();

  menu_ = new QMenu(scroll_);
  for (int i = 0; i < 8; ++i) {
    QAction* a = nullptr;
    if (std::string(kMenuItems[i].caption) == "-") {
      a = menu_->addSeparator();
    } else {
      a = menu_->addAction(Text(kMenuItems[i].caption));
      QObject::connect(a, &QAction::triggered, this, [this, i] { MenuItem(i); });
    }
    a->setObjectName(QStringLiteral("NM_%1").arg(i));
    a->setData(i);
  }
  menu_->setDefaultAction(menu_->actions().at(0));
  QObject::connect(menu_, &QMenu::aboutToShow, this, [this] { MenuShowing(); });

  SetCaption(QString::fromStdString(name_));
  Resize();
  own_window_ =
      compat::WidgetHandle(scroll_, [this](HWND, UINT m, WPARAM w, LPARAM l) { return OwnWindowProc(m, w, l); });
  // Made last, because the thread needs the window handle from the step above. MapId is still 0
  // here; LoadFromFile later sets it in the map and in the thread.
  blink_ = std::make_unique<TMapBlinkThread>(own_window_, MapId);
}

TEMapObj::~TEMapObj() {
  // The thread goes first: after this no message of it is on its way to a window of ours that
  // the widgets below take with them (their queued messages are dropped).
  blink_.reset();
  // Has to run before the scroll area is deleted, since clearing the selection still touches the
  // frame on its page.
  FreeNodes();
  if (sheet_) sheet_->removeEventFilter(this);
  delete scroll_;  // with the page, the background, the back button, the frame and the menu
}

bool TEMapObj::eventFilter(QObject* Watched, QEvent* Event) {
  // No layout manages the scroll area, so it follows the sheet's size here. The event is not
  // consumed and the sheet still handles it.
  if (Watched == sheet_ && Event->type() == QEvent::Resize) {
    scroll_->setGeometry(sheet_->rect());
    Resize();
  }
  return QObject::eventFilter(Watched, Event);
}

LRESULT TEMapObj::OwnWindowProc(UINT Msg, WPARAM, LPARAM L) {
  // The message carries the phase in its last parameter. While the map is not visible the message
  // is ignored, and the nodes keep the phase they had.
  if (Msg == WM_MAP_BLINK && scroll_->isVisible()) SetBlinkPhase(static_cast<int>(L));
  return 0;
}

void TEMapObj::SetMessageWindow(HWND Window) {
  blink_->Window = Window != nullptr ? Window : own_window_;
}

HWND TEMapObj::MessageWindow() const {
  return blink_->Window.load();
}

void TEMapObj::SetImages(std::vector<QImage> Images) {
  images_ = std::move(Images);
}

// An index outside the list gives a null image, so a record may name a symbol that was not
// supplied.
QImage TEMapObj::Picture(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(images_.size())) return {};
  return images_[static_cast<size_t>(Index)];
}

void TEMapObj::SetCaption(const QString& Caption) {
  caption_ = Caption;
  if (QTabWidget* tabs = TabOf(sheet_)) tabs->setTabText(tabs->indexOf(sheet_), Caption);
}

// The caption is rebuilt from the name each time, so repeated alarms do not pile up the suffix.
// Ending the alarm leaves the tab visible.
void TEMapObj::SetMapAlarm(bool On) {
  InAlarm = On;
  if (On) {
    SetCaption(QString::fromStdString(name_) + Text(" !!!! Alarm"));
    if (QTabWidget* tabs = TabOf(sheet_)) tabs->setTabVisible(tabs->indexOf(sheet_), true);
  } else {
    SetCaption(QString::fromStdString(name_));
  }
}

void TEMapObj::Resize() {
  const QSize picture = background_->pixmap().isNull() ? QSize(0, 0) : background_->pixmap().size();
  background_->resize(picture);
  // The page must hold the picture and every node, and fill the viewport. With a picture 800 wide
  // and a node at x 900 of width 40, right() is 939 and the content becomes 940 wide; in a
  // viewport 1000 wide the page is 1000. Nodes beyond the picture can thus still be reached by
  // scrolling.
  QSize content = picture;
  for (const Site& s : sites_)
    if (s.Control)
      content = content.expandedTo(QSize(s.Control->geometry().right() + 1, s.Control->geometry().bottom() + 1));
  page_->resize(content.expandedTo(scroll_->viewport()->size()));
  back_button_->adjustSize();
  back_button_->move(page_->width() - 30 - back_button_->width(), 20);
}

bool TEMapObj::SetBackground(int MapIndex, const std::string& File) {
  if (MapIndex < 0 || MapIndex > kMaxMapIndex) return false;
  QImage picture;
  // Loaded into a local image first, so a failure leaves the present picture and its file name as
  // they are.
  if (File.empty() || !picture.load(QString::fromStdString(File))) return false;
  background_->setPixmap(QPixmap::fromImage(picture));
  background_->lower();
  background_file_ = File;
  has_background_ = true;
  Modified = true;
  Resize();
  return true;
}

TMapFileResult TEMapObj::LoadFromFile(int MapIndex, const std::string& File) {
  (void)MapIndex;
  // From here the old nodes are gone whatever the read gives, while the name, picture and MapId
  // are replaced only after the result is kLoaded.
  FreeNodes();
  TMapFileData data;
  std::string error;
  const TMapFileResult r = ReadMapFile(File, &data, &error);
  if (r == TMapFileResult::kDamaged || r == TMapFileResult::kUnreadable)
    compat::TraceError("[QVT] map file " + File + " not read: " + error);
  if (r != TMapFileResult::kLoaded) return r;
  MapFile = File;
  name_ = data.MapName.empty() ? corvel::TranslateText("地图名称") : data.MapName;
  SetMapAlarm(false);

  background_->clear();
  has_background_ = false;
  background_file_.clear();
  const fs::path picture = MapPicturePath(File, data.MapPic);
  // Stays unset unless the picture loads, which tells NodeFitsBackground that there is no size to
  // judge a node by.
  std::optional<std::pair<int, int>> size;
  if (!picture.empty()) {
    // The name is kept even when the picture does not load, so the next save still names it.
    background_file_ = picture.string();
    QImage image;
    if (image.load(QString::fromStdString(picture.string()))) {
      background_->setPixmap(QPixmap::fromImage(image));
      has_background_ = true;
      size = std::make_pair(image.width(), image.height());
    } else {
      compat::OutputDebugString("[QVT] map background " + picture.string() + " did not load; every node is kept");
    }
  }
  MapId = data.MapId;
  blink_->MapId = MapId;
  parent_map_ = data.ParentMap;
  text_visible_ = data.TextVisible;
  for (const TSiteInfo& n : data.Nodes) {
    // Taken from each node in turn, also from one that is then left out, so the last node in the
    // file decides the defaults.
    DefaultFontColor = n.FontColor;
    DefaultBackColor = n.BackColor;
    if (!NodeFitsBackground(n, size)) continue;
    PlaceNode(n);
  }
  back_button_->setVisible(parent_map_ > 0);
  Modified = false;
  Resize();
  return r;
}

bool TEMapObj::SaveToFile(int MapIndex, const std::string& File, std::string* Error) {
  if (MapIndex < 0 || MapIndex > kMaxMapIndex) {
    if (Error) *Error = "map index outside 0..23";
    return false;
  }
  const fs::path file(File);
  if (!background_file_.empty()) {
    const fs::path picture(background_file_);
    const fs::path beside = file.parent_path() / picture.filename();
    std::error_code ec;
    // The folders are compared as the file system sees them, so two spellings of one folder cause
    // no copy. If they cannot be compared, the result is false and the copy is tried. It comes
    // before the map file is written, so a failed copy leaves that file untouched.
    if (!fs::equivalent(picture.parent_path(), file.parent_path(), ec)) {
      if (!CopyInto(picture, beside, Error)) return false;
      background_file_ = beside.string();
    }
  }
  TMapFileData data;
  data.MapPic = background_file_;
  data.MapName = name_;
  data.ParentMap = parent_map_;
  data.MapId = MapId;
  data.TextVisible = text_visible_;
  for (const Site& s : sites_) data.Nodes.push_back(s.Info);
  if (!WriteMapFile(file, data, Error)) return false;
  MapFile = File;
  Modified = false;
  return true;
}

const TSiteInfo& TEMapObj::PlaceNode(const TSiteInfo& Info) {
  Site site;
  site.Info = Info;
  // Alarm state in Info is not carried over: a placed node starts quiet. Valid must be set,
  // because SetNodeState and SetBlinkPhase pass over records without it.
  site.Info.State = 0;
  site.Info.IsAlarm = false;
  site.Info.Valid = true;
  if (Info.NodeType == kMapNodeArea) {
    auto* label = new QLabel(page_);
    label->setObjectName(QStringLiteral("Alarm_%1").arg(QDateTime::currentMSecsSinceEpoch()));
    label->setWordWrap(true);
    label->setGeometry(Info.X, Info.Y, Info.W, Info.H);
    label->setFont(QFont(QStringLiteral("宋体")));
    // StyleAreaLabel takes the label's current font and changes its size, so the family has to be
    // set before; in the other order the size would be lost.
    StyleAreaLabel(label, Info);
    label->setCursor(Qt::PointingHandCursor);
    site.Control = label;
  } else {
    auto* node = new TEMapNode(page_);
    node->setGeometry(Info.X, Info.Y, Info.W, Info.H);
    node->SetLabelFont(Info.FontSize, Info.FontColor);
    node->SetLabelBackColor(Info.BackColor);
    node->SetLabelText(QString::fromStdString(Info.NodeName));
    node->SetPicture(Picture(Info.NodePic));
    node->NodeId = Info.NodeId;
    node->MapIndex = Info.MapIndex;
    node->SetLabelVisible(text_visible_);
    node->OnMouseDown = [this](TEMapNode* n, Qt::MouseButton, int, int) { Select(n); };
    node->OnDblClick = [this](TEMapNode* n) {
      if (OnNodeDblClick) OnNodeDblClick(kMapNodePicture, n->NodeId);
    };
    site.Control = node;
  }
  site.Control->setProperty("Tag", Info.NodeId);
  site.Control->setContextMenuPolicy(Qt::CustomContextMenu);
  // The handler captures the widget pointer and not the entry, since the local entry is moved into
  // the list below and the list may relocate its entries as it grows. It selects first because the
  // menu's actions work on the selected control.
  QWidget* control = site.Control;
  QObject::connect(control, &QWidget::customContextMenuRequested, this, [this, control](const QPoint& at) {
    Select(control);
    menu_->popup(control->mapToGlobal(at));
  });
  control->show();
  sites_.push_back(std::move(site));
  Resize();
  // The reference points into the list and holds only until nodes are next added or removed; copy
  // the record to keep it longer.
  return sites_.back().Info;
}

bool TEMapObj::UpdateNode(int NodeId, const TSiteInfo& Info) {
  Site* site = nullptr;
  for (Site& s : sites_)
    if (s.Info.NodeId == NodeId) site = &s;
  if (site == nullptr) return false;
  // The fields are copied one by one so that the id, type, symbol, map index and alarm state of
  // the existing record survive whatever Info holds in them.
  TSiteInfo& r = site->Info;
  r.X = Info.X;
  r.Y = Info.Y;
  r.W = Info.W;
  r.H = Info.H;
  r.NodeName = Info.NodeName;
  r.FontSize = Info.FontSize;
  r.FontColor = Info.FontColor;
  r.BackColor = Info.BackColor;
  r.SubMap = Info.SubMap;
  if (QWidget* control = site->Control) {
    control->setGeometry(r.X, r.Y, r.W, r.H);
    if (auto* node = dynamic_cast<TEMapNode*>(control)) {
      node->SetLabelFont(r.FontSize, r.FontColor);
      node->SetLabelBackColor(r.BackColor);
      if (!r.NodeName.empty()) node->SetLabelText(QString::fromStdString(r.NodeName));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
      StyleAreaLabel(label, r);
    }
    // Selecting again moves the frame to the control's new place and size.
    if (control == selected_) Select(control);
  }
  Modified = true;
  Resize();
  return true;
}

bool TEMapObj::RemoveNode(int NodeId) {
  for (auto it = sites_.begin(); it != sites_.end(); ++it) {
    if (it->Info.NodeId != NodeId) continue;
    // Deselected before the control is deleted, or the frame would stay around an empty spot. The
    // erase below invalidates the iterator, so the loop must end there.
    if (it->Control == selected_) Select(nullptr);
    delete it->Control.data();
    sites_.erase(it);
    Modified = true;
    return true;
  }
  return false;
}

// Leaves Modified alone, so the caller decides: deleting all from the menu sets it, a successful
// load clears it.
void TEMapObj::FreeNodes() {
  Select(nullptr);
  for (Site& s : sites_) delete s.Control.data();
  sites_.clear();
}

int TEMapObj::NewNodeId() const {
  std::vector<int> ids;
  for (const Site& s : sites_) ids.push_back(s.Info.NodeId);
  // The leading :: picks the free function, which this method's own name would otherwise hide.
  // With sheet tag 2 and the ids 10200 and 10201 in use, the result is 10202.
  return ::NewNodeId(ids, sheet_ ? sheet_->property("Tag").toInt() : 0);
}

TEMapNode* TEMapObj::NodePicture(int Position) const {
  if (Position < 0 || Position >= NodeCount()) return nullptr;
  // The cast gives null for an area label and also for a control that has already been destroyed.
  return dynamic_cast<TEMapNode*>(sites_[static_cast<size_t>(Position)].Control.data());
}

QWidget* TEMapObj::NodeControl(int Position) const {
  if (Position < 0 || Position >= NodeCount()) return nullptr;
  return sites_[static_cast<size_t>(Position)].Control;
}

bool TEMapObj::SetNodeState(int NodeId, int State) {
  bool found = false;
  for (Site& s : sites_) {
    if (!s.Info.Valid || s.Info.NodeId != NodeId || s.Info.NodeType == kMapNodeArea) continue;
    found = true;
    s.Info.State = State;
    // A state other than 0 marks the first match and stops, leaving the display to the blink
    // messages. State 0 goes on through every match and puts the normal symbol back.
    if (State != 0) {
      s.Info.IsAlarm = true;
      SetMapAlarm(true);
      break;
    }
    s.Info.IsAlarm = false;
    if (auto* node = dynamic_cast<TEMapNode*>(s.Control.data())) node->SetPicture(Picture(s.Info.NodePic));
    // The last blink phase may have left the control hidden, and SetBlinkPhase no longer touches
    // it once the mark is gone.
    if (s.Control) s.Control->show();
    SetMapAlarm(false);
  }
  return found;
}

void TEMapObj::ClearAlarms() {
  // The pointers lead into the node list and stay good because nothing is added or removed before
  // they are used. A record that is not valid loses its mark but keeps its state and picture.
  std::vector<Site*> marked;
  for (Site& s : sites_) {
    if (!s.Info.IsAlarm) continue;
    marked.push_back(&s);
    s.Info.IsAlarm = false;
  }
  if (InAlarm) SetMapAlarm(false);
  for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
    Site* s = *it;
    if (!s->Info.Valid) continue;
    s->Info.State = 0;
    if (auto* node = dynamic_cast<TEMapNode*>(s->Control.data())) node->SetPicture(Picture(s->Info.NodePic));
    if (s->Control) s->Control->show();
  }
}

// Phase 1 shows the marked nodes and any other value hides them. Nodes without a mark are left as
// they are, so whoever clears a mark must also show the control.
void TEMapObj::SetBlinkPhase(int Phase) {
  for (Site& s : sites_)
    if (s.Info.Valid && s.Info.IsAlarm && s.Control) s.Control->setVisible(Phase == 1);
}

void TEMapObj::SetTextVisible(bool On) {
  // Stored as well as applied, because PlaceNode reads it for nodes added later. Area labels keep
  // their text either way.
  text_visible_ = On;
  for (Site& s : sites_)
    if (auto* node = dynamic_cast<TEMapNode*>(s.Control.data())) node->SetLabelVisible(On);
}

void TEMapObj::SetMapName(const std::string& Name) {
  name_ = Name;
  SetCaption(QString::fromStdString(name_));
}

void TEMapObj::SetParentMap(int Index) {
  parent_map_ = Index;
  back_button_->setVisible(parent_map_ > 0);
  if (MapFile.empty()) return;
  // The file is read afresh and only this attribute is changed, so unsaved edits of the nodes do
  // not reach the disk and Modified keeps its value.
  corvel::XmlDataFile xml(MapFile);
  std::string error;
  if (xml.Load(&error) != corvel::XmlLoadResult::kLoaded) return;
  corvel::SetAttrInt(xml.Root(), "ParentMap", Index);
  if (!xml.Save(&error)) compat::TraceError("[QVT] map file " + MapFile + " not written: " + error);
}

void TEMapObj::Select(QWidget* Control) {
  selected_ = Control;
  if (!Control) {
    frame_->hide();
    return;
  }
  // The frame and the nodes share the page as parent, so the coordinates match. A control at
  // 100,50 sized 32 x 32 gets a frame at 98,48 sized 36 x 36. The frame does not follow later
  // moves by itself, and it is raised because nodes made after it lie above it.
  frame_->setGeometry(Control->geometry().adjusted(-2, -2, 2, 2));
  frame_->raise();
  frame_->show();
}

void TEMapObj::SelectNode(int NodeId) {
  QWidget* control = nullptr;
  for (Site& s : sites_)
    if (s.Info.NodeId == NodeId) control = s.Control;
  Select(control);
}

int TEMapObj::SelectedNodeId() const {
  // The null test matters: with nothing selected, an entry whose control is gone would otherwise
  // compare equal.
  for (const Site& s : sites_)
    if (s.Control != nullptr && s.Control == selected_) return s.Info.NodeId;
  return -1;
}

TEMapObj::Site* TEMapObj::FindSite(QWidget* Control) {
  for (Site& s : sites_)
    if (s.Control == Control) return &s;
  return nullptr;
}

void TEMapObj::MenuShowing() {
  // Runs each time the menu opens, so it uses the current ViewMode and parent map. Later lines
  // override earlier ones, so their order counts. In view mode only item 0 remains; otherwise
  // items 0 to 3 show, and item 6 as well when there is a parent map.
  const QList<QAction*> items = menu_->actions();
  for (int i = 0; i < items.size(); ++i) items[i]->setVisible(!ViewMode);
  items[0]->setVisible(true);
  const bool has_parent = parent_map_ > 0;
  items[5]->setVisible(!ViewMode && has_parent);
  items[6]->setVisible(!ViewMode && has_parent);
  items[6]->setEnabled(has_parent);
  items[7]->setVisible(false);
  // Every map of this client takes its nodes from the device tree: no renaming from the menu.
  items[4]->setVisible(false);
  items[5]->setVisible(false);
}

void TEMapObj::MenuItem(int Tag) {
  Site* site = FindSite(selected_);
  switch (Tag) {
    case 0:
      if (site && OnNodeProperty) OnNodeProperty(site->Info.MapIndex, site->Info.NodeId);
      break;
    case 1:
      if (site && !ViewMode && !InAlarm) {
        // Both values are copied first, because RemoveNode erases the record that site points to
        // and the callback needs them afterwards.
        const int id = site->Info.NodeId;
        const int index = site->Info.MapIndex;
        RemoveNode(id);
        if (OnNodeDeleted) OnNodeDeleted(index, id);
      }
      break;
    case 2: {
      if (ViewMode || InAlarm) break;
      // Without a confirm handler this stays true and the nodes are deleted unasked; a handler can
      // set it to false to stop the deletion.
      bool accept = true;
      if (OnConfirmDeleteAll) OnConfirmDeleteAll(accept);
      if (!accept) break;
      FreeNodes();
      Modified = true;
      if (OnNodeDeleted) OnNodeDeleted(MapId, -1);
      break;
    }
    default:
      // Renaming and the parent map belong to the host; this client holds one map, so there is
      // no parent to open.
      break;
  }
}
