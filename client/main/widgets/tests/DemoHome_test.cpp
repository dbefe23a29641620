// The demo's data home speaks the user's language: scripts/demo-home, run under a locale, writes
// a settings file from which start-up chooses that language (English on an English or C locale
// and without one, Chinese on zh_CN, the locale variables in POSIX order).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/SettingsFile.h"
#include "client/main/widgets/ProgramBlock.h"
#include "compat/process.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::test::HomeDir;

TEST(DemoHome, ANewHomeTakesItsLanguageFromTheLocale) {
  struct Case {
    std::vector<std::string> locale;  // env's arguments: what is unset and set
    const char* language;
  } cases[] = {
      {{"-u", "LC_ALL", "-u", "LC_MESSAGES", "LANG=en_US.UTF-8"}, "eng"},
      {{"-u", "LC_ALL", "-u", "LC_MESSAGES", "LANG=C"}, "eng"},
      {{"-u", "LC_ALL", "-u", "LC_MESSAGES", "LANG=C.UTF-8"}, "eng"},
      {{"-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANG"}, "eng"},
      {{"-u", "LC_ALL", "-u", "LC_MESSAGES", "LANG=zh_CN.UTF-8"}, "chs"},
      {{"-u", "LC_ALL", "LC_MESSAGES=zh_CN.UTF-8", "LANG=en_GB.UTF-8"}, "chs"},
      {{"LC_ALL=C", "LC_MESSAGES=zh_CN.UTF-8", "LANG=zh_CN.UTF-8"}, "eng"},
      {{"LC_ALL=zh_TW.UTF-8", "LANG=en_US.UTF-8"}, "cht"},
      {{"-u", "LC_ALL", "-u", "LC_MESSAGES", "LANG=vi_VN.UTF-8"}, "vi"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string home = (HomeDir() / ("demo" + std::to_string(++n))).string();
    SCOPED_TRACE(home);
    std::vector<std::string> args = c.locale;
    args.push_back(std::string(CORVEL_SOURCE_DIR) + "/scripts/demo-home");
    args.push_back(home);
    auto run = compat::Process::Start("env", args);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->Wait(std::chrono::seconds(30)));
    ASSERT_EQ(run->ExitCode(), 0);
    // Start-up reads the home's settings file as the program's own.
    std::filesystem::copy_file(std::filesystem::path(home) / "Corvel.xml", corvel::SettingsFilePath(),
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(corvel::program::SettleLanguage(), c.language);
  }
}

// A home that exists keeps the language chosen in it.
TEST(DemoHome, AnExistingHomeKeepsItsLanguage) {
  const std::string home = (HomeDir() / "demo").string();
  const std::string script = std::string(CORVEL_SOURCE_DIR) + "/scripts/demo-home";
  for (const char* lang : {"LANG=zh_CN.UTF-8", "LANG=en_US.UTF-8"}) {
    auto run = compat::Process::Start("env", {"-u", "LC_ALL", "-u", "LC_MESSAGES", lang, script, home});
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->Wait(std::chrono::seconds(30)));
    ASSERT_EQ(run->ExitCode(), 0);
  }
  std::filesystem::copy_file(std::filesystem::path(home) / "Corvel.xml", corvel::SettingsFilePath(),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(corvel::program::SettleLanguage(), "chs");
}

}  // namespace
