#pragma once
// Install mode's work: waiting for the client to end, then for each package checking its
// signature, unpacking it into temp/<GUID>, reading its file list updateInfo.xml, backing up the
// files it replaces, copying the new files into place and registering the COM servers among
// them; when a package could not be processed, putting every replaced file back; finally starting
// the client again.
//
// The package: a Packvault archive, flat, holding updateInfo.xml (UpdateInfo.h) and the files it
// names.
//
// What makes an install sound:
// - A package is installed only with a valid signature of the deployment's key (PackageCheck.h).
//   The package is copied into a private folder (temp/<GUID>, mode 0700) and hashed as it is
//   copied; the signature is checked against that digest, and that copy is what is unpacked: the
//   bytes unpacked are the bytes verified, whatever happens to the package file meanwhile.
// - Unpacking stops past a bound (UnpackLimit): a small signed package cannot fill the disk.
// - A FILENAME that is empty, "." or "..", or holds a separator, and a DESTDIR with a ".." part or
//   one that leads out of its base (through a symbolic link too), refuse the whole package.
// - A package counts as processed only when its list parsed, its backup succeeded and every listed
//   file it holds was copied. Each copy goes to a temporary file beside the destination that is
//   flushed to the disk and then renamed over it, so a destination is either the old file or the
//   whole new one, also after a power cut.
// - Backups mirror the destinations (temp/backup/app/<DESTDIR>/<name> and temp/backup/sys/...),
//   so two entries of one name in different folders keep apart; the first backup of a path in a
//   run is the one kept. A backup, and a file's first placing, is a second name of the file (a hard
//   link) where the filesystem allows: nothing ever writes into a file in place, so no copy is
//   needed, and the files of a package take the time of one write.
// - When a package was not processed, every replaced file gets its backup back, files the run
//   created are removed, and so are the folders it made (when empty): the tree is as before.
// - The client is started again only when it had ended; with "updateok" only after an install in
//   which every package was processed; always with the rights the updater was started with.
//
// Threads: InstallPackages runs on the updater's worker thread; the Ui functions it calls are for
// the caller to carry over to the GUI thread. Not for use from two threads at once.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compat/process.h"
#include "compat/types.h"
#include "tools/renovar/PackageCheck.h"
#include "tools/renovar/UpdateInfo.h"

namespace renovar {

// Outcome codes of one install run.
inline constexpr int kOutcomeEmptyList = -1;
inline constexpr int kOutcomeInstalled = 0;
inline constexpr int kOutcomeClientRunning = 100;
inline constexpr int kOutcomeRestored = 101;

inline constexpr std::chrono::milliseconds kClientWaitLimit{60000};
inline constexpr std::chrono::milliseconds kClientPollInterval{300};

// What the install shows; each may be empty.
struct TInstallUi {
  std::function<void(const std::string&)> SetStatus;    // lbSpeed
  std::function<void(const std::string&)> SetTrayHint;  // the tray icon's tooltip
  std::function<void(const std::string&)> ShowBalloon;  // sets the balloon hint and shows it
  std::function<void(int max, int position)> SetProgress;
  std::function<void(int seconds)> StartClose;  // tmrClose
};

struct TInstallSettings {
  TInstallBases Bases;
  std::string MUTEX;
  HWND hWnd = nullptr;
  UINT UPDATEMSG = 0;
  std::string EXEFILE;
  bool English = true;
  std::optional<TEd25519Key> UpdateKey;  // the deployment's; none: no package is installed
  uint64_t UnpackLimit = 0;              // bytes a package may unpack to; 0: ten times it, at least 64 MiB
};

class TUpdateInstall {
 public:
  TUpdateInstall(TInstallSettings settings, TInstallUi ui);
  ~TUpdateInstall();
  TUpdateInstall(const TUpdateInstall&) = delete;
  TUpdateInstall& operator=(const TUpdateInstall&) = delete;

  // The whole run over the packages; the outcome code.
  int InstallPackages(const std::vector<std::string>& packages);

  // The entries of one updateInfo.xml file.
  TUpdateInfoResult ReadUpdateInfo(const std::filesystem::path& path, std::vector<TCopyInfo>& list,
                                   std::string* error = nullptr) const;
  // Copies every installed file of the list that exists to its mirror under folder (made when
  // missing), keeping a backup taken earlier in the run; false at the first failure.
  bool BackupFiles(const std::filesystem::path& folder, const std::vector<TCopyInfo>& list);
  // Puts back every file the run replaced and removes what it created; true when the backup
  // folder does not exist, nothing was replaced, or every file was put back.
  bool RestoreBackups();

  int ProcessedCount() const { return processed_; }
  // The destinations written, in order.
  const std::vector<std::filesystem::path>& ReplacedFiles() const { return replaced_; }
  // The client started at the end (null when none was).
  const compat::Process* StartedClient() const { return client_.get(); }

 private:
  enum class TPackageResult { kProcessed, kSkipped };
  TPackageResult InstallPackage(const std::string& package);
  bool CopyEntries(const std::filesystem::path& unpack, const std::vector<TCopyInfo>& list);
  bool CopyOne(const std::filesystem::path& source, const TCopyInfo& entry);
  void MakeFolders(const std::filesystem::path& folder);
  bool WaitForClient();
  bool StartClient(bool installed);
  std::filesystem::path BackupFolder() const;

  const TInstallSettings settings_;
  const TInstallUi ui_;
  int processed_ = 0;
  std::vector<std::filesystem::path> replaced_;      // destinations written, in order
  std::set<std::filesystem::path> created_;          // of those, the ones that did not exist before
  std::set<std::filesystem::path> backed_up_;        // destinations with a backup of this run
  std::vector<std::filesystem::path> made_folders_;  // folders the run made, in order
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> backups_;  // destination, backup
  std::set<std::filesystem::path> placed_sources_;  // files of the current package placed once
  std::unique_ptr<compat::Process> client_;
};

}  // namespace renovar
