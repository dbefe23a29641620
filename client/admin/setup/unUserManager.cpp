/*
 * Runs the two-page manager of roles and users: lists them, edits them through dialogs and exports
 * the users as CSV text. The rows hold raw pointers to objects that RoleMgr and UserMgr keep, so a
 * row and its object have to go together. The handlers that change data share a pattern: check the
 * login level, let the operator edit or confirm, change the objects in memory, save, and undo the
 * change if the save fails. The log is written after a successful save. FormCreate fills the lists
 * and disables buttons by right, and resizeEvent places the controls.
 */
#include "client/admin/setup/unUserManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/setup/SetupParts.h"
#include "client/admin/setup/unRoleProperty.h"
#include "client/admin/setup/unRoleRight.h"
#include "client/admin/setup/unUserProperty.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/base/PureAPI.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"
#include "compat/debug.h"

// Lets the rows and the role box carry raw pointers in a QVariant; the declarations have to come
// before the first fromValue or value call on these types.
Q_DECLARE_METATYPE(corvel::TRole*)
Q_DECLARE_METATYPE(corvel::TUser*)

using corvel::TBalloonKind;
using corvel::TRole;
using corvel::TUser;

namespace {

constexpr int kDataRole = Qt::UserRole;
constexpr int kConfirmSeconds = 10;
constexpr int kPromptSeconds = 3;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Makes one CSV field: the value goes between quotes and a quote inside it is doubled, so a"b
// becomes "a""b", and a comma in the value does not split the field.
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A role's editable fields, to undo a change the file did not take.
struct TRoleCopy {
  explicit TRoleCopy(const TRole& r)
      : NAME(r.NAME), DESC(r.DESC), LEVEL(r.LEVEL), Rights(r.Rights), SUBVIDEO(r.SUBVIDEO), WallTemplet(r.WallTemplet) {
    // The rights are held through pointers, so the pointed-to objects are copied; copying the
    // pointers would keep nothing of the old values.
    for (const auto& c : r.CameraRights) Cameras.push_back(*c);
  }
  void RestoreTo(TRole& r) const {
    r.NAME = NAME;
    r.DESC = DESC;
    r.LEVEL = LEVEL;
    r.Rights = Rights;
    r.SUBVIDEO = SUBVIDEO;
    r.WallTemplet = WallTemplet;
    // The list is emptied and built anew, which also drops entries added since the copy was made;
    // pointers to earlier entries must not be kept across this call.
    r.CameraRights.clear();
    for (const auto& c : Cameras) *r.AddCameraRight() = c;
  }
  std::string NAME, DESC;
  uint8_t LEVEL;
  std::vector<uint32_t> Rights;
  bool SUBVIDEO;
  int WallTemplet;
  std::vector<corvel::TCameraRight> Cameras;
};

// Turns a time into days since 30 December 1899, with the time of day as the fraction: noon on 1
// January 1900 is 216000000 ms after the base, which gives 2.5.
double ToDateTime(const QDateTime& t) {
  const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
  return static_cast<double>(base.msecsTo(t)) / 86400000.0;
}

QDateTime FromDateTime(double days) {
  const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
  // The cast drops a part of a millisecond, so a time that went through ToDateTime can come back 1
  // ms earlier.
  return base.addMSecs(static_cast<qint64>(days * 86400000.0));
}

corvel::TImgBtn* PageButton(QWidget* Parent, const char* Name, const char* Caption, int X, int Y) {
  auto* b = DialogButton(Parent, Name, Caption, X, Y);
  b->resize(80, 26);
  return b;
}

QTreeWidget* List(QWidget* Parent, const char* Name, const QStringList& Columns) {
  auto* l = new QTreeWidget(Parent);
  l->setObjectName(QString::fromLatin1(Name));
  l->setRootIsDecorated(false);
  l->setHeaderLabels(Columns);
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  return l;
}

}  // namespace

std::string UsersCsvText(const corvel::TUserMgr& Users) {
  const std::string crlf = "\r\n";
  std::string out = Quoted(corvel::TranslateText("User information")) + crlf;
  // The whole heading line, quotes and commas included, is translated as one text, so a
  // translation has to keep the CSV form itself.
  out += corvel::TranslateText(R"("User","Role","Level","Password","Can ModifyPass")") + crlf;
  for (int i = 0; i < Users.Count(); ++i) {
    const TUser* u = Users.GetUser(i);
    // A user whose role is missing gets empty role fields.
    const std::string role = u->Role != nullptr ? u->Role->NAME : std::string();
    const std::string level = u->Role != nullptr ? std::to_string(u->Role->LEVEL) : std::string();
    // The export tells whether a password is set, not what it is.
    const std::string pwd = corvel::TranslateText(u->PWD.empty() ? "No" : "Yes");
    // The comma follows the last field too, so a row reads "user1","Guards","3","Yes","1", and
    // then the line break.
    for (const std::string& field : {u->NAME, role, level, pwd, std::to_string(u->CANPWD ? 1 : 0)})
      out += Quoted(field) + ",";
    out += crlf;
  }
  return out;
}

TfrmUserManager::TfrmUserManager(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("frmUserManager"));
  resize(687, 460);
  pnTitle = new QWidget(this);
  pnTitle->setObjectName(QStringLiteral("pnTitle"));
  lbTitle = new QLabel(QStringLiteral("User Manager"), pnTitle);
  lbTitle->setObjectName(QStringLiteral("lbTitle"));
  lbTitle->setGeometry(10, 0, 300, 30);
  imgFlag = new QLabel(pnTitle);
  imgFlag->setObjectName(QStringLiteral("imgFlag"));
  imgFlag->resize(24, 24);
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("pnToolBar"));
  bar->setGeometry(0, 30, 400, 30);
  btnRoles = PageButton(bar, "btnRoles", "Roles", 4, 2);
  btnUsers = PageButton(bar, "btnUsers", "Users", 88, 2);
  for (corvel::TImgBtn* b : {btnRoles, btnUsers}) {
    b->SetStyle(corvel::TButtonStyle::bsCheck);
    b->OnClick = [this](corvel::TImgBtn* s) { btnUsersClick(s); };
  }
  btnUsers->setProperty("Tag", 1);
  btnRoles->setProperty("Tag", 0);

  pgcMain = new QStackedWidget(this);
  pgcMain->setObjectName(QStringLiteral("pgcMain"));
  auto* roles = new QWidget;
  lvUserRole = List(roles, "lvUserRole", {QStringLiteral("Role name"), QStringLiteral("Memo")});
  btnAddGroup = PageButton(roles, "btnAddGroup", "Add", 0, 0);
  btnModifyGroup = PageButton(roles, "btnModifyGroup", "Modify", 0, 0);
  btnDelGroup = PageButton(roles, "btnDelGroup", "Delete", 0, 0);
  btnRight = PageButton(roles, "btnRight", "Rights", 0, 0);
  auto* users = new QWidget;
  lvUser = List(users, "lvUser",
                {QStringLiteral("User name"), QStringLiteral("Level"), QStringLiteral("Password protection"),
                 QStringLiteral("Inherit from"), QStringLiteral("Memo")});
  btnAdd = PageButton(users, "btnAdd", "Add", 0, 0);
  btnModify = PageButton(users, "btnModify", "Modify", 0, 0);
  btnDel = PageButton(users, "btnDel", "Delete", 0, 0);
  btnExport = PageButton(users, "btnExport", "Export", 0, 0);
  // The order of these two calls sets the page numbers, 0 for roles and 1 for users, that
  // btnUsersClick and FormCreate switch by.
  pgcMain->addWidget(roles);
  pgcMain->addWidget(users);
  btn1 = PageButton(this, "btn1", "Close", 0, 0);
  btn1->OnClick = [this](corvel::TImgBtn*) { btn1Click(); };

  btnAddGroup->OnClick = [this](corvel::TImgBtn*) { btnAddGroupClick(); };
  btnModifyGroup->OnClick = [this](corvel::TImgBtn*) { btnModifyGroupClick(); };
  btnDelGroup->OnClick = [this](corvel::TImgBtn*) { btnDelGroupClick(); };
  btnRight->OnClick = [this](corvel::TImgBtn*) { btnRightClick(); };
  btnAdd->OnClick = [this](corvel::TImgBtn*) { btnAddClick(); };
  btnModify->OnClick = [this](corvel::TImgBtn*) { btnModifyClick(); };
  btnDel->OnClick = [this](corvel::TImgBtn*) { btnDelClick(); };
  btnExport->OnClick = [this](corvel::TImgBtn*) { btnExportClick(); };
  connect(lvUserRole, &QTreeWidget::itemClicked, this, [this] { lvUserRoleClick(); });
  connect(lvUser, &QTreeWidget::itemClicked, this, [this] { lvUserClick(); });
  connect(lvUserRole, &QTreeWidget::itemDoubleClicked, this, [this] { lvUserRoleDblClick(); });
  connect(lvUser, &QTreeWidget::itemDoubleClicked, this, [this] { lvUserDblClick(); });

  dlgSave1 = CsvSaveDialog(this);
  // btnExportClick gets its file name from this callable and takes an empty result as no choice.
  AskSaveFile = AskFileOf(dlgSave1, corvel::kExportUsers);
  // Comes last because FormCreate styles, fills and disables the widgets made above.
  FormCreate();
}

void TfrmUserManager::FormCreate() {
  imgFlag->setPixmap(QApplication::windowIcon().pixmap(24, 24));
  if (const corvel::TUIData* skin = corvel::UIData(); skin != nullptr) {
    const std::string folder = corvel::CurrentSkinFolder();
    QImage title;
    corvel::LoadGraphicFile(title, corvel::FindImageFile(folder + "DlgTitle"));
    if (!title.isNull()) {
      pnTitle->setAutoFillBackground(true);
      QPalette p = pnTitle->palette();
      p.setBrush(QPalette::Window, QBrush(title));
      pnTitle->setPalette(p);
    }
    corvel::TPicture up = corvel::TPicture::FromFile(Q(folder + "tbs_1.bmp"));
    corvel::TPicture hot = corvel::TPicture::FromFile(Q(folder + "tbs_2.bmp"));
    corvel::TPicture down = corvel::TPicture::FromFile(Q(folder + "tbs_3.bmp"));
    for (corvel::TImgBtn* b : {btnRoles, btnUsers}) {
      // A picture that did not load leaves the button's look for that state as it is.
      if (up.HasGraphic()) b->SetPic(up);
      if (hot.HasGraphic()) b->SetPicOver(hot);
      if (down.HasGraphic()) b->SetPicDown(down);
    }
    lbTitle->setStyleSheet(QStringLiteral("color: %1").arg(corvel::ToQColor(skin->TitleFontColor).name()));
    const QString selected = corvel::ToQColor(skin->SelectedColor).name();
    for (QTreeWidget* l : {lvUserRole, lvUser})
      l->setStyleSheet(QStringLiteral("QTreeWidget::item:selected { background: %1; color: black; }").arg(selected));
  }
  btnRoles->SetDown(true);
  btnUsers->SetDown(false);
  FillRoleList();
  pgcMain->setCurrentIndex(0);
  FillUserList();
  const TRole* role = corvel::LoginRole();
  // An unrestricted role keeps all buttons. Otherwise, also with no role at all, each listed
  // button follows the right with its number; btnExport is not in the table and checks the login
  // level when clicked.
  if (role == nullptr || !role->IsUnrestricted()) {
    const std::pair<corvel::TImgBtn*, int> gates[] = {{btnAddGroup, 1}, {btnDelGroup, 2}, {btnModifyGroup, 3},
                                                      {btnRight, 4},    {btnAdd, 5},      {btnDel, 6},
                                                      {btnModify, 7}};
    for (const auto& [button, item] : gates) button->SetEnabled(corvel::LoginHasRight(0, item));
  }
  corvel::LocalizeControl(this);
}

void TfrmUserManager::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  FormShow();
}

void TfrmUserManager::FormShow() {
  // Selects the first row of each filled list on showing, so Modify, Delete and Rights have
  // something to act on right away.
  for (QTreeWidget* l : {lvUserRole, lvUser})
    if (l->topLevelItemCount() > 0) l->setCurrentItem(l->topLevelItem(0));
}

void TfrmUserManager::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  pnTitle->setGeometry(0, 0, width(), 30);
  imgFlag->move(width() - imgFlag->width() - 4, (pnTitle->height() - imgFlag->height()) / 2);
  pgcMain->setGeometry(0, 62, width(), height() - 62);
  // At 687 x 460 the pages get a height of 398 and the lists 358; the button row sits at 366 with
  // x at 4, 92, 180 and 268, a step of 80 for the button and 8 for the gap.
  const int list_height = pgcMain->height() - 40;
  for (QTreeWidget* l : {lvUserRole, lvUser}) l->setGeometry(4, 0, width() - 8, list_height);
  int x = 4;
  for (corvel::TImgBtn* b : {btnAddGroup, btnModifyGroup, btnDelGroup, btnRight}) {
    b->move(x, list_height + 8);
    x += 88;
  }
  x = 4;
  for (corvel::TImgBtn* b : {btnAdd, btnModify, btnDel, btnExport}) {
    b->move(x, list_height + 8);
    x += 88;
  }
  btn1->move(width() - 88, height() - 34);
}

void TfrmUserManager::btnUsersClick(corvel::TImgBtn* Sender) {
  const bool users = Sender == btnUsers;
  // Both buttons are set here so that one is down and the other up, also when the one already down
  // is clicked again.
  btnUsers->SetDown(users);
  btnRoles->SetDown(!users);
  pgcMain->setCurrentIndex(users ? 1 : 0);
}

std::string TfrmUserManager::RoleText(const TRole* Role, const std::string& Text) const {
  // The first three roles by position have their texts translated; the role at index 3 and later
  // ones show what is stored. Without a manager nothing is translated.
  if (corvel::RoleMgr != nullptr)
    for (int i = 0; i < 3 && i < corvel::RoleMgr->Count(); ++i)
      if (corvel::RoleMgr->GetRole(i) == Role) return corvel::TranslateText(Text);
  return Text;
}

void TfrmUserManager::SetRoleRow(QTreeWidgetItem* Row, TRole* Role, int) {
  // The shown text can be a translation, so it must not be taken for the stored name; the pointer
  // kept on column 0 leads back to the role.
  Row->setText(0, Q(RoleText(Role, Role->NAME)));
  Row->setText(1, Q(RoleText(Role, Role->DESC)));
  Row->setData(0, kDataRole, QVariant::fromValue(Role));
}

void TfrmUserManager::FillRoleList() {
  lvUserRole->clear();
  if (corvel::RoleMgr == nullptr) return;
  for (int i = 0; i < corvel::RoleMgr->Count(); ++i)
    SetRoleRow(new QTreeWidgetItem(lvUserRole), corvel::RoleMgr->GetRole(i), i);
}

void TfrmUserManager::SetUserRow(QTreeWidgetItem* Row, TUser* User) {
  Row->setText(0, Q(User->NAME));
  Row->setText(1, QString::number(User->LEVEL));
  Row->setText(2, Q(corvel::TranslateText(User->PWD.empty() ? "No" : "Yes")));
  // The role is found by the INHERIT id and not through User->Role; with no match the bare id is
  // shown.
  const TRole* role = corvel::RoleMgr != nullptr ? corvel::RoleMgr->FindByID(User->INHERIT) : nullptr;
  Row->setText(3, Q(role != nullptr ? RoleText(role, role->NAME) : User->INHERIT));
  Row->setText(4, QString());
  Row->setData(0, kDataRole, QVariant::fromValue(User));
}

void TfrmUserManager::FillUserList() {
  lvUser->clear();
  if (corvel::UserMgr == nullptr) return;
  for (int i = 0; i < corvel::UserMgr->Count(); ++i)
    SetUserRow(new QTreeWidgetItem(lvUser), corvel::UserMgr->GetUser(i));
  if (lvUser->topLevelItemCount() > 0) lvUser->setCurrentItem(lvUser->topLevelItem(0));
}

TRole* TfrmUserManager::SelectedRole() const {
  const QTreeWidgetItem* row = lvUserRole->currentItem();
  return row != nullptr ? row->data(0, kDataRole).value<TRole*>() : nullptr;
}

TUser* TfrmUserManager::SelectedUser() const {
  const QTreeWidgetItem* row = lvUser->currentItem();
  return row != nullptr ? row->data(0, kDataRole).value<TUser*>() : nullptr;
}

void TfrmUserManager::lvUserRoleClick() {
  // With no current row, the last one is taken.
  if (lvUserRole->currentItem() == nullptr && lvUserRole->topLevelItemCount() > 0)
    lvUserRole->setCurrentItem(lvUserRole->topLevelItem(lvUserRole->topLevelItemCount() - 1));
}

void TfrmUserManager::lvUserClick() {
  if (lvUser->currentItem() == nullptr && lvUser->topLevelItemCount() > 0)
    lvUser->setCurrentItem(lvUser->topLevelItem(lvUser->topLevelItemCount() - 1));
}

void TfrmUserManager::lvUserRoleDblClick() {
  // A double click does not pass through the button, so the button's enabled state, which
  // FormCreate sets from the rights, is checked here.
  if (btnModifyGroup->Enabled()) btnModifyGroupClick();
}

void TfrmUserManager::lvUserDblClick() {
  if (btnModify->Enabled()) btnModifyClick();
}

// The error detail goes to the trace; the operator gets just a short notice.
void TfrmUserManager::SaveFailed(const std::string& File, const std::string& Error, QWidget* At) {
  compat::TraceError("[Admin] " + File + " not saved: " + Error);
  corvel::AdminNotice("Save Failure!", At);
}

// False means the save failed and the operator has been told; the caller then has to undo its
// change in memory. RoleMgr must not be null.
bool TfrmUserManager::SaveRoles() {
  std::string error;
  if (corvel::RoleMgr->Save(&error)) return true;
  SaveFailed("Roles.xml", error, lvUserRole);
  return false;
}

bool TfrmUserManager::SaveUsers() {
  std::string error;
  if (corvel::UserMgr->Save(&error)) return true;
  SaveFailed("Users.xml", error, lvUser);
  return false;
}

void TfrmUserManager::btnAddGroupClick() {
  // A smaller number means more power: logins of level 3 and up may not add.
  if (corvel::LoginLevel() >= 3) {
    corvel::AdminNotice("Do not increase, because you are not level!", btnAddGroup);
    return;
  }
  TfrmRoleProperty dlg(this);
  dlg.setWindowTitle(Q(corvel::TranslateText("Add Role")));
  if (dlg.exec() != QDialog::Accepted) return;
  // The role joins the manager before the save, as the manager is what gets saved; after a failure
  // Remove hands back its owner, which is not kept, so the role is freed.
  TRole* role = corvel::RoleMgr->AddRole();
  role->ID = corvel::NewGuidText();
  role->NAME = dlg.edRoleName->text().toStdString();
  role->LEVEL = static_cast<uint8_t>(dlg.seLevel->value());
  role->DESC = dlg.edMemo->text().toStdString();
  if (!SaveRoles()) {
    corvel::RoleMgr->Remove(role);
    return;
  }
  SetRoleRow(new QTreeWidgetItem(lvUserRole), role, corvel::RoleMgr->Count() - 1);
  corvel::WriteAdminLog(corvel::TranslateText("Add Role") + role->NAME);
}

void TfrmUserManager::btnModifyGroupClick() {
  QTreeWidgetItem* row = lvUserRole->currentItem();
  TRole* role = SelectedRole();
  if (role == nullptr) return;
  const int level = corvel::LoginLevel();
  // A login of level 2 may edit roles of level 2, 3 and up, its own level included; a role of
  // level 1 is refused whatever the login.
  if (!(level <= 2 && role->LEVEL >= level && role->LEVEL != 1)) {
    corvel::AdminNotice("Cannot modify, because you are not level!", btnModifyGroup);
    return;
  }
  TfrmRoleProperty dlg(this);
  dlg.setWindowTitle(Q(corvel::TranslateText("Modify Role")));
  dlg.edRoleName->setText(row->text(0));
  dlg.seLevel->setValue(role->LEVEL);
  dlg.edMemo->setText(row->text(1));
  const QString shown_name = dlg.edRoleName->text(), shown_memo = dlg.edMemo->text();  // translated, maybe cut
  if (dlg.exec() != QDialog::Accepted) return;
  const TRoleCopy before(*role);
  // Compared with what the box showed at first, so that an untouched translated name is not stored
  // over the original one.
  if (dlg.edRoleName->text() != shown_name) role->NAME = dlg.edRoleName->text().toStdString();
  role->LEVEL = static_cast<uint8_t>(dlg.seLevel->value());
  if (dlg.edMemo->text() != shown_memo) role->DESC = dlg.edMemo->text().toStdString();
  if (!SaveRoles()) {
    before.RestoreTo(*role);
    return;
  }
  SetRoleRow(row, role, lvUserRole->indexOfTopLevelItem(row));
  corvel::WriteAdminLog(corvel::TranslateText("Modify Role") + " " + role->NAME);
}

void TfrmUserManager::btnDelGroupClick() {
  QTreeWidgetItem* row = lvUserRole->currentItem();
  TRole* role = SelectedRole();
  if (role == nullptr) return;
  const int level = corvel::LoginLevel();
  // Stricter than for editing: the role's number has to be above the login's, so level 2 may
  // delete level 3 but not level 2.
  if (!(level <= 2 && level < role->LEVEL)) {
    corvel::AdminNotice("Cannot be removed, because you are not level!", btnDelGroup);
    return;
  }
  if (role == corvel::LoginRole()) {
    corvel::AdminNotice("Can not delete yourself!", btnDelGroup);
    return;
  }
  if (corvel::AskConfirmation(corvel::TranslateText("Drop role will also delete user roles, do you want to continue?"),
                              kConfirmSeconds, 2) != corvel::kConfirmYes)
    return;
  // Where each removed object stood, to put it back when a file does not take the change.
  std::vector<std::pair<int, TUser*>> places;
  // Noted before the removal, while the indexes still hold, and in rising order, which the undo
  // below relies on.
  for (int i = 0; i < corvel::UserMgr->Count(); ++i)
    if (corvel::UserMgr->GetUser(i)->Role == role) places.emplace_back(i, corvel::UserMgr->GetUser(i));
  const int role_index = corvel::RoleMgr->IndexOfID(role->ID);
  // The owners taken here and on the next line keep the users and the role alive until the
  // function ends, so they can be put back, and the rows' pointers stay valid until the rows are
  // gone.
  std::vector<std::unique_ptr<TUser>> users = corvel::UserMgr->RemoveUsersOfRole(role);
  std::unique_ptr<TRole> taken = corvel::RoleMgr->Remove(role);
  const bool saved = SaveRoles() && SaveUsers();
  if (!saved) {
    corvel::RoleMgr->Insert(role_index, std::move(taken));
    // Rising order puts each user back in place: with B and D taken from A, B, C, D, B goes in at
    // 1 and then D at 3. A moved-from owner is null and cannot match again.
    for (const auto& [index, user] : places) {
      for (auto& u : users)
        if (u.get() == user) corvel::UserMgr->Insert(index, std::move(u));
    }
    std::string ignored;
    corvel::RoleMgr->Save(&ignored);  // Roles.xml may have taken the deletion already
    return;
  }
  // The log needs the row's text, so it comes before the delete. The user list is refilled
  // afterwards because it still has rows for the users removed with the role.
  corvel::WriteAdminLog(corvel::TranslateText("Delete Role") + " " + row->text(0).toStdString());
  delete row;
  FillUserList();
}

void TfrmUserManager::btnRightClick() {
  TRole* role = SelectedRole();
  if (role == nullptr) return;
  if (corvel::LoginLevel() >= 3) {
    corvel::AdminNotice("Your level is too low!", btnRight);
    return;
  }
  if (role->IsUnrestricted()) {
    corvel::AdminNotice("Super administrator does not need to set!", btnRight);
    return;
  }
  // Taken before the dialog runs, since the dialog is given the live role; a copy made after exec
  // would already hold the edits.
  const TRoleCopy before(*role);
  TfrmRoleRight dlg(this);
  dlg.Role = role;
  dlg.setWindowTitle(Q(corvel::TranslateText("Permission settings")));
  dlg.setFont(font());
  if (dlg.exec() != QDialog::Accepted) return;
  if (!SaveRoles()) {
    before.RestoreTo(*role);
    return;
  }
  corvel::WriteAdminLog(corvel::TranslateText("Set role permissions") + role->NAME);
}

namespace {

// Adds the roles in manager order, so a box index equals the role's index in RoleMgr;
// btnModifyClick relies on that when it selects by IndexOfID.
void FillRoles(TfrmUserProperty& dlg) {
  for (int i = 0; i < corvel::RoleMgr->Count(); ++i) {
    TRole* r = corvel::RoleMgr->GetRole(i);
    dlg.cmbRole->addItem(Q(i < 3 ? corvel::TranslateText(r->NAME) : r->NAME), QVariant::fromValue(r));
  }
}

// Copies the dialog into the user, except the password. A role has to be selected, since it is
// dereferenced. INHERIT and Role are set together because the list looks the role up by one and
// the export by the other.
void TakeFields(const TfrmUserProperty& dlg, TUser* user) {
  user->NAME = dlg.edName->text().toStdString();
  user->CANPWD = dlg.chkCanPWD->isChecked() ? 1 : 0;
  user->ST = ToDateTime(dlg.dtpSt->dateTime());
  user->ET = ToDateTime(dlg.dtpEn->dateTime());
  // Without the clamp the cast would wrap and turn 300 into 44; with it, 300 becomes 255.
  user->LEVEL = static_cast<uint8_t>(std::clamp(dlg.LevelValue(), 0, 255));
  TRole* role = dlg.SelectedRole();
  user->INHERIT = role->ID;
  user->Role = role;
}

}  // namespace

void TfrmUserManager::btnAddClick() {
  if (corvel::LoginLevel() >= 3) {
    corvel::AdminNotice("Do not increase, because you are not level!", btnAdd);
    return;
  }
  TfrmUserProperty dlg(this);
  dlg.setWindowTitle(Q(corvel::TranslateText("Add User")));
  FillRoles(dlg);
  // Preselects the second role; with just one, the box stays on the item it selected by itself.
  if (dlg.cmbRole->count() > 1) dlg.cmbRole->setCurrentIndex(1);
  dlg.cmbRoleChange();
  if (dlg.exec() != QDialog::Accepted) return;
  TUser* user = corvel::UserMgr->AddUser();
  TakeFields(dlg, user);
  if (!dlg.edPWD->text().isEmpty()) user->SetPassword(dlg.edPWD->text().toStdString());
  if (!SaveUsers()) {
    corvel::UserMgr->Remove(user);
    return;
  }
  SetUserRow(new QTreeWidgetItem(lvUser), user);
  corvel::WriteAdminLog(corvel::TranslateText("Add User") + user->NAME);
}

void TfrmUserManager::btnModifyClick() {
  QTreeWidgetItem* row = lvUser->currentItem();
  TUser* user = SelectedUser();
  if (user == nullptr) return;
  const int level = corvel::LoginLevel();
  // An equal level is enough here, unlike in btnDelClick: a login of level 2 may edit a level 2
  // user but not delete one.
  if (level > 2 || user->LEVEL < level) {
    corvel::AdminNotice("Do not increase, because you are not level!", btnModify);
    return;
  }
  TfrmUserProperty dlg(this);
  dlg.setWindowTitle(Q(corvel::TranslateText("Modify User")));
  dlg.EditedUser = user;
  FillRoles(dlg);
  dlg.edName->setText(Q(user->NAME));
  dlg.edLevel->setText(QString::number(user->LEVEL));
  dlg.chkCanPWD->setChecked(user->CANPWD != 0);
  dlg.lbl1->setEnabled(user->CANPWD != 0);
  dlg.dtpSt->setDateTime(FromDateTime(user->ST));
  dlg.dtpEn->setDateTime(FromDateTime(user->ET));
  dlg.cmbRole->setCurrentIndex(corvel::RoleMgr->IndexOfID(user->INHERIT));
  dlg.cmbRoleChange();
  // An existing user keeps its role: the box shows it but is locked.
  dlg.cmbRole->setEnabled(false);
  // Operators who edit their own account have the name, level, both times and the password flag
  // locked.
  if (user == corvel::LoginUser) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{dlg.edName, dlg.cmbRoleLevel, dlg.dtpSt, dlg.dtpEn, dlg.chkCanPWD})
      w->setEnabled(false);
  }
  if (dlg.exec() != QDialog::Accepted) return;
  // TakeFields dereferences the selected role, so without one the edit is dropped before the user
  // is touched.
  if (dlg.SelectedRole() == nullptr) return;
  // Copies the whole user, so a failed save also brings back the old password.
  const TUser before = *user;
  TakeFields(dlg, user);
  // An empty or unequal pair of entries leaves the old password in place, while the other fields
  // are still saved.
  if (!dlg.edPWD->text().isEmpty() && dlg.edPWD->text() == dlg.edPWD1->text())
    user->SetPassword(dlg.edPWD->text().toStdString());
  if (!SaveUsers()) {
    *user = before;
    return;
  }
  SetUserRow(row, user);
  corvel::WriteAdminLog(corvel::TranslateText("Modify User") + user->NAME);
}

void TfrmUserManager::btnDelClick() {
  QTreeWidgetItem* row = lvUser->currentItem();
  TUser* user = SelectedUser();
  if (user == nullptr) return;
  const int level = corvel::LoginLevel();
  if (!(level <= 2 && level < user->LEVEL)) {
    corvel::AdminNotice("Cannot be removed, because you are not level!", btnDel);
    return;
  }
  if (corvel::AskConfirmation(corvel::TranslateText("Sure delete the object?"), kConfirmSeconds, 2) !=
      corvel::kConfirmYes)
    return;
  // Read before Remove, so that a failed save can put the user back at the same position.
  const int index = corvel::UserMgr->IndexOf(user);
  std::unique_ptr<TUser> taken = corvel::UserMgr->Remove(user);
  if (!SaveUsers()) {
    corvel::UserMgr->Insert(index, std::move(taken));
    return;
  }
  corvel::WriteAdminLog(corvel::TranslateText("Delete User") + " " + row->text(0).toStdString());
  delete row;
}

void TfrmUserManager::btnExportClick() {
  if (corvel::LoginLevel() >= 3) {
    corvel::AdminNotice("Level value less than 3 to have this permission!", btnExport, TBalloonKind::AtControl);
    return;
  }
  const std::string file = AskSaveFile();
  // Nothing is written, and no message shown, when no file was chosen or there are no users.
  if (file.empty() || corvel::UserMgr == nullptr || corvel::UserMgr->Count() == 0) return;
  std::string error;
  // The text is built in UTF-8 and converted to GB2312 as a whole just before writing.
  if (!compat::WriteFileAtomically(file, compat::Utf8ToGb2312(UsersCsvText(*corvel::UserMgr)), &error)) {
    compat::TraceError("[Admin] " + file + " not written: " + error);
    corvel::ShowPrompt(corvel::TranslateText("Derived information failure, because the created file failed!"),
                       kPromptSeconds);
    return;
  }
  corvel::ShowPrompt(corvel::TranslateText("Export data success!"), kPromptSeconds);
}
