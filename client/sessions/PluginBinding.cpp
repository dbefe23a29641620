/*
 * Finds a plug-in library, looks up its entries and fills a TPluginEntries table with their
 * addresses. kRows says where each entry's pointer lies in the table and how each plug-in kind
 * treats it; Bind walks those rows for its own kind and marks the library loaded once the table is
 * in place. SetPluginFolder affects only loads that come after it, so it has to run before the
 * Bind it is meant for. Unload empties the table and lets a later Bind start afresh.
 */
#include "client/sessions/PluginBinding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/ascii.h"
#include "support/common/ComObjectAPI.h"

namespace {

// R required, O optional, N not bound; in the order of lookup. Columns: Marlin, Harrow, DH, TA.
struct TEntryRow {
  const char* Name;
  size_t Offset;
  // Indexed by the numeric value of the kind, so the columns must keep the enum's order.
  TEntryUse Use[4];  // by TPluginKind (Probel: ProbelUse)
  // Source line of the row, printed when a required entry is missing so that the message leads
  // back to this table.
  int Line;
};
constexpr TEntryUse R = TEntryUse::Required, O = TEntryUse::Optional, N = TEntryUse::Skip;
// One spelling serves both as the export's name after the prefix and as the member whose offset is
// taken, so renaming a member of TPluginEntries also changes the symbol looked up.
#define CORVEL_ENTRY_ROW(name, marlin, harrow, dh, ta)                         \
  TEntryRow {                                                                  \
#name, offsetof(TPluginEntries, name), {marlin, harrow, dh, ta }, __LINE__ \
  }
// clang-format off
const TEntryRow kRows[] = {
    CORVEL_ENTRY_ROW(Startup, R, R, R, R),
    CORVEL_ENTRY_ROW(Cleanup, R, R, R, R),
    CORVEL_ENTRY_ROW(GetLastError, R, R, R, R),
    CORVEL_ENTRY_ROW(GetSDKVersion, R, R, R, R),
    CORVEL_ENTRY_ROW(FindFile, R, R, R, R),
    CORVEL_ENTRY_ROW(FindGetData, R, R, R, R),
    CORVEL_ENTRY_ROW(FindClose, R, R, R, R),
    CORVEL_ENTRY_ROW(FilePlay, R, R, R, R),
    CORVEL_ENTRY_ROW(FilePlayStop, R, R, R, R),
    CORVEL_ENTRY_ROW(FilePlaySeek, R, R, R, R),
    CORVEL_ENTRY_ROW(FilePlayGetTotalFrame, R, R, R, R),
    CORVEL_ENTRY_ROW(FilePlayGetTotalTime, R, R, R, R),
    CORVEL_ENTRY_ROW(FilePlayControl, R, N, O, R),
    CORVEL_ENTRY_ROW(FilePlayCapturePicture, R, N, O, R),
    CORVEL_ENTRY_ROW(FilePlayByTime, O, N, O, R),
    CORVEL_ENTRY_ROW(GetFileByTime, O, N, O, O),
    CORVEL_ENTRY_ROW(GetFileDownloadPos, O, N, O, O),
    CORVEL_ENTRY_ROW(StopDownload, O, N, O, O),
    CORVEL_ENTRY_ROW(GetFileByName, O, N, N, N),
    CORVEL_ENTRY_ROW(PTZControl, R, R, R, R),
    CORVEL_ENTRY_ROW(PTZStopControl, R, R, R, R),
    CORVEL_ENTRY_ROW(PTZControlEx, O, N, N, N),
    CORVEL_ENTRY_ROW(PTZStopControlEx, O, N, N, N),
    CORVEL_ENTRY_ROW(Login, R, R, R, R),
    CORVEL_ENTRY_ROW(Logout, R, R, R, R),
    CORVEL_ENTRY_ROW(OpenChannel, R, R, R, R),
    CORVEL_ENTRY_ROW(CloseChannel, R, R, R, R),
    CORVEL_ENTRY_ROW(SetDataCallback, R, R, R, R),
    CORVEL_ENTRY_ROW(SetVolume, R, R, R, R),
    CORVEL_ENTRY_ROW(MakeIFrame, R, R, R, R),
    CORVEL_ENTRY_ROW(GetChannelCount, R, R, R, R),
    CORVEL_ENTRY_ROW(CaptureImage, R, R, R, R),
    CORVEL_ENTRY_ROW(OpenSound, R, R, R, R),
    CORVEL_ENTRY_ROW(CloseSound, R, R, R, R),
    CORVEL_ENTRY_ROW(SetupRecord, R, R, R, R),
    CORVEL_ENTRY_ROW(QueryRecord, R, R, R, R),
    CORVEL_ENTRY_ROW(VoiceComStart, R, R, R, R),
    CORVEL_ENTRY_ROW(VoiceComStop, R, R, R, R),
    CORVEL_ENTRY_ROW(SetVoiceComVolume, R, R, R, R),
    CORVEL_ENTRY_ROW(SetVoiceComData, R, R, R, R),
    CORVEL_ENTRY_ROW(SetDVRConfig, R, R, R, R),
    CORVEL_ENTRY_ROW(GetDVRConfig, R, R, R, R),
    CORVEL_ENTRY_ROW(StartAlarm, R, R, R, R),
    CORVEL_ENTRY_ROW(SetAlarmCallback, R, R, R, R),
    CORVEL_ENTRY_ROW(StopAlarm, R, R, R, R),
    CORVEL_ENTRY_ROW(SetExceptMessage, R, R, R, R),
    CORVEL_ENTRY_ROW(DeviceControl, R, R, R, R),
    CORVEL_ENTRY_ROW(SetTimer, R, R, R, R),
    CORVEL_ENTRY_ROW(GetChannelName, O, R, N, R),
    CORVEL_ENTRY_ROW(DecoderOpen, R, N, N, O),
    CORVEL_ENTRY_ROW(DecoderClose, R, N, N, O),
    CORVEL_ENTRY_ROW(DecoderInputData, R, N, N, O),
    CORVEL_ENTRY_ROW(DecoderSetConfig, O, N, N, O),
    CORVEL_ENTRY_ROW(SetVideoParam, O, N, N, N),
    CORVEL_ENTRY_ROW(GetVideoSize, O, N, N, N),
    CORVEL_ENTRY_ROW(SearchInit, O, O, O, O),
    CORVEL_ENTRY_ROW(SearchDeInit, O, O, O, O),
    CORVEL_ENTRY_ROW(SearchOpen, O, O, O, O),
    CORVEL_ENTRY_ROW(SearchGetIPData, O, O, O, O),
    CORVEL_ENTRY_ROW(SearchSetIPData, O, O, O, O),
    CORVEL_ENTRY_ROW(SearchClose, O, O, O, O),
    CORVEL_ENTRY_ROW(SetColor, N, N, N, O),
    CORVEL_ENTRY_ROW(GetColor, N, N, N, O),
    CORVEL_ENTRY_ROW(TransparentChannelClose, N, N, N, O),
    CORVEL_ENTRY_ROW(TransparentChannelWrite, N, N, N, O),
    CORVEL_ENTRY_ROW(TransparentChannelOpen, N, N, N, O),
};
// clang-format on
#undef CORVEL_ENTRY_ROW

// The LAN-search plug-in offers the Search entries of the interface and nothing else.
TEntryUse ProbelUse(const TEntryRow& row) {
  // SearchOpen matches on its first six characters and is optional, while Startup is skipped. With
  // nothing required, a Probel library binds even if it exports none of these entries.
  return std::strncmp(row.Name, "Search", 6) == 0 ? TEntryUse::Optional : TEntryUse::Skip;
}

std::mutex folder_lock;
std::filesystem::path plugin_folder;  // guarded by folder_lock
}  // namespace

void SetPluginFolder(const std::filesystem::path& folder) {
  std::lock_guard g(folder_lock);
  plugin_folder = folder;
}

// Without a folder the name goes to Library::Load as it is. With one, only the entries directly in
// that folder are considered, and there is no fallback to the other way. On failure the reason is
// logged and nullptr returned.
std::unique_ptr<compat::Library> LoadPluginFile(const std::string& name) {
  std::filesystem::path folder;
  {
    // Copied under the lock so that the directory scan and the load run without holding it.
    std::lock_guard g(folder_lock);
    folder = plugin_folder;
  }
  std::string error;
  std::unique_ptr<compat::Library> library;
  if (folder.empty()) {
    library = compat::Library::Load(name, &error);
  } else {
    const std::string file = compat::LibraryFileName(name);
    std::error_code ec;
    // Preset for the case that no entry matches, which includes a folder that cannot be opened,
    // since the loop then has nothing to visit. A load that is tried gets the same string for its
    // own error.
    error = "load " + name + ": not in " + folder.string();
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      // Case is ignored so that a file whose name differs only in that is found on a
      // case-sensitive file system too. The first match is the only one tried.
      if (compat::AsciiEqualNoCase(entry.path().filename().string(), file)) {
        library = compat::Library::Load(entry.path().string(), &error);
        break;
      }
    }
  }
  if (!library) DebugError("[QVT] " + error);
  return library;
}

TPluginLibrary::TPluginLibrary(const char* unit, std::string prefix, std::string file, TPluginKind kind)
    : unit_(unit), prefix_(std::move(prefix)), file_(std::move(file)), kind_(kind) {}

TPluginLibrary::~TPluginLibrary() {
  Unload();
}

void TPluginLibrary::Bind() {
  if (Loaded()) return;
  std::lock_guard g(bind_lock_);
  // A second caller may have waited here while the first one bound the library.
  if (Loaded()) return;
  auto module = LoadPluginFile(file_);
  // A library that cannot be loaded leaves the object unbound and the next Bind tries again; a
  // missing required entry, by contrast, ends the process below.
  if (!module) return;
  TPluginEntries api;
  auto* base = reinterpret_cast<unsigned char*>(&api);
  for (const TEntryRow& row : kRows) {
    const TEntryUse use = kind_ == TPluginKind::Probel ? ProbelUse(row) : row.Use[static_cast<size_t>(kind_)];
    if (use == TEntryUse::Skip) continue;
    // The prefix "Harrow_" and the row Login give "Harrow_Login".
    const std::string name = prefix_ + row.Name;
    void* address = module->Symbol(name.c_str());
    if (address == nullptr && use == TEntryUse::Required) {
      // A plug-in without one of its required entries cannot serve any device: the installation
      // is broken, and carrying on would call through a null entry later.
      std::fprintf(stderr, "Assertion failure (%s, line %d): %s\n", unit_, row.Line, name.c_str());
      std::fflush(stderr);
      std::abort();
    }
    // An absent optional entry is stored as null, so callers must test it before the call. The
    // address is copied as bytes because the row knows only an offset, not the member's function
    // type.
    std::memcpy(base + row.Offset, &address, sizeof address);
  }
  api_ = api;
  module_ = std::move(module);
  // Comes after api_ and module_ are set: the release store keeps those writes ahead of the flag
  // for a thread that reads it with acquire.
  loaded_.store(true, std::memory_order_release);
}

// Callers must be done with the entries by now: the lock keeps Bind and Unload apart but does not
// wait for plug-in calls in progress.
void TPluginLibrary::Unload() {
  std::lock_guard g(bind_lock_);
  // The flag falls first, then the pointers are reset, and the module goes last because the
  // pointers lead into its code.
  loaded_.store(false, std::memory_order_release);
  api_ = TPluginEntries{};
  module_.reset();
}
