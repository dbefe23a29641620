#pragma once
// Users and roles: every operator is a TUser that takes its rights from one TRole. A role holds
// sixteen rights words of 32 bits and its camera rights (which cameras of which device it may
// view). TRoleMgr and TUserMgr own the lists and their files Roles.xml and Users.xml in the data
// home (the XML data-file convention, comment "注意，不能自行修改内容！", elements R01, R02...).
// Main thread only.
//
// Safety rules of these files:
// - A password is stored only as a salted one-way hash (PBKDF2-HMAC-SHA256); a PWD without the
//   hash marker is a clear password of an older file, checked as it is and hashed at once.
// - A role or user whose LEVEL is missing or invalid is an ordinary user (3), and a camera right whose
//   VIEW is missing grants nothing: a damaged element never grants more.
// - Camera rights hold 256 cameras per device: VIEW holds cameras 0..31 as before, VIEW2..VIEW8
//   the next ones. An older file (VIEW only) reads as it always did: camera 32+i as camera i.
// - A file that exists but does not parse is kept aside as "<name>.bad" before anything is
//   saved, so no save drops what it held; one that exists but cannot be read is never replaced
//   (Save refuses after such a Load).

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/core/XmlDataFile.h"

namespace corvel {

inline constexpr int kMaxCameraRights = 256;
using TCameraMask = std::bitset<kMaxCameraRights>;

class TCameraRight {
 public:
  TCameraMask VIEW;  // bit i = the device's camera i, counted from 0
  std::string HOST;  // the device's host as the device tree stores it
};

class TRole {
 public:
  explicit TRole(uint8_t groupCount);

  TCameraRight* AddCameraRight();
  TCameraRight* GetCameraRight(int index) const;
  int CameraRightCount() const { return static_cast<int>(CameraRights.size()); }
  TCameraRight* FindCameraRight(const std::string& host) const;
  // VIEW of the first camera right of that host; without one, every camera 0..channelCount-1.
  TCameraMask GetCameraView(const std::string& host, int channelCount) const;
  bool CanViewCamera(const std::string& host, int channel, int channelCount) const;

  bool IsUnrestricted() const { return LEVEL < 2; }
  uint32_t GetRight(int group) const;
  void SetRight(int group, uint32_t word);
  // Unrestricted roles have every right; otherwise bit item-1 (items 1..32) of the group's word.
  bool HasRight(int group, int item) const;

  std::vector<uint32_t> Rights;
  std::vector<std::unique_ptr<TCameraRight>> CameraRights;
  uint8_t GroupCount = 0;
  uint8_t LEVEL = 3;  // 1 super administrator, 2 administrator, 3 ordinary user
  std::string DESC;
  std::string NAME;
  std::string ID;
  bool SUBVIDEO = false;
  int WallTemplet = 0;
};

class TUser {
 public:
  // Stores the salted hash of text in PWD, with a new salt.
  void SetPassword(const std::string& text);
  // True when text is the user's password. The only way to check one. A stored form that asks
  // for more than ten times the rounds SetPassword uses is damaged: false, with a trace line,
  // before any hashing.
  bool CheckPassword(const std::string& text) const;
  // True when PWD holds the hashed form (not a clear password of an older file).
  bool HasHashedPassword() const;

  uint8_t CANPWD = 0;
  std::string INHERIT;
  std::string NAME;
  std::string PWD;
  double ST = 0;  // days since 30 December 1899, fraction = time of day
  double ET = 0;
  uint8_t LEVEL = 3;      // 1 is the highest; the least (3) when the file gives none
  TRole* Role = nullptr;  // not owned; bound by the caller after loading
  bool NOREPEAT = false;
  bool INNER = false;
  bool Permanent = false;
};

class TRoleMgr {
 public:
  explicit TRoleMgr(std::filesystem::path file = {});

  TRole* AddRole();
  void Clear() { roles_.clear(); }
  // Takes the role out of the list and hands it to the caller; null when it was not in it.
  std::unique_ptr<TRole> Remove(TRole* role);
  // Puts a role back at index (clamped to 0..Count()), as a failed save's undo of Remove.
  void Insert(int index, std::unique_ptr<TRole> role);
  int Count() const { return static_cast<int>(roles_.size()); }
  TRole* GetRole(int index) const;
  TRole* FindByID(const std::string& id) const;
  int IndexOfID(const std::string& id) const;
  void ListNames(std::vector<std::pair<std::string, TRole*>>& list) const;
  TRole* FindSuperAdmin() const;

  // True when the file gave at least one role. Otherwise the three default roles are made and
  // saved, and the result is false (a damaged file was kept aside first).
  bool Load();
  bool Save(std::string* error = nullptr) const;
  XmlLoadResult LastLoad() const { return last_load_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::vector<std::unique_ptr<TRole>> roles_;
  XmlLoadResult last_load_ = XmlLoadResult::kMissing;
};

class TUserMgr {
 public:
  explicit TUserMgr(std::filesystem::path file = {});

  TUser* AddUser();
  void Clear() { users_.clear(); }
  std::unique_ptr<TUser> Remove(TUser* user);
  // Puts a user back at index (clamped to 0..Count()), as a failed save's undo of Remove.
  void Insert(int index, std::unique_ptr<TUser> user);
  int IndexOf(const TUser* user) const;
  // Takes every user of the role out of the list (from the end to the start) and hands them over.
  std::vector<std::unique_ptr<TUser>> RemoveUsersOfRole(const TRole* role);
  int Count() const { return static_cast<int>(users_.size()); }
  TUser* GetUser(int index) const;
  // Letters a to z compare without case, every other character exactly.
  TUser* FindByName(const std::string& name) const;
  bool NameTaken(const std::string& name, const TUser* user) const;

  // True when the list holds at least one user afterwards. Does not bind Role.
  bool Load();
  bool Save(std::string* error = nullptr) const;
  XmlLoadResult LastLoad() const { return last_load_; }
  const std::filesystem::path& file() const { return file_; }

  // The built-in administrator for an empty user list: "admin", LEVEL 1, CANPWD 1, ST = ET = now,
  // the role of roles.FindSuperAdmin(), the initial password of the setting `DefaultAdminPwd`
  // (default: the deployment's value). Appended and saved; null when no initial password is
  // configured.
  TUser* AddBuiltInAdmin(const TRoleMgr& roles);

 private:
  std::filesystem::path file_;
  std::vector<std::unique_ptr<TUser>> users_;
  XmlLoadResult last_load_ = XmlLoadResult::kMissing;
};

// The current local time as days since 30 December 1899.
double NowAsDateTime();

}  // namespace corvel
