/*
 * Builds a framed one-field input dialog that can grow a second field for a repeated password. The
 * constructor lays out the one-field form and keeps the second pair hidden; showEvent then looks
 * at Confirm and rearranges the box, so Confirm has to be set before the dialog is shown. OK goes
 * through btnOKClick, which may refuse, while Cancel rejects at once.
 */
#include "client/admin/widgets/unInputBox.h"

#include <QLabel>
#include <QLineEdit>

#include "client/admin/widgets/DialogParts.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/Translation.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "compat/qt/WidgetHandle.h"

TfrmInputBox::TfrmInputBox(QWidget* Owner) : TFramedDialog(Owner, 320, 120) {
  setObjectName(QStringLiteral("frmInputBox"));
  lbTip = DialogLabel(this, "lbTip", "", 16, 40);
  edText = DialogEdit(this, "edText", 16, 58, 288);
  lbTip1 = DialogLabel(this, "lbTip1", "", 16, 86);
  lbTip1->hide();
  edPassword = DialogEdit(this, "edPassword", 16, 104, 288);
  edPassword->hide();
  btnOK = DialogButton(this, "btnOK", "OK", 150, 88);
  btnCancel = DialogButton(this, "btnCancel", "Cancel", 232, 88);
  btnOK->OnClick = [this](corvel::TImgBtn*) { btnOKClick(); };
  btnCancel->OnClick = [this](corvel::TImgBtn*) { reject(); };
  // The title in the default character set (the form's font otherwise).
  QFont title = Frame.lbTitle->font();
  title.setFamily(QString());
  Frame.lbTitle->setFont(title);
}

void TfrmInputBox::showEvent(QShowEvent* Event) {
  if (Confirm) {
    lbTip1->setText(QStringLiteral("Confirm Pass:"));
    // bottom() is the last row inside a widget, so + 1 gives the first free row and the rest is
    // the gap: a field at 58 that is 22 high has bottom 79 and puts this label at 86.
    lbTip1->move(lbTip->x(), edText->geometry().bottom() + 1 + 6);
    edPassword->move(edText->x(), lbTip1->geometry().bottom() + 1 + 4);
    edPassword->resize(edText->width(), edText->height());
    lbTip1->show();
    edPassword->show();
    setTabOrder(edText, edPassword);
    const int buttons = edPassword->geometry().bottom() + 1 + 6;
    btnOK->move(btnOK->x(), buttons);
    btnCancel->move(btnCancel->x(), buttons);
    resize(width(), btnCancel->geometry().bottom() + 1 + 12);
    edText->setEchoMode(QLineEdit::Password);
    edPassword->setEchoMode(QLineEdit::Password);
  }
  corvel::LocalizeControl(this);
  if (const corvel::TUIData* skin = corvel::UIData(); skin != nullptr)
    lbTip->setStyleSheet(QStringLiteral("color: %1").arg(corvel::ToQColor(skin->FontColor).name()));
  ColorFrame(palette().color(QPalette::Window));
  TFramedDialog::showEvent(Event);
}

void TfrmInputBox::btnOKClick() {
  // Without Confirm the hidden second field is not compared, so an empty text is accepted too.
  if (Confirm && edText->text() != edPassword->text()) {
    corvel::ShowMessageWindow(compat::WidgetHandle(this), corvel::TranslateText("Two input passwords do not match!"),
                              3000, nullptr);
    return;
  }
  accept();
}
