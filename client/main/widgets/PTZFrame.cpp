/*
 * Builds a pan/tilt/zoom control pad with a pop-up for two speed bars and an overlay for presets
 * and cruise tracks, and turns clicks into numeric commands for its owner. The constructor makes
 * and wires the controls; Init then fills the preset rows, loads the stored speeds and applies
 * hints and pictures. Pad, switch and preset actions pass through Raise to OnPanelCommand, while
 * preset names and cruise tracks have callbacks of their own. The selected list row is the shared
 * state of the preset part: spin box, list and buttons meet there, and OnPreset acts on it.
 */
#include "client/main/widgets/PTZFrame.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "client/core/RegParams.h"
#include "client/core/Translation.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "compat/paths.h"

namespace corvel {
namespace {

// Serves both as the number of list rows and as the upper end of sePoint, so that spin value v
// stands for row v - 1.
constexpr int kPresetRows = 255;
constexpr int kNamedPresets = 32;  // only presets 1 to 32 keep a name

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setAccessibleName(name);
  return b;
}

// The skin folder is asked for on each call, so running Init again applies the skin that is
// current by then.
void Skin(QPushButton* b, const std::string& idle, const std::string& over, const std::string& down,
          bool Caption = false) {
  SkinPushButton(b, CurrentSkinFolder(), idle, over, down, Caption);
}

// The same for a base name: base.png, base1.png hovered, base2.png pressed.
void Skin(QPushButton* b, const std::string& base, bool Caption = false) {
  Skin(b, base + ".png", base + "1.png", base + "2.png", Caption);
}

}  // namespace

// The three frames are direct children of the panel without a layout over them, so FrameResize,
// btnSpeedClick and btnAdvClick place them by hand. Qt parents own the controls; the pointers in
// the fields only refer to them.
TfrmPTZPanel::TfrmPTZPanel(QWidget* Parent) : QFrame(Parent) {
  setObjectName("frmPTZPanel");
  pnPTZ = new QFrame(this);
  pnPTZ->setObjectName("pnPTZ");
  auto* pad = new QGridLayout(pnPTZ);
  pad->setSpacing(2);
  pad->setContentsMargins(2, 2, 2, 2);
  // The index is the command code here, in kDirText, in kDirPlace and in Init's kDirPictures, so
  // the four tables must keep one order. Code 4, for example, is btnLeftUp at row 0, column 0,
  // with the leftup pictures.
  static const char* kDirNames[] = {"btnLeft",   "btnRight",    "btnUp",      "btnDown",
                                    "btnLeftUp", "btnLeftDown", "btnRightUp", "btnRightDown"};
  static const char* kDirText[] = {"\u2190", "\u2192", "\u2191", "\u2193", "\u2196", "\u2199", "\u2197", "\u2198"};
  // Grid places of the eight directions round the auto button.
  static const int kDirPlace[][2] = {{1, 0}, {1, 2}, {0, 1}, {2, 1}, {0, 0}, {2, 0}, {0, 2}, {2, 2}};
  for (int code = 0; code < 8; ++code) {
    QPushButton* b = Button(pnPTZ, kDirNames[code], QString::fromUtf8(kDirText[code]));
    b->setFixedSize(30, 30);
    // With auto-repeat a held button would emit released and pressed over and over, breaking one
    // movement into a string of stops and starts.
    b->setAutoRepeat(false);
    connect(b, &QPushButton::pressed, this, [this, code] { OnPTZCmdStart(code); });
    connect(b, &QPushButton::released, this, [this, code] { OnPTZCmdStop(code); });
    pad->addWidget(b, kDirPlace[code][0], kDirPlace[code][1]);
    Directions.push_back(b);
  }
  btnPTZAuto = Button(pnPTZ, "btnPTZAuto", "A");
  // A checkable button flips its state before it emits clicked, so btnPTZAutoClick reads the new
  // state.
  btnPTZAuto->setCheckable(true);
  btnPTZAuto->setFixedSize(30, 30);
  connect(btnPTZAuto, &QPushButton::clicked, this, [this] { btnPTZAutoClick(); });
  pad->addWidget(btnPTZAuto, 1, 1);

  static const char* kLensNames[] = {"btnApertOpen", "btnApertClose", "btnFocusAdd",
                                     "btnFocusDel",  "btnZoomAdd",    "btnZoomDel"};
  for (int i = 0; i < 6; ++i) {
    // Even i is the "+" button in column 0, odd i the "-" button in column 2, and each pair shares
    // a row. For i = 3, btnFocusDel gets code 13 and stands at row 4, column 2.
    const int code = 10 + i;
    QPushButton* b = Button(pnPTZ, kLensNames[i], i % 2 == 0 ? "+" : "-");
    b->setFixedSize(30, 24);
    connect(b, &QPushButton::pressed, this, [this, code] { OnLenCmdStart(code); });
    connect(b, &QPushButton::released, this, [this, code] { OnLenCmdStop(code); });
    pad->addWidget(b, 3 + i / 2, i % 2 == 0 ? 0 : 2);
    Lens.push_back(b);
  }
  for (int i = 0; i < 3; ++i) {
    static const char* kLensLabels[] = {"IRIS", "Focus", "Zoom"};
    auto* l = new QLabel(Q(TranslateText(kLensLabels[i])), pnPTZ);
    l->setAlignment(Qt::AlignCenter);
    pad->addWidget(l, 3 + i, 1);
  }
  auto* relays = new QHBoxLayout;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "btnRelay" + std::to_string(i + 1);
    QPushButton* b = Button(pnPTZ, name.c_str(), QString::number(i + 1));
    b->setCheckable(true);
    b->setFixedSize(24, 22);
    connect(b, &QPushButton::clicked, this, [this, i] { OnRelay(i); });
    relays->addWidget(b);
    Relays.push_back(b);
  }
  btnSpeed = Button(pnPTZ, "btnSpeed", "S");
  btnSpeed->setCheckable(true);
  btnSpeed->setFixedSize(24, 22);
  connect(btnSpeed, &QPushButton::clicked, this, [this] { btnSpeedClick(); });
  relays->addWidget(btnSpeed);
  btnAdv = Button(pnPTZ, "btnAdv", "...");
  btnAdv->setFixedSize(24, 22);
  connect(btnAdv, &QPushButton::clicked, this, [this] { btnAdvClick(); });
  relays->addWidget(btnAdv);
  // The six small buttons share one cell that spans the three columns, so their widths do not set
  // those of the columns above.
  pad->addLayout(relays, 6, 0, 1, 3);

  pnSpeed = new QFrame(this);
  pnSpeed->setObjectName("pnSpeed");
  pnSpeed->setFrameShape(QFrame::Box);
  pnSpeed->setAutoFillBackground(true);
  auto* speed = new QVBoxLayout(pnSpeed);
  for (QSlider** bar : {&tbSpeed, &tbLens}) {
    *bar = new QSlider(Qt::Horizontal, pnSpeed);
    (*bar)->setObjectName(bar == &tbSpeed ? "tbSpeed" : "tbLens");
    (*bar)->setRange(1, 100);
    (*bar)->setValue(50);
    (*bar)->setFixedWidth(120);
    // Connected after the range and starting value are set, so these do not reach the handler. On
    // the first pass tbLens is still null, and tbSpeedChange reads both bars.
    connect(*bar, &QSlider::valueChanged, this, [this] { tbSpeedChange(); });
    speed->addWidget(*bar);
  }
  pnSpeed->adjustSize();
  pnSpeed->hide();

  pnAdv = new QFrame(this);
  pnAdv->setObjectName("pnAdv");
  pnAdv->setAutoFillBackground(true);
  auto* adv = new QVBoxLayout(pnAdv);
  adv->setContentsMargins(2, 2, 2, 2);
  lbClose = Button(pnAdv, "lbClose", Q(TranslateText("Close")));
  lbClose->setFlat(true);
  connect(lbClose, &QPushButton::clicked, this, [this] { lbCloseClick(); });
  adv->addWidget(lbClose, 0, Qt::AlignRight);
  lvPoint = new QTreeWidget(pnAdv);
  lvPoint->setObjectName("lvPoint");
  lvPoint->setColumnCount(2);
  lvPoint->setHeaderLabels({"#", Q(TranslateText("Name"))});
  lvPoint->setRootIsDecorated(false);
  lvPoint->header()->resizeSection(0, 40);
  connect(lvPoint, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) { lvPointClick(item); });
  connect(lvPoint, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { lvPointDblClick(); });
  adv->addWidget(lvPoint, 1);
  auto* row = new QHBoxLayout;
  lb1 = new QLabel(Q(TranslateText("PrePoint") + ":"), pnAdv);
  lb1->setObjectName("lb1");
  sePoint = new QSpinBox(pnAdv);
  sePoint->setObjectName("sePoint");
  connect(sePoint, &QSpinBox::valueChanged, this, [this](int v) { sePointChange(v); });
  edPreset = new QLineEdit(pnAdv);
  edPreset->setObjectName("edPreset");
  // The limit counts characters, not bytes: toStdString gives UTF-8, so 30 Chinese characters of
  // three bytes each reach OnPresetName as 90 bytes.
  edPreset->setMaxLength(30);
  row->addWidget(lb1);
  row->addWidget(sePoint);
  row->addWidget(edPreset, 1);
  adv->addLayout(row);
  auto* presets = new QHBoxLayout;
  static const char* kPresetActions[] = {"Add", "Delete", "Call"};
  for (int tag = 0; tag < 3; ++tag) {
    // Tags 0, 1 and 2 give the object names lb2, lb3 and lb4, and the tag itself is the Action
    // that OnPreset takes.
    const std::string name = "lb" + std::to_string(tag + 2);
    QPushButton* b = Button(pnAdv, name.c_str(), Q(TranslateText(kPresetActions[tag])));
    connect(b, &QPushButton::clicked, this, [this, tag] { OnPreset(tag); });
    presets->addWidget(b);
  }
  adv->addLayout(presets);
  auto* cruise = new QHBoxLayout;
  seCruise = new QSpinBox(pnAdv);
  seCruise->setObjectName("seCruise");
  seCruise->setRange(1, 16);
  cruise->addWidget(new QLabel(Q(TranslateText("Cruise Track")), pnAdv));
  cruise->addWidget(seCruise, 1);
  adv->addLayout(cruise);
  // The track's buttons have a row of their own, as the preset's have: beside the label and the
  // number, the left bar's width cut their captions.
  auto* cruise_actions = new QHBoxLayout;
  static const char* kCruiseNames[] = {"lbStart", "lbStop", "lbConfig"};
  static const char* kCruiseActions[] = {"Start", "Stop", "Setup"};
  for (int tag = 0; tag < 3; ++tag) {
    QPushButton* b = Button(pnAdv, kCruiseNames[tag], Q(TranslateText(kCruiseActions[tag])));
    connect(b, &QPushButton::clicked, this, [this, tag] { OnCruiseClick(tag); });
    cruise_actions->addWidget(b);
  }
  adv->addLayout(cruise_actions);
  // The rows share what width the left bar has; none of them widens it.
  for (QWidget* w : pnAdv->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (qobject_cast<QPushButton*>(w) != nullptr || w == lvPoint || w == edPreset)
      w->setSizePolicy(QSizePolicy::Ignored, w->sizePolicy().verticalPolicy());
  pnAdv->hide();
  pnPTZ->adjustSize();
}

// May be run again: the list is emptied and refilled, which deletes the old items, so no item
// pointer may be kept across the call. With On false only the flag drops and the pad is placed
// anew; from then on, bar movements are no longer stored.
void TfrmPTZPanel::Init(bool On) {
  initialised_ = false;
  if (On) {
    lvPoint->clear();
    const QString none = Q(TranslateText("None"));
    for (int i = 0; i < kPresetRows; ++i) new QTreeWidgetItem(lvPoint, {QString::number(i + 1), none});
    btnPTZAuto->setToolTip(Q(TranslateText("auto")));
    static const char* kLensHints[] = {"IRIS Enlarge", "IRIS Shrink", "Focus Near", "Focus Far", "Zoom In", "Zoom Out"};
    for (int i = 0; i < 6; ++i) Lens[static_cast<size_t>(i)]->setToolTip(Q(TranslateText(kLensHints[i])));
    btnAdv->setToolTip(Q(TranslateText("Advance")));
    btnSpeed->setToolTip(Q(TranslateText("Speed")));
    for (int i = 0; i < 4; ++i)
      Relays[static_cast<size_t>(i)]->setToolTip(Q(TranslateText("Auxiliary") + std::to_string(i + 1)));
    pnSpeed->hide();
    pnAdv->hide();
    tbSpeed->blockSignals(true);
    tbLens->blockSignals(true);
    // The bar clamps what it is given to 1 to 100, so a stored 0 shows as 1 and a stored 250 as
    // 100. The stored number itself stays until a bar is moved.
    tbSpeed->setValue(ReadRegInt("PANSpeed", 50));
    tbLens->setValue(ReadRegInt("LENSpeed", 50));
    tbSpeed->blockSignals(false);
    tbLens->blockSignals(false);
    // The rows must exist by now, because a change of value runs sePointChange, which selects a
    // row. If the box already stands at 1 no signal comes, and btnAdvClick makes the selection on
    // opening.
    sePoint->setRange(1, kPresetRows);
    sePoint->setValue(1);
    LocalizeControl(this);
    Skin(btnPTZAuto, "ptzAuto");
    for (size_t i = 0; i < Lens.size(); ++i) Skin(Lens[i], i % 2 == 0 ? "ptzAdd" : "ptzDel");
    for (QPushButton* b : Relays) Skin(b, "ptzBase", true);
    Skin(btnAdv, "ptzAdv");
    Skin(btnSpeed, "ptzSpeed");
    // The directions have no hovered face of their own: the pressed one serves.
    static const char* kDirPictures[] = {"left", "right", "Up", "Down", "leftup", "leftdown", "rightup", "Rightdown"};
    for (size_t i = 0; i < Directions.size(); ++i) {
      const std::string base = kDirPictures[i];
      // Numbering differs from the base-name Skin: "left" gives left1.png when idle and left2.png
      // when hovered or pressed.
      Skin(Directions[i], base + "1.png", base + "2.png", base + "2.png");
    }
  }
  initialised_ = On;
  FrameResize();
}

QSize TfrmPTZPanel::sizeHint() const {
  // FrameResize centres the pad, so the extra 4 pixels become a margin of 2 on each side.
  return pnPTZ->sizeHint() + QSize(4, 4);
}

// Without a handler the command is dropped silently.
void TfrmPTZPanel::Raise(int Code, int Value, int Stop) {
  if (OnPanelCommand) OnPanelCommand(this, Code, Value, Stop);
}

// The speed is read at this moment. Moving the bar while the button is held raises nothing, and
// the stop carries whatever the bar shows at release.
void TfrmPTZPanel::OnPTZCmdStart(int Code) {
  Raise(Code, tbSpeed->value(), 0);
}

void TfrmPTZPanel::OnPTZCmdStop(int Code) {
  Raise(Code, tbSpeed->value(), 1);
}

void TfrmPTZPanel::OnLenCmdStart(int Code) {
  Raise(Code, tbLens->value(), 0);
}

void TfrmPTZPanel::OnLenCmdStop(int Code) {
  Raise(Code, tbLens->value(), 1);
}

void TfrmPTZPanel::btnPTZAutoClick() {
  const bool down = btnPTZAuto->isChecked();
  // The first click raises code 8 with Stop 0, the next one code 9 with Stop 1.
  Raise(down ? 8 : 9, tbSpeed->value(), down ? 0 : 1);
}

void TfrmPTZPanel::OnRelay(int Index) {
  QPushButton* b = Relays[static_cast<size_t>(Index)];
  // Switches have no speed, so the value is 0 and Stop alone tells on from off: the second switch
  // raises 17, 0, 0 when checked and 17, 0, 1 when unchecked.
  Raise(16 + Index, 0, b->isChecked() ? 0 : 1);
}

void TfrmPTZPanel::btnSpeedClick() {
  if (btnSpeed->isChecked()) {
    // Left of the speed button, centred on it.
    const QPoint at = btnSpeed->mapTo(this, QPoint(0, btnSpeed->height() / 2));
    // Sized before it is placed, since the position depends on its width and height. With the
    // button's left edge at x = 100 and a pop-up 140 wide, 100 - 140 is negative and the pop-up
    // starts at 0.
    pnSpeed->adjustSize();
    pnSpeed->move(std::max(0, at.x() - pnSpeed->width()), std::max(0, at.y() - pnSpeed->height() / 2));
    pnSpeed->show();
    pnSpeed->raise();
  } else {
    pnSpeed->hide();
  }
  pnAdv->hide();
}

void TfrmPTZPanel::tbSpeedChange() {
  // Both bars share this handler and a move of either stores both values, so nothing may be
  // written before Init has loaded them.
  if (!initialised_) return;
  tbSpeed->setToolTip(QString::number(tbSpeed->value()));
  tbLens->setToolTip(QString::number(tbLens->value()));
  WriteRegInt("PANSpeed", tbSpeed->value());
  WriteRegInt("LENSpeed", tbLens->value());
}

void TfrmPTZPanel::btnAdvClick() {
  pnAdv->show();
  pnSpeed->hide();
  // setChecked emits toggled but not clicked, so btnSpeedClick does not run and hide the list just
  // shown.
  btnSpeed->setChecked(false);
  if (OnAdvancedShow) OnAdvancedShow(this);
  adv_visible_ = true;
  SelectRow(sePoint->value() - 1);
  // Tested after OnAdvancedShow, whose handler may have given pnAdv another parent; only as a
  // child of this panel does it cover the panel's area.
  if (pnAdv->parentWidget() == this) {
    pnAdv->setGeometry(rect());
    pnAdv->raise();
  }
  if (OnAdvancedShown) OnAdvancedShown(this);
}

void TfrmPTZPanel::lbCloseClick() {
  pnAdv->hide();
  adv_visible_ = false;
}

int TfrmPTZPanel::SelectedRow() const {
  QTreeWidgetItem* item = lvPoint->currentItem();
  // The current item can be unselected, and then it does not count: -1 tells OnPreset to do
  // nothing.
  return item == nullptr || !item->isSelected() ? -1 : lvPoint->indexOfTopLevelItem(item);
}

void TfrmPTZPanel::SelectRow(int Row) {
  QTreeWidgetItem* item = lvPoint->topLevelItem(Row);
  // A row outside the list leaves the selection as it was. Selecting from code emits no
  // itemClicked, so lvPointClick does not run either.
  if (item == nullptr) return;
  lvPoint->setCurrentItem(item);
  item->setSelected(true);
  lvPoint->scrollToItem(item);
}

void TfrmPTZPanel::OnPreset(int Action) {
  const int index = SelectedRow();
  if (index < 0) return;
  // The command goes out before any naming, and for all rows: preset 40 is set as code 20 with
  // value 39, but gets no name.
  Raise(20 + Action, index, 1);
  if (Action > 1 || index >= kNamedPresets || !OnPresetName) return;
  const std::string none = TranslateText("None");
  std::string name = edPreset->text().toStdString();
  // Setting a preset whose name field still shows the translated "None" names it by its number, so
  // row 4 becomes "5".
  if (Action == 0 && name == none) name = std::to_string(index + 1);
  // The owner decides: when it returns false, the row keeps its old text and OnPresetNamed is not
  // raised.
  if (!OnPresetName(this, 20 + Action, name, index)) return;
  lvPoint->topLevelItem(index)->setText(1, Q(Action == 0 ? name : none));
  if (OnPresetNamed) OnPresetNamed(this);
}

void TfrmPTZPanel::SetPresetNames(const std::optional<std::vector<std::string>>& Names) {
  const int rows = lvPoint->topLevelItemCount();
  if (Names && !Names->empty()) {
    // A list shorter than the rows changes only the first ones: after 32 names, rows 33 to 255
    // keep the text they had.
    for (int i = 0; i < rows && i < static_cast<int>(Names->size()); ++i)
      lvPoint->topLevelItem(i)->setText(1, Q((*Names)[static_cast<size_t>(i)]));
  } else {
    const QString none = Q(TranslateText("None"));
    for (int i = 0; i < rows; ++i) lvPoint->topLevelItem(i)->setText(1, none);
  }
  if (rows == 0) return;
  SelectRow(sePoint->value() <= 0 ? 0 : sePoint->value() - 1);
  // The name field is filled here because SelectRow does not cause the click that would fill it.
  if (QTreeWidgetItem* item = lvPoint->currentItem()) edPreset->setText(item->text(1));
}

void TfrmPTZPanel::SetCamera(const std::string& Host, int Channel) {
  host_ = Host;
  channel_ = Channel;
}

void TfrmPTZPanel::sePointChange(int Value) {
  if (Value >= 1 && Value <= lvPoint->topLevelItemCount()) SelectRow(Value - 1);
}

void TfrmPTZPanel::lvPointClick(QTreeWidgetItem* Item) {
  if (Item == nullptr) {
    lb1->setText(Q(TranslateText("PrePoint") + ":"));
    edPreset->clear();
    return;
  }
  edPreset->setText(Item->text(1));
  // Blocked so that the new number does not come back through sePointChange and select and scroll
  // to the row just clicked.
  sePoint->blockSignals(true);
  sePoint->setValue(lvPoint->indexOfTopLevelItem(Item) + 1);
  sePoint->blockSignals(false);
}

void TfrmPTZPanel::lvPointDblClick() {
  // Calls the selected row, not the item the signal names; a call raises code 22 and ends before
  // the naming part.
  OnPreset(2);
}

void TfrmPTZPanel::OnCruiseClick(int Action) {
  if (!OnCruiseCommand) return;
  if (seCruise->value() <= 0) seCruise->setValue(1);
  // Tracks are shown from 1 to 16 but passed from 0 to 15. The handler's result is not used.
  OnCruiseCommand(this, seCruise->value() - 1, Action);
}

void TfrmPTZPanel::FrameResize() {
  pnPTZ->adjustSize();
  // In a frame 200 wide, a pad 120 wide starts at x = 40. When the frame is smaller than the pad,
  // the position stops at 0, so the left and top edges stay in view.
  pnPTZ->move(std::max(0, (width() - pnPTZ->width()) / 2), std::max(0, (height() - pnPTZ->height()) / 2));
  if (adv_visible_ && pnAdv->parentWidget() == this) pnAdv->setGeometry(rect());
}

void TfrmPTZPanel::resizeEvent(QResizeEvent* Event) {
  QFrame::resizeEvent(Event);
  FrameResize();
}

}  // namespace corvel
