/*
 * Turns page text, version text and command-line words into checked values, and picks the action
 * that follows from two version numbers. The functions keep no state between calls. The parsers
 * collect into locals and fill the caller's results only once the whole input is accepted, so a
 * failed call leaves earlier values as they were.
 */
#include "tools/stavin/ControlInfo.h"

#include <cstdio>
#include <cstdlib>

#include "compat/guid.h"

namespace stavin {

namespace {

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::string_view(s).substr(0, prefix.size()) == prefix;
}

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

constexpr std::string_view kClsidToken = "CLSID:";
constexpr std::string_view kVersionToken = "#version=";
constexpr size_t kClsidChars = 36;
constexpr size_t kMaxVersionChars = 29;

}  // namespace

// The slash is judged on the address alone: "cam" gains one, "cam/" does not. An empty file name
// therefore gives the start page.
std::string BuildDeviceUrl(const std::string& address, const std::string& file) {
  std::string url;
  if (!StartsWith(address, "http://") && !StartsWith(address, "http:\\")) url = "http://";
  url += address;
  if (address.empty() || address.back() != '/') url += "/";
  return url + file;
}

int ParseControlInfo(std::string_view page, GUID* clsid, std::string* version) {
  const size_t c = page.find(kClsidToken);
  const size_t v = page.find(kVersionToken);
  if (c == std::string_view::npos || v == std::string_view::npos) return -1;
  // A page that ends early yields fewer than 36 characters here, which the size test below turns
  // into a failure.
  const std::string_view guid_text = page.substr(c + kClsidToken.size(), kClsidChars);
  GUID guid{};
  if (guid_text.size() != kClsidChars || !compat::StringToGuid(guid_text, &guid)) return -1;
  std::string text;
  // The version may come out empty, when white space or the end of the page follows the token at
  // once; that still counts as success.
  for (size_t i = v + kVersionToken.size(); i < page.size() && !IsWhite(page[i]) && text.size() < kMaxVersionChars; ++i)
    text += page[i];
  *clsid = guid;
  *version = text;
  return 0;
}

bool ParseVersionNumbers(const std::string& text, uint32_t numbers[4]) {
  int n[4] = {};
  // "1,0,3" converts three numbers and fails. Text after the fourth number is ignored, and a
  // negative number wraps when it is cast to unsigned.
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3]) != 4) return false;
  for (int i = 0; i < 4; ++i) numbers[i] = static_cast<uint32_t>(n[i]);
  return true;
}

std::string ClsidText(const GUID& clsid) {
  const std::string braced = compat::GuidToString(clsid);
  return braced.substr(1, braced.size() - 2);
}

// Without a readable local version, only the device's number decides.
VersionDecision DecideVersion(LocalControl local_state, uint32_t d, uint32_t l) {
  switch (local_state) {
    case LocalControl::kNotRegistered:
      if (!IsAcceptableVersion(d)) return {VersionAction::kEndLowVersion};
      return {VersionAction::kInstall, "The activeX is not regester!"};
    case LocalControl::kVersionUnreadable:
      if (!IsAcceptableVersion(d)) return {VersionAction::kEndLowVersion};
      return {VersionAction::kInstall, "Get local activeX version failed"};
    case LocalControl::kVersionRead:
      break;
  }
  // From here both numbers are known. Device 1010 with local 1009 installs; device 1007 with local
  // 1009 keeps the local control; device 1030 is never installed, so local 1010 ends the run and
  // local 1030 is used.
  const bool local_older = l < kLowestAcceptableVersion || l < d;
  if (d < kLowestAcceptableVersion)
    return {l >= kLowestAcceptableVersion ? VersionAction::kUseLocal : VersionAction::kEndLowVersion};
  if (d == kRefusedVersion) return {local_older ? VersionAction::kEndLowVersion : VersionAction::kUseLocal};
  if (local_older) return {VersionAction::kInstall, "DownLoad activeX or regster activeX failed"};
  return {VersionAction::kUseLocal};
}

ArgsResult ParseArgs(int argc, const char* const* argv, StavinArgs* args, std::string* why) {
  if (argc != 4 && argc != 5) return ArgsResult::kWrongCount;
  StavinArgs a;
  a.address = argv[1];
  a.user = argv[2];
  if (argc == 5) a.password = argv[3];
  // The port is the last word in both forms, so argv[3] is the port with four words and the
  // password with five.
  a.port = std::atoi(argv[argc - 1]);
  struct Field {
    const char* name;
    const std::string& value;
    size_t max;
  } fields[] = {
      {"address", a.address, kMaxAddress}, {"user", a.user, kMaxUser}, {"password", a.password, kMaxPassword}};
  // The table refers to the strings inside a, so a may be moved out only after this loop.
  for (const Field& f : fields) {
    if (f.value.size() > f.max) {
      *why = std::string("The ") + f.name + " is too long (at most " + std::to_string(f.max) + " bytes)";
      return ArgsResult::kTooLong;
    }
  }
  *args = std::move(a);
  return ArgsResult::kOk;
}

}  // namespace stavin
