#pragma once
// Test support: a stand-in for the session manager, run in its place through
// $CORVEL_POWER_COMMAND (compat/power.h).

#include <filesystem>
#include <string>

namespace corvel::test {

// Installs the stand-in: it answers "can-reboot" and "can-poweroff" with the texts given (as
// busctl prints them, `s "yes"`, or a bare word), and for an action appends its arguments as one
// line to the file whose path it returns and exits with exit_code.
std::filesystem::path InstallPowerDouble(int exit_code, const std::string& can_reboot = "s \"yes\"",
                                         const std::string& can_poweroff = "s \"yes\"");

}  // namespace corvel::test
