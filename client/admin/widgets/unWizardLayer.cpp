/*
 * Builds the layer dialog's fixed layout and closes it with accept() only from btnOKClick, once
 * the name is filled in, while Cancel goes straight to reject().
 */
#include "client/admin/widgets/unWizardLayer.h"

#include <QLabel>
#include <QLineEdit>

#include "client/admin/widgets/DialogParts.h"
#include "client/base/PureAPI.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/Translation.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"

TfrmLayerDevice::TfrmLayerDevice(QWidget* Owner) : TFramedDialog(Owner, 340, 170) {
  setObjectName(QStringLiteral("frmLayerDevice"));
  lbNo = DialogLabel(this, "lbNo", "Number:", 16, 40);
  edNo = DialogEdit(this, "edNo", 110, 38, 210);
  edNo->setEnabled(false);
  lbParent = DialogLabel(this, "lbParent", "Inherit from", 16, 70);
  edParent = DialogEdit(this, "edParent", 110, 68, 210);
  edParent->setEnabled(false);
  lbName = DialogLabel(this, "lbName", "Name:", 16, 100);
  edName = DialogEdit(this, "edName", 110, 98, 210);
  pn1 = new QWidget(this);
  pn1->setObjectName(QStringLiteral("pn1"));
  pn1->setGeometry(0, 130, 340, 36);
  btnOK = DialogButton(pn1, "btnOK", "OK", 170, 6);
  btnCancel = DialogButton(pn1, "btnCancel", "Cancel", 250, 6);
  btnOK->OnClick = [this](corvel::TImgBtn*) { btnOKClick(); };
  btnCancel->OnClick = [this](corvel::TImgBtn*) { reject(); };
  // Hidden until the opener asks for the buttons, so a dialog opened without that call offers
  // neither OK nor Cancel.
  ShowButtons(false);
  edNo->setText(QString::fromStdString(corvel::NewGuidText()));
  corvel::LocalizeControl(this);
}

void TfrmLayerDevice::ShowButtons(bool Flag) {
  // Kept apart from the widget's own state, because isVisible() on pn1 stays false until the
  // dialog itself is shown.
  buttons_ = Flag;
  pn1->setVisible(Flag);
}

void TfrmLayerDevice::btnOKClick() {
  // Returning without accept() keeps the dialog open, with what was typed still there.
  if (edName->text().isEmpty()) {
    corvel::ShowBalloonAtControl(corvel::TranslateText("Please input the data integrity!"), edName, 5000);
    return;
  }
  accept();
}
