/*
 * Lays out a framed dialog whose version labels and read-only memo start empty, so they are filled
 * through the public fields, and the memo before the dialog is shown, because showEvent picks the
 * scroll bar from its text at that moment.
 */
#include "client/admin/setup/unUpdateSoftUI.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "client/admin/widgets/DialogParts.h"
#include "client/core/Translation.h"
#include "client/core/widgets/TranslationWidgets.h"

namespace {
// Counted in text blocks, so a long line that wraps still counts as one: 14 blocks leave the bar
// off, 15 turn it on.
constexpr int kLinesWithoutScrollBar = 14;
}

TfrmUpdateSoftUI::TfrmUpdateSoftUI(QWidget* Owner) : TFramedDialog(Owner, 362, 338) {
  setObjectName(QStringLiteral("frmUpdateSoftUI"));
  setWindowTitle(QStringLiteral("Update"));
  DialogLabel(this, "lbSoftVersion", "Soft Version", 16, 42);
  lbOldVer = DialogLabel(this, "lbOldVer", "", 120, 42);
  DialogLabel(this, "lbNewVersion", "New Version", 16, 66);
  lbNewVer = DialogLabel(this, "lbNewVer", "", 120, 66);
  DialogLabel(this, "lbMemo", "Memo", 16, 90);
  mmoInfo = new QPlainTextEdit(this);
  mmoInfo->setObjectName(QStringLiteral("mmoInfo"));
  mmoInfo->setReadOnly(true);
  mmoInfo->setGeometry(16, 110, 330, 180);
  mmoInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  btnUpdate = DialogButton(this, "btnUpdate", "Update", 196, 300);
  btnCancel = DialogButton(this, "btnCancel", "Cancel", 276, 300);
  btnUpdate->OnClick = [this](corvel::TImgBtn*) { btnUpdateClick(); };
  btnCancel->OnClick = [this](corvel::TImgBtn*) { btnCancelClick(); };
  MoveByFrame(true);
}

void TfrmUpdateSoftUI::showEvent(QShowEvent* Event) {
  mmoInfo->setVerticalScrollBarPolicy(
      mmoInfo->document()->blockCount() > kLinesWithoutScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  corvel::LocalizeControl(this);
  ColorFrame(palette().color(QPalette::Window));
  TFramedDialog::showEvent(Event);
}

void TfrmUpdateSoftUI::btnUpdateClick() {
  // The handler runs while the dialog is still open; the test is needed because calling an empty
  // std::function throws.
  if (OnUpdate) OnUpdate(this);
  close();
}
