#pragma once
// Tab 8: the device's users and groups. The page holds the one copy of the device's user
// configuration (block 1, 721,972 bytes, on the heap); its dialogs send one record each and,
// once the device accepted it, change the copy, from which the page redraws its list.

#include <QDialog>
#include <functional>
#include <span>
#include <string>

#include "plugins/marlin/config/RemoteConfigDlg.h"

class QComboBox;
class QTreeWidget;

namespace marlin {

// The user configuration: the rights the device knows, its groups and its users. Counts are
// clamped to the room of the block (200 rights, 50 groups, 60 users) wherever they are read.
class COMPAT_EXPORT DeviceUserConfig {
 public:
  static constexpr uint32_t kSize = 721972;
  static constexpr uint32_t kName = 32;
  static constexpr int kMaxRights = 200, kMaxGroups = 50, kMaxUsers = 60;
  static constexpr uint32_t kGroupSize = 6468, kUserSize = 6536;
  // Inside a group record.
  static constexpr uint32_t kGroupRightCount = 0, kGroupMemo = 4, kGroupName = 36, kGroupRights = 68;
  // Inside a user record.
  static constexpr uint32_t kUserRightCount = 0, kUserRights = 4, kUserGroup = 6404, kUserMemo = 6436, kUserName = 6468,
                            kUserPassword = 6500, kUserReserved = 6532, kUserShareable = 6533;

  Block& Bytes() { return bytes_; }
  const Block& Bytes() const { return bytes_; }
  int RightCount() const;
  QString RightName(int i) const;
  int GroupCount() const;
  int UserCount() const;
  std::span<uint8_t> Group(int i);
  std::span<const uint8_t> Group(int i) const;
  std::span<uint8_t> User(int i);
  std::span<const uint8_t> User(int i) const;
  int FindUser(const QString& name) const;
  int FindGroup(const QString& name) const;
  // Appends a record (false when the copy is full); removes record i, the later ones moving up.
  bool AddUser(std::span<const uint8_t> record);
  bool AddGroup(std::span<const uint8_t> record);
  void RemoveUser(int i);
  void RemoveGroup(int i);

  // Fields of a record: a 32-byte text, a count (clamped to 200) and a right name.
  static QString Text(std::span<const uint8_t> record, uint32_t at) { return GetText(record, at, kName); }
  static void SetText(std::span<uint8_t> record, uint32_t at, const QString& text);
  static int Rights(std::span<const uint8_t> record);
  static QString Right(std::span<const uint8_t> record, uint32_t rights_at, int i) {
    return Text(record, rights_at + static_cast<uint32_t>(i) * kName);
  }
  static bool HasRight(std::span<const uint8_t> record, uint32_t rights_at, const QString& name);

 private:
  Block bytes_ = Block(kSize, 0);
};

// The name rule of users and groups: trimmed; the refusal's key, or empty when the name passes.
COMPAT_EXPORT std::string NameRefusal(const QString& trimmed);

// What the page's dialogs share: the copy, the login, the rights list.
class COMPAT_EXPORT CUserDialog : public QDialog {
 public:
  CUserDialog(DeviceUserConfig& config, LONG login, int template_id, const char* caption, QWidget* parent);
  QTreeWidget* Rights() const;

 protected:
  // The rights list 4014 (check boxes); the first column's header text.
  QTreeWidget* AddRightsList(QRect r, const QString& number_header);
  void AddRightRow(const QString& right, bool checked);
  std::vector<QString> CheckedRights() const;
  // Writes the rights into a record (count at count_at, names from rights_at).
  static void PutRights(std::span<uint8_t> record, uint32_t count_at, uint32_t rights_at,
                        const std::vector<QString>& rights);
  // One record to the device (configuration command, channel 0, 1000 ms).
  LONG Send(DWORD command, std::span<const uint8_t> record);
  void Box(const std::string& key);
  void BoxText(const std::string& text);

  DeviceUserConfig& config_;
  LONG login_;
};

class COMPAT_EXPORT CUserAddDlg : public CUserDialog {
 public:
  CUserAddDlg(DeviceUserConfig& config, LONG login, QWidget* parent);
  void Ok();

 private:
  void ShowGroupRights(const QString& group);
};

class COMPAT_EXPORT CUserModifyDlg : public CUserDialog {
 public:
  CUserModifyDlg(DeviceUserConfig& config, LONG login, QWidget* parent);
  void Ok();

 private:
  void ShowUser(const QString& name);
  void ShowGroupRights(const QString& group);
  int current_ = -1;
  uint8_t reserved_ = 0;
};

class COMPAT_EXPORT CUserModifyPswDlg : public CUserDialog {
 public:
  CUserModifyPswDlg(DeviceUserConfig& config, LONG login, QWidget* parent);
  void Ok();
};

class COMPAT_EXPORT CUserAddGroupDlg : public CUserDialog {
 public:
  enum class Mode { kAdd, kModify };
  CUserAddGroupDlg(DeviceUserConfig& config, LONG login, Mode mode, QWidget* parent);
  void Ok();

 private:
  void ShowGroup(const QString& name);
  Mode mode_;
};

class COMPAT_EXPORT CUserDeleteGroupDlg : public CUserDialog {
 public:
  CUserDeleteGroupDlg(DeviceUserConfig& config, LONG login, QWidget* parent);
  void Ok();

 private:
  void GroupChanged();
};

class COMPAT_EXPORT CSysSettingUserManager : public CConfigPage {
 public:
  explicit CSysSettingUserManager(CRemoteConfigDlg* shell);
  void Load() override;
  // At logout: the list empties and the buttons wait for the next login (the copy stays).
  void Clear() override {
    ClearList();
    login_ = 0;
  }
  void Refresh();
  void ClearList();
  void FillList();
  int FindUser(const QString& name) const { return config_.FindUser(name); }
  QTreeWidget* List() const;
  DeviceUserConfig& Config() { return config_; }
  LONG LoginId() const { return login_; }

  void AddUser();
  void ModifyUser();
  void ModifyPassword();
  void AddGroup();
  void ModifyGroup();
  void DeleteGroup();
  void DeleteUser();

  // Called with each dialog instead of running it modally (a test answers it there and closes it
  // with done()); none: the dialog runs modally.
  void SetDialogHook(std::function<void(QDialog&)> hook) { dialog_hook_ = std::move(hook); }

 private:
  int Run(QDialog& dialog);
  bool Read();
  DeviceUserConfig config_;
  Block scratch_;
  LONG login_ = 0;
  std::function<void(QDialog&)> dialog_hook_;
};

}  // namespace marlin
