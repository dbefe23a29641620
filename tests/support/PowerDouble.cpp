/*
 * Writes a shell script into the test's home and names it in the environment, so that power
 * actions end up in a log.
 */
#include "tests/support/PowerDouble.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/TestHome.h"

namespace corvel::test {

std::filesystem::path InstallPowerDouble(int exit_code, const std::string& can_reboot,
                                         const std::string& can_poweroff) {
  const auto script = HomeDir() / "power-double";
  const auto log = HomeDir() / "power.log";
  // Queries exit 0 before the log line: with exit_code 3, can-reboot still returns 0 and logs
  // nothing.
  std::ofstream(script) << "#!/bin/sh\ncase \"$1\" in\n"
                        << "  can-reboot) echo '" << can_reboot << "'; exit 0;;\n"
                        << "  can-poweroff) echo '" << can_poweroff << "'; exit 0;;\n"
                        << "esac\necho \"$@\" >> '" << log.string() << "'\nexit " << exit_code << "\n";
  chmod(script.c_str(), 0700);
  setenv("CORVEL_POWER_COMMAND", script.c_str(), 1);
  return log;
}

}  // namespace corvel::test
