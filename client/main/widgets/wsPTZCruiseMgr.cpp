/*
 * Edits the cruise tracks of one camera through lists that mirror an in-memory model held by
 * tracks_. Prepare loads the model and fills the track list; selecting a track sets current_ and
 * lists its points, with the address of the point stored in its row. The editing steps change the
 * model first and then rebuild or trim the rows, so that rows and points stay in step. Copied
 * points are kept as plain numbers, apart from the model, and can therefore be pasted into another
 * track.
 */
#include "client/main/widgets/wsPTZCruiseMgr.h"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <filesystem>

#include "client/core/Translation.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/main/CruiseMgr.h"
#include "client/main/MainText.h"

namespace corvel {
namespace {

// Qt leaves the roles from Qt::UserRole up to the application; this one holds the address of the
// row's TCruisePoint as a void pointer.
constexpr int kPointRole = Qt::UserRole + 30;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The object name doubles as a key: the constructor finds the tool buttons by it when it hands out
// the skin icons.
QPushButton* Link(QWidget* parent, const char* name, const std::string& text) {
  auto* b = new QPushButton(Q(text), parent);
  b->setObjectName(name);
  b->setAccessibleName(name);
  b->setToolTip(Q(text));
  return b;
}

// The point list: a drop moves the selected point onto the row under the mouse.
class TPointList : public QTreeWidget {
 public:
  // The dialog passes itself as parent and as owner, so it also deletes the list and the bare
  // owner pointer needs no release.
  TPointList(QWidget* parent, TfrmPTZCruiseMgr* owner) : QTreeWidget(parent), owner_(owner) {}

 protected:
  // Takes the place of Qt's own row move, which would reorder the rows but not the points.
  // Ignoring the event tells the drag that nothing was moved, so the view does not remove the
  // source row; the model is then reordered and the rows are rebuilt from it.
  void dropEvent(QDropEvent* e) override {
    e->ignore();
    if (e->source() != this) return;
    // A drop below the last row finds no item, and MoveSelectedTo does nothing with a null target.
    owner_->MoveSelectedTo(itemAt(e->position().toPoint()));
  }

 private:
  TfrmPTZCruiseMgr* owner_;
};

}  // namespace

TfrmPTZCruiseMgr::TfrmPTZCruiseMgr(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint),
      tracks_(std::make_unique<mainwnd::TCruiseMgr>(TranslateText("Cruise Track"))) {
  setObjectName("frmPTZCruiseMgr");
  resize(660, 413);
  // An answer other than kConfirmNo counts as consent. The function can be replaced from outside,
  // and the two clearing steps ask through it.
  Confirm = [](const std::string& text) { return AskConfirmation(text, 0, 1) != kConfirmNo; };
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(1, 1, 1, 1);
  auto* bar = new QHBoxLayout;
  title_ = new QLabel(Q(TranslateText("Cruise Track")), this);
  title_->setObjectName("imgTitle");
  const std::string skin = CurrentSkinFolder();
  if (std::filesystem::exists(skin + "MsgBar.png"))
    title_->setStyleSheet(Q("background-image: url(" + skin + "MsgBar.png);"));
  auto* close = Link(this, "imgClose", "X");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  bar->addWidget(title_, 1);
  bar->addWidget(close);
  root->addLayout(bar);

  auto* body = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* track_tools = new QHBoxLayout;
  auto* modify = Link(this, "actModify", TranslateText("Modify"));
  auto* clear_tracks = Link(this, "actClearGroup", TranslateText("Clear"));
  connect(modify, &QPushButton::clicked, this, [this] { ModifyClick(); });
  connect(clear_tracks, &QPushButton::clicked, this, [this] { ClearTracksClick(); });
  track_tools->addWidget(modify);
  track_tools->addWidget(clear_tracks);
  left->addLayout(track_tools);
  lvGroup = new QTreeWidget(this);
  lvGroup->setObjectName("lvGroup");
  lvGroup->setRootIsDecorated(false);
  lvGroup->setHeaderLabels({Q(TranslateText("Number")), Q(TranslateText("Name"))});
  lvGroup->header()->resizeSection(0, 60);
  connect(lvGroup, &QTreeWidget::itemSelectionChanged, this, [this] { SelectTrack(); });
  connect(lvGroup, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { ModifyClick(); });
  left->addWidget(lvGroup, 1);
  pnGroup = new QWidget(this);
  pnGroup->setObjectName("pnGroup");
  auto* rename = new QHBoxLayout(pnGroup);
  lbCruiseNo = new QLabel(pnGroup);
  lbCruiseNo->setObjectName("lbCruiseNo");
  edGroupName = new QLineEdit(pnGroup);
  edGroupName->setObjectName("edGroupName");
  auto* rename_ok = Link(pnGroup, "lbGroupOK", TranslateText("OK"));
  auto* rename_cancel = Link(pnGroup, "lbGroupCancel", TranslateText("Cancel"));
  connect(rename_ok, &QPushButton::clicked, this, [this] { RenameOK(); });
  connect(rename_cancel, &QPushButton::clicked, this, [this] { RenameCancel(); });
  for (QWidget* w : std::initializer_list<QWidget*>{lbCruiseNo, edGroupName, rename_ok, rename_cancel})
    rename->addWidget(w);
  pnGroup->hide();
  left->addWidget(pnGroup);
  body->addLayout(left, 2);

  auto* right = new QVBoxLayout;
  auto* point_tools = new QHBoxLayout;
  struct Tool {
    const char* name;
    const char* text;
    std::function<void()> run;
  };
  const Tool tools[] = {
      {"actAdd", "Add", [this] { AddClick(); }},
      {"actDelete", "Delete", [this] { DeleteClick(); }},
      {"actClear", "Clear", [this] { ClearPointsClick(); }},
      {"actCopy", "Copy", [this] { CopyClick(); }},
      {"actPaste", "Paste", [this] { PasteClick(); }},
  };
  for (const Tool& t : tools) {
    QPushButton* b = Link(this, t.name, TranslateText(t.text));
    // connect keeps its own copy of the function, so the local table may end with the constructor.
    connect(b, &QPushButton::clicked, this, t.run);
    point_tools->addWidget(b);
    // Kept as a member because CopyClick has to enable it later.
    if (std::string(t.name) == "actPaste") btnPaste = b;
  }
  btnPaste->setEnabled(false);
  right->addLayout(point_tools);
  // The tool bars' images by their index: the skin's "ico/<7000 + index>.ico" where present.
  const char* images[] = {"actModify", "actClearGroup", "actAdd", "actDelete", "actClear", "actCopy", "actPaste"};
  // The order of the names decides the icon: actModify gets 7000, actAdd 7002 and actPaste 7006.
  // The buttons must exist by now, as findChild looks them up; one without an icon shows just its
  // text.
  for (int index = 0; index < 7; ++index) {
    const QImage icon = SkinIcon(skin, 7000 + index);
    if (auto* b = findChild<QPushButton*>(images[index]); b != nullptr && !icon.isNull())
      b->setIcon(QPixmap::fromImage(icon));
  }
  lbGroup = new QLabel(this);
  lbGroup->setObjectName("lbGroup");
  right->addWidget(lbGroup);
  lvCamera = new TPointList(this, this);
  lvCamera->setObjectName("lvCamera");
  lvCamera->setRootIsDecorated(false);
  lvCamera->setHeaderLabels({Q(TranslateText("Preset position")), Q(TranslateText("Interval(s)"))});
  lvCamera->setDragDropMode(QAbstractItemView::InternalMove);
  lvCamera->setDragEnabled(true);
  connect(lvCamera, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { AddClick(); });
  right->addWidget(lvCamera, 1);
  auto* links = new QHBoxLayout;
  auto* all = Link(this, "lbSelectAll", TranslateText("Select All"));
  auto* none = Link(this, "lbSelectNone", TranslateText("Select None"));
  connect(all, &QPushButton::clicked, this, [this] { SelectAllPoints(true); });
  connect(none, &QPushButton::clicked, this, [this] { SelectAllPoints(false); });
  lbCount = new QLabel(this);
  lbCount->setObjectName("lbCount");
  links->addWidget(all);
  links->addWidget(none);
  links->addStretch(1);
  links->addWidget(lbCount);
  right->addLayout(links);
  body->addLayout(right, 3);
  root->addLayout(body, 1);

  // The preset panel, over the point list while shown.
  pnPointCfg = new QWidget(this);
  // The panel is added to no layout, so its place is set by hand in AddClick and resizeEvent.
  pnPointCfg->setObjectName("pnPointCfg");
  pnPointCfg->setAutoFillBackground(true);
  auto* cfg = new QVBoxLayout(pnPointCfg);
  chklstPoint = new QListWidget(pnPointCfg);
  chklstPoint->setObjectName("chklstPoint");
  chklstPoint->setViewMode(QListView::IconMode);
  chklstPoint->setFlow(QListView::LeftToRight);
  chklstPoint->setWrapping(true);
  chklstPoint->setGridSize(QSize(44, 20));
  // The captions count from 1 but the rows from 0, and the row number is the preset index: the box
  // captioned 5 is row 4 and stands for Preset 4.
  for (int i = 1; i <= 255; ++i) {
    auto* item = new QListWidgetItem(QString::number(i), chklstPoint);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  cfg->addWidget(chklstPoint, 1);
  auto* cfg_row = new QHBoxLayout;
  seTime = new QSpinBox(pnPointCfg);
  seTime->setObjectName("seTime");
  seTime->setRange(1, 600);
  // Just the starting value: AddClick does not reset it, so the panel reopens with the interval
  // used last.
  seTime->setValue(5);
  auto* cfg_none = Link(pnPointCfg, "lbCfgSelectNone", TranslateText("Select None"));
  auto* cfg_ok = Link(pnPointCfg, "lbCfgOK", TranslateText("OK"));
  auto* cfg_cancel = Link(pnPointCfg, "lbCfgCancel", TranslateText("Cancel"));
  connect(cfg_none, &QPushButton::clicked, this, [this] {
    for (int i = 0; i < chklstPoint->count(); ++i) chklstPoint->item(i)->setCheckState(Qt::Unchecked);
  });
  connect(cfg_ok, &QPushButton::clicked, this, [this] { PointCfgOK(); });
  connect(cfg_cancel, &QPushButton::clicked, this, [this] { PointCfgCancel(); });
  cfg_row->addWidget(new QLabel(Q(TranslateText("Interval(s)")), pnPointCfg));
  cfg_row->addWidget(seTime);
  cfg_row->addStretch(1);
  for (QWidget* w : std::initializer_list<QWidget*>{cfg_none, cfg_ok, cfg_cancel}) cfg_row->addWidget(w);
  cfg->addLayout(cfg_row);
  pnPointCfg->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = Link(this, "btnOK", TranslateText("OK"));
  auto* cancel = Link(this, "btnCancel", TranslateText("Cancel"));
  connect(ok, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  root->addLayout(buttons);
  // The skin's close button and button faces (captions kept on the faces).
  close->setFixedSize(20, 20);
  SkinPushButton(close, skin, "MsgboxClose.png", "MsgboxClose1.png", "MsgboxClose2.png");
  for (QPushButton* b : {ok, cancel, cfg_ok, cfg_cancel})
    SkinPushButton(b, skin, "Normalbtn.bmp", "Normalbtn1.bmp", "Normalbtn2.bmp", true);
  setWindowTitle(Q(TranslateText("Cruise Track")));
  LocalizeControl(this);
}

// Defined here because the header merely declares TCruiseMgr, and unique_ptr needs the complete
// type to delete it.
TfrmPTZCruiseMgr::~TfrmPTZCruiseMgr() = default;

void TfrmPTZCruiseMgr::Prepare(const std::string& Host, int Channel) {
  tracks_->Host = Host;
  tracks_->Channel = Channel;
  // Load takes no arguments, so the camera has to be set through Host and Channel first.
  tracks_->Load();
  lvGroup->clear();
  for (int i = 0; i < tracks_->Count(); ++i)
    new QTreeWidgetItem(lvGroup, {QString::number(i + 1), Q(tracks_->GetTrack(i)->Name)});
  lvGroup->setCurrentItem(lvGroup->topLevelItem(0));
  // Called directly as well, for the case that the change of current row raised no selection
  // signal; a repeat just lists the same points again.
  SelectTrack();
}

int TfrmPTZCruiseMgr::Show(const std::string& Host, int Channel) {
  Prepare(Host, Channel);
  // Centres the dialog on the parent's window. For a window at (100, 100) of 1000 by 800 the
  // centre is (599, 499); less the centre (329, 206) of a 660 by 413 dialog, the corner goes to
  // (270, 293).
  if (parentWidget() != nullptr) move(parentWidget()->window()->geometry().center() - rect().center());
  return exec();
}

void TfrmPTZCruiseMgr::SelectTrack() {
  // RenameOK writes to current_, so a rename begun for one track must not stay open when another
  // is selected.
  pnGroup->hide();
  QTreeWidgetItem* row = lvGroup->currentItem();
  // Without a current row the last track is taken. In an empty list this asks for row -1, which
  // yields null and ends the step below.
  if (row == nullptr) row = lvGroup->topLevelItem(lvGroup->topLevelItemCount() - 1);
  if (row == nullptr) return;
  // Prepare adds the rows in track order, so the row number serves as the track number.
  current_ = tracks_->GetTrack(lvGroup->indexOfTopLevelItem(row));
  lbGroup->setText(QString::number(current_->Index + 1) + QString::fromUtf8("\xEF\xBC\x8C") + Q(current_->Name));
  ListPoints();
}

// Rebuilds the rows from the model, so the check marks and the current row are lost;
// MoveSelectedTo restores the latter itself.
void TfrmPTZCruiseMgr::ListPoints() {
  lvCamera->clear();
  if (current_ != nullptr) {
    for (int i = 0; i < current_->PointCount(); ++i) {
      mainwnd::TCruisePoint* p = current_->GetPoint(i);
      // Presets are stored from 0 and shown from 1: Preset 4 appears as 5.
      auto* row = new QTreeWidgetItem(lvCamera, {QString::number(p->Preset + 1), QString::number(p->Dwell)});
      row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
      row->setCheckState(0, Qt::Unchecked);
      // The row borrows the point. Once the point is removed from the track, its row has to go
      // too, since delete, copy and move read this address back.
      row->setData(0, kPointRole, QVariant::fromValue<void*>(p));
    }
  }
  UpdateCount();
}

// No signal leads here, so a step that adds or deletes rows without ListPoints must call it.
void TfrmPTZCruiseMgr::UpdateCount() {
  lbCount->setText(Q(mainwnd::FormatTranslated("Total %d", {std::to_string(lvCamera->topLevelItemCount())})));
}

void TfrmPTZCruiseMgr::ModifyClick() {
  if (current_ == nullptr) return;
  // Filled from the model at each opening, so text left by a cancelled rename does not return.
  edGroupName->setText(Q(current_->Name));
  lbCruiseNo->setText(Q(TranslateText("Number") + ":" + std::to_string(current_->Index + 1)));
  pnGroup->show();
}

void TfrmPTZCruiseMgr::RenameOK() {
  if (current_ == nullptr) return;
  current_->Name = edGroupName->text().toStdString();
  // Index is also the row number. Changing the text in place keeps the selection, so the points
  // need no new listing.
  if (QTreeWidgetItem* row = lvGroup->topLevelItem(current_->Index)) row->setText(1, Q(current_->Name));
  lbGroup->setText(QString::number(current_->Index + 1) + QString::fromUtf8("\xEF\xBC\x8C") + Q(current_->Name));
  pnGroup->hide();
}

void TfrmPTZCruiseMgr::RenameCancel() {
  pnGroup->hide();
}

void TfrmPTZCruiseMgr::ClearTracksClick() {
  if (!Confirm(TranslateText("Clear all track?"))) return;
  tracks_->ClearAll();
  // The rows go right after the points, because the addresses they hold may no longer be valid.
  lvCamera->clear();
  UpdateCount();
  pnGroup->hide();
}

void TfrmPTZCruiseMgr::AddClick() {
  if (current_ == nullptr) return;
  // Panel and list are both children of the dialog, so the geometry can be taken over without
  // mapping.
  pnPointCfg->setGeometry(lvCamera->geometry());
  // Drops the marks left from an earlier opening before the presets of this track are ticked.
  for (int i = 0; i < chklstPoint->count(); ++i) chklstPoint->item(i)->setCheckState(Qt::Unchecked);
  for (int i = 0; i < current_->PointCount(); ++i) {
    // A negative preset ticks the first box. The boxes cover indexes 0 to 254, so a higher preset
    // gets no tick.
    const int preset = std::max(0, current_->GetPoint(i)->Preset);
    if (preset < chklstPoint->count()) chklstPoint->item(preset)->setCheckState(Qt::Checked);
  }
  pnPointCfg->show();
  // The two are overlapping siblings, so the panel must be on top to hide the list.
  pnPointCfg->raise();
}

void TfrmPTZCruiseMgr::PointCfgOK() {
  if (current_ == nullptr) return;
  // Checked presets in ascending order: an existing point takes the new dwell, a new one is
  // appended. Unchecking a preset does not remove its point.
  for (int i = 0; i < chklstPoint->count(); ++i) {
    if (chklstPoint->item(i)->checkState() != Qt::Checked) continue;
    // With a point for preset 4 in the track, boxes 4 and 9 ticked and an interval of 10, the
    // point for 4 changes to 10 and a point for 9 is appended.
    mainwnd::TCruisePoint* p = current_->FindPoint(i);
    if (p == nullptr) {
      p = current_->AddPoint();
      p->Preset = i;
    }
    // One interval serves the whole panel. AddClick ticks the presets already in the track, so
    // their points get it too unless they are unticked first.
    p->Dwell = seTime->value();
  }
  ListPoints();
  pnPointCfg->hide();
}

void TfrmPTZCruiseMgr::PointCfgCancel() {
  pnPointCfg->hide();
}

void TfrmPTZCruiseMgr::DeleteClick() {
  if (current_ == nullptr) return;
  // The rows are collected before the first deletion, as deleting one shifts the indexes of those
  // after it.
  std::vector<QTreeWidgetItem*> rows;
  for (int i = lvCamera->topLevelItemCount() - 1; i >= 0; --i)
    if (lvCamera->topLevelItem(i)->checkState(0) == Qt::Checked) rows.push_back(lvCamera->topLevelItem(i));
  // With no box ticked, the current row is meant instead.
  if (rows.empty() && lvCamera->currentItem() != nullptr) rows.push_back(lvCamera->currentItem());
  for (QTreeWidgetItem* row : rows) {
    // The address is read from the row, so the point must go before the row does. Deleting the
    // item also takes it out of the tree.
    current_->RemovePoint(static_cast<mainwnd::TCruisePoint*>(row->data(0, kPointRole).value<void*>()));
    delete row;
  }
  UpdateCount();
}

void TfrmPTZCruiseMgr::ClearPointsClick() {
  if (current_ == nullptr) return;
  // The system's own texts: "Clear all the data?" and "The data is cleared; it takes effect after OK."
  if (!Confirm("\xE6\x98\xAF\xE5\x90\xA6\xE6\xB8\x85\xE9\x99\xA4\xE6\x89\x80\xE6\x9C\x89\xE6\x95\xB0\xE6\x8D\xAE\xEF"
               "\xBC\x9F"))
    return;
  current_->Clear();
  lvCamera->clear();
  UpdateCount();
  ShowBalloonOnControl(
      "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xB7\xB2\xE6\xB8\x85\xE9\x99\xA4\xEF\xBC\x8C\xE5\xB0\x86\xE5\x9C\xA8\xE2\x80"
      "\x9C\xE7\xA1\xAE\xE5\xAE\x9A\xE2\x80\x9D\xE9\x80\x80\xE5\x87\xBA\xE5\x90\x8E\xE7\x94\x9F\xE6\x95\x88"
      "\xE3\x80\x82",
      lvCamera, 5000);
}

// Takes the numbers instead of the points, so the copy outlasts deletion of the originals and a
// change of track. Unlike DeleteClick it does not fall back to the current row.
void TfrmPTZCruiseMgr::CopyClick() {
  std::vector<std::pair<int, int>> rows;
  for (int i = 0; i < lvCamera->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvCamera->topLevelItem(i);
    if (row->checkState(0) != Qt::Checked) continue;
    const auto* p = static_cast<mainwnd::TCruisePoint*>(row->data(0, kPointRole).value<void*>());
    rows.emplace_back(p->Preset, p->Dwell);
  }
  // With nothing ticked, an earlier copy stays available.
  if (rows.empty()) return;
  copied_ = std::move(rows);
  btnPaste->setEnabled(true);
}

void TfrmPTZCruiseMgr::PasteClick() {
  if (current_ == nullptr || copied_.empty()) return;
  // Points are appended without a search for the same preset, so one preset can occur several
  // times in a track: pasting (4, 5) twice adds two points. The copy is kept for further pastes.
  for (const auto& [preset, dwell] : copied_) {
    mainwnd::TCruisePoint* p = current_->AddPoint();
    p->Preset = preset;
    p->Dwell = dwell;
  }
  ListPoints();
}

void TfrmPTZCruiseMgr::SelectAllPoints(bool On) {
  for (int i = 0; i < lvCamera->topLevelItemCount(); ++i)
    lvCamera->topLevelItem(i)->setCheckState(0, On ? Qt::Checked : Qt::Unchecked);
}

void TfrmPTZCruiseMgr::MoveSelectedTo(QTreeWidgetItem* Target) {
  QTreeWidgetItem* moved = lvCamera->currentItem();
  if (current_ == nullptr || Target == nullptr || moved == nullptr || Target == moved) return;
  // Fetched before ListPoints, which deletes the item that moved refers to.
  auto* p = static_cast<mainwnd::TCruisePoint*>(moved->data(0, kPointRole).value<void*>());
  // The target's row number is taken while the old rows still stand; row and point numbers agree
  // because ListPoints adds rows in point order.
  current_->MovePoint(p, lvCamera->indexOfTopLevelItem(Target));
  ListPoints();
  // The rows are new, so the moved point is found again by its address. That relies on MovePoint
  // leaving the point where it is in memory.
  for (int i = 0; i < lvCamera->topLevelItemCount(); ++i)
    if (lvCamera->topLevelItem(i)->data(0, kPointRole).value<void*>() == p)
      lvCamera->setCurrentItem(lvCamera->topLevelItem(i));
}

void TfrmPTZCruiseMgr::OKClick() {
  tracks_->Save();  // a failed save is not reported
  accept();
}

// No layout moves the preset panel, so it follows the list here; a hidden one is placed by
// AddClick when it opens.
void TfrmPTZCruiseMgr::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  if (pnPointCfg->isVisible()) pnPointCfg->setGeometry(lvCamera->geometry());
}

// The frameless window has no system title bar, so a press on the title label starts the move.
// Label geometry and event position both use the dialog's coordinates, and windowHandle is null
// until a native window exists.
void TfrmPTZCruiseMgr::mousePressEvent(QMouseEvent* Event) {
  // The title moves the window.
  if (Event->button() == Qt::LeftButton && title_->geometry().contains(Event->position().toPoint()) &&
      windowHandle() != nullptr)
    windowHandle()->startSystemMove();
  QDialog::mousePressEvent(Event);
}

}  // namespace corvel
