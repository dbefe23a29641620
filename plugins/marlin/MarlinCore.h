#pragma once
// The plug-in's state, shared by the units of its exports: the module flags, the three locked
// lists, the find store and the playback speed levels. One set per loaded plug-in.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "compat/export_guard.h"
#include "plugins/common/LockedPtrList.h"
#include "plugins/common/PluginInterface.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

// One login, live channel or registered device (which fields count depends on the list).
struct TPluginEntry {
  int32_t Key = 0;                 // login id, real-play handle or a registered device's login id
  std::string Address;             // login: the address text as given, whole; registered: its text (39 at most)
  uint16_t Port = 0;               // login: the port given to Marlin_Login
  std::atomic<int32_t> Active{0};  // live channel: 1 while the channel may deliver data
  std::atomic<int32_t> InCall{0};  // live channel: data callbacks running now
  char RegistrationId[32] = {};    // registered device: its id, 32 bytes, NUL only when shorter
  int32_t ChannelCount = 0;        // registered device

  std::mutex CallbackLock;
  TPluginDataCallback DataCallback = nullptr;      // guarded by CallbackLock (live channel)
  intptr_t DataUser = 0;                           // guarded by CallbackLock
  TPluginSerialCallback SerialCallback = nullptr;  // guarded by CallbackLock (login)
  intptr_t SerialUser = 0;                         // guarded by CallbackLock
};

using EntryList = CLockedPtrList<TPluginEntry>;

struct Module {
  std::atomic<LONG> Started{0};
  std::mutex Lock;
  HWND NoticeWindow = nullptr;                   // guarded by Lock
  UINT NoticeMessage = 0;                        // guarded by Lock
  TPluginAlarmCallback AlarmCallback = nullptr;  // guarded by Lock
  bool ListenerRunning = false;                  // guarded by Lock
  std::vector<NETSDK_SEARCH_RECORD> Found;       // guarded by Lock: the last LAN search's devices

  EntryList Logins;
  EntryList Channels;
  EntryList Registered;
};

Module& TheModule();

// The find store: record lists of (login, channel), in the order they were stored.
struct FindList {
  LONG Login = 0;
  LONG Channel = 0;
  std::vector<NETSDK_FILE_DATA> Records;
};

struct FindStore {
  std::mutex Lock;
  std::vector<FindList> Lists;  // guarded by Lock
  // Speed levels (fast, slow) per playback handle.
  std::map<LONG, std::pair<int, int>> Levels;  // guarded by Lock
};

FindStore& TheFindStore();

// Runs an export's body; an exception becomes the export's failure result and a trace line.
template <typename Fn>
LONG Guard(const char* export_name, LONG failure, Fn&& fn) noexcept {
  return compat::GuardExport<LONG>(export_name, failure, std::forward<Fn>(fn));
}

// The debug line of the plug-in.
COMPAT_EXPORT void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For the configuration dialog (libMarlinConfig.so, which links this library): starts the SDK with the plug-in's own
// callbacks when the plug-in has not started it (true: the caller ends it with NetSdkCleanup); a running SDK is used as
// it is.
COMPAT_EXPORT bool AcquireSdk();

inline LONG ResultByte(LONG sdk_result) {
  return (sdk_result & 0xFF) != 0 ? 1 : 0;
}

}  // namespace marlin
