#include "compat/power.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "TestHome.h"

namespace {

// A stand-in for the session manager that writes its arguments to a file and exits with the
// code the test gives it.
std::string InstallRecorder(int exit_code) {
  const auto dir = corvel::test::HomeDir();
  const auto script = dir / "power-recorder";
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << (dir / "power.log").string() << "'\nexit " << exit_code
                        << "\n";
  chmod(script.c_str(), 0700);
  setenv("CORVEL_POWER_COMMAND", script.c_str(), 1);
  return (dir / "power.log").string();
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
  const Case cases[] = {
      {compat::EWX_LOGOFF, "logoff"},
      {compat::EWX_SHUTDOWN, "poweroff"},
      {compat::EWX_POWEROFF, "poweroff"},
      {compat::EWX_REBOOT, "reboot"},
      {compat::EWX_REBOOT | compat::EWX_FORCE, "reboot --force"},
      {compat::EWX_SHUTDOWN | compat::EWX_REBOOT, "reboot"},
      {compat::EWX_POWEROFF | compat::EWX_FORCEIFHUNG, "poweroff --force"},
  };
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
  setenv("CORVEL_POWER_COMMAND", (corvel::test::HomeDir() / "no-such-program").c_str(), 1);
  EXPECT_FALSE(compat::ExitSystem(compat::EWX_REBOOT, &error));
}

TEST(Power, OnlyTheShutdownPrivilegeIsKnown) {
  EXPECT_TRUE(compat::AdjustPrivilege("SeShutdownPrivilege", true));
  EXPECT_TRUE(compat::AdjustPrivilege("SeShutdownPrivilege", false));
  EXPECT_FALSE(compat::AdjustPrivilege("SeDebugPrivilege", true));
}

}  // namespace
