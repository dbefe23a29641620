#pragma once
// The remembered logins of the start-up, without widgets: the automatic login (`AutoLogin`,
// `AutoUser`, `AutoPwd`) and the hand-over of the logged-in user to the client's own restart
// ("/Reload", `UserInfo`); and the choice of the start-up splash picture.
//
// The hand-over never holds a password. Just before the client restarts itself it writes
// `UserInfo` := NAME + "&&" + a one-time ticket: the SHA-256 of 32 random bytes and an expiry
// (60 s), protected for the user like every password setting. The random bytes themselves go to
// the new process only, in its environment (kReloadTicketVariable), so a "/Reload" started by
// anyone else finds a ticket it cannot match. The new process reads `UserInfo` once and erases it
// at once, whatever it holds.
//
// Older settings files hold NAME + "&&" + PWD in `UserInfo`, protected or as the hex text of its
// DES encryption under the key `UserInfoKey`; such a value is still read once (and erased), and
// its password is checked like a typed one. Only the first "&&" separates, so a password may hold
// "&&" itself.
//
// Settings calls only: any thread, though the start-up runs on the GUI thread.

#include <cstdint>
#include <string>
#include <utility>

namespace corvel::mainwnd {

inline constexpr char kReloadTicketVariable[] = "CORVEL_RELOAD_TICKET";
inline constexpr int kReloadTicketSeconds = 60;

// What `UserInfo` held at this start.
struct TReloadLogin {
  enum class Kind {
    kNone,      // nothing, or nothing that reads (no "&&", another user's key, a damaged value)
    kTicket,    // a ticket that matches this process's and has not expired: log in User
    kRefused,   // a ticket that does not match, or has expired: log in nobody from it
    kPassword,  // an older value: check Password for User
  };
  Kind Source = Kind::kNone;
  std::string User;
  std::string Password;
};

// NAME and PWD of a hand-over text: before and after its first "&&"; without one, both empty.
std::pair<std::string, std::string> SplitUserInfo(const std::string& Text);

// The password the automatic login uses: `AutoPwd` opened with the user's data protection; a
// value that does not open is an older one, Base64 text of the password (decoded when it is
// strict Base64 of printable text) or the password itself. Missing: the built-in
// administrator's initial password (`DefaultAdminPwd`).
std::string ReadAutoPwd();

// After a login with the automatic login box checked: AutoUser := Name, AutoPwd := Password
// (protected). False, with the failed step in *Error, when it could not be stored.
bool RememberAutoLogin(const std::string& Name, const std::string& Password, std::string* Error = nullptr);

// Writes the one-time ticket for User into `UserInfo` and returns the secret the restarted
// process must be given in kReloadTicketVariable; empty (and nothing written) when the setting
// cannot be written. NowSeconds: the Unix time (0: the clock's).
std::string WriteReloadTicket(const std::string& User, int64_t NowSeconds = 0);

// Reads `UserInfo` once and erases it; Secret is what this process was given in
// kReloadTicketVariable (empty when none).
TReloadLogin TakeReloadLogin(const std::string& Secret, int64_t NowSeconds = 0);

// The splash picture of the language code: "QVT.jpg" for "chs", "QVT_cht.jpg" for "cht",
// else "QVT_en.jpg"; "QVT_en.jpg" when the chosen one is not in Folder. The full path.
std::string SplashFileFor(const std::string& LanguageCode, const std::string& Folder);

}  // namespace corvel::mainwnd
