// The program block's decisions before the main window: the hand-over to the updater (with a
// stand-in updater in the test's own program folder that writes down what it was given), the
// language, the window mode and the single-instance test.

#include "client/main/widgets/ProgramBlock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "client/core/RegParams.h"
#include "client/core/SettingsFile.h"
#include "client/core/unBase64.h"
#include "compat/paths.h"
#include "tests/support/TestHome.h"
#include "tools/renovar/UpdaterArgs.h"

namespace {

using corvel::test::HomeDir;
namespace program = corvel::program;

// A program folder with a stand-in updater that writes its arguments and working folder.
std::filesystem::path ProgramFolderWithUpdater() {
  const auto dir = HomeDir() / "program";
  std::filesystem::create_directories(dir);
  const auto updater = dir / program::kUpdaterProgram;
  std::ofstream(updater)
      << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$(pwd)\" > \"$(dirname \"$0\")/updater.out.part\"\n"
         "mv \"$(dirname \"$0\")/updater.out.part\" \"$(dirname \"$0\")/updater.out\"\n";
  std::filesystem::permissions(updater, std::filesystem::perms::owner_all);
  return dir;
}

std::vector<std::string> WaitForUpdaterOutput(const std::filesystem::path& dir) {
  const auto out = dir / "updater.out";
  for (int i = 0; i < 300 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::string> lines;
  std::ifstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(UpdateHandOff, APendingUpdateGoesToTheUpdaterWithExactlySevenMembers) {
  const auto dir = ProgramFolderWithUpdater();
  const auto exe = dir / "Corvel";
  for (const std::string arg : {"", "/Reload"}) {
    SCOPED_TRACE("argument '" + arg + "'");
    std::filesystem::remove(dir / "updater.out");
    corvel::WriteSettingInt("UPDATESOFT", 1);
    const program::HandOff h = program::UpdateHandOff(arg, dir, exe);
    EXPECT_EQ(h.result, program::HandOff::kEnd);
    EXPECT_EQ(corvel::ReadSettingInt("UPDATESOFT", 0), 1);  // the updater clears it once installed
    const auto lines = WaitForUpdaterOutput(dir);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(std::filesystem::canonical(lines[2]), std::filesystem::canonical(dir));
    const std::string json = corvel::DecodeBase64Text(lines[1]);
    const auto j = nlohmann::json::parse(json);
    EXPECT_EQ(j.size(), 7u);
    EXPECT_EQ(j.at("MODE"), 1);
    EXPECT_EQ(j.at("SAVEFILE"), (dir / "update" / "U4711.dat").string());
    EXPECT_EQ(j.at("HWND"), 0);
    EXPECT_EQ(j.at("ENDMSG"), 0);
    EXPECT_EQ(j.at("UPDATEMSG"), 0);
    EXPECT_EQ(j.at("MUTEX"), "Global\\Vantor.PRO.Ver1.0");
    EXPECT_EQ(j.at("EXEFILE"), exe.string());
    // The updater's own reader takes it as an install.
    const auto read = renovar::ReadUpdaterArgs(lines[1]);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->IsDownload());
    EXPECT_EQ(read->MUTEX, program::kInstanceMutex);
  }
}

TEST(UpdateHandOff, UpdateOkAndNoPendingUpdateStartNormally) {
  const auto dir = ProgramFolderWithUpdater();
  struct Case {
    int pending;
    std::string arg;
    program::HandOff::Result result;
  };
  for (const Case& c : {Case{1, "updateok", program::HandOff::kUpdated}, Case{0, "updateok", program::HandOff::kNormal},
                        Case{0, "", program::HandOff::kNormal}, Case{0, "/Reload", program::HandOff::kNormal},
                        Case{1, "UPDATEOK", program::HandOff::kEnd}}) {
    SCOPED_TRACE(c.arg);
    corvel::WriteSettingInt("UPDATESOFT", c.pending);
    EXPECT_EQ(program::UpdateHandOff(c.arg, dir, dir / "Corvel").result, c.result);
    if (c.result != program::HandOff::kEnd) {
      EXPECT_EQ(corvel::ReadSettingInt("UPDATESOFT", 0), 0);
    }
  }
}

TEST(UpdateHandOff, AMissingUpdaterDropsTheUpdateAndStartsNormally) {
  const auto dir = HomeDir() / "empty-program";
  std::filesystem::create_directories(dir);
  // An updater in the current folder is never the one started.
  const auto cwd = std::filesystem::current_path();
  const auto planted = ProgramFolderWithUpdater();
  std::filesystem::current_path(planted);
  corvel::WriteSettingInt("UPDATESOFT", 1);
  const program::HandOff h = program::UpdateHandOff("", dir, dir / "Corvel");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(h.result, program::HandOff::kFailed);
  EXPECT_FALSE(h.failure.empty());
  EXPECT_EQ(corvel::ReadSettingInt("UPDATESOFT", 1), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(planted / "updater.out"));
}

TEST(ProgramBlock, LanguageTakesTheInstallersChoiceOnce) {
  struct Case {
    int language;   // -1: absent
    int installer;  // -1: absent
    std::string code;
    int stored;  // -1: still absent
  };
  for (const Case& c : {Case{-1, -1, "chs", -1}, Case{-1, 2, "eng", 2}, Case{1, 2, "cht", 1}, Case{3, -1, "vi", 3}}) {
    SCOPED_TRACE(std::to_string(c.language) + "/" + std::to_string(c.installer));
    std::filesystem::remove(corvel::SettingsFilePath());
    if (c.language != -1) corvel::WriteSettingInt("Language", c.language);
    if (c.installer != -1)
      corvel::WriteRegInt("QVTDefaultLU", c.installer);
    else
      corvel::WriteRegInt("QVTDefaultLU", -1);
    EXPECT_EQ(program::SettleLanguage(), c.code);
    EXPECT_EQ(corvel::ReadSettingInt("Language", -1), c.stored);
    if (c.stored == -1) {
      EXPECT_FALSE(std::filesystem::exists(corvel::SettingsFilePath()));
    }
  }
}

TEST(ProgramBlock, NormalWindowWhenTheScreenIsWiderThan1366OrAsSet) {
  EXPECT_FALSE(program::NormalWindowFlag(1366));
  EXPECT_TRUE(program::NormalWindowFlag(1367));
  corvel::WriteSettingInt("NormalWin", 0);
  EXPECT_FALSE(program::NormalWindowFlag(1920));
  corvel::WriteSettingInt("NormalWin", 1);
  EXPECT_TRUE(program::NormalWindowFlag(800));
  corvel::WriteSettingInt("NormalWin", 2);
  EXPECT_FALSE(program::NormalWindowFlag(1920));
}

TEST(ProgramBlock, AnotherInstanceCountsOnlyWithOneAppAndAHeldMutex) {
  EXPECT_FALSE(program::AnotherInstanceRuns());
  auto held = program::CreateInstanceMutex();
  ASSERT_TRUE(held);
  EXPECT_FALSE(program::AnotherInstanceRuns());  // OneApp off: instances live side by side
  corvel::WriteRegBool("OneApp", true);
  EXPECT_TRUE(program::AnotherInstanceRuns());
  held.reset();
  EXPECT_FALSE(program::AnotherInstanceRuns());
}

// A configuration import as the parameter page stages it; the stage's folder.
std::filesystem::path StageImport() {
  const auto stage = compat::DataHome() / "import";
  std::filesystem::create_directories(stage);
  std::ofstream(stage / "Setting.ini") << "[Main]\n";
  return stage;
}

// A second start while the first runs leaves the staged import alone; the next start that runs
// alone applies it (the stage goes).
TEST(ProgramBlock, OnlyAStartThatRunsAloneTakesTheStagedImport) {
  const auto stage = StageImport();
  corvel::WriteRegBool("OneApp", true);
  auto first = program::CreateInstanceMutex();
  ASSERT_TRUE(first);
  program::TInstance second = program::ClaimInstance(HomeDir());
  EXPECT_TRUE(second.AnotherRuns);
  EXPECT_FALSE(second.Mutex);
  EXPECT_TRUE(std::filesystem::exists(stage / "Setting.ini"));
  first.reset();

  program::TInstance alone = program::ClaimInstance(HomeDir());
  EXPECT_FALSE(alone.AnotherRuns);
  EXPECT_TRUE(alone.Mutex);
  EXPECT_FALSE(std::filesystem::exists(stage));
  corvel::WriteRegBool("OneApp", false);
}

// With OneApp off a second start runs beside the first; the first would write its own settings
// over imported files, so the import stays staged while the first holds the instance mutex.
TEST(ProgramBlock, WithOneAppOffTheStagedImportWaitsForTheInstanceMutex) {
  const auto stage = StageImport();
  corvel::WriteRegBool("OneApp", false);
  auto first = program::CreateInstanceMutex();
  ASSERT_TRUE(first);
  program::TInstance second = program::ClaimInstance(HomeDir());
  EXPECT_FALSE(second.AnotherRuns);  // it runs beside the first
  EXPECT_TRUE(second.Mutex);
  EXPECT_FALSE(second.Imported);
  EXPECT_TRUE(std::filesystem::exists(stage / "Setting.ini"));
  second = {};
  EXPECT_TRUE(std::filesystem::exists(stage / "Setting.ini")) << "the first still runs";
  first.reset();

  program::TInstance alone = program::ClaimInstance(HomeDir());
  EXPECT_TRUE(alone.Mutex);
  EXPECT_TRUE(alone.Imported);
  EXPECT_FALSE(std::filesystem::exists(stage));
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The record settings an older client kept at the top of the home are moved to data/ by the start
// that runs alone, before the import, so a staged copy of them is what the start leaves.
TEST(ProgramBlock, AStartThatRunsAloneMovesTheOldRecordSettingsBeforeTheImport) {
  const auto home = compat::DataHome();
  std::ofstream(home / "Cfgvault.dll") << "<Root><I FILENAME=\"data/RecordInfo.xml\"/></Root>";
  std::ofstream(home / "RecordInfo.xml") << "<Root><Param RecordLen=\"45\"/></Root>";
  auto first = program::CreateInstanceMutex();
  program::TInstance second = program::ClaimInstance(HomeDir());
  EXPECT_TRUE(std::filesystem::exists(home / "RecordInfo.xml")) << "moved only by a start that runs alone";
  second = {};
  first.reset();
  program::TInstance alone = program::ClaimInstance(HomeDir());
  EXPECT_FALSE(std::filesystem::exists(home / "RecordInfo.xml"));
  EXPECT_EQ(FileText(home / "data" / "RecordInfo.xml"), "<Root><Param RecordLen=\"45\"/></Root>");

  std::ofstream(home / "RecordInfo.xml") << "<Root><Param RecordLen=\"50\"/></Root>";
  std::filesystem::create_directories(home / "import" / "data");
  std::ofstream(home / "import" / "data" / "RecordInfo.xml") << "<Root><Param RecordLen=\"55\"/></Root>";
  alone = {};
  alone = program::ClaimInstance(HomeDir());
  EXPECT_TRUE(alone.Imported);
  EXPECT_EQ(FileText(home / "data" / "RecordInfo.xml"), "<Root><Param RecordLen=\"55\"/></Root>");
}

}  // namespace
