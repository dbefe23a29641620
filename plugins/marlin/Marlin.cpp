// The module as a whole, logins, channel names, live streams, PTZ, sound, snapshots and the
// entries that do nothing.
#include "plugins/marlin/Marlin.h"

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>

#include "compat/debug.h"
#include "compat/library.h"
#include "compat/message.h"
#include "plugins/marlin/MarlinCore.h"

namespace marlin {

// Implements the plug-in's exports on top of the SDK, with all state in one Module shared by every
// caller. Marlin_Startup starts the SDK, Marlin_Login lists a login, and Marlin_OpenChannel needs
// both before it lists a live channel under its play handle. The SDK's data thread then finds the
// channel by that handle and passes each block to the callback stored by Marlin_SetDataCallback.
// Marlin_CloseChannel stops this flow through the entry's Active and InCall counters. Bodies that
// call the SDK mostly run inside Guard, which turns an exception into the export's failure result.
Module& TheModule() {
  static Module module;
  return module;
}

// Built at the first call; the language makes that first construction thread-safe.
FindStore& TheFindStore() {
  static FindStore store;
  return store;
}

void DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = compat::FormatTextV(format, args);
  va_end(args);
  compat::OutputDebugString(text);
}

namespace {

// Bounds for the wait in Marlin_CloseChannel: at most about 300 polls of 10 ms.
constexpr std::chrono::milliseconds kCloseWait{3000};
constexpr std::chrono::milliseconds kClosePoll{10};
constexpr const char* kDefaultChannelName = "Camera 01";

void COMPAT_STDCALL OnSdkDisconnect(LONG login, char* address, LONG, intptr_t) {
  if (address) {
    DebugPrintf("DVRDisConnect %s, id=%d", address, static_cast<int>(login));
  } else {
    DebugPrintf("DVRDisConnect %d", static_cast<int>(login));
  }
  auto& m = TheModule();
  // A registered device that drops must register again; logins stay until Marlin_Logout.
  m.Registered.Remove(login);
  HWND window = nullptr;
  UINT message = 0;
  {
    // Window and message are copied as a pair under the lock, and the message is posted after it
    // is released, so Marlin_SetExceptMessage cannot leave a mixed pair.
    std::lock_guard g(m.Lock);
    window = m.NoticeWindow;
    message = m.NoticeMessage;
  }
  // wParam 0: the SDK's text lives only during this call; receivers match lParam.
  if (window && message) compat::PostMessage(window, message, 0, login);
}

// Only state 1 is traced; other states are ignored.
void COMPAT_STDCALL OnSdkSubDisconnect(LONG id, LONG state, intptr_t) {
  if (state == 1) DebugPrintf("SubDisConnectCallBack %d", static_cast<int>(id));
}

// The SDK's data thread. The user value is the channel's handle: the entry is looked up, so a
// closed channel's data is dropped, and the found entry stays alive for the call.
int COMPAT_STDCALL OnSdkRealData(LONG handle, const NETSDK_FRAME* frame, intptr_t user) {
  auto entry = TheModule().Channels.Find(static_cast<int32_t>(user));
  if (!entry || !frame) return 1;
  // Counted in before Active is read: a close that cleared Active either is seen here or waits
  // for this call.
  entry->InCall.fetch_add(1);
  // The handshake with Marlin_CloseChannel relies on the default sequentially consistent order of
  // both atomics. This side raises InCall and then reads Active, the other clears Active and then
  // reads InCall, so at least one of them sees the other. A weaker order would let both miss.
  if (entry->Active.load()) {
    TPluginDataCallback callback = nullptr;
    intptr_t data_user = 0;
    {
      // The pair is copied and the lock released before the call, so a callback may itself call
      // Marlin_SetDataCallback without blocking on this non-recursive mutex.
      std::lock_guard g(entry->CallbackLock);
      callback = entry->DataCallback;
      data_user = entry->DataUser;
    }
    // A user value of 0 counts as not set: the block is dropped even when a callback is stored.
    if (callback && data_user != 0)
      callback(handle, kPluginDataStream, frame->pPacketBuffer, static_cast<LONG>(frame->dwPacketSize), data_user);
  }
  entry->InCall.fetch_sub(1);
  return 1;
}

// The reported length includes the NUL: "Camera 01" has 9 characters and gives 10. The length is
// only written, never read as a capacity, so name must have room for n + 1 bytes. Either pointer
// may be null.
void CopyName(char* name, LONG* length, const char* text, size_t n) {
  if (name) {
    std::memcpy(name, text, n);
    name[n] = 0;
  }
  if (length) *length = static_cast<LONG>(n + 1);
}

// Command and parameters are cut to their low 16 bits before they reach the SDK, so -1 arrives as
// 65535 and 65537 as 1. Login, channel and the stop flag pass unchanged.
LONG Ptz(LONG login, LONG channel, LONG command, LONG p1, LONG p2, LONG p3, BOOL stop) {
  auto u16 = [](LONG v) { return static_cast<LONG>(static_cast<uint16_t>(v)); };
  return ResultByte(NetSdkPTZControl(login, channel, u16(command), u16(p1), u16(p2), u16(p3), stop));
}

}  // namespace

// Started stays 0 here, so Marlin_OpenChannel still refuses and a later Marlin_Startup still does
// its own initialisation. The lock is held throughout, which keeps this from interleaving with
// Marlin_Startup.
bool AcquireSdk() {
  auto& m = TheModule();
  std::lock_guard g(m.Lock);
  if (m.Started.load() != 0) return false;
  // The same callbacks as Marlin_Startup's: whichever starts first, the plug-in's stay.
  NetSdkInit(OnSdkDisconnect, 0);
  NetSdkSetSubDisconnectCallback(OnSdkSubDisconnect, 0);
  NetSdkSetConnectTime(5000, 3);
  return true;
}

}  // namespace marlin

using namespace marlin;

// The result is 1 in every case; a failed or short read, or a channel outside 0 to 63, yields the
// default name instead of an error.
MARLIN_API LONG COMPAT_STDCALL Marlin_GetChannelName(LONG login, LONG channel, char* name, LONG* length) {
  return Guard(__func__, 1, [&] {
    std::vector<char> titles(4096, 0);
    DWORD got = 0;
    // Reads the names of all channels at once: 64 slots of 64 bytes fill the 4096, so channel 2
    // starts at byte 128. Anything but a full table is rejected, since a slot could then lie
    // beyond the data received.
    const LONG r = NetSdkGetConfig(login, 31, -1, titles.data(), 4096, &got, 6000);
    if (r > 0 && got == 4096 && channel >= 0 && channel < 64) {
      // A name that fills its 64 bytes has no NUL: it is cut to 63 and terminated.
      const char* slot = titles.data() + static_cast<size_t>(channel) * 64;
      CopyName(name, length, slot, strnlen(slot, 63));
    } else {
      CopyName(name, length, kDefaultChannelName, std::strlen(kDefaultChannelName));
    }
    return 1;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_NetConfig(HWND owner, const char* address, LONG port, const char* user,
                                                const char* password, intptr_t reserved) {
  return Guard(__func__, 0, [&]() -> LONG {
    // The dialog is a library of its own (Qt Widgets), loaded at the first call and never
    // unloaded (a library with Qt's statics does not leave a running process cleanly).
    static std::mutex lock;
    static compat::Library* dialog = nullptr;
    static TPluginNetConfigFn run = nullptr;
    {
      // Covers only the loading. The dialog runs after the lock is released, so a long modal
      // session does not hold up another caller; once set, run no longer changes.
      std::lock_guard g(lock);
      if (!run) {
        std::string error;
        // A failed load leaves the pointer null and the next call tries again. A library that
        // loaded but lacks the entry is kept, and only the lookup is repeated.
        if (!dialog) dialog = compat::Library::Load("libMarlinConfig.so", &error).release();
        if (dialog) run = dialog->Entry<TPluginNetConfigFn>("MarlinConfig_NetConfig");
        if (!run) {
          DebugPrintf("Marlin_NetConfig: no dialog library (%s)", error.c_str());
          return 0;
        }
      }
    }
    return run(owner, address, port, user, password, reserved);
  });
}

// A repeated call returns 1 without touching the SDK. Started takes the result of NetSdkInit, so
// after a 0 the plug-in counts as not started and the next call tries again.
MARLIN_API LONG COMPAT_STDCALL Marlin_Startup(intptr_t, intptr_t) {
  return Guard(__func__, 0, [] {
    auto& m = TheModule();
    std::lock_guard g(m.Lock);
    if (m.Started.load() != 0) return LONG{1};
    const LONG started = NetSdkInit(OnSdkDisconnect, 0);
    m.Started = started;
    NetSdkSetSubDisconnectCallback(OnSdkSubDisconnect, 0);
    return started;
  });
}

// Close the channels first: once Started is 0, Marlin_CloseChannel refuses, and the channel list
// is not emptied here.
MARLIN_API LONG COMPAT_STDCALL Marlin_Cleanup() {
  return Guard(__func__, 1, [] {
    auto& m = TheModule();
    {
      std::lock_guard g(m.Lock);
      if (m.Started.load() == 0) return LONG{1};
      // Cleared under the lock so that only one of several concurrent callers goes on to
      // NetSdkCleanup. The lock is released before that call because OnSdkDisconnect takes it too.
      m.Started = 0;
    }
    NetSdkCleanup();
    m.Logins.Clear();
    m.Registered.Clear();
    return LONG{1};
  });
}

// A window or message of 0 turns the disconnect notice off, as OnSdkDisconnect posts only when
// both are set.
MARLIN_API LONG COMPAT_STDCALL Marlin_SetExceptMessage(HWND window, UINT message) {
  auto& m = TheModule();
  std::lock_guard g(m.Lock);
  m.NoticeWindow = window;
  m.NoticeMessage = message;
  return 1;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_GetLastError() {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_GetSDKVersion() {
  return NetSdkGetLastError();
}

// The one speed is sent as both the first and the second parameter, with 0 as the third.
MARLIN_API LONG COMPAT_STDCALL Marlin_PTZControl(LONG login, LONG channel, LONG command, LONG speed) {
  return Guard(__func__, 0, [&] { return Ptz(login, channel, command, speed, speed, 0, 0); });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_PTZStopControl(LONG login, LONG channel, LONG command, LONG speed) {
  return Guard(__func__, 0, [&] { return Ptz(login, channel, command, speed, speed, 0, 1); });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_PTZControlEx(LONG login, LONG channel, LONG command, LONG p1, LONG p2, LONG p3,
                                                   LONG) {
  return Guard(__func__, 0, [&] { return Ptz(login, channel, command, p1, p2, p3, 0); });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_PTZStopControlEx(LONG login, LONG channel, LONG command, LONG p1, LONG p2,
                                                       LONG p3, LONG) {
  return Guard(__func__, 0, [&] { return Ptz(login, channel, command, p1, p2, p3, 1); });
}

// Mode in info works both ways: on entry it selects the kind of connection, on success it is
// overwritten with a channel count. A caller that reuses the structure must set it again before
// the next login.
MARLIN_API LONG COMPAT_STDCALL Marlin_Login(const char* address, const char* user, const char* password, LONG port,
                                            TPluginDeviceInfo* info) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (!address) return 0;
    auto& m = TheModule();
    NetSdkSetConnectTime(3000, 1);
    int socket_type = NETSDK_SOCKET_TCP;
    if (info && info->Mode == kPluginModeP2P) {
      socket_type = NETSDK_SOCKET_P2P;
      DebugPrintf("Marlin use p2p Mode, %s", address);
    }
    // For a registered device, address carries the registration id and no SDK login is made: the
    // device already has a login id from registering. That id is listed in Logins too, so later
    // calls treat it like any other login. An unknown id gives -1.
    if (info && info->Mode == kPluginModeRegistered) {
      auto reg = m.Registered.FindByRegistrationId(address);
      if (!reg) return -1;
      const auto count = static_cast<BYTE>(reg->ChannelCount);
      info->AlarmInCount = 1;
      info->AlarmOutCount = 1;
      info->Mode = count;
      info->DeviceType = kPluginRegisteredDeviceType;
      info->ChannelCount = count;
      auto entry = std::make_shared<TPluginEntry>();
      entry->Key = reg->Key;
      entry->Address = address;
      entry->Port = static_cast<uint16_t>(port & 0xFFFF);
      m.Logins.Add(entry);
      return reg->Key;
    }
    NETSDK_DEVICEINFO device{};
    int error = 0;
    const LONG id = NetSdkLogin(address, static_cast<WORD>(port & 0xFFFF), user ? user : "", password ? password : "",
                                &device, &error, socket_type);
    // The SDK's zero or negative result goes back as it is; info is left untouched and nothing is
    // listed.
    if (id <= 0) return id;
    if (info) {
      info->AlarmInCount = static_cast<BYTE>(device.iAlarmInPortNum);
      info->AlarmOutCount = static_cast<BYTE>(device.iAlarmOutPortNum);
      info->Mode = static_cast<BYTE>(device.iDigChannel);
      info->DeviceType = static_cast<BYTE>(device.iDeviceType);
      // Digital channels count only when there are no video inputs: 0 inputs and 16 digital
      // channels give 16. The field holds a single byte, and a low byte of 0 is reported as 1.
      int32_t channels = device.iVideoInChannel;
      if (channels == 0 && device.iDigChannel > 0) channels = device.iDigChannel;
      const auto low = static_cast<BYTE>(channels);
      info->ChannelCount = low == 0 ? 1 : low;
    }
    auto entry = std::make_shared<TPluginEntry>();
    entry->Key = id;
    entry->Address = address;
    entry->Port = static_cast<uint16_t>(port & 0xFFFF);
    m.Logins.Add(entry);
    return id;
  });
}

// An id below 1 gives 0, while one that is not listed gives 1, so a second logout succeeds. The
// entry is removed whatever the SDK answers.
MARLIN_API LONG COMPAT_STDCALL Marlin_Logout(LONG login) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (login <= 0) return 0;
    auto& m = TheModule();
    if (!m.Logins.Find(login)) return 1;
    const LONG r = NetSdkLogout(login);
    m.Logins.Remove(login);
    return r;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_OpenChannel(LONG login, LONG channel, intptr_t, LONG stream, intptr_t, intptr_t) {
  return Guard(__func__, 0, [&]() -> LONG {
    auto& m = TheModule();
    if (!m.Logins.Find(login) || m.Started.load() == 0) return 0;
    const NETSDK_CLIENTINFO client{channel, stream, 0, 0, 0};
    const LONG handle = NetSdkRealPlay(login, &client);
    if (handle <= 0) return 0;
    auto entry = std::make_shared<TPluginEntry>();
    entry->Key = handle;
    // Set before the entry is listed, or OnSdkRealData would drop the first blocks. Blocks that
    // arrive before Marlin_SetDataCallback are still dropped, as there is no callback yet.
    entry->Active = 1;
    // Listed before data can flow, so the first block finds its entry.
    m.Channels.Add(entry);
    // The user value is the handle and not a pointer to the entry, so a late data call cannot
    // reach a freed entry.
    H264_DVR_SetRealDataCallBack_V2(handle, OnSdkRealData, handle);
    return handle;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_CloseChannel(LONG handle) {
  return Guard(__func__, 0, [&]() -> LONG {
    auto& m = TheModule();
    auto entry = m.Channels.Find(handle);
    if (!entry || m.Started.load() == 0) return 0;
    // Must come before the wait: with Active still 1, new data calls could keep entering while
    // InCall is being watched.
    entry->Active = 0;
    H264_DVR_DelRealDataCallBack_V2(handle, OnSdkRealData, handle);
    const auto since = std::chrono::steady_clock::now();
    // Calling this from inside the channel's own data callback uses up the full 3000 ms, because
    // that call is itself counted in InCall.
    while (entry->InCall.load() > 0 && std::chrono::steady_clock::now() - since <= kCloseWait)
      std::this_thread::sleep_for(kClosePoll);
    // If the SDK refuses to stop, the entry stays listed with Active at 0: no more data is
    // delivered, and the close can be called again.
    const LONG r = ResultByte(NetSdkStopRealPlay(handle, 0));
    // The entry leaves the list; a data call that outlasted the wait still holds it.
    if (r != 0) m.Channels.Remove(handle);
    return r;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SetVolume(LONG, LONG) {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_MakeIFrame(LONG login, LONG channel, LONG stream) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (!TheModule().Logins.Find(login)) return 0;
    // ResultByte looks at the low byte only: 1 gives 1, but 256 gives 0.
    return ResultByte(NetSdkMakeKeyFrame(login, channel, stream));
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_GetChannelCount() {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_CaptureImage(LONG login, LONG channel, const char* fileName) {
  return Guard(__func__, 0, [&] { return ResultByte(NetSdkCatchPicture(login, channel, fileName)); });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_OpenSound(LONG handle) {
  return Guard(__func__, 0, [&] { return ResultByte(NetSdkOpenSound(handle)); });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_CloseSound(LONG handle) {
  return Guard(__func__, 0, [&] { return ResultByte(NetSdkCloseSound(handle)); });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SetupRecord(LONG, void*, LONG) {
  return 0;
}

// Returns 0 and leaves the output arguments as they were.
MARLIN_API LONG COMPAT_STDCALL Marlin_QueryRecord(LONG, void*, LONG*) {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_VoiceComStart(LONG, void*, intptr_t) {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_VoiceComStop(LONG) {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SetVoiceComVolume(LONG, LONG) {
  return 0;
}

// A null callback is refused with 0, so this cannot be used to remove one. A result of 1 does not
// prove that the channel exists: for an unknown handle nothing is stored.
MARLIN_API LONG COMPAT_STDCALL Marlin_SetDataCallback(LONG handle, TPluginDataCallback callback, intptr_t user) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (!callback) return 0;
    if (auto entry = TheModule().Channels.Find(handle)) {
      // Both values change under one lock, so the data thread never pairs a new callback with the
      // old user value.
      std::lock_guard g(entry->CallbackLock);
      entry->DataCallback = callback;
      entry->DataUser = user;
    }
    return 1;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SetVoiceComData(LONG, const BYTE*, LONG) {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_AENC_Init() {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_AENC_DeInit(LONG) {
  return 0;
}

// Writes neither the output buffer nor its length.
MARLIN_API LONG COMPAT_STDCALL Marlin_AENC_Encoder(LONG, const BYTE*, LONG, BYTE*, LONG*) {
  return 0;
}
