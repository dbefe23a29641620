/*
 * Installs a list of signed packages as one unit: the new files stay only if every package was
 * processed, otherwise the replaced ones are put back. InstallPackages drives the run: it waits
 * for the client to leave, handles the packages in order, settles the outcome, starts the client
 * and deletes the backups last. Within a package the order is verify, unpack, read the list, back
 * up, copy, register. The records of replaced, created and backed-up files span all packages of a
 * run, so one rollback covers them together.
 */
#include "tools/renovar/UpdateInstall.h"

#include <algorithm>
#include <thread>

#include "client/base/PureAPI.h"
#include "client/core/ComServer.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/named_mutex.h"
#include "compat/rawfile.h"
#include "sdk/Packvault/Packvault.h"
#include "tools/renovar/PackageCheck.h"
#include "tools/renovar/Texts.h"

namespace renovar {
namespace {

namespace fs = std::filesystem;

constexpr int kCopyTries = 3;
constexpr int kRegisterTries = 4;
constexpr WPARAM kPleaseExit = 2000;

enum class TPlace { kCopy = 1, kLinkOrCopy = 2 };

void Trace(const std::string& text) {
  compat::OutputDebugString("renovar: " + text);
}

void TraceFailure(const std::string& text) {
  compat::TraceError("renovar: " + text);
}

// Puts source's bytes at target: as a second name of the same file when linking is allowed and the
// filesystem can (the updater never writes into a file in place, it only renames over names, so
// the two names can never differ by what the updater does), else as a copy.
void PlaceFile(const fs::path& source, const fs::path& target, TPlace how, std::error_code& ec) {
  // The name must be free: create_hard_link fails on an existing target, and copy_file would write
  // into the existing file and so change any other name linked to it.
  fs::remove(target, ec);  // a temporary left behind by an earlier run
  ec.clear();
  if (how == TPlace::kLinkOrCopy) {
    fs::create_hard_link(source, target, ec);
    if (!ec) return;
    // Linking can fail for ordinary reasons, such as source and target on different filesystems;
    // the copy below then starts with a clear error.
    ec.clear();
  }
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
}

// Places source in a temporary file beside dest, flushes it and renames it over dest: after a
// crash dest is the old file or the whole new one, never a new name of bytes not yet written.
bool CopyReplace(const fs::path& source, const fs::path& dest, TPlace how) {
  // The temporary lies in dest's own folder because a rename works only within one filesystem. For
  // "a.dll" it is ".a.dll.renovar.tmp".
  const fs::path tmp = dest.parent_path() / ("." + dest.filename().string() + ".renovar.tmp");
  std::error_code ec;
  PlaceFile(source, tmp, how, ec);
  if (!ec) compat::SyncFile(tmp, ec);
  if (!ec) fs::rename(tmp, dest, ec);
  if (ec) {
    // A second error code keeps ec, whose message is traced below, from being overwritten by the
    // cleanup.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    TraceFailure("copy " + source.string() + " -> " + dest.string() + " failed: " + ec.message());
    return false;
  }
  return true;
}

}  // namespace

TUpdateInstall::TUpdateInstall(TInstallSettings settings, TInstallUi ui)
    : settings_(std::move(settings)), ui_(std::move(ui)) {}

TUpdateInstall::~TUpdateInstall() = default;

fs::path TUpdateInstall::BackupFolder() const {
  return settings_.Bases.AppDir / "temp" / "backup";
}

TUpdateInfoResult TUpdateInstall::ReadUpdateInfo(const fs::path& path, std::vector<TCopyInfo>& list,
                                                 std::string* error) const {
  std::string bytes;
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec) || !compat::ReadWholeFile(path, &bytes))
    return TUpdateInfoResult::kMissing;
  return ParseUpdateInfo(bytes, settings_.Bases, list, error);
}

bool TUpdateInstall::WaitForClient() {
  // The client counts as running while its named mutex exists; with no mutex name there is nothing
  // to wait for.
  if (settings_.MUTEX.empty() || !compat::NamedMutex::Exists(settings_.MUTEX)) return true;
  if (ui_.SetTrayHint) ui_.SetTrayHint(kExiting.In(settings_.English));
  const auto first = std::chrono::steady_clock::now();
  for (;;) {
    // The request is posted again in every round, so a client that missed one gets another.
    // Without a window handle the loop only waits.
    if (settings_.hWnd != nullptr) compat::PostMessage(settings_.hWnd, settings_.UPDATEMSG, kPleaseExit, 0);
    std::this_thread::sleep_for(kClientPollInterval);
    if (!compat::NamedMutex::Exists(settings_.MUTEX)) return true;
    // Tested after the mutex, so a client that left during the last pause still counts as gone.
    // The steady clock keeps changes of the system time out of the limit.
    if (std::chrono::steady_clock::now() - first >= kClientWaitLimit) {
      Trace("the client still runs after 60 s: nothing is installed");
      return false;
    }
  }
}

void TUpdateInstall::MakeFolders(const fs::path& folder) {
  fs::path level;
  for (const fs::path& part : folder) {
    level /= part;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is not
    // recorded as a folder made here.
    if (fs::exists(fs::symlink_status(level, ec))) continue;
    // Levels are recorded from the outside in: if only /opt/app exists, the path /opt/app/x/y
    // records /opt/app/x and then /opt/app/x/y. RestoreBackups relies on this order.
    if (fs::create_directory(level, ec)) made_folders_.push_back(level);
  }
}

bool TUpdateInstall::BackupFiles(const fs::path& folder, const std::vector<TCopyInfo>& list) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const TCopyInfo& entry : list) {
    const fs::path dest = entry.DestDir / entry.FileName;
    // Only the state before the run is saved. If a second package replaces the same file, a new
    // backup would hold the first package's version; a file that an earlier package created has no
    // original to save.
    if (!fs::exists(dest, ec) || backed_up_.count(dest) != 0 || created_.count(dest) != 0) continue;
    const fs::path backup = folder / entry.BackupDir / entry.FileName;
    fs::create_directories(backup.parent_path(), ec);
    PlaceFile(dest, backup, TPlace::kLinkOrCopy, ec);
    if (ec) {
      TraceFailure("backup of " + dest.string() + " failed: " + ec.message());
      // Backups of the whole list come before the first copy, so at this point the package has
      // replaced nothing.
      return false;
    }
    backed_up_.insert(dest);
    backups_.emplace_back(dest, backup);
  }
  return true;
}

bool TUpdateInstall::CopyOne(const fs::path& source, const TCopyInfo& entry) {
  const fs::path dest = entry.DestDir / entry.FileName;
  std::error_code ec;
  // Taken before any attempt, since afterwards the name exists either way; it decides below
  // whether a rollback deletes the file.
  const bool existed = fs::exists(fs::symlink_status(dest, ec));
  bool copied = false;
  // A file of the package goes to its first destination as a second name, to any further one as a
  // copy: two installed files never share their bytes.
  const TPlace how = placed_sources_.insert(source).second ? TPlace::kLinkOrCopy : TPlace::kCopy;
  for (int i = 0; i < kCopyTries && !copied; ++i) copied = CopyReplace(source, dest, how);
  if (!copied && existed) {
    // The file in place could not be replaced: it steps aside under "_1" for the new one.
    const fs::path aside = dest.parent_path() / (entry.FileName + "_1");
    // Frees the "_1" name of an earlier run. If the second attempt also fails, the old file gets
    // its name back; if it succeeds, the old file stays under "_1".
    fs::remove(aside, ec);
    fs::rename(dest, aside, ec);
    if (!ec) {
      copied = CopyReplace(source, dest, how);
      if (!copied) fs::rename(aside, dest, ec);
    }
  }
  if (!copied) return false;
  replaced_.push_back(dest);
  // A file listed here is deleted on rollback, so one with a backup must stay out even if it
  // vanished in between: it is restored instead.
  if (!existed && backed_up_.count(dest) == 0) created_.insert(dest);
  return true;
}

bool TUpdateInstall::CopyEntries(const fs::path& unpack, const std::vector<TCopyInfo>& list) {
  const int count = static_cast<int>(list.size());
  if (ui_.SetProgress) ui_.SetProgress(count, 0);
  for (int i = 0; i < count; ++i) {
    // Skipped entries count as well, so the bar reaches its end: five entries give 1 to 5.
    if (ui_.SetProgress) ui_.SetProgress(count, i + 1);
    const TCopyInfo& entry = list[i];
    const fs::path source = unpack / entry.FileName;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
      Trace("\"" + entry.FileName + "\" is not in the package: skipped");
      continue;
    }
    MakeFolders(entry.DestDir);
    // Files copied before the failing one stay in replaced_, and InstallPackages undoes them once
    // all packages have been tried.
    if (!CopyOne(source, entry)) return false;
  }
  return true;
}

TUpdateInstall::TPackageResult TUpdateInstall::InstallPackage(const std::string& package) {
  std::error_code ec;
  if (package.empty() || !fs::is_regular_file(package, ec)) {
    Trace("package " + package + " is missing");
    return TPackageResult::kSkipped;
  }
  std::string error;
  const std::optional<TEd25519Signature> signature = ReadSignatureFile(package);
  if (!signature) {
    Trace("package " + package + ": no signature file");
    return TPackageResult::kSkipped;
  }
  if (!settings_.UpdateKey) {
    Trace("package " + package + ": no update key in Deploy.xml");
    return TPackageResult::kSkipped;
  }
  // A private folder of this package: its verified copy and what is unpacked from it.
  const fs::path work = settings_.Bases.AppDir / "temp" / corvel::NewGuidText();
  fs::create_directories(work.parent_path(), ec);
  // Made new (never one that is there already) and the owner's alone from the start: no moment
  // in which another user may open it.
  if (!compat::CreateNewFolder(work, fs::perms::owner_all)) {
    TraceFailure("package " + package + ": cannot make " + work.string());
    return TPackageResult::kSkipped;
  }
  struct RemoveFolder {
    fs::path folder;
    // Runs on every return below, early or not. Files linked into place survive it, because only
    // their names in the work folder are removed.
    ~RemoveFolder() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } remove_work{work};
  const fs::path copy = work / "package";
  const fs::path unpack = work / "files";
  // From here on the copy is checked and unpacked, never the original, so a change to the package
  // file after this point has no effect.
  const std::optional<TSha256> digest = CopyFileSHA256(package, copy.string());
  if (!digest) {
    TraceFailure("package " + package + ": cannot read the package");
    return TPackageResult::kSkipped;
  }
  if (!VerifyDigestSignature(*settings_.UpdateKey, *digest, *signature)) {
    Trace("package " + package + ": bad signature");
    return TPackageResult::kSkipped;
  }
  Trace("package " + package + ": signature verified");
  const uint64_t size = fs::file_size(copy, ec);
  // With no limit set, it is ten times the package but at least 64 MiB: a 3 MiB package may unpack
  // to 64 MiB, a 20 MiB one to 200 MiB.
  const uint64_t limit =
      settings_.UnpackLimit != 0 ? settings_.UnpackLimit : std::max<uint64_t>(uint64_t{64} << 20, size * 10);
  const int32_t unpacked =
      DecompressFileBounded(compat::Utf8ToGb2312(copy.string()).c_str(), compat::Utf8ToGb2312(unpack.string()).c_str(),
                            static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
  if (unpacked == -1) {
    Trace("package " + package + " could not be unpacked");
    return TPackageResult::kSkipped;
  }
  Trace("package " + package + ": " + std::to_string(unpacked) + " files unpacked");
  placed_sources_.clear();
  std::vector<TCopyInfo> list;
  const TUpdateInfoResult read = ReadUpdateInfo(unpack / "updateInfo.xml", list, &error);
  if (read != TUpdateInfoResult::kRead) {
    Trace("package " + package + ": updateInfo.xml " +
          (read == TUpdateInfoResult::kMissing   ? std::string("is missing")
           : read == TUpdateInfoResult::kDamaged ? std::string("does not parse")
                                                 : "refused: " + error));
    return TPackageResult::kSkipped;
  }
  if (!BackupFiles(BackupFolder(), list)) return TPackageResult::kSkipped;
  Trace("package " + package + ": " + std::to_string(list.size()) + " entries, backups taken");
  if (!CopyEntries(unpack, list)) return TPackageResult::kSkipped;
  Trace("package " + package + ": files in place");
  // Registering comes after all files are in place. A failure is traced but does not undo the
  // package, which still counts as processed.
  for (const TCopyInfo& entry : list) {
    if (!entry.IsRegister) continue;
    const std::string path = (entry.DestDir / entry.FileName).string();
    bool registered = false;
    for (int i = 0; i < kRegisterTries && !registered; ++i) registered = corvel::RegisterComServer(path);
    if (!registered) TraceFailure("registering " + path + " failed");
  }
  return TPackageResult::kProcessed;
}

bool TUpdateInstall::RestoreBackups() {
  // This also answers a second call after a rollback, which cleared replaced_: it returns true
  // without touching a file.
  if (replaced_.empty()) return true;
  const std::set<fs::path> replaced(replaced_.begin(), replaced_.end());
  bool ok = true;
  // A file may have a backup without having been replaced, when copying stopped before it; those
  // are left alone. Restoring by copy keeps the file's bytes separate from the backup's.
  for (const auto& [dest, backup] : backups_)
    if (replaced.count(dest) != 0 && !CopyReplace(backup, dest, TPlace::kCopy)) ok = false;
  std::error_code ec;
  // remove returns false without an error when the file is already gone, which counts as success.
  for (const fs::path& path : created_)
    if (!fs::remove(path, ec) && ec) ok = false;
  // In reverse order inner folders go before the outer ones that hold them; remove refuses a
  // folder that still has content.
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) fs::remove(*it, ec);  // only when empty
  replaced_.clear();
  created_.clear();
  made_folders_.clear();
  return ok;
}

bool TUpdateInstall::StartClient(bool installed) {
  if (settings_.EXEFILE.empty()) return false;
  std::vector<std::string> args;
  if (installed) args.push_back("updateok");
  std::string error;
  client_ = compat::Process::Start(settings_.EXEFILE, args, {}, &error);
  if (!client_) TraceFailure("starting the client failed: " + error);
  return client_ != nullptr;
}

int TUpdateInstall::InstallPackages(const std::vector<std::string>& packages) {
  int outcome = kOutcomeEmptyList;
  // Returns before any wait, status text or client start.
  if (packages.empty()) return outcome;
  replaced_.clear();
  processed_ = 0;
  const bool client_gone = WaitForClient();
  if (!client_gone) outcome = kOutcomeClientRunning;
  if (ui_.SetStatus) ui_.SetStatus(kUpgradingLabel.In(settings_.English));
  if (ui_.ShowBalloon) ui_.ShowBalloon(kUpgradingBalloon.In(settings_.English));
  if (client_gone) {
    for (const std::string& package : packages)
      if (InstallPackage(package) == TPackageResult::kProcessed) ++processed_;
    // All or nothing: with three packages and two processed, the files of both are put back. The
    // loop above does not stop at a skipped package.
    if (processed_ == static_cast<int>(packages.size())) {
      outcome = kOutcomeInstalled;
    } else {
      outcome = kOutcomeRestored;
      if (!RestoreBackups()) TraceFailure("putting the replaced files back failed");
    }
  }
  Trace("install outcome " + std::to_string(outcome));
  if (ui_.SetStatus) ui_.SetStatus(kCompleted.In(settings_.English));
  if (ui_.StartClose) ui_.StartClose(3);
  if (ui_.ShowBalloon)
    ui_.ShowBalloon((outcome == kOutcomeInstalled ? kUpdateSuccessful : kUpdateFailed).In(settings_.English));
  // If the client does not start, the files are put back and it is started once more without
  // "updateok". After an earlier rollback RestoreBackups returns at once, so this is a plain
  // second attempt. While the old client still runs, none is started.
  if (client_gone && !StartClient(outcome == kOutcomeInstalled) && RestoreBackups()) StartClient(false);
  std::error_code ec;
  // Must stay behind the last possible RestoreBackups, which copies from this folder.
  fs::remove_all(BackupFolder(), ec);
  return outcome;
}

}  // namespace renovar
