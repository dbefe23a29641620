#include "client/main/widgets/ProgramBlock.h"

#include <nlohmann/json.hpp>

#include "client/admin/setup/unLocalCfg.h"
#include "client/base/HomeLayout.h"
#include "client/core/RegParams.h"
#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/core/unBase64.h"
#include "compat/codepage.h"
#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/process.h"

namespace corvel::program {

std::string InstallArgsJson(const std::filesystem::path& ProgramDir, const std::filesystem::path& ExeFile) {
  nlohmann::ordered_json j;
  j["MODE"] = 1;
  j["SAVEFILE"] = (ProgramDir / "update" / "U4711.dat").string();
  j["HWND"] = 0;
  j["ENDMSG"] = 0;
  j["UPDATEMSG"] = 0;
  j["MUTEX"] = kInstanceMutex;
  j["EXEFILE"] = ExeFile.string();
  return j.dump();
}

std::string InstallArgs(const std::filesystem::path& ProgramDir, const std::filesystem::path& ExeFile) {
  // The updater reads the ANSI text of the JSON; EncodeBase64Text gives the text itself back when
  // it cannot encode.
  return EncodeBase64Text(compat::Utf8ToGb2312(InstallArgsJson(ProgramDir, ExeFile)));
}

HandOff UpdateHandOff(const std::string& FirstArg, const std::filesystem::path& ProgramDir,
                      const std::filesystem::path& ExeFile) {
  HandOff h;
  if (ReadSettingInt("UPDATESOFT", 0) != 1) return h;
  if (FirstArg == "updateok") {
    WriteSettingInt("UPDATESOFT", 0);
    h.result = HandOff::kUpdated;
    return h;
  }
  // By absolute path only: a program of that name in whatever folder is current is never run.
  const std::filesystem::path updater = ProgramDir / kUpdaterProgram;
  std::string error;
  compat::StartOptions options;
  options.working_dir = ProgramDir;
  options.verb = "runas";
  std::error_code ec;
  if (std::filesystem::is_regular_file(updater, ec) &&
      compat::Process::Start(updater, {InstallArgs(ProgramDir, ExeFile)}, options, &error)) {
    h.result = HandOff::kEnd;
    return h;
  }
  if (error.empty()) error = updater.string() + " is missing";
  // A client that cannot hand over would otherwise never start again: the pending update is
  // dropped, and the start goes on.
  WriteSettingInt("UPDATESOFT", 0);
  compat::TraceError("[QVT] the updater did not start: " + error + "\n");
  h.result = HandOff::kFailed;
  h.failure = error;
  return h;
}

std::string SettleLanguage() {
  if (ReadSettingInt("Language", -1) == -1 && ReadRegInt("QVTDefaultLU", -1) != -1)
    WriteSettingInt("Language", ReadRegInt("QVTDefaultLU", 0));
  return GetLanguageCode(ReadSettingInt("Language", 0));
}

bool NormalWindowFlag(int ScreenWidth) {
  int d = ReadSettingInt("NormalWin", -1);
  if (d == -1) d = ScreenWidth > 1366 ? 1 : 0;
  return d == 1;
}

std::filesystem::path HomeLockFile() {
  return HomePath(THomeFile::HomeLock);
}

std::unique_ptr<compat::HeldFile> HoldHome() {
  std::string error;
  auto held = compat::HeldFile::Hold(HomeLockFile(), &error);
  if (!held) compat::TraceError("[QVT] the data home's lock was not taken: " + error + "\n");
  return held;
}

bool AnotherInstanceRuns() {
  return ReadRegBool("OneApp", false) && compat::NamedMutex::Exists(kInstanceMutex);
}

std::unique_ptr<compat::NamedMutex> CreateInstanceMutex() {
  std::string error;
  auto m = compat::NamedMutex::Create(kInstanceMutex, &error);
  if (!m) compat::TraceError("[QVT] the instance mutex was not made: " + error + "\n");
  return m;
}

TInstance ClaimInstance(const std::filesystem::path& ListFolder) {
  TInstance claim;
  // Every instance holds the mutex, OneApp or not: one that runs beside this start would later
  // write its own settings over the imported files, so the import waits until the mutex is free.
  const bool another = compat::NamedMutex::Exists(kInstanceMutex);
  if (another && ReadRegBool("OneApp", false)) {
    claim.AnotherRuns = true;
    return claim;
  }
  claim.Mutex = CreateInstanceMutex();
  if (!another) {
    // Files an older client kept elsewhere go to their places first, so an import staged over
    // them is not undone by the move.
    SettleHomeLayout();
    claim.Imported = ApplyStagedImport(ListFolder);
  }
  return claim;
}

}  // namespace corvel::program
