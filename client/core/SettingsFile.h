#pragma once
// The settings file "<program>.xml" in the data home (the program folder unless CORVEL_HOME or
// the command line says otherwise): `Root` with one element `Parameter`, every setting one
// attribute of it, GB2312. Every call opens and parses the file, and a writer saves it again,
// so any part of the client may call these from any thread.
//
// - One process-wide lock covers every read and every read-modify-write: two threads writing
//   different keys never lose either change.
// - A save replaces the file atomically (temporary file, flush, rename).
// - A file that does not parse reads as defaults and is kept aside as "<program>.xml.bad"; it
//   is never deleted, and the next write starts a new file.
// - Keys match without regard to case. Integers are decimal; booleans are written 1 and 0 and
//   any non-zero integer reads as true; a value that is not a number reads as the default.
// - The values of the secret keys (`AutoPwd`, `UserInfo`, `FTPPassWord`, `MailPassword`,
//   `DefaultAdminPwd`, `HttpToken`) are stored as Base64 of the user's data-protection blob;
//   callers pass and get the plain text. A stored value that does not open is returned as it is:
//   a clear value of an older file is then written back protected by ReadSettingString (once; a
//   blob made under another key is left alone, and so are the older forms of UserInfo and AutoPwd,
//   which ReadUserInfoSetting and the remembered login read).
// - Writers raise std::runtime_error naming the failed step (a read-only file, no key for the
//   protection); readers raise only when the file exists but cannot be read.

#include <filesystem>
#include <string>
#include <vector>

namespace corvel {

std::string ReadSettingString(const std::string& key, const std::string& def);
int ReadSettingInt(const std::string& key, int def);
bool ReadSettingBool(const std::string& key, bool def);
void WriteSettingString(const std::string& key, const std::string& value);
void WriteSettingInt(const std::string& key, int value);
void WriteSettingBool(const std::string& key, bool value);
// The value as the file holds it (a protected key's value not opened); false when it is missing.
bool ReadStoredSetting(const std::string& key, std::string* stored);
// Takes the key out of the file (nothing when it is not there); raises as the writers do.
void RemoveSetting(const std::string& key);

std::filesystem::path SettingsFilePath();

// True for the keys whose values are stored protected.
bool IsProtectedSetting(const std::string& key);

// A password as the client's files store it (settings, device logins): Base64 of the current
// user's data-protection blob. False, with the failed step in *error, when the text cannot be
// protected (no key); *stored is then empty, so a caller never writes the clear text instead.
bool ProtectText(const std::string& plain, std::string* stored, std::string* error = nullptr);
// The plain text of a stored value; a value that does not open (a clear value of an older
// file, or one protected for another user) is returned as it is.
std::string UnprotectText(const std::string& stored);
// True when the stored text is a protection blob (whether or not it opens here).
bool LooksProtected(const std::string& stored);
// True, with the plain text, only when the stored value opens.
bool TryUnprotectText(const std::string& stored, std::string* plain);

enum class SettingType { kString = 1, kInteger = 2, kBoolean = 3 };

// One row of the table of every key the client reads, with the default its readers pass.
// Defaults that depend on the screen or the form (`WINX`, `WINY`, `WINW`, `WINH`: the normal
// bounds, also of a window closed maximised, which `WINMAX` 1 marks) are empty
// here; their readers compute them. `NormalWin` reads -1 at start-up and 0 on the page.
struct SettingKey {
  const char* key;
  SettingType type;
  const char* def;  // text of the default; for deployment values see SettingDefault
};
const std::vector<SettingKey>& SettingKeys();

// The default of a key from the table. The deployment's own values (the built-in
// administrator's initial password `DefaultAdminPwd`, which is also the default of `AutoPwd`,
// and the key `UserInfoKey` of older remembered logins) are not in the program: they come from
// the deployment file "Deploy.xml" beside the executable (same layout as the settings file).
std::string SettingDefault(const std::string& key);
// The value of a key in "Deploy.xml"; empty when the file or the key is missing.
std::string DeploymentSetting(const std::string& key);

// The remembered login `UserInfo` (NAME + "&&" + PWD) as text: the protected value, or the value
// of an older file, the hex text of its DES encryption under the key `UserInfoKey`. Empty when
// neither reads.
std::string ReadUserInfoSetting();

// The language index at start-up: when `Language` is missing, the registry parameter
// `QVTDefaultLU` is copied into it when that exists; then `Language` with the default 0.
int ReadStartupLanguage();

}  // namespace corvel
