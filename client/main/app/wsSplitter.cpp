/*
 * Offers the screen layouts as a grid of numbered icons, with three buttons below for the last and
 * next screen and full screen. The entries and skin pictures are set once, when the form is built.
 * Either kind of choice hides the form and then reaches the owner through the one OnSelect
 * callback, whose second argument tells them apart. SetCurrent marks the layout in use without
 * reporting a choice.
 */
#include "wsSplitter.h"

#include <QFile>

#include "DialogParts.h"
#include "KvStdCtrls.h"
#include "MainFrame.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"

namespace corvel {

namespace {

// A skin picture for the normal, mouse-over and pressed faces; nothing when the file is missing.
void SkinFaces(TImgBtn* Button, const std::string& File) {
  const std::string path = CurrentSkinFolder() + "/" + File;
  if (!QFile::exists(QString::fromStdString(path))) return;
  TPicture p;
  LoadPictureFile(p, path);
  Button->SetPic(p);
  Button->SetPicOver(p);
  Button->SetPicDown(p);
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
  lvSplitter->setGeometry(6, 28, 440, 170);
  btnClose = DialogButton(this, "btnClose", "", 424, 4);
  btnClose->resize(22, 20);
  btnLast = DialogButton(this, "btnLast", "Last", 150, 204);
  btnNext = DialogButton(this, "btnNext", "Next", 222, 204);
  btnFullScreen = DialogButton(this, "btnFullScreen", "Full screen", 294, 204);
  btnFullScreen->resize(100, 26);
  // Tags start at 1 because lvSplitterClick passes 0 in the same OnSelect argument to mean a
  // layout was picked.
  btnLast->setProperty("Tag", 1);
  btnNext->setProperty("Tag", 2);
  btnFullScreen->setProperty("Tag", 3);
  for (TImgBtn* b : {btnLast, btnNext, btnFullScreen})
    b->OnClick = [this](TImgBtn* s) { OnScreenAction(s->property("Tag").toInt()); };
  btnClose->OnClick = [this](TImgBtn*) { btnCloseClick(); };
  connect(lvSplitter, &QListWidget::itemClicked, this, [this](QListWidgetItem* i) { lvSplitterClick(i); });
  FormCreate();
}

void TfrmSplitter::FormCreate() {
  lvSplitter->clear();
  const std::string icon_file = CurrentSkinFolder() + "/Screen.ico";
  // Without the icon file the entries still show their cell numbers.
  const QIcon icon =
      QFile::exists(QString::fromStdString(icon_file)) ? QIcon(QString::fromStdString(icon_file)) : QIcon();
  int count = 0;
  for (int cells : mainwnd::PickerLayouts()) {
    // This ends the list rather than skipping an entry, so the layouts should come in rising
    // order: from 4, 100, 9 only 4 would be shown. At most 18 entries are made.
    if (cells > 64 || count == 18) break;
    auto* item = new QListWidgetItem(icon, QString::number(cells), lvSplitter);
    item->setData(Qt::UserRole, cells);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    ++count;
  }
  // Sets all three faces to the normal picture, so it must come before the two blocks below, which
  // replace the mouse-over and pressed faces. If one of their files is missing, that face keeps
  // the normal picture.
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

// The value is kept even if no entry has it, and then nothing is selected. Selecting from code
// does not raise itemClicked, so OnSelect is not called from here.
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
  // Hidden first, so the picker is already closed while the owner's callback changes the screen.
  hide();
  if (OnSelect) OnSelect(this, 0, cells);
}

void TfrmSplitter::OnScreenAction(int Tag) {
  hide();
  // Passes the button's tag, 1 to 3, and a fixed 1 in place of a cell count, so the owner must
  // look at the tag before using the last argument.
  if (OnSelect) OnSelect(this, Tag, 1);
}

// Closes without calling OnSelect, so the owner hears of no choice.
void TfrmSplitter::btnCloseClick() {
  hide();
}

}  // namespace corvel
