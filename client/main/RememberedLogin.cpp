/*
 * Stores the automatic login's name and password, carries the logged-in user over a restart, and
 * picks the splash picture. For a restart, WriteReloadTicket stores a hash and an expiry in the
 * settings and returns the secret behind the hash; TakeReloadLogin hashes the secret it is given
 * and accepts the user only if hash and time both fit. Failed writes become an empty or false
 * result, not an exception.
 */
#include "client/main/RememberedLogin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <exception>
#include <filesystem>

#include "client/core/SettingsFile.h"
#include "client/core/unBase64.h"
#include "compat/debug.h"
#include "compat/hex.h"

namespace corvel::mainwnd {
namespace {

// Marks the ticket form of the text after "&&"; a control character no typed password holds.
constexpr char kTicketMark[] = "\x01ticket:";

int64_t Now(int64_t given) {
  if (given != 0) return given;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  return compat::HexEncode(digest, size);
}

// Accepts whole groups of four with at most two "=" at the end: "YWI=" passes, "YW=I" and "abc" do
// not.
bool StrictBase64(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool alpha =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++pad;
    } else if (!alpha || pad > 0) {
      return false;
    }
  }
  return pad <= 2;
}

bool Printable(const std::string& s) {
  // Read as unsigned, so bytes from 128 up, as in UTF-8 text, count as printable; as signed values
  // they would fall below 32.
  for (unsigned char c : s)
    if (c < 32 || c == 127) return false;
  return !s.empty();
}

}  // namespace

std::pair<std::string, std::string> SplitUserInfo(const std::string& Text) {
  const size_t at = Text.find("&&");
  if (at == std::string::npos) return {};
  return {Text.substr(0, at), Text.substr(at + 2)};
}

std::string ReadAutoPwd() {
  std::string stored, plain;
  if (!ReadStoredSetting("AutoPwd", &stored)) return SettingDefault("AutoPwd");
  if (TryUnprotectText(stored, &plain)) return plain;
  // A plain password can look like Base64, which is why the result is checked too: "abcd" decodes
  // to the bytes 69 B7 1D, the last a control character, so "abcd" itself is returned.
  if (StrictBase64(stored)) {
    const std::string decoded = DecodeBase64Text(stored);
    if (Printable(decoded)) return decoded;
  }
  return stored;
}

bool RememberAutoLogin(const std::string& Name, const std::string& Password, std::string* Error) {
  try {
    WriteSettingString("AutoUser", Name);
    WriteSettingString("AutoPwd", Password);
  } catch (const std::exception& e) {
    if (Error != nullptr) *Error = e.what();
    return false;
  }
  return true;
}

std::string WriteReloadTicket(const std::string& User, int64_t NowSeconds) {
  unsigned char random[32];
  if (RAND_bytes(random, sizeof random) != 1) return {};
  // The hash is taken over these 64 hex characters, not the 32 raw bytes, because TakeReloadLogin
  // hashes the secret as text.
  const std::string secret = compat::HexEncode(random, sizeof random);
  const std::string text =
      User + "&&" + kTicketMark + Sha256Hex(secret) + ":" + std::to_string(Now(NowSeconds) + kReloadTicketSeconds);
  try {
    // Written at time 1000, the part after the mark is the hash, a colon and 1060.
    WriteSettingString("UserInfo", text);
  } catch (const std::exception& e) {
    compat::OutputDebugString(std::string("[QVT] the restart's login is not handed over: ") + e.what());
    return {};
  }
  return secret;
}

TReloadLogin TakeReloadLogin(const std::string& Secret, int64_t NowSeconds) {
  TReloadLogin r;
  std::string text;
  try {
    text = ReadUserInfoSetting();
    RemoveSetting("UserInfo");
  } catch (const std::exception& e) {
    compat::OutputDebugString(std::string("settings: UserInfo: ") + e.what());
  }
  auto [user, rest] = SplitUserInfo(text);
  // No "&&", an empty name and a failed read all end here as kNone.
  if (user.empty()) return r;
  r.User = user;
  if (rest.rfind(kTicketMark, 0) != 0) {
    r.Source = TReloadLogin::Kind::kPassword;
    r.Password = rest;
    return r;
  }
  // Refused until proven otherwise: each early return below keeps this value, with User already
  // filled in.
  r.Source = TReloadLogin::Kind::kRefused;
  // sizeof counts the closing zero of the mark, hence the minus one.
  const std::string ticket = rest.substr(sizeof kTicketMark - 1);
  const size_t colon = ticket.find(':');
  if (colon == std::string::npos || Secret.empty()) return r;
  const std::string hash = ticket.substr(0, colon);
  int64_t expiry = 0;
  try {
    // Throws on text that is no number or does not fit, which leaves the ticket refused.
    expiry = std::stoll(ticket.substr(colon + 1));
  } catch (const std::exception&) {
    return r;
  }
  // The sizes are compared first below, since CRYPTO_memcmp reads the same number of bytes from
  // both texts.
  const std::string mine = Sha256Hex(Secret);
  // For a ticket that expires at 1060, times 1000 to 1060 pass; 1061 is too late, and 999 leaves
  // 61 seconds, more than a ticket's life.
  const int64_t now = Now(NowSeconds);
  // A ticket from the future (the clock went back by more than its life) is refused as well.
  if (mine.size() != hash.size() || CRYPTO_memcmp(mine.data(), hash.data(), mine.size()) != 0 || now > expiry ||
      expiry - now > kReloadTicketSeconds)
    return r;
  r.Source = TReloadLogin::Kind::kTicket;
  return r;
}

std::string SplashFileFor(const std::string& LanguageCode, const std::string& Folder) {
  const char* name = LanguageCode == "chs" ? "QVT.jpg" : LanguageCode == "cht" ? "QVT_cht.jpg" : "QVT_en.jpg";
  std::filesystem::path file = std::filesystem::path(Folder) / name;
  std::error_code ec;
  // The error_code form does not throw, and an error counts as a missing picture. The fallback is
  // not checked, so the returned path may name no file.
  if (!std::filesystem::exists(file, ec)) file = std::filesystem::path(Folder) / "QVT_en.jpg";
  return file.string();
}

}  // namespace corvel::mainwnd
