// File search, playback and download.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "compat/callback_slot.h"
#include "compat/systemtime.h"
#include "plugins/marlin/Marlin.h"
#include "plugins/marlin/MarlinCore.h"

using namespace marlin;

namespace {

// Searches a device's recordings, keeps the results in a shared store, and plays or downloads them
// through the SDK. Marlin_FilePlay and Marlin_GetFileByName look names up in that store, so
// Marlin_FindFile must have run and its list must still be there; Marlin_FilePlayByTime needs no
// search. Playback data reaches the host through a gate, which is opened before the SDK starts the
// playback, tied to its handle afterwards and closed before the SDK is told to stop. One lock
// guards the gates and another the store, and neither is held during an SDK call.
constexpr int kMaxRecords = 5000;

// The caller's playback callback behind a gate of the plug-in's own: the SDK calls GateCallback
// with the gate's token, and Marlin_FilePlayStop clears the gate first, so that once it returns
// no call of the caller's callback runs any more (the SDK's stop does not wait for one).
struct GateTarget {
  TPluginPlaybackCallback callback;
  intptr_t user;
};
// Held by shared pointer, so the slot outlives its removal from g_gates while GateCallback is
// still using it.
struct Gate {
  compat::CallbackSlot<GateTarget> slot;
};

std::mutex g_gates_lock;
std::map<intptr_t, std::shared_ptr<Gate>> g_gates;  // by token; guarded by g_gates_lock
std::map<LONG, intptr_t> g_gate_of_handle;          // guarded by g_gates_lock
// Tokens count up and are not reused, so a late SDK call with an old token finds no gate. Counting
// starts at 1 because 0 stands for a playback without a callback.
intptr_t g_next_token = 1;                          // guarded by g_gates_lock

// Finds the gate under the lock but invokes it after the release, so a slow host callback does not
// hold up the gates of other playbacks. When the gate is gone, the data is dropped and the SDK
// gets 1.
LONG COMPAT_STDCALL GateCallback(LONG handle, LONG type, const BYTE* data, LONG length, intptr_t token) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard g(g_gates_lock);
    auto it = g_gates.find(token);
    if (it != g_gates.end()) gate = it->second;
  }
  LONG r = 1;
  if (gate) gate->slot.Invoke([&](const GateTarget& t) { r = t.callback(handle, type, data, length, t.user); });
  return r;
}

// A new gate for the caller's callback: its token.
intptr_t OpenGate(TPluginPlaybackCallback callback, intptr_t user) {
  auto gate = std::make_shared<Gate>();
  gate->slot.Set(GateTarget{callback, user});
  std::lock_guard g(g_gates_lock);
  const intptr_t token = g_next_token++;
  g_gates[token] = std::move(gate);
  return token;
}

// Ties the gate to the playback the SDK opened, or drops it when none opened.
LONG BindGate(LONG handle, intptr_t token) {
  std::lock_guard g(g_gates_lock);
  // Without a callback the token is 0, which matches no gate: a successful open then records a
  // handle that CloseGate simply removes, and a failed one erases nothing.
  if (handle > 0)
    g_gate_of_handle[handle] = token;
  else
    g_gates.erase(token);
  return handle;
}

// Closes the playback's gate: no call of the caller's callback runs once this returns.
void CloseGate(LONG handle) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard g(g_gates_lock);
    auto it = g_gate_of_handle.find(handle);
    if (it == g_gate_of_handle.end()) return;
    auto at = g_gates.find(it->second);
    if (at != g_gates.end()) {
      gate = at->second;
      g_gates.erase(at);
    }
    g_gate_of_handle.erase(it);
  }
  // Cleared outside g_gates_lock, because a callback still running may itself need that lock, for
  // instance to start another playback.
  if (gate) gate->slot.Clear();
}
constexpr LONG kSearchWaitMs = 10000;

NETSDK_SEARCH_TIME FromSystemTime(const SYSTEMTIME* t) {
  if (!t) return NETSDK_SEARCH_TIME{};
  return compat::TimeFieldsOf<NETSDK_SEARCH_TIME>(*t);
}

NETSDK_FINDINFO Condition(LONG channel, LONG file_type, const SYSTEMTIME* from, const SYSTEMTIME* to, LONG window) {
  NETSDK_FINDINFO c{};
  c.nChannelN0 = channel;
  c.nFileType = file_type;
  c.startTime = FromSystemTime(from);
  c.endTime = FromSystemTime(to);
  c.hWnd = window;
  return c;
}

// The record's name, never past its field.
std::string_view NameOf(const NETSDK_FILE_DATA& a) {
  return {a.sFileName, strnlen(a.sFileName, sizeof a.sFileName)};
}

bool SameName(const NETSDK_FILE_DATA& a, const char* name) {
  return NameOf(a) == name;
}

// A copy of the first record with that name in the login's lists (in the order they were
// stored): the store may drop its list while the SDK uses the record.
std::optional<NETSDK_FILE_DATA> LookUp(LONG login, const char* name) {
  if (!name) return std::nullopt;
  auto& store = TheFindStore();
  std::lock_guard g(store.Lock);
  for (const auto& list : store.Lists) {
    if (list.Login != login) continue;
    for (const auto& rec : list.Records)
      if (SameName(rec, name)) return rec;
  }
  return std::nullopt;
}

void DropList(LONG login, LONG channel) {
  auto& store = TheFindStore();
  std::lock_guard g(store.Lock);
  std::erase_if(store.Lists, [&](const FindList& l) { return l.Login == login && l.Channel == channel; });
}

void ResetLevels(LONG handle) {
  auto& store = TheFindStore();
  std::lock_guard g(store.Lock);
  store.Levels[handle] = {0, 0};
}

void ForgetLevels(LONG handle) {
  auto& store = TheFindStore();
  std::lock_guard g(store.Lock);
  store.Levels.erase(handle);
}

// Brings a new playback to normal speed.
void NormalSpeed(LONG handle) {
  NetSdkPlayBackControl(handle, NETSDK_PLAY_SLOW, 0);
  NetSdkPlayBackControl(handle, NETSDK_PLAY_FAST, 0);
}

}  // namespace

// Collects the recordings in a time range page by page, stores them as the list for this login and
// channel, and returns how many were stored. A negative answer to the first search counts as no
// records, while a failure on a later page keeps what was already found.
MARLIN_API LONG COMPAT_STDCALL Marlin_FindFile(LONG login, LONG channel, LONG fileType, intptr_t,
                                               const SYSTEMTIME* from, const SYSTEMTIME* to) {
  return Guard(__func__, 0, [&]() -> LONG {
    std::vector<NETSDK_FILE_DATA> buffer(kMaxRecords);
    for (auto& rec : buffer) rec.hWnd = rec.nReserved = 0;
    NETSDK_FINDINFO condition = Condition(channel, fileType, from, to, 0);
    int count = 0;
    LONG r = H264_DVR_FindFile(login, &condition, buffer.data(), kMaxRecords * sizeof(NETSDK_FILE_DATA), &count,
                               kSearchWaitMs);
    int total = r >= 0 ? count : 0;
    // The previous list goes before the new result is known, so a search that finds nothing leaves
    // no stale names to play.
    DropList(login, channel);
    if (r > 0) {
      while (true) {
        // A positive answer with no records would make the index total - 1 below negative.
        if (total == 0) return 0;
        const NETSDK_TIME& last = buffer[static_cast<size_t>(total - 1)].stEndTime;
        condition.startTime = NETSDK_SEARCH_TIME{last.year, last.month, last.day, last.hour, last.minute, last.second};
        int page = 0;
        // Each page lands behind the records already held, and the size passed shrinks to the room
        // that is left.
        const LONG r2 = H264_DVR_FindFile(login, &condition, buffer.data() + total,
                                          (kMaxRecords - total) * static_cast<LONG>(sizeof(NETSDK_FILE_DATA)), &page,
                                          kSearchWaitMs);
        // The last page (no more follow) still carries records: they are kept.
        if (r2 < 0 || page <= 0) break;
        // A page that would reach the limit is dropped whole: with 4950 held, a page of 64 is not
        // added. Each round otherwise adds at least one record, so the loop ends even if the
        // device keeps repeating the same page.
        if (total + page >= kMaxRecords) break;  // at most 4999 records are kept
        total += page;
        if (r2 == 0) break;
      }
    }
    if (total <= 0) return 0;
    FindList list;
    list.Login = login;
    list.Channel = channel;
    // A continuation starts at the last record's end time and returns that record again: the
    // first record of each name is kept, in the order found (the names point into buffer).
    std::set<std::string_view> seen;
    list.Records.reserve(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) {
      const NETSDK_FILE_DATA& rec = buffer[static_cast<size_t>(i)];
      if (seen.insert(NameOf(rec)).second) list.Records.push_back(rec);
    }
    const LONG stored = static_cast<LONG>(list.Records.size());
    auto& store = TheFindStore();
    // Locked only to add the finished list, so other threads can use the store while the device is
    // being searched.
    std::lock_guard g(store.Lock);
    store.Lists.push_back(std::move(list));
    return stored;
  });
}

// Copies as many records as fit and returns 1 whenever a list exists, even if the buffer is null
// or too small for all of them. The count comes from Marlin_FindFile. The list stays stored, since
// playback and download need its names.
MARLIN_API LONG COMPAT_STDCALL Marlin_FindGetData(LONG login, LONG channel, void* buffer, LONG bufferBytes) {
  return Guard(__func__, 0, [&]() -> LONG {
    auto& store = TheFindStore();
    std::lock_guard g(store.Lock);
    for (const auto& list : store.Lists) {
      if (list.Login != login || list.Channel != channel) continue;
      const size_t room = bufferBytes > 0 && buffer ? static_cast<size_t>(bufferBytes) / sizeof(TPluginFindRecord) : 0;
      const size_t n = std::min(room, list.Records.size());
      auto* out = static_cast<TPluginFindRecord*>(buffer);
      for (size_t i = 0; i < n; ++i) {
        const NETSDK_FILE_DATA& rec = list.Records[i];
        TPluginFindRecord f{};
        std::memcpy(f.FileName, rec.sFileName, strnlen(rec.sFileName, sizeof rec.sFileName));
        f.Start = compat::SystemTimeOf(rec.stBeginTime);
        f.End = compat::SystemTimeOf(rec.stEndTime);
        // The record counts in units of 1024 bytes: 2048 becomes 2097152.
        f.Size = rec.size * 1024u;
        std::memcpy(&out[i], &f, sizeof f);
      }
      return 1;
    }
    return 0;
  });
}

// Once the list is dropped, its names can no longer be played or downloaded, unless another list
// of the same login holds them.
MARLIN_API LONG COMPAT_STDCALL Marlin_FindClose(LONG login, LONG channel) {
  return Guard(__func__, 1, [&] {
    DropList(login, channel);
    return LONG{1};
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_FilePlay(LONG login, const char* fileName, HWND window,
                                               TPluginPlaybackCallback callback, intptr_t user) {
  return Guard(__func__, 0, [&]() -> LONG {
    auto rec = LookUp(login, fileName);
    if (!rec) return 0;
    rec->hWnd = 0;
    const intptr_t token = callback ? OpenGate(callback, user) : 0;
    const NetSdkPlaybackCallback cb = callback ? &GateCallback : nullptr;
    // Without a window the playback only delivers data, and its speed is left alone. The two SDK
    // calls take the callback and the token in opposite order. The window itself is not passed on
    // in either case; it only selects the call.
    if (!window) return BindGate(NetSdkPlayBackByNameData(login, &*rec, 0, 0, token, cb), token);
    const LONG h = BindGate(NetSdkPlayBackByName(login, &*rec, 0, cb, token), token);
    if (h > 0) {
      ResetLevels(h);
      NormalSpeed(h);
    }
    return h;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_FilePlayStop(LONG handle) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (handle <= 0) return 0;
    ForgetLevels(handle);
    // The gate closes before the SDK stops, so data still arriving during the stop no longer
    // reaches the host.
    CloseGate(handle);
    return ResultByte(NetSdkStopPlayBack(handle));
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_FilePlayControl(LONG handle, LONG code, LONG* value, intptr_t, intptr_t,
                                                      intptr_t) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (handle <= 0) return 0;
    auto& store = TheFindStore();
    auto levels = [&](int fast, int slow) {
      std::lock_guard g(store.Lock);
      store.Levels[handle] = {fast, slow};
    };
    auto step = [&](bool faster) {
      std::lock_guard g(store.Lock);
      auto& [fast, slow] = store.Levels[handle];
      int& level = faster ? fast : slow;
      // Repeated presses run 1, 2, 3, 4 and then 1 again, while the opposite direction drops to 0.
      // After two steps faster, one step slower gives slow 1 and fast 0, not fast 1.
      level = level >= 4 ? 1 : level + 1;
      (faster ? slow : fast) = 0;
      return level;
    };
    switch (code) {
      case 4096:
        levels(0, 0);
        NetSdkPlayBackControl(handle, NETSDK_PLAY_FAST, 0);
        NetSdkPlayBackControl(handle, NETSDK_PLAY_SLOW, 0);
        return NetSdkPlayBackControl(handle, NETSDK_PLAY_CONTINUE, 0) == 1 ? 1 : 0;
      case 4097:
        return NetSdkPlayBackControl(handle, NETSDK_PLAY_PAUSE, 0) == 1 ? 1 : 0;
      case 4098: {
        const int level = step(true);
        NetSdkPlayBackControl(handle, NETSDK_PLAY_SLOW, 0);
        return NetSdkPlayBackControl(handle, NETSDK_PLAY_FAST, level) == 1 ? 1 : 0;
      }
      case 4099: {
        const int level = step(false);
        NetSdkPlayBackControl(handle, NETSDK_PLAY_FAST, 0);
        return NetSdkPlayBackControl(handle, NETSDK_PLAY_SLOW, level) == 1 ? 1 : 0;
      }
      // Does the same work as Marlin_FilePlayStop, in the same order, so either way of stopping
      // closes the gate first.
      case 4102:
        ForgetLevels(handle);
        CloseGate(handle);
        return NetSdkStopPlayBack(handle) == 1 ? 1 : 0;
      case 4104:
        if (!value) return 0;
        // Any nonzero answer counts as success here, while the other playback controls require
        // exactly 1.
        return NetSdkPlayBackControl(handle, NETSDK_PLAY_SETPOS, *value) != 0 ? 1 : 0;
      default:
        return 0;
    }
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_FilePlayCapturePicture(LONG, intptr_t, intptr_t) {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_FilePlayStart(LONG) {
  return 1;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_FilePlayPause(LONG, LONG) {
  return 1;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_FilePlaySeek(LONG, intptr_t, intptr_t) {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_FilePlayGetTotalFrame(LONG) {
  return 1;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_FilePlayGetTotalTime(LONG) {
  return 1;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_FilePlayByTime(LONG login, LONG channel, LONG fileType, const SYSTEMTIME* from,
                                                     const SYSTEMTIME* to, HWND window,
                                                     TPluginPlaybackCallback callback, intptr_t user) {
  return Guard(__func__, 0, [&]() -> LONG {
    // The window value travels in the condition's 32-bit word; only whether it is set matters.
    NETSDK_FINDINFO condition = Condition(channel, fileType, from, to, window ? 1 : 0);
    const intptr_t token = callback ? OpenGate(callback, user) : 0;
    const LONG h =
        BindGate(NetSdkPlayBackByTime(login, &condition, callback ? &GateCallback : nullptr, token, 0, 0), token);
    if (h > 0) {
      ResetLevels(h);
      NormalSpeed(h);
    }
    return h;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_GetFileByName(LONG login, intptr_t, const char* fileName, const char* saveFile,
                                                    intptr_t) {
  return Guard(__func__, 0, [&]() -> LONG {
    auto rec = LookUp(login, fileName);
    if (!rec) return 0;
    const LONG h = H264_DVR_GetFileByName_V2(login, &*rec, saveFile, 0, 0, 0);
    // Negative SDK results become 0, so the caller has a single failure value to test.
    return h > 0 ? h : 0;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_GetFileByTime(LONG, LONG, LONG, const SYSTEMTIME*, const SYSTEMTIME*, const char*,
                                                    intptr_t) {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_GetFileDownloadPos(LONG handle, LONG* position, LONG* done) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (handle == 0) return 0;
    const LONG p = NetSdkGetDownloadPos(handle);
    // A position of 0 leaves the caller's value as it was and makes the call return 0.
    if (p != 0 && position) *position = p;
    if (done) *done = 1;
    return p != 0 ? 1 : 0;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_StopDownload(LONG handle) {
  return Guard(__func__, 0, [&]() -> LONG {
    // 0 is what Marlin_GetFileByName returns on failure, so passing it on is refused without an
    // SDK call.
    if (handle == 0) return 0;
    return ResultByte(NetSdkStopGetFile(handle));
  });
}
