/*
 * Checks how exit flags become session manager commands and how its answers decide the shut-down
 * privilege. InstallRecorder puts a double in the session manager's place, with a chosen exit code
 * and two answers, and returns the path of the log that ReadAll reads back. Tests install the
 * double before their first call into compat. Some then point CORVEL_POWER_COMMAND at another
 * program to cover a command that cannot do its work.
 */
#include "compat/power.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/support/PowerDouble.h"
#include "tests/support/TestHome.h"

namespace {

std::string InstallRecorder(int exit_code, const std::string& can_reboot = "s \"yes\"",
                            const std::string& can_poweroff = "s \"yes\"") {
  return corvel::test::InstallPowerDouble(exit_code, can_reboot, can_poweroff).string();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Power, FlagsMapToTheSessionManagersActions) {
  const std::string log = InstallRecorder(0);
  struct Case {
    UINT flags;
    const char* line;
  };
  // With both flags set a reboot wins over a shutdown, and either force flag adds the same
  // "--force".
  const Case cases[] = {
      {compat::EWX_LOGOFF, "logoff"},
      {compat::EWX_SHUTDOWN, "poweroff"},
      {compat::EWX_POWEROFF, "poweroff"},
      {compat::EWX_REBOOT, "reboot"},
      {compat::EWX_REBOOT | compat::EWX_FORCE, "reboot --force"},
      {compat::EWX_SHUTDOWN | compat::EWX_REBOOT, "reboot"},
      {compat::EWX_POWEROFF | compat::EWX_FORCEIFHUNG, "poweroff --force"},
  };
  // The log grows by one line per call, so the expected text is gathered in the same order and
  // compared once after the loop.
  std::string expected;
  for (const auto& c : cases) {
    std::string error;
    EXPECT_TRUE(compat::ExitSystem(c.flags, &error)) << c.flags << ": " << error;
    expected += std::string(c.line) + "\n";
  }
  EXPECT_EQ(ReadAll(log), expected);
}

TEST(Power, ARefusalIsAFailureThatNamesTheStep) {
  InstallRecorder(1);
  std::string error;
  EXPECT_FALSE(compat::ExitSystem(compat::EWX_REBOOT, &error));
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  // From here the command cannot even be started, a different failure from the exit code 1 above.
  setenv("CORVEL_POWER_COMMAND", (corvel::test::HomeDir() / "no-such-program").c_str(), 1);
  EXPECT_FALSE(compat::ExitSystem(compat::EWX_REBOOT, &error));
}

// The shut-down privilege is what the session manager answers for this user: "yes" or
// "challenge" to either question grants it, anything else does not; giving it up always works.
TEST(Power, TheShutdownPrivilegeIsWhatTheSessionManagerAllows) {
  struct Case {
    const char* can_reboot;
    const char* can_poweroff;
    bool granted;
  };
  // Answers count with or without the "s" type and quotes around them. The last row shows that the
  // whole word must match: "yes please" and "noyes" both contain "yes" and grant nothing.
  const Case cases[] = {
      {"s \"yes\"", "s \"yes\"", true},
      {"s \"challenge\"", "s \"no\"", true},
      {"s \"no\"", "s \"challenge\"", true},
      {"yes", "no", true},
      {"s \"no\"", "s \"no\"", false},
      {"s \"na\"", "s \"no\"", false},
      {"", "", false},
      {"s \"yes please\"", "s \"noyes\"", false},
  };
  for (const auto& c : cases) {
    InstallRecorder(0, c.can_reboot, c.can_poweroff);
    std::string error;
    EXPECT_EQ(compat::MayEndSystem(&error), c.granted) << c.can_reboot << " / " << c.can_poweroff;
    EXPECT_EQ(compat::AdjustPrivilege("SeShutdownPrivilege", true), c.granted) << c.can_reboot;
    if (!c.granted) {
      EXPECT_NE(error.find("CanPowerOff"), std::string::npos) << error;
    }
    EXPECT_TRUE(compat::AdjustPrivilege("SeShutdownPrivilege", false));
  }
  EXPECT_FALSE(compat::AdjustPrivilege("SeDebugPrivilege", true));
  // A session manager that cannot be asked grants nothing.
  setenv("CORVEL_POWER_COMMAND", (corvel::test::HomeDir() / "no-such-program").c_str(), 1);
  EXPECT_FALSE(compat::AdjustPrivilege("SeShutdownPrivilege", true));
  // Unlike the missing program, this one starts, but it prints no answer and exits with 1.
  setenv("CORVEL_POWER_COMMAND", "/bin/false", 1);
  EXPECT_FALSE(compat::AdjustPrivilege("SeShutdownPrivilege", true));
}

}  // namespace
