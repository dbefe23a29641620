/*
 * Edits one map label live while keeping a snapshot for undo. FormShow takes the record into copy_
 * and fills the controls; size and colour changes then go through ApplyToLabel, which gathers the
 * fields with FieldValues and writes them to the map. Cancel writes the snapshot back, and OK
 * writes the fields once more together with the link. While filling_ is set, control signals do
 * not reach the map.
 */
#include "client/admin/widgets/emmcAreaSetup.h"

#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "client/admin/widgets/EMapObj.h"
#include "client/admin/widgets/MapNode.h"
#include "client/core/Translation.h"

namespace {

// The inverse of WinColor: red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023.
int ToWinColor(const QColor& c) {
  return c.red() | (c.green() << 8) | (c.blue() << 16);
}

void Swatch(QPushButton* button, int64_t color) {
  button->setStyleSheet(QStringLiteral("background: %1; border: 1px solid gray").arg(WinColor(color).name()));
}

// Searches the records in order and returns the first with this id, or null. The pointer refers to
// the map's own record, so FormShow copies it before any update.
const TSiteInfo* Record(const TEMapObj* map, int id) {
  for (int i = 0; i < map->NodeCount(); ++i)
    if (map->Node(i).NodeId == id) return &map->Node(i);
  return nullptr;
}

}  // namespace

TfrmAreaSetup::TfrmAreaSetup(TEMapObj* Map, int NodeId, QWidget* Owner) : QDialog(Owner), map_(Map), node_id_(NodeId) {
  setObjectName(QStringLiteral("frmAreaSetup"));
  setWindowTitle(QString::fromStdString(corvel::TranslateText("属性")));
  setFixedSize(300, 230);
  const auto label = [this](const char* text, int y) {
    auto* l = new QLabel(QString::fromStdString(corvel::TranslateText(text)), this);
    l->setGeometry(12, y, 70, 22);
  };
  label("名称", 12);
  edtName = new QLineEdit(this);
  edtName->setObjectName(QStringLiteral("edtName"));
  edtName->setGeometry(86, 12, 200, 22);
  label("宽度", 42);
  label("高度", 72);
  label("字体大小", 102);
  int y = 42;
  // The boxes land at 42, 72 and 102, level with their captions.
  for (QSpinBox** box : {&seWidth, &seHeight, &seFontSize}) {
    *box = new QSpinBox(this);
    (*box)->setGeometry(86, y, 70, 22);
    y += 30;
  }
  seWidth->setObjectName(QStringLiteral("seWidth"));
  seHeight->setObjectName(QStringLiteral("seHeight"));
  seFontSize->setObjectName(QStringLiteral("seFontSize"));
  // The spin box clamps what it is given: a stored width of 5 is shown as 10, and the next apply
  // writes 10.
  seWidth->setRange(10, 999);
  seHeight->setRange(10, 999);
  seFontSize->setRange(1, 99);
  seFontSize->setValue(12);
  spColor = new QPushButton(this);
  spColor->setObjectName(QStringLiteral("spColor"));
  spColor->setGeometry(170, 102, 40, 22);
  shpBack = new QPushButton(this);
  shpBack->setObjectName(QStringLiteral("shpBack"));
  shpBack->setGeometry(220, 102, 40, 22);
  label("链接", 132);
  cmbSubArea = new QComboBox(this);
  cmbSubArea->setObjectName(QStringLiteral("cmbSubArea"));
  cmbSubArea->setGeometry(86, 132, 200, 22);
  btnOK = new QPushButton(QString::fromStdString(corvel::TranslateText("OK")), this);
  btnOK->setGeometry(120, 190, 78, 26);
  btnCancel = new QPushButton(QString::fromStdString(corvel::TranslateText("Cancel")), this);
  btnCancel->setGeometry(208, 190, 78, 26);
  // Connected only after the ranges and the default are set, because those calls can emit
  // valueChanged and would write unfilled fields to the map.
  for (QSpinBox* box : {seWidth, seHeight, seFontSize})
    connect(box, &QSpinBox::valueChanged, this, [this](int) { ApplyToLabel(); });
  connect(spColor, &QPushButton::clicked, this, [this] {
    const QColor c = QColorDialog::getColor(WinColor(font_color_), this);
    // A cancelled colour dialog returns an invalid colour, which leaves the current one in place.
    if (c.isValid()) SetFontColor(ToWinColor(c));
  });
  connect(shpBack, &QPushButton::clicked, this, [this] {
    const QColor c = QColorDialog::getColor(WinColor(back_color_), this);
    if (c.isValid()) SetBackColor(ToWinColor(c));
  });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  FormShow();
}

void TfrmAreaSetup::FormShow() {
  const TSiteInfo* r = Record(map_, node_id_);
  if (r == nullptr) return;
  copy_ = *r;
  // setValue emits valueChanged at once; without this flag the first box would apply its new width
  // together with fields not yet filled.
  filling_ = true;
  edtName->setText(QString::fromStdString(r->NodeName));
  seWidth->setValue(r->W);
  seHeight->setValue(r->H);
  seFontSize->setValue(r->FontSize);
  font_color_ = r->FontColor;
  back_color_ = r->BackColor;
  Swatch(spColor, font_color_);
  Swatch(shpBack, back_color_);
  // The client's one map: no other map to link to.
  cmbSubArea->clear();
  cmbSubArea->addItem(QString());
  filling_ = false;
  // Cancel is not in the list, so the dialog can still be closed by it in view mode.
  const bool editable = !map_->ViewMode;
  for (QWidget* w :
       std::initializer_list<QWidget*>{edtName, seWidth, seHeight, seFontSize, spColor, shpBack, cmbSubArea, btnOK})
    w->setEnabled(editable);
  // Centres the dialog on its owner: with a 1000 x 700 owner at the screen origin, (499, 349) -
  // (149, 114) puts the corner at (350, 235).
  if (QWidget* owner = parentWidget()) move(owner->mapToGlobal(owner->rect().center()) - rect().center());
}

TSiteInfo TfrmAreaSetup::FieldValues() const {
  // Starting from the snapshot carries over the record's members that have no field here.
  TSiteInfo v = copy_;
  v.NodeName = edtName->text().toStdString();
  v.W = seWidth->value();
  v.H = seHeight->value();
  v.FontSize = seFontSize->value();
  v.FontColor = font_color_;
  v.BackColor = back_color_;
  return v;
}

// The name field has no signal connected, so typed text reaches the label with the next size or
// colour change, or with OK.
void TfrmAreaSetup::ApplyToLabel() {
  if (filling_) return;
  map_->SelectNode(node_id_);
  TSiteInfo v = FieldValues();
  v.SubMap = copy_.SubMap;  // the link changes only on OK
  map_->UpdateNode(node_id_, v);
}

void TfrmAreaSetup::SetFontColor(int Color) {
  font_color_ = Color;
  Swatch(spColor, Color);
  ApplyToLabel();
}

void TfrmAreaSetup::SetBackColor(int64_t Color) {
  back_color_ = Color;
  Swatch(shpBack, Color);
  ApplyToLabel();
}

void TfrmAreaSetup::btnCancelClick() {
  // Writes the whole snapshot, which also undoes a name applied along the way.
  map_->UpdateNode(node_id_, copy_);
  reject();
}

void TfrmAreaSetup::btnOKClick() {
  // A chosen map would become this map's child; the client holds no other map to choose.
  sub_map_ = 0;
  TSiteInfo v = FieldValues();
  v.SubMap = sub_map_;
  map_->UpdateNode(node_id_, v);
  accept();
}
