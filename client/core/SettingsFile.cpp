/*
 * Reads and writes named settings held as attributes of one XML element, loading the file anew for
 * every access instead of caching it. The typed readers and writers go through ReadRaw and
 * WriteRaw, which take g_settings_lock and work on the stored text. For the keys in
 * kProtectedKeys, the string functions add a layer that encrypts and Base64-encodes on the way in
 * and reverses this on the way out. Defaults come from the caller, from the SettingKeys table or,
 * for a few keys, from the separate file Deploy.xml.
 */
#include "client/core/SettingsFile.h"

#include <mutex>
#include <stdexcept>

#include "client/base/HomeLayout.h"
#include "client/core/Des.h"
#include "client/core/RegParams.h"
#include "client/core/XmlDataFile.h"
#include "client/core/unBase64.h"
#include "compat/dataprotect.h"
#include "compat/debug.h"
#include "compat/paths.h"

namespace corvel {
namespace {

// Not recursive, so a function that holds it must not call ReadRaw, WriteRaw or anything built on
// them; the public functions finish one locked access before they start the next.
std::mutex g_settings_lock;  // serialises every read and read-modify-write of the settings file

// Only ReadSettingString and WriteSettingString consult this list, so a key named here has to be
// handled as a string. A key added later is migrated from clear text on its first
// ReadSettingString; a key taken out would have its stored Base64 returned as the value.
constexpr const char* kProtectedKeys[] = {"AutoPwd",      "UserInfo",        "FTPPassWord",
                                          "MailPassword", "DefaultAdminPwd", "HttpToken"};

// Loads the file for a reader or writer; a damaged file has been kept aside by Load.
XmlLoadResult LoadSettings(XmlDataFile& file) {
  std::string error;
  XmlLoadResult result = file.Load(&error);
  // Throwing here keeps WriteRaw from reaching its Reset and saving a nearly empty file over
  // settings that exist but could not be read.
  if (result == XmlLoadResult::kUnreadable) throw std::runtime_error("settings: " + error);
  if (result == XmlLoadResult::kDamaged) compat::TraceError("settings: " + error);
  return result;
}

// Gives the attribute's text untouched. False means there is no loaded file or no such attribute;
// an attribute that is present but empty returns true, so callers do not replace it with their
// default.
bool ReadRaw(const std::string& key, std::string* value) {
  std::lock_guard<std::mutex> hold(g_settings_lock);
  XmlDataFile file(SettingsFilePath());
  if (LoadSettings(file) != XmlLoadResult::kLoaded) return false;
  pugi::xml_attribute a = FindAttr(FindChild(file.Root(), "Parameter"), key);
  if (!a) return false;
  *value = a.value();
  return true;
}

void WriteRaw(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> hold(g_settings_lock);
  XmlDataFile file(SettingsFilePath());
  // A missing or damaged file starts again as an empty document, so after this write it holds just
  // the one key. The lock stays held from load to save, or a concurrent writer's change would be
  // overwritten.
  if (LoadSettings(file) != XmlLoadResult::kLoaded) file.Reset();
  pugi::xml_node root = file.Root();
  pugi::xml_node parameter = FindChild(root, "Parameter");
  if (!parameter) parameter = root.append_child("Parameter");
  SetAttr(parameter, key, value);
  std::string error;
  if (!file.Save(&error)) throw std::runtime_error("settings: save failed: " + error);
}

// Replaces the clear value read with its protected form, unless a writer changed it meanwhile.
void ProtectClearValue(const std::string& key, const std::string& clear) {
  // Encryption runs before the lock is taken, so other threads do not wait for it.
  std::string text, error;
  if (!ProtectText(clear, &text, &error)) throw std::runtime_error(error);
  std::lock_guard<std::mutex> hold(g_settings_lock);
  XmlDataFile file(SettingsFilePath());
  if (LoadSettings(file) != XmlLoadResult::kLoaded) return;
  pugi::xml_attribute a = FindAttr(FindChild(file.Root(), "Parameter"), key);
  // The lock was free between the caller's read and this point. Comparing with the clear text that
  // was read makes sure a newer value, or one another thread has already protected, is not
  // replaced by the stale one.
  if (!a || clear != a.value()) return;
  a.set_value(text.c_str());
  if (!file.Save(&error)) throw std::runtime_error("save failed: " + error);
}

// The load result is ignored: without a usable file, lookups find nothing and DeploymentSetting
// gives an empty string. This does not touch g_settings_lock.
XmlDataFile LoadDeployment() {
  XmlDataFile file(compat::ProgramDir() / "Deploy.xml");
  file.Load();
  return file;
}

}  // namespace

std::filesystem::path SettingsFilePath() {
  return HomePath(THomeFile::Settings);
}

bool ProtectText(const std::string& plain, std::string* stored, std::string* error) {
  // Clearing first leaves no old text behind on failure. It also means stored must not point at
  // the same string as plain, which would be emptied before it is read.
  stored->clear();
  std::string blob;
  if (!compat::ProtectData(plain, &blob, error)) return false;
  EncodeBase64(blob, *stored);  // its result says nothing about success
  return true;
}

bool TryUnprotectText(const std::string& stored, std::string* plain) {
  std::string blob;
  DecodeBase64(stored, blob);
  return compat::UnprotectData(blob, plain);
}

bool LooksProtected(const std::string& stored) {
  std::string blob;
  DecodeBase64(stored, blob);
  // Tests the four-byte marker at the start of the decoded data and wants at least one byte after
  // it. Nothing is decrypted, so a blob made under another key still counts as protected and is
  // not encrypted a second time.
  return blob.size() > 4 && blob.compare(0, 4, std::string("CDP\x01", 4)) == 0;
}

std::string UnprotectText(const std::string& stored) {
  std::string plain;
  return TryUnprotectText(stored, &plain) ? plain : stored;
}

bool IsProtectedSetting(const std::string& key) {
  for (const char* k : kProtectedKeys) {
    if (SameName(k, key)) return true;
  }
  return false;
}

std::string ReadSettingString(const std::string& key, const std::string& def) {
  std::string stored;
  if (!ReadRaw(key, &stored)) return def;
  if (!IsProtectedSetting(key)) return stored;
  std::string plain;
  // Opening is tried first; only a value that fails is examined as possible clear text.
  if (TryUnprotectText(stored, &plain)) return plain;
  // A value an older version kept in clear is written back protected now; a blob that does not
  // open (made under another key) is left as it is, and so are UserInfo and AutoPwd, whose older
  // forms (DES text, Base64 text) their own readers open.
  if (!stored.empty() && !LooksProtected(stored) && !SameName(key, "UserInfo") && !SameName(key, "AutoPwd")) {
    // A failed migration is only logged, since the caller already has a usable value; the next
    // read tries again.
    try {
      ProtectClearValue(key, stored);
    } catch (const std::exception& e) {
      compat::OutputDebugString("settings: " + key + " stays in clear: " + e.what());
    }
  }
  return stored;
}

int ReadSettingInt(const std::string& key, int def) {
  std::string stored;
  int64_t value = 0;
  // Parsing into 64 bits lets the range check work: 3000000000 parses, exceeds INT32_MAX and
  // yields def instead of a wrapped number.
  if (!ReadRaw(key, &stored) || !ParseDecimal(stored, &value) || value < INT32_MIN || value > INT32_MAX) return def;
  return static_cast<int>(value);
}

bool ReadSettingBool(const std::string& key, bool def) {
  // The default travels as 1 or 0, so a missing or non-numeric value comes back as def, while a
  // stored 2 reads as true.
  return ReadSettingInt(key, def ? 1 : 0) != 0;
}

void WriteSettingString(const std::string& key, const std::string& value) {
  if (!IsProtectedSetting(key)) {
    WriteRaw(key, value);
    return;
  }
  std::string error, text;
  // Throws before WriteRaw is reached, so a failure leaves the previous value in the file and
  // never stores the clear text.
  if (!ProtectText(value, &text, &error)) throw std::runtime_error("settings: " + key + ": " + error);
  WriteRaw(key, text);
}

void WriteSettingInt(const std::string& key, int value) {
  // Bypasses the protection step, as ReadSettingInt does, so the two agree on plain decimal text.
  WriteRaw(key, std::to_string(value));
}

void WriteSettingBool(const std::string& key, bool value) {
  WriteRaw(key, value ? "1" : "0");
}

bool ReadStoredSetting(const std::string& key, std::string* stored) {
  return ReadRaw(key, stored);
}

void RemoveSetting(const std::string& key) {
  std::lock_guard<std::mutex> hold(g_settings_lock);
  XmlDataFile file(SettingsFilePath());
  if (LoadSettings(file) != XmlLoadResult::kLoaded) return;
  pugi::xml_node parameter = FindChild(file.Root(), "Parameter");
  pugi::xml_attribute a = FindAttr(parameter, key);
  // Returning early for an absent key avoids rewriting the file for nothing.
  if (!a) return;
  parameter.remove_attribute(a);
  std::string error;
  if (!file.Save(&error)) throw std::runtime_error("settings: save failed: " + error);
}

const std::vector<SettingKey>& SettingKeys() {
  using T = SettingType;
  // Built once on first use, which C++ makes thread-safe, and never changed afterwards, so callers
  // may keep the reference and read it without a lock.
  static const std::vector<SettingKey> keys = {
      {"UPDATESOFT", T::kInteger, "0"},
      {"Language", T::kInteger, "-1"},
      {"NormalWin", T::kInteger, "-1"},
      {"WINX", T::kInteger, ""},
      {"WINY", T::kInteger, ""},
      {"WINW", T::kInteger, ""},
      {"WINH", T::kInteger, ""},
      {"WINMAX", T::kInteger, "0"},  // 1: the window was closed maximised
      {"SKINUI", T::kInteger, "0"},
      {"AutoLogin", T::kInteger, "0"},
      {"AutoUser", T::kString, "admin"},
      {"AutoPwd", T::kString, ""},
      {"UserInfo", T::kString, ""},
      {"UserInfoKey", T::kString, ""},
      {"DefaultAdminPwd", T::kString, ""},
      {"UseBigChan", T::kBoolean, "0"},
      {"VideoBack", T::kBoolean, "1"},
      {"Splitter", T::kInteger, "-1"},
      {"SpeedSplitter", T::kInteger, "1"},
      {"ChangeBit", T::kBoolean, "1"},
      {"SyncTimeInterval", T::kInteger, "0"},
      {"RebuildNextTime", T::kBoolean, "0"},
      {"DevWidth", T::kInteger, "222"},
      {"PTZLock", T::kBoolean, "1"},
      {"ShowSystemInfo", T::kBoolean, "1"},
      {"MinToTray", T::kInteger, "0"},
      {"SaveSoftState", T::kBoolean, "1"},
      {"CheckExit", T::kBoolean, "0"},
      {"AutoRun", T::kBoolean, "0"},
      {"Monitor", T::kInteger, "0"},
      {"Quality", T::kInteger, "0"},
      {"CaptureImagePreview", T::kBoolean, "1"},
      {"CapturePreviewDelay", T::kInteger, "3"},
      {"CaptureFileLen", T::kInteger, "10"},
      {"CheckMouse", T::kBoolean, "0"},
      {"MouseLeave", T::kInteger, "5"},
      {"TipFlexDevice", T::kBoolean, "1"},
      {"ShowClock", T::kBoolean, "0"},
      {"LockSystem", T::kBoolean, "0"},
      {"UseHardDec", T::kBoolean, "0"},
      {"DevHint", T::kBoolean, "1"},
      {"PopupMap", T::kBoolean, "0"},
      {"VideoSize", T::kBoolean, "0"},
      {"CanSetTime", T::kBoolean, "0"},
      {"SaveDevice", T::kBoolean, "0"},
      {"UseProxy", T::kBoolean, "0"},
      {"KBPort", T::kInteger, "0"},
      {"AlarmRecType", T::kInteger, "0"},
      {"AlarmWave", T::kInteger, "0"},
      {"AlarmPopupVideo", T::kBoolean, "0"},
      {"AlarmCircleVideo", T::kBoolean, "0"},
      {"FTPServer", T::kString, ""},
      {"FTPUser", T::kString, ""},
      {"FTPPassWord", T::kString, ""},
      {"FTPPort", T::kInteger, "21"},
      {"MailAddr", T::kString, ""},
      {"MailPort", T::kInteger, "25"},
      {"MailUser", T::kString, ""},
      {"MailPassword", T::kString, ""},
      {"MailSendUser", T::kString, ""},
      // On: a mail or FTP password never goes to a server that offers no TLS (the send fails).
      {"MailRefusePlainLogin", T::kBoolean, "0"},
      {"FTPRefusePlainLogin", T::kBoolean, "0"},
      {"MailSendAddr", T::kString, ""},
      {"MailRecvUser", T::kString, ""},
      {"MailRecvAddr", T::kString, ""},
      {"PlatformHost", T::kString, ""},
      {"PlatformUser", T::kString, ""},
      {"PlatformPort", T::kInteger, "10003"},
      // The relay platform may reboot the computer or set its clock only when these are on.
      {"PlatformRemoteReboot", T::kBoolean, "0"},
      {"PlatformRemoteClock", T::kBoolean, "0"},
      {"PlaySplit", T::kInteger, "-1"},
      {"PlaySearchRecType", T::kInteger, "0"},
      {"SearchType", T::kInteger, "0"},
      {"RPlayVendor", T::kInteger, "0"},
      {"RPlayType", T::kInteger, "0"},
      {"RPlayTime", T::kInteger, "2"},
      {"UseCameraAlias", T::kBoolean, "0"},
  };
  return keys;
}

std::string DeploymentSetting(const std::string& key) {
  XmlDataFile file = LoadDeployment();
  return ReadAttrText(FindChild(file.Root(), "Parameter"), key);
}

std::string SettingDefault(const std::string& key) {
  // Checked ahead of the table, whose rows for these keys hold only an empty placeholder.
  if (SameName(key, "DefaultAdminPwd") || SameName(key, "UserInfoKey")) return DeploymentSetting(key);
  // The remembered password starts as the built-in administrator's initial one.
  if (SameName(key, "AutoPwd")) return ReadSettingString("DefaultAdminPwd", DeploymentSetting("DefaultAdminPwd"));
  // A key without a row also gives an empty string, the same as a row with an empty default such
  // as WINX.
  for (const SettingKey& k : SettingKeys()) {
    if (SameName(k.key, key)) return k.def;
  }
  return {};
}

std::string ReadUserInfoSetting() {
  std::string stored, plain;
  // Reads the raw text instead of using ReadSettingString, which returns an unopened value as it
  // is and would hide whether decryption succeeded.
  if (!ReadRaw("UserInfo", &stored) || stored.empty()) return {};
  if (TryUnprotectText(stored, &plain)) return plain;
  try {
    plain = DesDecryptHex(stored, ReadSettingString("UserInfoKey", SettingDefault("UserInfoKey")));
  } catch (const std::exception& e) {
    compat::TraceError(std::string("settings: UserInfo does not read: ") + e.what());
    return {};
  }
  // DES with the wrong key can still produce bytes, so the result is accepted only if it contains
  // the separator between name and password.
  return plain.find("&&") == std::string::npos ? std::string() : plain;
}

int ReadStartupLanguage() {
  // Here -1 stands for "not set". With no Language stored and a registry value of 2, 2 is saved
  // and then returned; if the registry has none either, nothing is written and the last read gives
  // 0.
  if (ReadSettingInt("Language", -1) == -1) {
    int fallback = ReadRegInt("QVTDefaultLU", -1);
    if (fallback != -1) WriteSettingInt("Language", fallback);
  }
  return ReadSettingInt("Language", 0);
}

}  // namespace corvel
