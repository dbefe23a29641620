#pragma once
// What the client does before its main window exists: the hand-over of a pending update to the
// updater, the user-interface language, the single-instance rule (with the staged configuration
// import after it) and the window mode. Corvel's
// main runs these in that order (Corvel.cpp); they need no widget, so tests run them directly.

#include <filesystem>
#include <memory>
#include <string>

#include "compat/held_file.h"
#include "compat/named_mutex.h"

namespace corvel::program {

// The single-instance mutex, which the updater also waits on.
inline constexpr char kInstanceMutex[] = "Global\\Vantor.PRO.Ver1.0";
// The main window's caption and the name of its compat window, which a second instance finds.
inline constexpr char kMainCaption[] = "Vantor Profession";
inline constexpr char kUpdaterProgram[] = "renovar";

// The updater's install-mode argument as JSON text: exactly MODE 1, SAVEFILE (the program folder's
// update/U4711.dat), HWND 0, ENDMSG 0, UPDATEMSG 0, MUTEX and EXEFILE.
std::string InstallArgsJson(const std::filesystem::path& ProgramDir, const std::filesystem::path& ExeFile);
// Its Base64 text, of the JSON's GB2312 text (the text itself when encoding fails).
std::string InstallArgs(const std::filesystem::path& ProgramDir, const std::filesystem::path& ExeFile);

struct HandOff {
  enum Result {
    kNormal,   // no pending update: start normally
    kUpdated,  // "updateok" after an installed update: start normally and report it
    kEnd,      // the updater was started: end at once
    kFailed,   // the updater could not be started: UPDATESOFT cleared, start normally
  } result = kNormal;
  std::string failure;  // kFailed: what went wrong
};
// Step 2 of the program block, for the first command-line argument (empty without one). The
// updater is started by its absolute path in ProgramDir, with ProgramDir as working folder.
HandOff UpdateHandOff(const std::string& FirstArg, const std::filesystem::path& ProgramDir,
                      const std::filesystem::path& ExeFile);

// Step 3: copies the installer's QVTDefaultLU into Language once, and returns the language code.
std::string SettleLanguage();

// Step 6: NormalWin, or when absent (-1) whether the screen is wider than 1366 pixels.
bool NormalWindowFlag(int ScreenWidth);

// The file every client of the data home holds while it runs, handed to the client a restart
// starts, so that whoever watches the home (scripts/demo) sees it held without a gap until the
// last client of the home has ended: "<program>.lock" in the data home (compat/held_file.h).
std::filesystem::path HomeLockFile();
// Holds it; null (with a trace line) when it cannot be held, which ends no start.
std::unique_ptr<compat::HeldFile> HoldHome();

// Step 5's test: true when OneApp is on and another instance holds the mutex.
bool AnotherInstanceRuns();
// Step 5's creation: the mutex, made whether OneApp is on or not; null when it cannot be made.
std::unique_ptr<compat::NamedMutex> CreateInstanceMutex();

// Step 5 whole, then the configuration import the parameter page staged: a start that finds
// another instance holding the mutex (with OneApp on or off) leaves the import staged for the
// start that runs alone, so only that one replaces the files (before any manager reads them).
// That start first moves the files an older client kept elsewhere to their places
// (SettleHomeLayout).
// ListFolder: the backup list's folder (the program folder when empty).
struct TInstance {
  bool AnotherRuns = false;                   // this start ends; nothing was imported
  std::unique_ptr<compat::NamedMutex> Mutex;  // null when it could not be made
  bool Imported = false;                      // a staged import was applied
};
TInstance ClaimInstance(const std::filesystem::path& ListFolder = {});

}  // namespace corvel::program
