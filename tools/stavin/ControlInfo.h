#pragma once
// What Stavin reads from a device and from its command line, without touching the network or the
// registry: the page URL, the control's CLSID and version on the device's start page, the
// version rule, and the command-line fields.

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/types.h"

namespace stavin {

// "http://" + address + "/" + file; no second "http://" when the address begins with "http://"
// or "http:\", no second "/" when it ends with "/".
std::string BuildDeviceUrl(const std::string& address, const std::string& file);

// The CLSID after the first "CLSID:" (36 characters, 8-4-4-4-12 hexadecimal) and the version text
// after the first "#version=" (up to the next white space, at most 29 characters kept). 0, or -1
// when a token is missing or the CLSID text is not a GUID.
int ParseControlInfo(std::string_view page, GUID* clsid, std::string* version);

// The four numbers of a version text "a,b,c,d" (each read as "%d" reads it); false when fewer
// than four are there.
bool ParseVersionNumbers(const std::string& text, uint32_t numbers[4]);

// The version rule: a version number is acceptable when it is not 1030 and not below 1008.
inline constexpr uint32_t kLowestAcceptableVersion = 1008;
inline constexpr uint32_t kRefusedVersion = 1030;
inline bool IsAcceptableVersion(uint32_t v) {
  return v != kRefusedVersion && v >= kLowestAcceptableVersion;
}

// The CLSID as the control folder and the registry write it: 8-4-4-4-12, upper case, no braces.
std::string ClsidText(const GUID& clsid);

// What the registry and the file versions tell, and what the run does about it.
enum class LocalControl { kNotRegistered = 1, kVersionUnreadable, kVersionRead };
enum class VersionAction { kEndLowVersion = 1, kInstall, kUseLocal };
struct VersionDecision {
  VersionAction action = VersionAction::kEndLowVersion;
  const char* install_failure = nullptr;  // the message when the installation fails
};
// device = D, local = L (read only with kVersionRead).
VersionDecision DecideVersion(LocalControl local_state, uint32_t device, uint32_t local);

inline constexpr const char* kLowVersionMessage =
    "The activeX version of the device is so low,Please update activex to the device or reinstall exe";

// The command line: (program, address, user, command port) or (program, address, user, password,
// command port). Over-long fields are refused, never cut: the address may hold kMaxAddress bytes
// (a host name with its port and path), user and password kMaxUser and kMaxPassword bytes (the
// device's login fields). The port is read as a decimal number as atoi reads it.
inline constexpr size_t kMaxAddress = 255;
inline constexpr size_t kMaxUser = 31;
inline constexpr size_t kMaxPassword = 31;
struct StavinArgs {
  std::string address, user, password;
  int port = 0;
};
enum class ArgsResult { kOk = 0, kWrongCount, kTooLong };
// On kTooLong, *why names the field and its limit.
ArgsResult ParseArgs(int argc, const char* const* argv, StavinArgs* args, std::string* why);

}  // namespace stavin
