/*
 * Keeps the operators and their roles in memory, answers what a role may do or see, and stores
 * both lists as XML. Load fills a manager's list and records how the read went; Save looks at that
 * record first, so Load has to run before Save. A user names its role by ID in INHERIT, while the
 * Role pointer is left for the caller to set once both lists are loaded. Passwords go in through
 * SetPassword and are compared through CheckPassword, which both derive the hash with Pbkdf2.
 */
#include "client/core/UserRole.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/core/SettingsFile.h"
#include "client/core/unBase64.h"
#include "compat/debug.h"

namespace corvel {
namespace {

constexpr const char* kFileComment = "注意，不能自行修改内容！";
constexpr int kGroupCount = 16;
// 256 / 32 = 8 words, stored as VIEW and VIEW2 to VIEW8; kMaxCameraRights has to stay a multiple
// of 32 or the last cameras get no word.
constexpr int kViewWords = kMaxCameraRights / 32;

// The protected form: marker, iterations, salt and hash, as "$pbkdf2-sha256$<n>$<salt>$<hash>"
// (Base64 of the bytes).
constexpr const char* kHashMarker = "$pbkdf2-sha256$";
// Each entry carries its own count, so raising this leaves stored passwords valid; lowering it
// also lowers kMaxHashIterations, and entries above the new limit stop working.
constexpr int kHashIterations = 100000;
// Most rounds a stored entry may ask for: a file that asks for more would stall every login, so
// such an entry counts as damaged and logs no one in.
constexpr int64_t kMaxHashIterations = 10 * int64_t{kHashIterations};
constexpr size_t kSaltBytes = 16;
// CheckPassword refuses a stored hash of another length, so changing this value invalidates the
// hashed passwords already on file.
constexpr size_t kHashBytes = 32;

bool Pbkdf2(const std::string& text, const std::string& salt, int iterations, std::string* hash) {
  hash->assign(kHashBytes, '\0');
  return PKCS5_PBKDF2_HMAC(text.data(), static_cast<int>(text.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), static_cast<int>(kHashBytes),
                           reinterpret_cast<unsigned char*>(hash->data())) == 1;
}

std::string ElementName(const char* format, size_t index) {
  char name[24];
  std::snprintf(name, sizeof name, format, static_cast<int>(index));
  return name;
}

// LEVEL of a role or a user: 1, 2 or 3 (or a higher ordinary level up to 255); anything else,
// a missing one too, is invalid and gives the least privilege.
uint8_t ReadLevel(pugi::xml_node node) {
  // Read as 64 bits and checked before the cast, so 257 becomes 3 and does not wrap to 1, the
  // super administrator.
  int64_t level = ReadAttrInt(node, "LEVEL", 3);
  return level >= 1 && level <= 255 ? static_cast<uint8_t>(level) : 3;
}

// Goes through a double, which holds all 32-bit values exactly. The -1 marks a missing attribute:
// it fails the range test, as does a number above 4294967295, and def is returned.
uint32_t ReadWord(pugi::xml_node node, const char* name, uint32_t def) {
  double v = ReadAttrReal(node, name, -1);
  return v >= 0 && v <= 4294967295.0 ? static_cast<uint32_t>(v) : def;
}

void ReadCameraView(pugi::xml_node node, TCameraMask* mask) {
  uint32_t words[kViewWords] = {};
  words[0] = ReadWord(node, "VIEW", 0);
  bool is_old_file = true;
  for (int w = 1; w < kViewWords; ++w) {
    std::string name = "VIEW" + std::to_string(w + 1);
    if (FindAttr(node, name)) is_old_file = false;
    words[w] = ReadWord(node, name.c_str(), 0);
  }
  // An older file had one 32-bit mask, and camera 32+i was checked against bit i.
  if (is_old_file) {
    // VIEW=1 alone thus grants cameras 0, 32, 64 and so on up to 224.
    for (int w = 1; w < kViewWords; ++w) words[w] = words[0];
  }
  mask->reset();
  for (int w = 0; w < kViewWords; ++w) {
    for (int b = 0; b < 32; ++b) {
      if ((words[w] >> b) & 1u) mask->set(static_cast<size_t>(w * 32 + b));
    }
  }
}

// Writes all eight words, zeros included: if VIEW2 to VIEW8 were left out, ReadCameraView would
// take the element for the old form and copy VIEW into each of them, granting cameras the role was
// not given.
void WriteCameraView(pugi::xml_node node, const TCameraMask& mask) {
  for (int w = 0; w < kViewWords; ++w) {
    uint32_t word = 0;
    for (int b = 0; b < 32; ++b) {
      if (mask.test(static_cast<size_t>(w * 32 + b))) word |= 1u << b;
    }
    SetAttr(node, w == 0 ? std::string("VIEW") : "VIEW" + std::to_string(w + 1), std::to_string(word));
  }
}

// Takes an item out of an owning list without freeing it; null when it is not there.
template <class T>
std::unique_ptr<T> TakeOut(std::vector<std::unique_ptr<T>>& list, const T* item) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == item) {
      std::unique_ptr<T> out = std::move(*it);
      list.erase(it);
      return out;
    }
  }
  return nullptr;
}

template <class T>
void InsertAt(std::vector<std::unique_ptr<T>>& list, int index, std::unique_ptr<T> item) {
  if (!item) return;
  const auto at = static_cast<std::ptrdiff_t>(std::clamp(index, 0, static_cast<int>(list.size())));
  list.insert(list.begin() + at, std::move(item));
}

std::filesystem::path OrDefault(std::filesystem::path file, THomeFile name) {
  return file.empty() ? HomePath(name) : file;
}

}  // namespace

double NowAsDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days from 1970-01-01 to the local calendar date (proleptic Gregorian), then from 1899-12-30.
  int64_t days_since_1970 = 0;
  {
    int y = local.tm_year + 1900;
    int m = local.tm_mon + 1;
    int d = local.tm_mday;
    // The year is counted from March, so January and February belong to the previous one and the
    // leap day comes last.
    y -= m <= 2;
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    // Day of that March-based year: 1 March gives 0, 1 April (153 * 1 + 2) / 5 = 31.
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1 March 2000: era 5 and doe 0 give 5 * 146097 - 719468 = 11017.
    days_since_1970 = static_cast<int64_t>(era) * 146097 + doe - 719468;
  }
  double fraction = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
  // 25569 is the day number of 1970-01-01 counted from 1899-12-30; 1 March 2000 at 06:00 becomes
  // 36586.25.
  return static_cast<double>(days_since_1970 + 25569) + fraction;
}

// ---- TRole

TRole::TRole(uint8_t groupCount) : Rights(groupCount, 0), GroupCount(groupCount) {}

TCameraRight* TRole::AddCameraRight() {
  CameraRights.push_back(std::make_unique<TCameraRight>());
  return CameraRights.back().get();
}

TCameraRight* TRole::GetCameraRight(int index) const {
  return index >= 0 && index < CameraRightCount() ? CameraRights[static_cast<size_t>(index)].get() : nullptr;
}

TCameraRight* TRole::FindCameraRight(const std::string& host) const {
  for (const auto& right : CameraRights) {
    if (right->HOST == host) return right.get();
  }
  return nullptr;
}

// A host without an entry is open, not closed: with channelCount 4, cameras 0 to 3 are granted. An
// entry with an empty mask grants none, so deleting an entry can widen the view. The limit of
// kMaxCameraRights keeps set() from throwing for devices with more channels.
TCameraMask TRole::GetCameraView(const std::string& host, int channelCount) const {
  if (const TCameraRight* right = FindCameraRight(host)) return right->VIEW;
  TCameraMask all;
  for (int i = 0; i < channelCount && i < kMaxCameraRights; ++i) all.set(static_cast<size_t>(i));
  return all;
}

// The range test comes first because test() throws for a position outside the mask. LEVEL plays no
// part here: a camera right restricts even an unrestricted role.
bool TRole::CanViewCamera(const std::string& host, int channel, int channelCount) const {
  if (channel < 0 || channel >= kMaxCameraRights) return false;
  return GetCameraView(host, channelCount).test(static_cast<size_t>(channel));
}

uint32_t TRole::GetRight(int group) const {
  return group >= 0 && group < GroupCount ? Rights[static_cast<size_t>(group)] : 0;
}

void TRole::SetRight(int group, uint32_t word) {
  if (group >= 0 && group < GroupCount) Rights[static_cast<size_t>(group)] = word;
}

// The group test precedes the LEVEL test, so even an unrestricted role gets false for a group it
// does not have. Item 3 tests bit 2: the word 4 grants it, the word 3 does not.
bool TRole::HasRight(int group, int item) const {
  if (group < 0 || group >= GroupCount) return false;
  if (IsUnrestricted()) return true;
  if (item < 1 || item > 32) return false;
  return (Rights[static_cast<size_t>(group)] >> (item - 1)) & 1u;
}

// ---- TUser

void TUser::SetPassword(const std::string& text) {
  std::string salt(kSaltBytes, '\0');
  std::string hash;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1 ||
      !Pbkdf2(text, salt, kHashIterations, &hash)) {
    // Without a hash nothing is stored: the old password stays, never the clear text.
    compat::TraceError("users: hashing the password of " + NAME + " failed");
    return;
  }
  std::string salt64, hash64;
  EncodeBase64(salt, salt64);
  EncodeBase64(hash, hash64);
  // CheckPassword splits this text at '$', which Base64 does not use, so neither part can contain
  // a separator.
  PWD = std::string(kHashMarker) + std::to_string(kHashIterations) + "$" + salt64 + "$" + hash64;
}

bool TUser::HasHashedPassword() const {
  return PWD.rfind(kHashMarker, 0) == 0;
}

bool TUser::CheckPassword(const std::string& text) const {
  if (!HasHashedPassword()) return PWD == text;  // a clear password of an older file
  // What is left is the count, the salt and the hash; a and b are the positions of the two
  // separators.
  std::string rest = PWD.substr(std::string(kHashMarker).size());
  size_t a = rest.find('$');
  size_t b = a == std::string::npos ? a : rest.find('$', a + 1);
  if (b == std::string::npos) return false;
  int64_t iterations = 0;
  if (!ParseDecimal(rest.substr(0, a), &iterations) || iterations < 1) return false;
  if (iterations > kMaxHashIterations) {
    compat::OutputDebugString("users: the stored password of " + NAME + " asks for " + std::to_string(iterations) +
                              " rounds, more than " + std::to_string(kMaxHashIterations) +
                              ": the entry is damaged and logs no one in");
    return false;
  }
  std::string salt, stored, hash;
  DecodeBase64(rest.substr(a + 1, b - a - 1), salt);
  DecodeBase64(rest.substr(b + 1), stored);
  // The length has to match before the comparison, which reads kHashBytes from both buffers.
  if (stored.size() != kHashBytes || !Pbkdf2(text, salt, static_cast<int>(iterations), &hash)) return false;
  // Takes the same time wherever the first difference lies, so timing does not tell how much of
  // the hash matched.
  return CRYPTO_memcmp(hash.data(), stored.data(), kHashBytes) == 0;
}

// ---- TRoleMgr

TRoleMgr::TRoleMgr(std::filesystem::path file) : file_(OrDefault(std::move(file), THomeFile::Roles)) {}

TRole* TRoleMgr::AddRole() {
  roles_.push_back(std::make_unique<TRole>(kGroupCount));
  return roles_.back().get();
}

// Users bound to this role keep their Role pointer, so they have to be rebound or removed before
// the returned object is destroyed.
std::unique_ptr<TRole> TRoleMgr::Remove(TRole* role) {
  return TakeOut(roles_, role);
}

void TRoleMgr::Insert(int index, std::unique_ptr<TRole> role) {
  InsertAt(roles_, index, std::move(role));
}

TRole* TRoleMgr::GetRole(int index) const {
  return index >= 0 && index < Count() ? roles_[static_cast<size_t>(index)].get() : nullptr;
}

TRole* TRoleMgr::FindByID(const std::string& id) const {
  int index = IndexOfID(id);
  return index < 0 ? nullptr : roles_[static_cast<size_t>(index)].get();
}

int TRoleMgr::IndexOfID(const std::string& id) const {
  for (size_t i = 0; i < roles_.size(); ++i) {
    if (roles_[i]->ID == id) return static_cast<int>(i);
  }
  return -1;
}

void TRoleMgr::ListNames(std::vector<std::pair<std::string, TRole*>>& list) const {
  list.clear();
  for (const auto& role : roles_) list.emplace_back(role->NAME, role.get());
}

TRole* TRoleMgr::FindSuperAdmin() const {
  for (const auto& role : roles_) {
    if (role->LEVEL == 1) return role.get();
  }
  return nullptr;
}

// Adds to the list without emptying it, so reloading needs Clear first. With an empty list, a
// missing file, a damaged one and one without role elements all end in the default roles.
bool TRoleMgr::Load() {
  XmlDataFile file(file_);
  std::string error;
  last_load_ = file.Load(&error);
  if (!error.empty()) compat::TraceError("roles: " + error);
  if (last_load_ == XmlLoadResult::kLoaded) {
    for (pugi::xml_node node = file.Root().first_child(); node; node = node.next_sibling()) {
      if (node.type() != pugi::node_element) continue;
      TRole* role = AddRole();
      role->ID = ReadAttrText(node, "ID");
      role->NAME = ReadAttrText(node, "NAME");
      role->LEVEL = ReadLevel(node);
      role->DESC = ReadAttrText(node, "DESC");
      role->SUBVIDEO = ReadAttrInt(node, "SUBVIDEO", 0) == 1;
      role->WallTemplet = static_cast<int>(ReadAttrInt(node, "WallTemplet", 0));
      // For LEVEL 1 the stored words and camera entries are skipped: the role gets all bits and,
      // having no camera rights, sees every channel.
      if (role->LEVEL == 1) {
        for (uint32_t& word : role->Rights) word = 0xFFFFFFFFu;
        continue;
      }
      // Group words by position among the child elements, whatever their names.
      int j = 0;
      // CAMERA is a child element as well. Save writes it after the sixteen groups, so the count
      // stops the loop before it; in a file with fewer groups it takes a slot with 0, as it has no
      // RIGHT.
      for (pugi::xml_node group = node.first_child(); group && j < kGroupCount; group = group.next_sibling()) {
        if (group.type() != pugi::node_element) continue;
        role->Rights[static_cast<size_t>(j++)] = ReadWord(group, "RIGHT", 0);
      }
      for (pugi::xml_node camera = FindChild(node, "CAMERA").first_child(); camera; camera = camera.next_sibling()) {
        if (camera.type() != pugi::node_element) continue;
        TCameraRight* right = role->AddCameraRight();
        right->HOST = ReadAttrText(camera, "HOST");
        ReadCameraView(camera, &right->VIEW);
      }
    }
  }
  if (last_load_ == XmlLoadResult::kUnreadable) return false;  // left in place, nothing saved
  if (!roles_.empty()) return true;
  struct Default {
    const char* name;
    uint8_t level;
    const char* desc;
    uint32_t rights;
  } defaults[] = {
      {"超级管理员", 1, "管理员有不受限制的完全访问权", 0xFFFFFFFFu},
      {"管理员", 2, "受限管理员，但支持大部分访问权", 0xFFFFFFFFu},
      {"普通用户", 3, "受限操作员，可由管理员设置其权限明细", 0},
  };
  for (const Default& d : defaults) {
    TRole* role = AddRole();
    role->ID = NewGuidText();
    role->NAME = d.name;
    role->LEVEL = d.level;
    role->DESC = d.desc;
    for (uint32_t& word : role->Rights) word = d.rights;
  }
  if (!Save(&error)) compat::TraceError("roles: " + error);
  return false;
}

namespace {

// A file that exists but could not be read is not replaced by what the list holds.
bool RefuseUnreadable(XmlLoadResult last_load, const std::filesystem::path& file, std::string* error) {
  if (last_load != XmlLoadResult::kUnreadable) return false;
  if (error != nullptr) *error = "save " + file.string() + " refused: the file could not be read and is kept as it is";
  return true;
}

}  // namespace

// Builds the document from the list alone. After an unreadable Load it refuses until a later Load
// ends differently.
bool TRoleMgr::Save(std::string* error) const {
  if (RefuseUnreadable(last_load_, file_, error)) return false;
  XmlDataFile file(file_);
  file.Reset(kFileComment);
  pugi::xml_node root = file.Root();
  size_t index = 0;
  for (const auto& role : roles_) {
    pugi::xml_node node = root.append_child(ElementName("R%.2d", ++index).c_str());
    SetAttr(node, "ID", role->ID);
    SetAttr(node, "NAME", role->NAME);
    SetAttrInt(node, "LEVEL", role->LEVEL);
    SetAttrInt(node, "SUBVIDEO", role->SUBVIDEO ? 1 : 0);
    SetAttr(node, "DESC", role->DESC);
    SetAttrInt(node, "WallTemplet", role->WallTemplet);
    // The order of these elements is what counts, as Load assigns words by position; they have to
    // stay ahead of CAMERA.
    for (int g = 0; g < role->GroupCount; ++g) {
      SetAttr(node.append_child(ElementName("I%.2d", static_cast<size_t>(g + 1)).c_str()), "RIGHT",
              std::to_string(role->Rights[static_cast<size_t>(g)]));
    }
    pugi::xml_node cameras = node.append_child("CAMERA");
    size_t c = 0;
    for (const auto& right : role->CameraRights) {
      pugi::xml_node camera = cameras.append_child(("C" + std::to_string(++c)).c_str());
      SetAttr(camera, "HOST", right->HOST);
      WriteCameraView(camera, right->VIEW);
    }
  }
  return file.Save(error);
}

// ---- TUserMgr

TUserMgr::TUserMgr(std::filesystem::path file) : file_(OrDefault(std::move(file), THomeFile::Users)) {}

TUser* TUserMgr::AddUser() {
  users_.push_back(std::make_unique<TUser>());
  return users_.back().get();
}

std::unique_ptr<TUser> TUserMgr::Remove(TUser* user) {
  return TakeOut(users_, user);
}

void TUserMgr::Insert(int index, std::unique_ptr<TUser> user) {
  InsertAt(users_, index, std::move(user));
}

int TUserMgr::IndexOf(const TUser* user) const {
  for (size_t i = 0; i < users_.size(); ++i)
    if (users_[i].get() == user) return static_cast<int>(i);
  return -1;
}

std::vector<std::unique_ptr<TUser>> TUserMgr::RemoveUsersOfRole(const TRole* role) {
  std::vector<std::unique_ptr<TUser>> removed;
  // Runs backwards so that an erase shifts only users already looked at: users 1 and 3 come back
  // as 3, 1. The match is by Role pointer, so for a non-null role, users not yet bound stay in the
  // list.
  for (size_t i = users_.size(); i-- > 0;) {
    if (users_[i]->Role == role) {
      removed.push_back(std::move(users_[i]));
      users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return removed;
}

TUser* TUserMgr::GetUser(int index) const {
  return index >= 0 && index < Count() ? users_[static_cast<size_t>(index)].get() : nullptr;
}

TUser* TUserMgr::FindByName(const std::string& name) const {
  for (const auto& user : users_) {
    if (SameName(user->NAME, name)) return user.get();
  }
  return nullptr;
}

// The given user is left out of the comparison, so it may change the case of its own name; null
// compares with the whole list.
bool TUserMgr::NameTaken(const std::string& name, const TUser* user) const {
  for (const auto& other : users_) {
    if (other.get() != user && SameName(other->NAME, name)) return true;
  }
  return false;
}

// No default users are made here: an empty list gives false, and the caller may turn to
// AddBuiltInAdmin.
bool TUserMgr::Load() {
  XmlDataFile file(file_);
  std::string error;
  last_load_ = file.Load(&error);
  if (!error.empty()) compat::TraceError("users: " + error);
  if (last_load_ != XmlLoadResult::kLoaded) return !users_.empty();
  for (pugi::xml_node node = file.Root().first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    TUser* user = AddUser();
    user->PWD = ReadAttrText(node, "PWD");
    // NAME has to be read before the hashing below, whose failure trace names the user.
    user->NAME = ReadAttrText(node, "NAME");
    user->LEVEL = ReadLevel(node);
    user->INHERIT = ReadAttrText(node, "INHERIT");
    user->CANPWD = static_cast<uint8_t>(ReadAttrInt(node, "CANPWD", 0));
    user->ET = ReadAttrReal(node, "ET", 0);
    user->ST = ReadAttrReal(node, "ST", 0);
    user->NOREPEAT = ReadAttrInt(node, "NOREPEAT", 0) == 1;
    user->INNER = ReadAttrInt(node, "INNER", 0) == 1;
    user->Permanent = ReadAttrInt(node, "Permanent", 0) == 1;
    // A clear password of an older file is hashed at once: the next save writes no clear text.
    if (!user->HasHashedPassword()) user->SetPassword(user->PWD);
  }
  return !users_.empty();
}

bool TUserMgr::Save(std::string* error) const {
  if (RefuseUnreadable(last_load_, file_, error)) return false;
  XmlDataFile file(file_);
  file.Reset(kFileComment);
  pugi::xml_node root = file.Root();
  size_t index = 0;
  for (const auto& user : users_) {
    pugi::xml_node node = root.append_child(ElementName("R%.2d", ++index).c_str());
    SetAttr(node, "PWD", user->HasHashedPassword() ? user->PWD : std::string());
    SetAttr(node, "NAME", user->NAME);
    SetAttrInt(node, "LEVEL", user->LEVEL);
    SetAttr(node, "INHERIT", user->INHERIT);
    SetAttrInt(node, "CANPWD", user->CANPWD);
    SetAttr(node, "ET", FormatReal(user->ET, 6));
    SetAttr(node, "ST", FormatReal(user->ST, 6));
    SetAttrInt(node, "NOREPEAT", user->NOREPEAT ? 1 : 0);
    SetAttrInt(node, "INNER", user->INNER ? 1 : 0);
    SetAttrInt(node, "Permanent", user->Permanent ? 1 : 0);
  }
  return file.Save(error);
}

TUser* TUserMgr::AddBuiltInAdmin(const TRoleMgr& roles) {
  // Read before anything is added, so a missing password leaves the list as it was.
  std::string password = ReadSettingString("DefaultAdminPwd", SettingDefault("DefaultAdminPwd"));
  if (password.empty()) {
    compat::OutputDebugString("users: no initial administrator password is configured (DefaultAdminPwd)");
    return nullptr;
  }
  TUser* admin = AddUser();
  admin->NAME = "admin";
  admin->LEVEL = 1;
  admin->CANPWD = 1;
  admin->ST = admin->ET = NowAsDateTime();
  // Only the ID is stored; Role stays null until the caller binds it.
  if (const TRole* super = roles.FindSuperAdmin()) admin->INHERIT = super->ID;
  admin->SetPassword(password);
  std::string error;
  // A failed save is only traced: the administrator stays in the list and is returned for this
  // run.
  if (!Save(&error)) compat::TraceError("users: " + error);
  return admin;
}

}  // namespace corvel
