/*
 * Builds the user dialog at fixed positions, copies the chosen role's level into two controls and
 * lets OK close it once the input passes a chain of checks. Picking a role runs cmbRoleChange,
 * which writes LEVEL to the visible box and to the hidden edit that LevelValue parses later.
 * btnOKClick stops at the first failed check with a notice and the focus on the field concerned.
 * No user object is changed here: accept() ends the dialog and leaves the values in the widgets.
 */
#include "client/admin/setup/unUserProperty.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/TranslationWidgets.h"

// Lets a QVariant carry a role pointer, which SelectedRole takes back from the item data. Just the
// pointer is stored, so the role must outlive its entry in the list.
Q_DECLARE_METATYPE(corvel::TRole*)

namespace {

QDateTimeEdit* DateField(QWidget* Parent, const char* Name, int X, int Y) {
  auto* d = new QDateTimeEdit(Parent);
  d->setObjectName(QString::fromLatin1(Name));
  d->setDisplayFormat(QStringLiteral("yyyy.MM.dd"));
  d->setCalendarPopup(true);
  d->setGeometry(X, Y, 120, 22);
  return d;
}

}  // namespace

TfrmUserProperty::TfrmUserProperty(QWidget* Owner) : TFramedDialog(Owner, 360, 300) {
  setObjectName(QStringLiteral("frmUserProperty"));
  DialogLabel(this, "lbName", "User name:", 16, 44);
  edName = DialogEdit(this, "edName", 120, 42, 220);
  edName->setMaxLength(12);
  DialogLabel(this, "lbRole", "Role:", 16, 74);
  cmbRole = new QComboBox(this);
  cmbRole->setObjectName(QStringLiteral("cmbRole"));
  cmbRole->setGeometry(120, 72, 220, 22);
  // activated comes from the user's choice, not from code setting the index: after preselecting a
  // role, cmbRoleChange has to be called as well.
  QObject::connect(cmbRole, &QComboBox::activated, this, [this](int) { cmbRoleChange(); });
  DialogLabel(this, "lbLevel", "Level:", 16, 104);
  cmbRoleLevel = new QComboBox(this);
  cmbRoleLevel->setObjectName(QStringLiteral("cmbRoleLevel"));
  cmbRoleLevel->setEditable(true);  // shows a role's level above 20 as well
  for (int i = 1; i <= 20; ++i) cmbRoleLevel->addItem(QString::number(i));
  // Bars typing into the editable box; setEditText in cmbRoleChange still works on it.
  cmbRoleLevel->setEnabled(false);
  cmbRoleLevel->setGeometry(120, 102, 80, 22);
  edLevel = DialogEdit(this, "edLevel", 0, 0, 10);
  edLevel->hide();
  DialogLabel(this, "lbSt", "Valid from:", 16, 134);
  dtpSt = DateField(this, "dtpSt", 120, 132);
  DialogLabel(this, "lbEn", "Valid to:", 16, 164);
  dtpEn = DateField(this, "dtpEn", 120, 162);
  const QDateTime now = QDateTime::currentDateTime();
  dtpSt->setDateTime(now);
  // Both ends come from one reading of the clock, exactly 60 days apart: 1 March gives 30 April.
  dtpEn->setDateTime(now.addDays(60));
  DialogLabel(this, "lbPwd", "Password:", 16, 194);
  edPWD = DialogEdit(this, "edPWD", 120, 192, 220);
  DialogLabel(this, "lbPwd1", "Confirm:", 16, 222);
  edPWD1 = DialogEdit(this, "edPWD1", 120, 220, 220);
  for (QLineEdit* e : {edPWD, edPWD1}) {
    e->setMaxLength(10);
    e->setEchoMode(QLineEdit::Password);
  }
  chkCanPWD = new QCheckBox(this);
  chkCanPWD->setObjectName(QStringLiteral("chkCanPWD"));
  chkCanPWD->setGeometry(16, 256, 18, 18);
  lbl1 = DialogLabel(this, "lbl1", "Can modify the password", 36, 256);
  lbl1->resize(150, 18);
  lbl1->installEventFilter(this);
  QObject::connect(chkCanPWD, &QCheckBox::toggled, lbl1, &QLabel::setEnabled);
  btnOK = DialogButton(this, "btnOK", "OK", 196, 262);
  btnCancel = DialogButton(this, "btnCancel", "Cancel", 276, 262);
  btnOK->OnClick = [this](corvel::TImgBtn*) { btnOKClick(); };
  btnCancel->OnClick = [this](corvel::TImgBtn*) { reject(); };
  corvel::LocalizeControl(this);
}

void TfrmUserProperty::showEvent(QShowEvent* Event) {
  ColorFrame(palette().color(QPalette::Window));
  TFramedDialog::showEvent(Event);
}

bool TfrmUserProperty::eventFilter(QObject* Watched, QEvent* Event) {
  // QLabel has no click signal, so the release of a mouse button on the caption stands in for one.
  if (Watched == lbl1 && Event->type() == QEvent::MouseButtonRelease) {
    lbl1Click();
    return true;
  }
  return TFramedDialog::eventFilter(Watched, Event);
}

void TfrmUserProperty::lbl1Click() {
  // toggle() would also switch a disabled box, hence the test.
  if (chkCanPWD->isEnabled()) chkCanPWD->toggle();
}

corvel::TRole* TfrmUserProperty::SelectedRole() const {
  // An entry without a role in its data gives null too, so callers need one check for both cases.
  return cmbRole->currentIndex() < 0 ? nullptr : cmbRole->currentData().value<corvel::TRole*>();
}

int TfrmUserProperty::LevelValue() const {
  bool ok = false;
  // The range is not limited: "25" gives 25, while an empty field, as before a role is picked,
  // gives the fallback.
  const int level = edLevel->text().toInt(&ok);
  return ok ? level : 6;
}

void TfrmUserProperty::cmbRoleChange() {
  const corvel::TRole* role = SelectedRole();
  if (role == nullptr) return;
  cmbRoleLevel->setEditText(QString::number(role->LEVEL));
  edLevel->setText(QString::number(role->LEVEL));
}

void TfrmUserProperty::btnOKClick() {
  if (edName->text().isEmpty()) {
    corvel::AdminNotice("Please input the data integrity!", edName, corvel::TBalloonKind::AtMouse);
    edName->setFocus();
    return;
  }
  const corvel::TRole* role = SelectedRole();
  if (role == nullptr) {
    corvel::AdminNotice("You must select a role!", cmbRole, corvel::TBalloonKind::AtControl);
    cmbRole->setFocus();
    return;
  }
  // Refused for a new user alone; a user being edited may keep or get such a role.
  if (EditedUser == nullptr && role->IsUnrestricted()) {
    corvel::AdminNotice("There can be only one super administrator role!", cmbRole, corvel::TBalloonKind::AtControl);
    cmbRole->setFocus();
    return;
  }
  if (corvel::UserMgr != nullptr && corvel::UserMgr->NameTaken(edName->text().toStdString(), EditedUser)) {
    corvel::AdminNotice("User name already exists!", edName, corvel::TBalloonKind::AtControl);
    edName->setFocus();
    return;
  }
  // Two empty fields match as well, so the opener can find an empty password after OK.
  if (edPWD->text() != edPWD1->text()) {
    corvel::AdminNotice("Two input passwords do not match!", edPWD, corvel::TBalloonKind::AtControl);
    edPWD->setFocus();
    return;
  }
  accept();
}
