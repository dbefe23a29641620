/*
 * Builds the drop-down list in which a device's cameras are renamed and wires its buttons to the
 * form's handlers. Modify and a double click both end in lvCameraDblClick, the one place that
 * opens the in-place editor. The new names live in the rows alone, so the owner fills the rows
 * before the show and takes the names back in OnOK. Cancel closes without that call.
 */
#include "client/admin/widgets/unCameraAlias.h"

#include <QAbstractItemDelegate>
#include <QLabel>
#include <QTreeWidget>

#include "client/admin/widgets/DialogParts.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"

TfrmCameraAlias::TfrmCameraAlias(QWidget* Owner) : TDropDownForm(Owner) {
  setObjectName(QStringLiteral("frmCameraAlias"));
  resize(300, 320);
  lbDVS = new QLabel(this);
  lbDVS->setObjectName(QStringLiteral("lbDVS"));
  lbDVS->setGeometry(8, 4, 284, 20);
  lvCamera = new QTreeWidget(this);
  lvCamera->setObjectName(QStringLiteral("lvCamera"));
  lvCamera->setColumnCount(2);
  lvCamera->setHeaderLabels({QStringLiteral("Device Name"), QStringLiteral("Number")});
  lvCamera->setColumnWidth(0, 210);
  lvCamera->setColumnWidth(1, 60);
  lvCamera->setRootIsDecorated(false);
  lvCamera->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Editing starts only from "Modify" or a double click (lvCameraDblClick).
  lvCamera->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvCamera->setGeometry(4, 26, 292, 256);
  btnModify = DialogButton(this, "btnModify", "Modify", 2, 290);
  btnAsync = DialogButton(this, "btnAsync", "Sync Name", 76, 290);
  btnAsync->setToolTip(QStringLiteral("The name is synchronized to the alias"));
  btnOK = DialogButton(this, "btnOK", "OK", 150, 290);
  btnCancel = DialogButton(this, "btnCancel", "Cancel", 224, 290);
  btnModify->OnClick = [this](corvel::TImgBtn*) { btnModifyClick(); };
  btnAsync->OnClick = [this](corvel::TImgBtn*) { btnAsyncClick(); };
  btnOK->OnClick = [this](corvel::TImgBtn*) { btnOKClick(); };
  btnCancel->OnClick = [this](corvel::TImgBtn*) { btnCancelClick(); };
  connect(lvCamera, &QTreeWidget::itemDoubleClicked, this, [this] { lvCameraDblClick(); });
  corvel::LocalizeControl(this);
}

void TfrmCameraAlias::btnOKClick() {
  // An edit still open is committed first, so that OnOK reads the new name.
  if (QWidget* editor = lvCamera->indexWidget(lvCamera->currentIndex()); editor != nullptr) {
    // The commit must come first: it copies the text from the editor into the row, and closeEditor
    // then gives the editor up. NoHint keeps the view from opening the next row.
    Q_EMIT lvCamera->itemDelegate()->commitData(editor);
    Q_EMIT lvCamera->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
  if (OnOK) OnOK();
  close();
}

void TfrmCameraAlias::btnCancelClick() {
  close();
}

void TfrmCameraAlias::btnModifyClick() {
  if (lvCamera->topLevelItemCount() == 0) return;
  // A row can be current without being selected, so both are checked; otherwise Modify could edit
  // a row that is not highlighted.
  if (lvCamera->currentItem() == nullptr || !lvCamera->currentItem()->isSelected())
    lvCamera->setCurrentItem(lvCamera->topLevelItem(0));
  lvCameraDblClick();
}

void TfrmCameraAlias::btnAsyncClick() {
  if (OnSync) OnSync();
}

void TfrmCameraAlias::lvCameraDblClick() {
  QTreeWidgetItem* item = lvCamera->currentItem();
  if (item == nullptr) return;
  // Tree items are not editable by default, and editItem opens no editor on one without this flag.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  lvCamera->editItem(item, 0);
}
