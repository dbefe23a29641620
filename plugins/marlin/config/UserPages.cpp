// Tab 8: the user manager page and its user and group dialogs.
#include "plugins/marlin/config/UserPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstring>

#include "compat/codepage.h"
#include "sdk/NetSDK/NetSDK.h"
#include "sdk/common/xm/DevicePasswordDigest.h"

namespace marlin {

namespace {

// Each count is a 32-bit number directly before its array: the right count at 0 with names from 4,
// the group count at 6404 with groups from 6408, the user count at 329808 with users from 329812.
constexpr uint32_t kRightNames = 4, kGroupCountAt = 6404, kGroups = 6408, kUserCountAt = 329808, kUsers = 329812;
constexpr LONG kUserWait = 1000;
constexpr int kIdOkButton = 1, kIdCancelButton = 2;
// The record sent depends on the command. Adding and deleting send the bare user or group record,
// modifying puts the old name in front of it, and a password change sends three name-wide fields.
constexpr DWORD kAddUser = 2, kModifyUser = 3, kDeleteUser = 4, kAddGroup = 5, kModifyGroup = 6, kDeleteGroup = 7,
                kChangePassword = 8;
constexpr uint32_t kName = DeviceUserConfig::kName;

using C = DeviceUserConfig;

// The stored form of a typed password (its bytes in the device's code page).
QString Digest(const QString& typed) {
  // The code page conversion comes before the digest, because the digest depends on the exact
  // bytes. Every stored or compared password in the copy must go through here.
  return QString::fromStdString(xm::DevicePasswordDigest(compat::Utf8ToGb2312(typed.toStdString())));
}

QString EditText(const QWidget* dialog, int id) {
  return Ctl<QLineEdit>(dialog, id)->text();
}

// Adds a label and a control below the last row.
struct Rows {
  QWidget* dialog;
  // Top of the next row. Each call moves it by 30, so after the last one it tells where the rest
  // of the dialog starts: six rows bring it from 16 to 196.
  int y = 16;
  QLineEdit* Edit(int id, const char* label, int max_length, bool password = false) {
    AddLabel(dialog, -1, label, {16, y + 2, 130, 20});
    auto* e = AddEdit(dialog, id, {150, y, 200, 24});
    e->setMaxLength(max_length);
    if (password) e->setEchoMode(QLineEdit::Password);
    y += 30;
    return e;
  }
  // A label_id other than -1 lets the dialog find the label again, as the group dialog does to
  // hide it together with its combo.
  QComboBox* Combo(int id, const char* label, int label_id = -1) {
    AddLabel(dialog, label_id, label, {16, y + 2, 130, 20});
    auto* c = AddCombo(dialog, id, {150, y, 200, 24});
    y += 30;
    return c;
  }
  QCheckBox* Check(int id, const char* label) {
    auto* c = AddCheck(dialog, id, label, {150, y, 200, 24});
    y += 30;
    return c;
  }
};

// The names of the non-empty records, in configuration order.
QStringList GroupNames(const DeviceUserConfig& c) {
  // Records without a name are skipped, so a position in this list is not an index into the
  // configuration; go back through FindGroup.
  QStringList names;
  for (int i = 0; i < c.GroupCount(); ++i)
    if (const QString n = C::Text(c.Group(i), C::kGroupName); !n.isEmpty()) names << n;
  return names;
}
QStringList UserNames(const DeviceUserConfig& c) {
  QStringList names;
  for (int i = 0; i < c.UserCount(); ++i)
    if (const QString n = C::Text(c.User(i), C::kUserName); !n.isEmpty()) names << n;
  return names;
}

// Takes the names by value to sort them without touching the caller's list. An empty list selects
// nothing (-1).
void FillSorted(QComboBox* combo, QStringList names) {
  names.sort();
  combo->clear();
  combo->addItems(names);
  combo->setCurrentIndex(names.isEmpty() ? -1 : 0);
}

}  // namespace

// ---- The copy ------------------------------------------------------------------------------

int DeviceUserConfig::RightCount() const {
  // The number comes out of the device's bytes. Clamping it keeps every loop over the names within
  // the fixed table, even for a negative or huge value.
  return std::clamp(GetI32(bytes_, 0), 0, kMaxRights);
}
QString DeviceUserConfig::RightName(int i) const {
  return GetText(bytes_, kRightNames + static_cast<size_t>(i) * kName, kName);
}
int DeviceUserConfig::GroupCount() const {
  return std::clamp(GetI32(bytes_, kGroupCountAt), 0, kMaxGroups);
}
int DeviceUserConfig::UserCount() const {
  return std::clamp(GetI32(bytes_, kUserCountAt), 0, kMaxUsers);
}
std::span<uint8_t> DeviceUserConfig::Group(int i) {
  // The index is not checked here; it must lie in the table of kMaxGroups records. The span is a
  // view, so writing through it changes the copy itself, and it must not be kept once the bytes
  // are replaced.
  return std::span<uint8_t>(bytes_).subspan(kGroups + static_cast<size_t>(i) * kGroupSize, kGroupSize);
}
std::span<const uint8_t> DeviceUserConfig::Group(int i) const {
  return std::span<const uint8_t>(bytes_).subspan(kGroups + static_cast<size_t>(i) * kGroupSize, kGroupSize);
}
std::span<uint8_t> DeviceUserConfig::User(int i) {
  // As for groups, a writable view with an unchecked index. AddUser relies on reaching the slot
  // just past the current count, which exists as long as the count is below kMaxUsers.
  return std::span<uint8_t>(bytes_).subspan(kUsers + static_cast<size_t>(i) * kUserSize, kUserSize);
}
std::span<const uint8_t> DeviceUserConfig::User(int i) const {
  return std::span<const uint8_t>(bytes_).subspan(kUsers + static_cast<size_t>(i) * kUserSize, kUserSize);
}
int DeviceUserConfig::FindUser(const QString& name) const {
  // An exact, case-sensitive comparison; if a name occurs twice, the first record wins. -1 means
  // not found.
  for (int i = 0; i < UserCount(); ++i)
    if (Text(User(i), kUserName) == name) return i;
  return -1;
}
int DeviceUserConfig::FindGroup(const QString& name) const {
  for (int i = 0; i < GroupCount(); ++i)
    if (Text(Group(i), kGroupName) == name) return i;
  return -1;
}
bool DeviceUserConfig::AddUser(std::span<const uint8_t> record) {
  const int n = UserCount();
  // The size must be exact, because the copy below writes the whole record into one slot and a
  // longer one would run into the next.
  if (n >= kMaxUsers || record.size() != kUserSize) return false;
  std::copy(record.begin(), record.end(), User(n).begin());
  // The count rises only after the slot is filled, so the new user becomes visible as a complete
  // record.
  PutI32(bytes_, kUserCountAt, n + 1);
  return true;
}
bool DeviceUserConfig::AddGroup(std::span<const uint8_t> record) {
  const int n = GroupCount();
  if (n >= kMaxGroups || record.size() != kGroupSize) return false;
  std::copy(record.begin(), record.end(), Group(n).begin());
  PutI32(bytes_, kGroupCountAt, n + 1);
  return true;
}
void DeviceUserConfig::RemoveUser(int i) {
  const int n = UserCount();
  if (i < 0 || i >= n) return;
  // Moves the later records down one by one, in rising order so that each is read before it is
  // overwritten. Removing 0 of 3 copies 1 to 0 and 2 to 1, clears slot 2 and leaves a count of 2.
  for (int k = i; k + 1 < n; ++k) std::copy(User(k + 1).begin(), User(k + 1).end(), User(k).begin());
  std::fill(User(n - 1).begin(), User(n - 1).end(), 0);
  PutI32(bytes_, kUserCountAt, n - 1);
}
void DeviceUserConfig::RemoveGroup(int i) {
  const int n = GroupCount();
  if (i < 0 || i >= n) return;
  // The same closing of the gap as for users: order is kept, but an index or a span taken earlier
  // for a later group now refers to a different one.
  for (int k = i; k + 1 < n; ++k) std::copy(Group(k + 1).begin(), Group(k + 1).end(), Group(k).begin());
  std::fill(Group(n - 1).begin(), Group(n - 1).end(), 0);
  PutI32(bytes_, kGroupCountAt, n - 1);
}
void DeviceUserConfig::SetText(std::span<uint8_t> record, uint32_t at, const QString& text) {
  // Clears the whole field first, so a shorter text leaves nothing of a longer one behind it. The
  // record must have kName bytes from at onwards.
  std::fill_n(record.begin() + at, kName, 0);
  PutText(record, at, kName, text);
}
int DeviceUserConfig::Rights(std::span<const uint8_t> record) {
  // The count stands at the start of user and group records alike, which is why one function
  // serves both. It is clamped like the table counts.
  return std::clamp(GetI32(record, 0), 0, kMaxRights);
}
// rights_at selects the layout: kUserRights for a user record, kGroupRights for a group record.
// Names compare exactly, in the device's form and not the translated one.
bool DeviceUserConfig::HasRight(std::span<const uint8_t> record, uint32_t rights_at, const QString& name) {
  for (int i = 0; i < Rights(record); ++i)
    if (Right(record, rights_at, i) == name) return true;
  return false;
}

// Returns the key of the message to show, or an empty string for an acceptable name. The ampersand
// is refused only in front, the other characters anywhere: a&b passes, &ab and a.b do not. Callers
// trim the name first.
std::string NameRefusal(const QString& name) {
  if (name.isEmpty()) return "AccountMSG.EmptyName";
  if (name.startsWith('&')) return "AccountMSG.ErrorName";
  for (QChar c : {QChar('.'), QChar('['), QChar(']'), QChar('%')})
    if (name.contains(c)) return "AccountMSG.ErrorName";
  return {};
}

// ---- Dialog base ---------------------------------------------------------------------------

CUserDialog::CUserDialog(DeviceUserConfig& config, LONG login, int template_id, const char* caption, QWidget* parent)
    : QDialog(parent), config_(config), login_(login) {
  setObjectName(QString::number(template_id));
  setWindowTitle(caption);
}

QTreeWidget* CUserDialog::Rights() const {
  // Works only in dialogs that called AddRightsList; the password and delete-group dialogs have no
  // such list.
  return Ctl<QTreeWidget>(this, 4014);
}

QTreeWidget* CUserDialog::AddRightsList(QRect r, const QString& number_header) {
  auto* list = new QTreeWidget(this);
  list->setObjectName("4014");
  list->setGeometry(r);
  list->setColumnCount(2);
  list->setHeaderLabels({number_header, Tr("UserManager.Authority")});
  list->setColumnWidth(0, 50);
  list->setRootIsDecorated(false);
  return list;
}

void CUserDialog::AddRightRow(const QString& right, bool checked) {
  auto* item = new QTreeWidgetItem(Rights());
  // The item is already in the tree, so the count gives a number starting at 1.
  item->setText(0, QString::number(Rights()->topLevelItemCount()));
  item->setText(1, Tr("Authority." + right.toStdString()));
  // The row shows a translation, while the device's own name travels along as data. CheckedRights
  // and ShowGroup read this data, so records never contain translated names.
  item->setData(1, Qt::UserRole, right);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

// Returns the ticked rights in row order, by device name. All three dialogs that use it refuse an
// empty result.
std::vector<QString> CUserDialog::CheckedRights() const {
  std::vector<QString> rights;
  for (int i = 0; i < Rights()->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = Rights()->topLevelItem(i);
    if (item->checkState(0) == Qt::Checked) rights.push_back(item->data(1, Qt::UserRole).toString());
  }
  return rights;
}

void CUserDialog::PutRights(std::span<uint8_t> record, uint32_t count_at, uint32_t rights_at,
                            const std::vector<QString>& rights) {
  // Rights beyond kMaxRights are dropped, and the stored count is the number really written. Slots
  // after the last one are not cleared, so the record should start zeroed.
  const int n = std::min(static_cast<int>(rights.size()), DeviceUserConfig::kMaxRights);
  PutI32(record, count_at, n);
  for (int i = 0; i < n; ++i) C::SetText(record, rights_at + static_cast<uint32_t>(i) * kName, rights[i]);
}

// Returns the SDK's result unchanged; the dialogs treat anything above 0 as success and change
// their copy only then.
LONG CUserDialog::Send(DWORD command, std::span<const uint8_t> record) {
  // On the dialog's thread as the page's read (each call bounded by its 1000 ms).
  return NetSdkSetConfig(login_, command, 0, record.data(), static_cast<DWORD>(record.size()), kUserWait);
}

void CUserDialog::Box(const std::string& key) {
  ShowMessage(this, key, "OneClick.Prompt");
}

// Takes finished text, for messages put together from a translation and an SDK error; Box takes a
// translation key instead.
void CUserDialog::BoxText(const std::string& text) {
  ShowText(this, text, "OneClick.Prompt");
}

// ---- Add a user ----------------------------------------------------------------------------

CUserAddDlg::CUserAddDlg(DeviceUserConfig& config, LONG login, QWidget* parent)
    : CUserDialog(config, login, 104, "UserManager.AddUser", parent) {
  Rows rows{this};
  rows.Edit(1002, "UserManager.UserName", 8);
  rows.Check(4009, "UserManager.Sharable");
  rows.Edit(4010, "UserManager.UserPassword", 6, true);
  rows.Edit(4011, "UserManager.ConfirmPassword", 6, true);
  rows.Edit(4013, "UserManager.Memo", 31);
  auto* group = rows.Combo(4012, "UserManager.Group");
  // With six rows above, the list runs from 196 to 376, the buttons start at 386 and the dialog is
  // 426 high.
  AddRightsList({16, rows.y, 340, 180}, Tr("UserManager.No"));
  auto* ok = AddButton(this, kIdOkButton, "OneClick.OK", {150, rows.y + 190, 96, 28});
  auto* cancel = AddButton(this, kIdCancelButton, "OneClick.Cancel", {256, rows.y + 190, 96, 28});
  resize(372, rows.y + 230);
  TranslateWindow(this);
  // Filled before the signal is connected, so the list of rights is built once, by the explicit
  // call that follows.
  FillSorted(group, GroupNames(config_));
  ShowGroupRights(group->currentText());
  connect(group, &QComboBox::currentIndexChanged, this, [this, group] { ShowGroupRights(group->currentText()); });
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CUserAddDlg::ShowGroupRights(const QString& name) {
  Rights()->clear();
  const int g = config_.FindGroup(name);
  // An unknown or missing group leaves the list empty, and Ok then refuses with the
  // empty-authority message.
  if (g < 0) return;
  const auto group = config_.Group(g);
  // A new user starts with every right of the group ticked; the operator takes rights away but
  // cannot add one the group lacks.
  for (int i = 0; i < C::Rights(group); ++i) AddRightRow(C::Right(group, C::kGroupRights, i), true);
}

// Local checks come first, then the device, and the copy last. Each refusal returns with the
// dialog still open, so the input can be corrected.
void CUserAddDlg::Ok() {
  const QString name = EditText(this, 1002).trimmed();
  const QString group = Ctl<QComboBox>(this, 4012)->currentText().trimmed();
  if (const std::string refusal = NameRefusal(name); !refusal.empty()) return Box(refusal);
  const QString password = EditText(this, 4010);
  if (password != EditText(this, 4011)) return Box("Error.PwdErr");
  if (config_.FindUser(name) >= 0) return Box("AccountMSG.AddUserExist");
  const auto rights = CheckedRights();
  if (rights.empty()) return Box("AccountMSG.EmptyAuthority");
  // The copy has room for 60 users: a 61st would have nowhere to go once the device took it.
  if (config_.UserCount() >= C::kMaxUsers) return Box("AccountMSG.TooManyUsers");
  // Starting from zeros clears the unused right slots and leaves the reserved byte at 0, without
  // which DeleteUser would refuse to remove this user.
  Block record(C::kUserSize, 0);
  PutRights(record, C::kUserRightCount, C::kUserRights, rights);
  C::SetText(record, C::kUserGroup, group);
  C::SetText(record, C::kUserMemo, EditText(this, 4013));
  C::SetText(record, C::kUserName, name);
  C::SetText(record, C::kUserPassword, password);
  record[C::kUserShareable] = Ctl<QCheckBox>(this, 4009)->isChecked() ? 1 : 0;
  const LONG r = Send(kAddUser, record);
  if (r <= 0) return BoxText(TranslateKey("User.AddUserFailed") + CRemoteConfigDlg::ShowSdkError(r));
  // The device keeps the stored form; so does the copy (a password change right after compares it).
  C::SetText(record, C::kUserPassword, Digest(password));
  // Cannot fail for lack of room, since the count was checked before sending.
  config_.AddUser(record);
  Box("AccountMSG.AddUserSuccess");
  done(kIdOk);
}

// ---- Change a user -------------------------------------------------------------------------

CUserModifyDlg::CUserModifyDlg(DeviceUserConfig& config, LONG login, QWidget* parent)
    : CUserDialog(config, login, 106, "UserManager.ModUser", parent) {
  Rows rows{this};
  auto* user = rows.Combo(4019, "UserManager.UserName");
  rows.Edit(1002, "UserManager.User", 8);
  rows.Check(4009, "UserManager.Sharable");
  rows.Edit(4013, "UserManager.Memo", 31);
  auto* group = rows.Combo(4012, "UserManager.Group");
  AddRightsList({16, rows.y, 340, 180}, Tr("UserManager.No"));
  auto* ok = AddButton(this, kIdOkButton, "OneClick.OK", {150, rows.y + 190, 96, 28});
  auto* cancel = AddButton(this, kIdCancelButton, "OneClick.Cancel", {256, rows.y + 190, 96, 28});
  ok->setDefault(true);
  resize(372, rows.y + 230);
  TranslateWindow(this);
  // Groups must be in their combo before ShowUser runs, because it selects the user's group there.
  FillSorted(group, GroupNames(config_));
  FillSorted(user, UserNames(config_));
  ShowUser(user->currentText());
  connect(user, &QComboBox::currentIndexChanged, this, [this, user] {
    // ShowUser returns early for a name it does not find; without this reset the ticks would still
    // be taken from the user shown before.
    current_ = -1;
    ShowUser(user->currentText());
  });
  connect(group, &QComboBox::currentIndexChanged, this, [this, group] { ShowGroupRights(group->currentText()); });
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Lists the rights of the group and ticks those the user already holds: with A and B in the group
// and A and C held by the user, A is ticked, B is not and C has no row. Since Ok collects rows
// only, C is gone after saving.
void CUserModifyDlg::ShowGroupRights(const QString& name) {
  Rights()->clear();
  const int g = config_.FindGroup(name);
  if (g < 0) return;
  const auto group = config_.Group(g);
  for (int i = 0; i < C::Rights(group); ++i) {
    const QString right = C::Right(group, C::kGroupRights, i);
    AddRightRow(right, current_ >= 0 && C::HasRight(config_.User(current_), C::kUserRights, right));
  }
}

void CUserModifyDlg::ShowUser(const QString& name) {
  const int u = config_.FindUser(name);
  if (u < 0) return;
  current_ = u;
  const auto user = config_.User(u);
  Ctl<QLineEdit>(this, 1002)->setText(name);
  Ctl<QCheckBox>(this, 4009)->setChecked(user[C::kUserShareable] != 0);
  Ctl<QLineEdit>(this, 4013)->setText(C::Text(user, C::kUserMemo));
  // No control shows this byte, so it is kept here for Ok to write back; a record sent with 0
  // would lose the mark.
  reserved_ = user[C::kUserReserved];
  const QString group = C::Text(user, C::kUserGroup);
  {
    // Selecting the group would otherwise fire the combo's handler and build the rights a first
    // time. The call after the block does it once, with the group name from the record.
    const QSignalBlocker quiet(Ctl<QComboBox>(this, 4012));
    SelectByPrefix(Ctl<QComboBox>(this, 4012), group);
  }
  ShowGroupRights(group);
}

void CUserModifyDlg::Ok() {
  const QString name = EditText(this, 1002).trimmed();
  if (const std::string refusal = NameRefusal(name); !refusal.empty()) return Box(refusal);
  const QString old_name = Ctl<QComboBox>(this, 4019)->currentText();
  // The user's own present name is no clash, so saving without renaming passes.
  if (name != old_name && config_.FindUser(name) >= 0) return Box("AccountMSG.AddUserExist");
  const auto rights = CheckedRights();
  if (rights.empty()) return Box("AccountMSG.EmptyAuthority");
  // The old name leads and the complete new record follows, because the name itself may be among
  // the changes.
  Block record(kName + C::kUserSize, 0);
  C::SetText(record, 0, old_name);
  // A view into record behind the old name; whatever is written to data is part of what gets sent.
  const auto data = std::span<uint8_t>(record).subspan(kName);
  PutRights(data, C::kUserRightCount, C::kUserRights, rights);
  C::SetText(data, C::kUserGroup, Ctl<QComboBox>(this, 4012)->currentText());
  C::SetText(data, C::kUserMemo, EditText(this, 4013));
  C::SetText(data, C::kUserName, name);
  data[C::kUserReserved] = reserved_;
  data[C::kUserShareable] = Ctl<QCheckBox>(this, 4009)->isChecked() ? 1 : 0;
  if (Send(kModifyUser, record) <= 0) return Box("User.ModUserFailed");
  // The copy still has the old name at this point, so that is the one to look up.
  if (const int u = config_.FindUser(old_name); u >= 0) {
    const auto user = config_.User(u);
    // Everything but the stored password.
    std::copy(data.begin(), data.begin() + C::kUserPassword, user.begin());
    // The password field of data is empty, as this dialog never asks for one. The block copy
    // therefore ends before it, and the two single bytes are carried over separately.
    user[C::kUserReserved] = data[C::kUserReserved];
    user[C::kUserShareable] = data[C::kUserShareable];
  }
  Box("AccountMSG.ModUserSuccess");
  done(kIdOk);
}

// ---- Change a password ---------------------------------------------------------------------

CUserModifyPswDlg::CUserModifyPswDlg(DeviceUserConfig& config, LONG login, QWidget* parent)
    : CUserDialog(config, login, 107, "UserManager.ModPassword", parent) {
  Rows rows{this};
  auto* user = rows.Combo(4019, "UserManager.UserName");
  // In this dialog 4012 is the edit for the old password, while in the other dialogs it is the
  // group combo.
  rows.Edit(4012, "UserManager.OldPassword", 6, true);
  rows.Edit(4022, "UserManager.NewPassword", 6, true);
  rows.Edit(4011, "UserManager.ConfirmPassword", 6, true);
  auto* ok = AddButton(this, kIdOkButton, "OneClick.OK", {150, rows.y + 10, 96, 28});
  auto* cancel = AddButton(this, kIdCancelButton, "OneClick.Cancel", {256, rows.y + 10, 96, 28});
  ok->setDefault(true);
  resize(372, rows.y + 50);
  TranslateWindow(this);
  user->addItems(UserNames(config_));
  user->setCurrentIndex(user->count() > 0 ? 0 : -1);
  // Without a user there is nothing to change.
  ok->setEnabled(user->count() > 0);
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CUserModifyPswDlg::Ok() {
  const QString name = Ctl<QComboBox>(this, 4019)->currentText();
  const int u = config_.FindUser(name);
  if (u < 0) return;
  const QString stored = C::Text(config_.User(u), C::kUserPassword);
  // The copy holds only the stored form, so the typed old password is digested before comparing. A
  // mistake is caught here without a call to the device.
  if (Digest(EditText(this, 4012)) != stored) return Box("Error.PwdErr");
  if (EditText(this, 4022) != EditText(this, 4011)) return Box("Error.PasswordMismatch");
  // Three fields of kName bytes each: the user name at 0, the old stored form at kName, the new
  // one at twice kName.
  Block record(3 * kName, 0);
  C::SetText(record, 0, name);
  C::SetText(record, kName, stored);
  const QString fresh = Digest(EditText(this, 4022));
  C::SetText(record, 2 * kName, fresh);
  const LONG r = Send(kChangePassword, record);
  if (r <= 0) return BoxText(TranslateKey("Error.SetConfigFail") + CRemoteConfigDlg::ShowSdkError(r));
  // Needed for a second change in a row, which is checked against this copy and not against the
  // device.
  C::SetText(config_.User(u), C::kUserPassword, fresh);
  Box("Error.SaveSuccess");
  done(kIdOk);
}

// ---- Add or change a group -----------------------------------------------------------------

CUserAddGroupDlg::CUserAddGroupDlg(DeviceUserConfig& config, LONG login, Mode mode, QWidget* parent)
    : CUserDialog(config, login, 105, "UserManager.Group", parent), mode_(mode) {
  Rows rows{this};
  auto* group = rows.Combo(4012, "UserManager.GroupName", 4020);
  auto* name = rows.Edit(4021, "UserManager.Group", 8);
  rows.Edit(4013, "UserManager.Memo", 31);
  // The first column's header is the number of rights the device knows.
  AddRightsList({16, rows.y, 340, 200}, QString::number(config_.RightCount()));
  auto* ok = AddButton(this, kIdOkButton, "OneClick.OK", {150, rows.y + 210, 96, 28});
  auto* cancel = AddButton(this, kIdCancelButton, "OneClick.Cancel", {256, rows.y + 210, 96, 28});
  resize(372, rows.y + 250);
  TranslateWindow(this);
  // Lists every right the device knows, not just those of one group. All start ticked, which is
  // the default for a new group; in modify mode ShowGroup sets the ticks anew.
  for (int i = 0; i < config_.RightCount(); ++i) AddRightRow(config_.RightName(i), true);
  if (mode_ == Mode::kAdd) {
    // A new group has nothing to choose from, so the combo and its label go, and the combo stays
    // empty.
    Ctl(this, 4020)->hide();
    group->hide();
  } else {
    group->addItems(GroupNames(config_));
    group->setCurrentIndex(group->count() > 0 ? 0 : -1);
    name->setText(group->currentText());
    ShowGroup(group->currentText());
    // Connected after filling, so only the operator's choices arrive here. Choosing another group
    // replaces the name, memo and ticks on screen, including unsaved edits.
    connect(group, &QComboBox::currentIndexChanged, this, [this, group, name] {
      name->setText(group->currentText());
      ShowGroup(group->currentText());
    });
  }
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CUserAddGroupDlg::ShowGroup(const QString& name) {
  const int g = config_.FindGroup(name);
  if (g < 0) return;
  const auto group = config_.Group(g);
  Ctl<QLineEdit>(this, 4013)->setText(C::Text(group, C::kGroupMemo));
  // The rows stay and only their ticks change, since the list is the same for every group; the
  // user dialogs rebuild theirs instead.
  for (int i = 0; i < Rights()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = Rights()->topLevelItem(i);
    const bool has = C::HasRight(group, C::kGroupRights, item->data(1, Qt::UserRole).toString());
    item->setCheckState(0, has ? Qt::Checked : Qt::Unchecked);
  }
}

void CUserAddGroupDlg::Ok() {
  const QString name = EditText(this, 4021).trimmed();
  if (const std::string refusal = NameRefusal(name); !refusal.empty()) return Box(refusal);
  const QString old_name = Ctl<QComboBox>(this, 4012)->currentText();
  // When modifying, the group's own old name is allowed, but the name of another group is not.
  if (mode_ == Mode::kModify && name != old_name && config_.FindGroup(name) >= 0) return Box("AccountMSG.AddUserExist");
  const auto rights = CheckedRights();
  if (rights.empty()) return Box("AccountMSG.EmptyAuthority");
  if (mode_ == Mode::kAdd && config_.GroupCount() >= C::kMaxGroups) return Box("AccountMSG.TooManyGroups");
  // One record serves both modes: sent as it is for a new group, or behind the old name for a
  // changed one.
  Block group(C::kGroupSize, 0);
  PutRights(group, C::kGroupRightCount, C::kGroupRights, rights);
  C::SetText(group, C::kGroupMemo, EditText(this, 4013));
  C::SetText(group, C::kGroupName, name);
  if (mode_ == Mode::kAdd) {
    if (Send(kAddGroup, group) <= 0) return Box("Error.SetConfigFail");
    config_.AddGroup(group);
  } else {
    Block record(kName + C::kGroupSize, 0);
    C::SetText(record, 0, old_name);
    std::copy(group.begin(), group.end(), record.begin() + kName);
    if (Send(kModifyGroup, record) <= 0) return Box("Error.SetConfigFail");
    // Looked up by the old name, which the copy keeps until this line replaces the record.
    if (const int g = config_.FindGroup(old_name); g >= 0)
      std::copy(group.begin(), group.end(), config_.Group(g).begin());
  }
  Box("Error.SaveSuccess");
  done(kIdOk);
}

// ---- Delete groups -------------------------------------------------------------------------

CUserDeleteGroupDlg::CUserDeleteGroupDlg(DeviceUserConfig& config, LONG login, QWidget* parent)
    : CUserDialog(config, login, 108, "LogType.DeleteGroup", parent) {
  Rows rows{this};
  auto* group = rows.Combo(4012, "UserManager.Group", 4020);
  rows.Edit(4021, "UserManager.GroupName", 32)->setReadOnly(true);
  rows.Edit(4013, "UserManager.Memo", 32)->setReadOnly(true);
  auto* ok = AddButton(this, kIdOkButton, "OneClick.Delete", {150, rows.y + 10, 96, 28});
  auto* cancel = AddButton(this, kIdCancelButton, "OneClick.Cancel", {256, rows.y + 10, 96, 28});
  resize(372, rows.y + 50);
  TranslateWindow(this);
  group->addItems(GroupNames(config_));
  group->setCurrentIndex(group->count() > 0 ? 0 : -1);
  GroupChanged();
  connect(group, &QComboBox::currentIndexChanged, this, [this] { GroupChanged(); });
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CUserDeleteGroupDlg::GroupChanged() {
  const QString name = Ctl<QComboBox>(this, 4012)->currentText();
  Ctl<QLineEdit>(this, 4021)->setText(name);
  const int g = config_.FindGroup(name);
  // Without a matching group the memo is emptied, so no text of a deleted group stays on screen.
  Ctl<QLineEdit>(this, 4013)->setText(g >= 0 ? C::Text(config_.Group(g), C::kGroupMemo) : QString());
}

void CUserDeleteGroupDlg::Ok() {
  auto* list = Ctl<QComboBox>(this, 4012);
  const QString name = list->currentText();
  // A group is refused as long as one user still names it, before the operator is even asked to
  // confirm.
  for (int u = 0; u < config_.UserCount(); ++u)
    if (C::Text(config_.User(u), C::kUserGroup) == name) return Box("AccountMSG.DeleteInuseGroup");
  const int g = config_.FindGroup(name);
  if (g < 0) return;
  if (ShowMessage(this, "AccountMSG.SureToDelete", "OneClick.Prompt", BoxKind::kYesNo) != kIdYes) return;
  // The record goes out as it stands in the copy, which is left alone until the device has agreed.
  const Block group(config_.Group(g).begin(), config_.Group(g).end());
  const LONG r = Send(kDeleteGroup, group);
  if (r <= 0) return BoxText(TranslateKey("AccountMSG.Failed") + CRemoteConfigDlg::ShowSdkError(r));
  config_.RemoveGroup(g);
  {
    // Removing the entry can move the current index and would call GroupChanged in the middle of
    // the update.
    const QSignalBlocker quiet(list);
    list->removeItem(list->currentIndex());
  }
  Box("AccountMSG.DeleteGroupSuccess");
  list->setCurrentIndex(list->count() > 0 ? 0 : -1);
  // Called explicitly because setCurrentIndex gives no signal if the index is already 0, as after
  // removing the first entry. The dialog stays open, so several groups can be deleted in a row.
  GroupChanged();
}

// ---- The page ------------------------------------------------------------------------------

CSysSettingUserManager::CSysSettingUserManager(CRemoteConfigDlg* shell) : CConfigPage(shell, 103) {
  auto* list = new QTreeWidget(this);
  list->setObjectName("4001");
  list->setGeometry(20, 20, 460, 480);
  list->setColumnCount(3);
  list->setHeaderLabels({Tr("UserManager.No"), Tr("UserManager.User"), Tr("UserManager.Group")});
  list->setColumnWidth(0, 50);
  list->setColumnWidth(1, 150);
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Each line gives a button's number, label key and handler; the loop stacks the buttons in this
  // order, 36 apart, so a new action needs only one more line.
  const std::tuple<int, const char*, void (CSysSettingUserManager::*)()> buttons[] = {
      {4002, "UserManager.AddUser", &CSysSettingUserManager::AddUser},
      {4003, "UserManager.ModUser", &CSysSettingUserManager::ModifyUser},
      {4006, "UserManager.ModPassword", &CSysSettingUserManager::ModifyPassword},
      {4004, "UserManager.AddGroup", &CSysSettingUserManager::AddGroup},
      {4005, "UserManager.ModGroup", &CSysSettingUserManager::ModifyGroup},
      {4007, "UserManager.DeleteGroup", &CSysSettingUserManager::DeleteGroup},
      {4228, "UserManager.DeleteUser", &CSysSettingUserManager::DeleteUser},
      {4215, "OneClick.Refrush", &CSysSettingUserManager::Refresh},
  };
  int y = 20;
  for (const auto& [id, key, handler] : buttons) {
    auto* b = AddButton(this, id, key, {500, y, 140, 28});
    // The handler is copied into the lambda, because the table it comes from is gone when the
    // constructor ends.
    connect(b, &QPushButton::clicked, this, [this, h = handler] { (this->*h)(); });
    y += 36;
  }
  TranslateWindow(this);
}

QTreeWidget* CSysSettingUserManager::List() const {
  return Ctl<QTreeWidget>(this, 4001);
}

bool CSysSettingUserManager::Read() {
  // On the dialog's thread, bounded by the 1000 ms of the call: a hand-off to a worker would cost
  // more than the read of these 705 KB itself. Into a block of its own: only a whole configuration
  // replaces the copy.
  scratch_.resize(DeviceUserConfig::kSize);
  DWORD got = 0;
  const LONG r = NetSdkGetConfig(login_, 1, -1, scratch_.data(), DeviceUserConfig::kSize, &got, kUserWait);
  // A short answer counts as a failure as well. The copy and the rows on screen then stay as they
  // were.
  if (r <= 0 || got != DeviceUserConfig::kSize) return false;
  // Exchanges the buffers without copying; the old one becomes the scratch block of the next read.
  // Spans taken from config_ before this no longer view the current configuration.
  std::swap(config_.Bytes(), scratch_);
  return true;
}

void CSysSettingUserManager::Load() {
  login_ = Shell()->LoginId();
  // An id of 0 or below means no login. The actions that open a dialog or delete a user test the
  // same value before doing anything.
  if (login_ <= 0) return;
  if (Read()) FillList();
}

void CSysSettingUserManager::Refresh() {
  // Reads with the login taken by the last Load. If the read fails, unsaved or not, the list is
  // left unchanged.
  if (Read()) FillList();
}

void CSysSettingUserManager::ClearList() {
  List()->clear();
}

void CSysSettingUserManager::FillList() {
  // The rows of the last fill are reused (a reload of the same users changes no row); the list
  // ends with one row per user, as if made anew.
  QTreeWidget* list = List();
  const int n = config_.UserCount();
  while (list->topLevelItemCount() > n) delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
  // Writes a cell only if its text differs, so an unchanged reload causes no change signals or
  // repainting.
  auto set = [](QTreeWidgetItem* item, int column, const QString& text) {
    if (item->text(column) != text) item->setText(column, text);
  };
  for (int i = 0; i < n; ++i) {
    QTreeWidgetItem* item = i < list->topLevelItemCount() ? list->topLevelItem(i) : new QTreeWidgetItem(list);
    const auto user = config_.User(i);
    set(item, 0, QString::number(i + 1));
    set(item, 1, C::Text(user, C::kUserName));
    set(item, 2, C::Text(user, C::kUserGroup));
    item->setSelected(false);
  }
  // Together with the cleared selection this forgets the chosen row, so DeleteUser needs a new
  // choice after each fill.
  list->setCurrentItem(nullptr);
}

// With a hook set, no modal loop runs: the hook works on the dialog itself, and the result is
// whatever it left there, normally through done.
int CSysSettingUserManager::Run(QDialog& dialog) {
  if (dialog_hook_) {
    dialog_hook_(dialog);
    return dialog.result();
  }
  return dialog.exec();
}

void CSysSettingUserManager::AddUser() {
  if (login_ <= 0) return;
  CUserAddDlg dialog(config_, login_, this);
  Run(dialog);
  FillList();
}

void CSysSettingUserManager::ModifyUser() {
  if (login_ <= 0) return;
  CUserModifyDlg dialog(config_, login_, this);
  // Cancel changes nothing in the copy, so the rows are refreshed only after a successful change.
  if (Run(dialog) == kIdOk) FillList();
}

void CSysSettingUserManager::ModifyPassword() {
  if (login_ <= 0) return;
  CUserModifyPswDlg dialog(config_, login_, this);
  // No refill is needed, because no column depends on the password.
  Run(dialog);
}

void CSysSettingUserManager::AddGroup() {
  if (login_ <= 0) return;
  CUserAddGroupDlg dialog(config_, login_, CUserAddGroupDlg::Mode::kAdd, this);
  Run(dialog);
  FillList();
}

void CSysSettingUserManager::ModifyGroup() {
  if (login_ <= 0) return;
  CUserAddGroupDlg dialog(config_, login_, CUserAddGroupDlg::Mode::kModify, this);
  Run(dialog);
  FillList();
}

void CSysSettingUserManager::DeleteGroup() {
  if (login_ <= 0) return;
  CUserDeleteGroupDlg dialog(config_, login_, this);
  Run(dialog);
  FillList();
}

void CSysSettingUserManager::DeleteUser() {
  if (login_ <= 0) return;
  QTreeWidgetItem* row = List()->currentItem();
  // A row that is not selected is not the operator's choice.
  if (!row || !row->isSelected()) return ShowMessage(this, "User.SelectOneUser", "OneClick.Prompt"), void();
  // The row gives only the name; the index is looked up anew, so it does not rely on row order.
  const int u = config_.FindUser(row->text(1));
  if (u < 0) return;
  const auto user = config_.User(u);
  // Two things protect a user: a reserved byte other than 0, or the name default.
  if (user[C::kUserReserved] != 0 || C::Text(user, C::kUserName) == "default") {
    ShowMessage(this, "AccountMSG.TryDeleteResvUser", "OneClick.Prompt");
    List()->setCurrentItem(nullptr);
    return;
  }
  if (ShowMessage(this, "AccountMSG.SureToDelete", "OneClick.Prompt", BoxKind::kYesNo) != kIdYes) return;
  const Block record(user.begin(), user.end());
  const LONG r = NetSdkSetConfig(login_, kDeleteUser, 0, record.data(), C::kUserSize, kUserWait);
  if (r > 0) {
    // The later records move down here, so from now on user views the next one or a cleared slot
    // and must not be read.
    config_.RemoveUser(u);
    delete row;
    ShowMessage(this, "AccountMSG.DeleteUserSuccess", "OneClick.Prompt");
    return;
  }
  // Three result codes have their own wording, two of them sharing the in-use text; everything
  // else, 0 included, is shown as an unknown error.
  const char* reason = r == -11305 || r == -11312 ? "Error.InUsing" : r == -11300 ? "Error.NoPower" : "Error.UnkownErr";
  // Drops the current row after a failure, so another attempt needs a fresh selection.
  List()->setCurrentItem(nullptr);
  ShowText(this, TranslateKey("AccountMSG.Failed") + " " + TranslateKey(reason), "OneClick.Prompt");
}

}  // namespace marlin
