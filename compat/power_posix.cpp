#include <cstdlib>
#include <vector>

#include "debug.h"
#include "power.h"
#include "process.h"

#include "compat/ascii.h"

namespace compat {

bool ExitSystem(UINT flags, std::string* error) {
  const bool force = (flags & (EWX_FORCE | EWX_FORCEIFHUNG)) != 0;
  const char* action = "logoff";
  if ((flags & EWX_REBOOT) != 0)
    action = "reboot";
  else if ((flags & (EWX_POWEROFF | EWX_SHUTDOWN)) != 0)
    action = "poweroff";

  std::string program;
  std::vector<std::string> args;
  if (const char* replacement = std::getenv("CORVEL_POWER_COMMAND"); replacement != nullptr && *replacement != 0) {
    program = replacement;
    args = {action};
    if (force) args.emplace_back("--force");
  } else if (std::string(action) == "logoff") {
    const char* session = std::getenv("XDG_SESSION_ID");
    if (session == nullptr || *session == 0) {
      if (error != nullptr) *error = "log off: this process belongs to no login session";
      return false;
    }
    program = "loginctl";
    args = {"terminate-session", session};
  } else {
    program = "systemctl";
    args = {action};
    if (force) args.emplace_back("--ignore-inhibitors");
  }

  std::string why;
  auto child = Process::Start(program, args, {}, &why);
  if (child == nullptr) {
    if (error != nullptr) *error = "start " + program + ": " + why;
    return false;
  }
  if (!child->Wait(std::chrono::seconds(30))) {
    if (error != nullptr) *error = program + " " + action + ": no answer within 30 s";
    return false;
  }
  if (child->ExitCode().value_or(-1) != 0) {
    if (error != nullptr)
      *error = program + " " + action + ": refused (exit code " + std::to_string(child->ExitCode().value_or(-1)) + ")";
    return false;
  }
  OutputDebugString(std::string("power: ") + action + (force ? " (forced)" : "") + " requested");
  return true;
}

bool AdjustPrivilege(const std::string& name, bool /*enable*/) {
  return AsciiEqualNoCase(name, "SeShutdownPrivilege");
}

}  // namespace compat
