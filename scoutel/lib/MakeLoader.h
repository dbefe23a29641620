#pragma once
// The make loaders of the discovery library: one shape for every plug-in make, driven by the make's
// entry table (the DLL's name, the entry prefix, the entry names in binding order with required
// or optional, and an optional sub-folder of the program folder tried first).
//
// - A make's DLL is loaded once per process, by the first Bind that finds it, and freed at library
//   unload (or by Unload). A DLL that is not there leaves the loader unloaded, binding nothing; the
//   next Bind tries again.
// - Plug-ins are looked up in the program folder (the host executable's folder), matching the file
//   name without regard to case: first in the make's sub-folder when it has one, then beside the
//   program. The system's library folders hold no device plug-ins and are not searched.
// - A required entry that is missing makes Bind fail with a TLoaderError naming the loader unit
//   ("Assertion failure (DHDVRsdk, line N): NVR_Login"); the loader stays unloaded. The exports
//   turn it into their failure result; nothing crosses them.
// - Optional entries stay null when missing; the cores test them before each call.
//
// Threads: the library's exports are used from one thread; Bind and Unload are serialised anyway.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>

#include "compat/library.h"
#include "plugins/common/PluginInterface.h"

namespace scoutel {

// One pointer per entry of the plug-in interface (null until bound), and the HB make's decoder
// entries, which its loader binds and no core calls.
struct TPluginEntries {
#define SCOUTEL_ENTRY_FIELD(name, type) type name = nullptr;
  CORVEL_PLUGIN_ENTRIES(SCOUTEL_ENTRY_FIELD)
#undef SCOUTEL_ENTRY_FIELD
  void* DecoderCleanup = nullptr;
  void* DecoderLogout = nullptr;
  void* DecoderLogin = nullptr;
  void* DecoderStartup = nullptr;
};

enum class TEntryUse : uint8_t { Required = 1, Optional };

// A row holds its name itself rather than a pointer to it: the tables then need no relocation, so
// loading the library maps them from the file and never writes them (the host loads and frees the
// library around every call). The longest entry, "TransparentChannelClose", and its 0 fit.
inline constexpr size_t kEntryNameSize = 24;

struct TEntryRow {
  char Name[kEntryNameSize];  // without the prefix
  uint16_t Offset;            // of its pointer in TPluginEntries
  TEntryUse Use;
  int Line;  // where the row stands in its unit: the assertion names it
};
static_assert(sizeof(TPluginEntries) <= UINT16_MAX);

// A make's entry table. Rows are written with SCOUTEL_REQUIRED(Name) / SCOUTEL_OPTIONAL(Name).
struct TMakeTable {
  const char* Unit;       // the loader unit ("DHDVRsdk")
  const char* FileName;   // the DLL by its system name ("DHPlugin.dll", "MARLIN.DLL")
  const char* Prefix;     // "NVR_"
  const char* SubFolder;  // tried first under the program folder ("SDKs/WWA"), or nullptr
  std::span<const TEntryRow> Rows;
};

#define SCOUTEL_REQUIRED(name)                                                                 \
  ::scoutel::TEntryRow {                                                                       \
#name, offsetof(::scoutel::TPluginEntries, name), ::scoutel::TEntryUse::Required, __LINE__ \
  }
#define SCOUTEL_OPTIONAL(name)                                                                 \
  ::scoutel::TEntryRow {                                                                       \
#name, offsetof(::scoutel::TPluginEntries, name), ::scoutel::TEntryUse::Optional, __LINE__ \
  }

// The groups of rows the makes' tables share, in binding order. The common 40 required entries
// of the family are SCOUTEL_FILE_ROWS, SCOUTEL_PTZ_ROWS, SCOUTEL_SESSION_ROWS, GetChannelName and
// SCOUTEL_ALARM_ROWS.
#define SCOUTEL_FILE_ROWS                                                                          \
  SCOUTEL_REQUIRED(Startup), SCOUTEL_REQUIRED(Cleanup), SCOUTEL_REQUIRED(GetLastError),            \
      SCOUTEL_REQUIRED(GetSDKVersion), SCOUTEL_REQUIRED(FindClose), SCOUTEL_REQUIRED(FindGetData), \
      SCOUTEL_REQUIRED(FilePlayStop), SCOUTEL_REQUIRED(FindFile), SCOUTEL_REQUIRED(FilePlay),      \
      SCOUTEL_REQUIRED(FilePlaySeek), SCOUTEL_REQUIRED(FilePlayGetTotalFrame), SCOUTEL_REQUIRED(FilePlayGetTotalTime)
#define SCOUTEL_PLAYBACK_OPTIONAL_ROWS                                                                           \
  SCOUTEL_OPTIONAL(FilePlayControl), SCOUTEL_OPTIONAL(FilePlayCapturePicture), SCOUTEL_OPTIONAL(FilePlayByTime), \
      SCOUTEL_OPTIONAL(GetFileByTime), SCOUTEL_OPTIONAL(GetFileDownloadPos), SCOUTEL_OPTIONAL(StopDownload)
#define SCOUTEL_PTZ_ROWS SCOUTEL_REQUIRED(PTZControl), SCOUTEL_REQUIRED(PTZStopControl)
#define SCOUTEL_SESSION_ROWS                                                                                        \
  SCOUTEL_REQUIRED(Login), SCOUTEL_REQUIRED(Logout), SCOUTEL_REQUIRED(OpenChannel), SCOUTEL_REQUIRED(CloseChannel), \
      SCOUTEL_REQUIRED(SetDataCallback), SCOUTEL_REQUIRED(SetVolume), SCOUTEL_REQUIRED(MakeIFrame),                 \
      SCOUTEL_REQUIRED(GetChannelCount), SCOUTEL_REQUIRED(CaptureImage), SCOUTEL_REQUIRED(OpenSound),               \
      SCOUTEL_REQUIRED(CloseSound), SCOUTEL_REQUIRED(SetupRecord), SCOUTEL_REQUIRED(QueryRecord),                   \
      SCOUTEL_REQUIRED(VoiceComStart), SCOUTEL_REQUIRED(VoiceComStop), SCOUTEL_REQUIRED(SetVoiceComVolume),         \
      SCOUTEL_REQUIRED(SetVoiceComData), SCOUTEL_REQUIRED(SetDVRConfig), SCOUTEL_REQUIRED(GetDVRConfig)
#define SCOUTEL_ALARM_ROWS                                                                       \
  SCOUTEL_REQUIRED(StartAlarm), SCOUTEL_REQUIRED(SetAlarmCallback), SCOUTEL_REQUIRED(StopAlarm), \
      SCOUTEL_REQUIRED(SetExceptMessage), SCOUTEL_REQUIRED(DeviceControl), SCOUTEL_REQUIRED(SetTimer)
#define SCOUTEL_SEARCH_ROWS                                                                        \
  SCOUTEL_OPTIONAL(SearchSetIPData), SCOUTEL_OPTIONAL(SearchInit), SCOUTEL_OPTIONAL(SearchDeInit), \
      SCOUTEL_OPTIONAL(SearchOpen), SCOUTEL_OPTIONAL(SearchClose), SCOUTEL_OPTIONAL(SearchGetIPData)
// The 40 of the family, GetChannelName required.
#define SCOUTEL_COMMON_ROWS \
  SCOUTEL_FILE_ROWS, SCOUTEL_PTZ_ROWS, SCOUTEL_SESSION_ROWS, SCOUTEL_REQUIRED(GetChannelName), SCOUTEL_ALARM_ROWS

class TLoaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A make's loader. It is built at compile time (constexpr; the makes' loaders are members of one
// constinit global, MakeLoaders), so loading the discovery library runs no code for it; what a
// Bind finds lives on the heap until Unload or destruction.
class TMakeLibrary {
 public:
  explicit constexpr TMakeLibrary(const TMakeTable& table) : table_(&table) {}
  ~TMakeLibrary();
  TMakeLibrary(const TMakeLibrary&) = delete;
  TMakeLibrary& operator=(const TMakeLibrary&) = delete;

  // Loads and binds when not loaded; throws TLoaderError for a missing required entry.
  void Bind();
  bool Loaded() const { return bound_.load(std::memory_order_acquire) != nullptr; }
  // Frees the DLL; the entries Api() returned before are gone with it.
  void Unload();
  // The bound entries; every one null while not loaded.
  const TPluginEntries& Api() const;
  const TMakeTable& Table() const { return *table_; }
  // The loaded file (empty when not loaded).
  std::string Path() const;
  // How many entries the Bind that loaded the DLL found (required, optional; 0 while not loaded).
  int BoundRequired() const;
  int BoundOptional() const;

 private:
  struct TBound {
    std::unique_ptr<compat::Library> Module;
    TPluginEntries Api;
    int Required = 0;
    int Optional = 0;
  };

  const TMakeTable* table_;
  mutable std::mutex lock_;       // serialises Bind and Unload
  std::atomic<TBound*> bound_{};  // owned; set once bound, read without the lock
};

// Loads a file by its system name from the folder (matching without regard to case); null when it
// is not there or does not load.
std::unique_ptr<compat::Library> LoadFromFolder(const std::filesystem::path& folder, const std::string& name);
// The same from the program folder, trying the sub-folder first when one is given.
std::unique_ptr<compat::Library> LoadBesideProgram(const std::string& name, const char* subFolder = nullptr);

}  // namespace scoutel
