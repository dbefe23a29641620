/*
 * Offers screen layouts as a grid of icons, with three further buttons below it. The list is
 * filled from PickerLayouts, and an item carries its cell count as data. A click on an item or on
 * one of those buttons hides the form and reports through OnSelect, with 0 for a layout and the
 * button's Tag otherwise. The form applies no layout itself; SetCurrent merely remembers and marks
 * the one it is given.
 */
#include "client/main/widgets/wsSplitter.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

#include "client/admin/widgets/DialogParts.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/main/MainFrame.h"

namespace corvel {

namespace {

// A skin picture for the normal, mouse-over and pressed faces; nothing when the file is missing.
void SkinFaces(TImgBtn* Button, const std::string& File) {
  const std::string path = CurrentSkinFolder() + "/" + File;
  if (!QFile::exists(QString::fromStdString(path))) return;
  TPicture p;
  LoadPictureFile(p, path);
  // One picture serves the three faces, so a button with separate ones must have them set after
  // this call.
  Button->SetPic(p);
  Button->SetPicOver(p);
  Button->SetPicDown(p);
}

// A drawn icon of a layout when the skin has none: its cells as a grid of square side.
QIcon LayoutIcon(int Cells) {
  QPixmap pm(40, 40);
  pm.fill(QColor(32, 32, 32));
  QPainter p(&pm);
  p.setPen(QColor(200, 200, 200));
  // The smallest square that holds the cells: 6 cells give side 3, drawn as 3 by 3.
  int side = 1;
  while (side * side < Cells) ++side;
  for (int i = 0; i <= side; ++i) {
    // Multiplying before dividing puts the last line exactly on 38: side 3 gives 1, 13, 25 and 38.
    const int at = 1 + i * 37 / side;
    p.drawLine(at, 1, at, 38);
    p.drawLine(1, at, 38, at);
  }
  return QIcon(pm);
}

}  // namespace

TfrmSplitter::TfrmSplitter(QWidget* Owner) : TDropDownForm(Owner) {
  setObjectName(QStringLiteral("frmSplitter"));
  resize(452, 237);
  lvSplitter = new QListWidget(this);
  lvSplitter->setObjectName(QStringLiteral("lvSplitter"));
  lvSplitter->setViewMode(QListView::IconMode);
  lvSplitter->setFlow(QListView::LeftToRight);
  lvSplitter->setResizeMode(QListView::Adjust);
  lvSplitter->setMovement(QListView::Static);
  lvSplitter->setGridSize(QSize(60, 60));
  lvSplitter->setIconSize(QSize(40, 40));
  lvSplitter->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvSplitter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvSplitter->setGeometry(6, 26, 440, 184);
  btnClose = DialogButton(this, "btnClose", "", 424, 4);
  btnClose->resize(22, 20);
  btnLast = DialogButton(this, "btnLast", "Last", 150, 211);
  btnNext = DialogButton(this, "btnNext", "Next", 222, 211);
  btnFullScreen = DialogButton(this, "btnFullScreen", "Full screen", 294, 211);
  btnFullScreen->resize(100, 26);
  btnFullScreen->Stretch = true;
  // The Tags start at 1 because 0 tells the OnSelect handler that a layout was picked.
  btnLast->setProperty("Tag", 1);
  btnNext->setProperty("Tag", 2);
  btnFullScreen->setProperty("Tag", 3);
  for (TImgBtn* b : {btnLast, btnNext, btnFullScreen})
    b->OnClick = [this](TImgBtn* s) { OnScreenAction(s->property("Tag").toInt()); };
  btnClose->OnClick = [this](TImgBtn*) { btnCloseClick(); };
  connect(lvSplitter, &QListWidget::itemClicked, this, [this](QListWidgetItem* i) { lvSplitterClick(i); });
  // Runs last, as it fills the list and puts pictures on the buttons made above.
  FormCreate();
}

void TfrmSplitter::FormCreate() {
  lvSplitter->clear();
  const std::string icon_file = CurrentSkinFolder() + "/Screen.ico";
  const bool skinned = QFile::exists(QString::fromStdString(icon_file));
  int count = 0;
  for (int cells : mainwnd::PickerLayouts()) {
    // The first layout above 64 cells ends the list, as does the eighteenth entry; whatever
    // follows is not looked at.
    if (cells > 64 || count == 18) break;
    auto* item = new QListWidgetItem(skinned ? QIcon(QString::fromStdString(icon_file)) : LayoutIcon(cells),
                                     QString::number(cells), lvSplitter);
    item->setData(Qt::UserRole, cells);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    ++count;
  }
  // Sets the three faces first; the over and down pictures replace theirs below where the files
  // exist.
  SkinFaces(btnClose, "MsgboxClose.png");
  if (const std::string over = CurrentSkinFolder() + "/MsgboxClose1.png"; QFile::exists(QString::fromStdString(over))) {
    TPicture p;
    LoadPictureFile(p, over);
    btnClose->SetPicOver(p);
  }
  if (const std::string down = CurrentSkinFolder() + "/MsgboxClose2.png"; QFile::exists(QString::fromStdString(down))) {
    TPicture p;
    LoadPictureFile(p, down);
    btnClose->SetPicDown(p);
  }
  SkinFaces(btnLast, "spLast.png");
  SkinFaces(btnNext, "spNext.png");
  SkinFaces(btnFullScreen, "FullScreen.png");
  LocalizeControl(this);
}

// A count that is not in the list is still remembered, but no item is marked. Selecting from code
// raises no itemClicked, so OnSelect is not called.
void TfrmSplitter::SetCurrent(int Cells) {
  current_ = Cells;
  lvSplitter->clearSelection();
  for (int i = 0; i < lvSplitter->count(); ++i)
    if (lvSplitter->item(i)->data(Qt::UserRole).toInt() == Cells) {
      lvSplitter->setCurrentRow(i);
      lvSplitter->item(i)->setSelected(true);
    }
}

void TfrmSplitter::lvSplitterClick(QListWidgetItem* Item) {
  if (Item == nullptr) return;
  const int cells = Item->data(Qt::UserRole).toInt();
  // Hidden before the handler runs, so a handler that shows the form again is not undone.
  hide();
  if (OnSelect) OnSelect(this, 0, cells);
}

void TfrmSplitter::OnScreenAction(int Tag) {
  hide();
  // The last argument is a fixed 1 here, so the handler has to go by the Tag.
  if (OnSelect) OnSelect(this, Tag, 1);
}

void TfrmSplitter::btnCloseClick() {
  hide();
}

}  // namespace corvel
