#include "plugins/harrow/Harrow.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "compat/adapters.h"
#include "compat/debug.h"
#include "compat/export_guard.h"
#include "compat/message.h"
#include "compat/registry.h"
#include "media/vireo/Vireo.h"
#include "plugins/common/LockedPtrList.h"
#include "plugins/harrow/Md5Digest.h"
#include "sdk/OnvifWin32/OnvifWin32.h"

namespace {

constexpr int kPortAlwaysProfile0 = 5555;
constexpr int kFirstFrameWaitMs = 500;
constexpr int kFirstFrameStepMs = 10;
constexpr const char* kDefaultSalt = "8268";

// A login (key: the login id).
struct THarrowDevice {
  int32_t Key = 0;
  std::string IP;  // at most 39 characters
  uint16_t Port = 0;
  std::string User;      // at most 31 characters
  std::string Password;  // at most 31 characters
  uint8_t Authenticated = 0;
  // Read again when the device refuses a control call's token (its clock or ours moved): guarded.
  std::mutex CapabilitiesLock;
  unsigned char Capabilities[kOndrelCapabilitiesSize] = {};  // guarded by CapabilitiesLock
  int P2PMode = 0;
};

// An open channel (key: the player handle).
struct THarrowChannel {
  int32_t Key = 0;
  std::atomic<int> Active{0};
  std::atomic<uint8_t> HeaderSeen{0};  // the first frame arrived (the open waits for it)
  // Guards the fields below: taken by the frame delivery for its whole run and by
  // Harrow_SetDataCallback, so the stream header reaches a callback exactly once and before any
  // frame, whichever comes first.
  std::mutex DeliveryLock;
  TPluginDataCallback Callback = nullptr;
  intptr_t User = 0;
  int HeaderDone = 0;
  THarrowStreamHeader Header{};
  int HeaderLength = 0;
  uint8_t HeaderHandedOver = 0;
  uint32_t LastTimestamp = 0;
  // Frames wait for the next key frame: after a frame too long for the client, and for a newly set
  // callback.
  bool DroppingUntilKey = false;
  std::vector<uint8_t> Buffer;  // HXVF header + payload, one frame at a time
};

std::mutex g_stateLock;  // guards g_started's transitions and the start/clean-up sequence
std::atomic<bool> g_started{false};
std::atomic<int32_t> g_nextLogin{1};
CLockedPtrList<THarrowDevice> g_logins;
CLockedPtrList<THarrowChannel> g_channels;
std::atomic<HWND> g_exceptWindow{nullptr};
std::atomic<UINT> g_exceptMessage{0};
std::atomic<TPluginAlarmCallback> g_alarmCallback{nullptr};
std::atomic<intptr_t> g_alarmUser{0};

// The last discovery's answers: one block for the process. Held by a search for its whole probe
// and by a read for its copy, so two searches never tear it.
std::mutex g_discoveryLock;
TOndrelDiscovery g_discovery{};  // guarded by g_discoveryLock

constexpr float kFixedPanOf18 = 0.2f;

// User names and passwords inside addresses are not written out.
std::string MaskUserInfo(const std::string& text) {
  static const std::regex userInfo(R"(([a-zA-Z][a-zA-Z0-9+.-]*://)[^/@\s]*@)");
  return std::regex_replace(text, userInfo, "$1***@");
}

void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = compat::FormatTextV(format, args);
  va_end(args);
  compat::OutputDebugString(line + "\r\n");
}

std::string Salt() {
  const auto key = compat::RegistryKey::Open(compat::RegistryRoot::kLocalMachine, "Software\\Corvel\\Harrow");
  const auto value = key.ReadString("P2PSalt");
  return value && !value->empty() ? *value : kDefaultSalt;
}

std::string ServiceUrl(const THarrowDevice& d) {
  return "http://" + d.IP + ":" + std::to_string(d.Port) + "/onvif/device_service";
}

// The device block the Ondrel_ calls take: user[32], password[32], capabilities bytes 24 to 623.
using TDeviceBlock = std::array<unsigned char, kOndrelDeviceBlockSize>;
TDeviceBlock DeviceBlock(const std::string& user, const std::string& password, const unsigned char* capabilities) {
  TDeviceBlock block{};
  std::memcpy(block.data(), user.c_str(), std::min<size_t>(user.size(), 31));
  std::memcpy(block.data() + 32, password.c_str(), std::min<size_t>(password.size(), 31));
  std::memcpy(block.data() + 64, capabilities + 24, kOndrelDeviceBlockSize - 64);
  return block;
}

// The device block of d with the given credentials, over its capabilities as they are now.
TDeviceBlock CurrentBlock(THarrowDevice& d, const std::string& user, const std::string& password) {
  std::lock_guard lock(d.CapabilitiesLock);
  return DeviceBlock(user, password, d.Capabilities);
}

// PTZ, stop and reboot speak with the login's own credentials, authenticated or not.
TDeviceBlock ControlBlock(THarrowDevice& d) {
  return CurrentBlock(d, d.User, d.Password);
}

// Runs a control call (call(block) -> the Ondrel_ result). A token refused as not authorized means
// the device's clock and ours moved apart since the login (the relay or NTP set one of them): the
// device's time is read again (a new capabilities block, which carries the offset) and the call
// runs once more.
template <typename Call>
int WithDeviceTime(THarrowDevice& d, const char* what, Call call) {
  const int result = call(ControlBlock(d));
  if (result != kOndrelNotAuthorized) return result;
  DebugPrintf("%s %s: not authorized; reading the device's time again", what, d.IP.c_str());
  unsigned char fresh[kOndrelCapabilitiesSize];
  if (Ondrel_IPC_Mgmt_GetCapabilities(ServiceUrl(d).c_str(), d.User.c_str(), d.Password.c_str(), fresh) != 0) {
    DebugPrintf("GetCapabilities fail. %s, msg=%s", d.IP.c_str(), Ondrel_IPC_GetErrorMsg());
    return result;
  }
  {
    std::lock_guard lock(d.CapabilitiesLock);
    std::memcpy(d.Capabilities, fresh, sizeof fresh);
  }
  return call(ControlBlock(d));
}

// The login a control call names; nothing before start-up.
std::shared_ptr<THarrowDevice> StartedLogin(LONG login) {
  if (!g_started) return nullptr;
  return g_logins.Find(login);
}

LONG Move(THarrowDevice& d, float pan, float tilt, float zoom) {
  const TOndrelMove move{pan, tilt, zoom, 0};
  const int result = WithDeviceTime(
      d, "ContinuousMove", [&](const TDeviceBlock& block) { return Ondrel_IPC_PTZ_ContinusMove(block.data(), &move); });
  if (result == 0) return 1;
  DebugPrintf("Ondrel_IPC_PTZ_ContinusMove %d, %s", result, Ondrel_IPC_GetErrorMsg());
  return 0;
}

void COMPAT_STDCALL OnPlayerFrame(int kind, int handle, int, int type, const void* data, TFrameInfo* info) {
  compat::GuardBoundary("harrow: handing a frame to the plug-in's stream callback", [&] {
    if (data == nullptr || info == nullptr || info->codec == 23 || type != 1 || kind != 0) return;
    const auto ch = g_channels.Find(handle);
    if (!ch || ch->Active.load() == 0) return;
    std::lock_guard lock(ch->DeliveryLock);
    if (ch->HeaderDone == 0) {
      ch->HeaderSeen = 1;
      DebugPrintf("hd StreamSize 3: %d, %d", info->width, info->height);
      if (info->width == 0) info->width = 640;
      if (info->height == 0) info->height = 480;
      std::memcpy(ch->Header.Tag, "HXVS", 4);
      ch->Header.Width = info->width;
      ch->Header.Height = info->height;
      ch->Header.Reserved = 0;
      ch->HeaderLength = sizeof ch->Header;
      if (ch->Callback != nullptr) {
        ch->HeaderHandedOver = 1;
        ch->Callback(handle, kPluginDataHeader, reinterpret_cast<const BYTE*>(&ch->Header), ch->HeaderLength, ch->User);
        DebugPrintf("hd StreamSize 1: %d, %d", info->width, info->height);
      }
      ch->HeaderDone = 1;
    }
    if (ch->Callback == nullptr || ch->User == 0) return;
    ch->LastTimestamp = info->timestamp;
    const uint32_t length = info->dataLength;
    if (length > kHarrowMaxPayload) {
      // Cut, it would reach the client as a damaged frame marked whole; and what follows it
      // refers to it, so nothing goes until the next key frame.
      if (!ch->DroppingUntilKey) DebugPrintf("Harrow frame of %u bytes dropped, waiting for a key frame", length);
      ch->DroppingUntilKey = true;
      return;
    }
    if (ch->DroppingUntilKey && info->frameKind != 1) return;
    ch->DroppingUntilKey = false;
    THarrowFrameHeader header{};
    std::memcpy(header.Tag, "HXVF", 4);
    header.Length = length;
    header.Timestamp = info->timestamp / 90;
    header.Kind = info->frameKind == 1 ? 1 : 2;
    ch->Buffer.resize(sizeof header + length);
    std::memcpy(ch->Buffer.data(), &header, sizeof header);
    std::memcpy(ch->Buffer.data() + sizeof header, data, length);
    ch->Callback(handle, kPluginDataStream, ch->Buffer.data(), static_cast<LONG>(sizeof header + length), ch->User);
  });
}

}  // namespace

extern "C" {

LONG COMPAT_STDCALL Harrow_Startup(intptr_t, intptr_t) {
  return compat::GuardExport("Harrow_Startup", 1, [] {
    std::lock_guard lock(g_stateLock);
    if (!g_started) {
      Player_Init(23);
      Player_SetCallback(OnPlayerFrame);
      g_started = true;
    }
    return 1;
  });
}

LONG COMPAT_STDCALL Harrow_Cleanup() {
  return compat::GuardExport("Harrow_Cleanup", 1, [] {
    std::lock_guard lock(g_stateLock);
    if (g_started) {
      Player_Shutdown();
      g_started = false;
      g_logins.Clear();
      g_channels.Clear();
    }
    return 1;
  });
}

LONG COMPAT_STDCALL Harrow_SetExceptMessage(HWND window, UINT message) {
  g_exceptWindow = window;
  g_exceptMessage = message;
  return 1;
}

LONG COMPAT_STDCALL Harrow_Login(const char* address, const char* user, const char* password, LONG port,
                                 TPluginDeviceInfo* info) {
  return compat::GuardExport("Harrow_Login", -1, [&]() -> LONG {
    if (address == nullptr || std::strlen(address) > 39) return -1;
    const std::string givenUser = user != nullptr ? user : "";
    const std::string givenPassword = password != nullptr ? password : "";
    if (givenUser.size() > 31 || givenPassword.size() > 31) return -1;
    auto device = std::make_shared<THarrowDevice>();
    device->IP = address;
    device->Port = static_cast<uint16_t>(port);
    device->User = givenUser;
    device->Password = givenPassword;
    // Credentials the device refuses are a failed login: no falling back to an anonymous session
    // behind the user's back. Anonymous only when no user was given.
    if (Ondrel_IPC_Mgmt_GetCapabilities(ServiceUrl(*device).c_str(), givenUser.c_str(), givenPassword.c_str(),
                                        device->Capabilities) != 0) {
      DebugPrintf("GetCapabilities fail. %s, err=%d, msg=%s", address, -1, Ondrel_IPC_GetErrorMsg());
      return -1;
    }
    device->Authenticated = givenUser.empty() ? 0 : 1;
    if (info != nullptr) {
      device->P2PMode = info->Mode == kPluginModeP2P ? 1 : 0;
      std::memset(info, 0, sizeof *info);
      info->AlarmInCount = 1;
      info->AlarmOutCount = 1;
      info->Mode = 1;
      info->DeviceType = 0;
      info->ChannelCount = 1;
    }
    device->Key = g_nextLogin++;
    const LONG id = device->Key;
    g_logins.Add(std::move(device));
    DebugPrintf("Harrow_Login %s result=%d, chan=%d", address, 0, id);
    return id;
  });
}

LONG COMPAT_STDCALL Harrow_Logout(LONG login) {
  return compat::GuardExport("Harrow_Logout", 0, [&] {
    if (login < 0) return 0;
    if (g_logins.Find(login)) {
      DebugPrintf("Harrow_Logout start id=%d, result=%d", login, 1);
      DebugPrintf("Harrow_Logout end   id=%d, result=%d", login, 1);
      g_logins.Remove(login);
    }
    return 1;
  });
}

LONG COMPAT_STDCALL Harrow_OpenChannel(LONG login, LONG, intptr_t, LONG stream, intptr_t, intptr_t) {
  return compat::GuardExport("Harrow_OpenChannel", 0, [&]() -> LONG {
    const auto device = g_logins.Find(login);
    if (!device || !g_started) return 0;
    DebugPrintf("Harrow_OpenChannel %d sub=%d", login, stream);
    const int profile = device->Port == kPortAlwaysProfile0 ? 0 : (stream != 0 ? 1 : 0);
    const std::string user = device->Authenticated != 0 ? device->User : "";
    const std::string password = device->Authenticated != 0 ? device->Password : "";
    // Fresh capabilities for this open; the login's own block serves when the device does not
    // answer them now.
    unsigned char fresh[kOndrelCapabilitiesSize];
    const int capsResult =
        Ondrel_IPC_Mgmt_GetCapabilities(ServiceUrl(*device).c_str(), user.c_str(), password.c_str(), fresh);
    DebugPrintf("GetCapabilities %s, result=%d", device->IP.c_str(), capsResult);
    if (capsResult == 0) {
      std::lock_guard lock(device->CapabilitiesLock);
      std::memcpy(device->Capabilities, fresh, sizeof fresh);
    }
    const auto block = CurrentBlock(*device, user, password);
    char uri[kOndrelUriSize] = {};
    const int uriResult = Ondrel_IPC_Media_GetStreamUri(block.data(), profile, uri);
    if (uriResult != 0) {
      DebugPrintf("GetStreamUri fail. %s, ret=%d", device->IP.c_str(), uriResult);
      return 0;
    }
    std::string url = uri;
    DebugPrintf("IPC Url is %s", MaskUserInfo(url).c_str());
    if (device->P2PMode != 0) {
      url += "/" + CMd5Digest::HexDigest(url.substr(url.rfind('/') + 1) + Salt());
      DebugPrintf("new url = %s", MaskUserInfo(url).c_str());
    }
    if (url.size() >= static_cast<size_t>(kOndrelUriSize)) {
      DebugPrintf("Harrow_OpenChannel %d: the stream address has %zu characters, more than 127", login, url.size());
      return 0;
    }
    const int handle = Player_OpenStream(url.c_str(), user.c_str(), password.c_str(), 0, 1, 0);
    if (handle < 0) {
      DebugPrintf("Harrow_OpenChannel fail %d result=%d", login, handle);
      return handle;
    }
    auto channel = std::make_shared<THarrowChannel>();
    channel->Key = handle;
    channel->Active = 1;
    channel->Buffer.reserve(sizeof(THarrowFrameHeader) + 65536);
    // The player handed out this handle now: a record of it is one a close the player refused
    // left behind.
    g_channels.Remove(handle);
    g_channels.Add(channel);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstFrameWaitMs);
    while (channel->HeaderSeen.load() == 0 && std::chrono::steady_clock::now() < end) {
      if (!compat::PumpThreadMessages()) break;  // a quit: it stays asked for the caller's loop
      std::this_thread::sleep_for(std::chrono::milliseconds(kFirstFrameStepMs));
    }
    DebugPrintf("Harrow_OpenChannel %d result=%d", login, handle);
    return handle;
  });
}

LONG COMPAT_STDCALL Harrow_CloseChannel(LONG handle) {
  return compat::GuardExport("Harrow_CloseChannel", 0, [&] {
    const auto channel = g_channels.Find(handle);
    if (!channel || !g_started) return 0;
    channel->Active = 0;
    DebugPrintf("Harrow_CloseChannel start %d result=%d", handle, 0);
    // The player returns only once no frame of the channel is being delivered.
    const int result = Player_CloseStream(handle);
    DebugPrintf("Harrow_CloseChannel end   %d result=%d", handle, result);
    if (result != 0) return 0;
    // This record only: once the player freed the handle, another thread's open may have it
    // already, with a record of its own under the same key.
    g_channels.Remove(channel);
    return 1;
  });
}

LONG COMPAT_STDCALL Harrow_SetDataCallback(LONG handle, TPluginDataCallback callback, intptr_t user) {
  return compat::GuardExport("Harrow_SetDataCallback", 0, [&] {
    if (callback == nullptr) return 0;
    const auto ch = g_channels.Find(handle);
    if (!ch) return 1;
    std::lock_guard lock(ch->DeliveryLock);
    // A callback set while frames flow starts at the next key frame: what comes before it cannot
    // be decoded without the frames the callback never saw.
    if (ch->Callback != callback || ch->User != user) ch->DroppingUntilKey = true;
    ch->Callback = callback;
    ch->User = user;
    if (ch->HeaderHandedOver == 0 && ch->HeaderDone != 0) {
      ch->HeaderHandedOver = 1;
      callback(handle, kPluginDataHeader, reinterpret_cast<const BYTE*>(&ch->Header), ch->HeaderLength, user);
      DebugPrintf("hd StreamSize 2: %d, %d", ch->HeaderLength, 0);
    }
    return 1;
  });
}

LONG COMPAT_STDCALL Harrow_MakeIFrame(LONG login, LONG, LONG) {
  return compat::GuardExport("Harrow_MakeIFrame", 0, [&] { return g_logins.Find(login) ? 1 : 0; });
}

LONG COMPAT_STDCALL Harrow_GetChannelName(LONG, LONG, char* name, LONG* length) {
  return compat::GuardExport("Harrow_GetChannelName", 0, [&] {
    static constexpr char kName[] = "Camera 01";
    if (name == nullptr || length == nullptr || *length < static_cast<LONG>(sizeof kName)) return 0;
    std::memcpy(name, kName, sizeof kName);
    *length = sizeof kName;
    return 1;
  });
}

LONG COMPAT_STDCALL Harrow_PTZControl(LONG login, LONG, LONG command, LONG speed) {
  return compat::GuardExport("Harrow_PTZControl", 0, [&]() -> LONG {
    const auto code = static_cast<uint16_t>(command);
    const auto level = static_cast<uint16_t>(speed);
    DebugPrintf("Harrow_PTZControl %d, %d", code, level);
    const auto device = StartedLogin(login);
    if (!device) return 0;
    const float v = static_cast<float>(level) * 0.01f;
    const float minusV = level == 0 ? 0.0f : -v;  // no "-0" on the wire
    switch (code) {
      case 10:
        return Move(*device, minusV, 0, 0);
      case 11:
        return Move(*device, v, 0, 0);
      case 12:
        return Move(*device, 0, v, 0);
      case 13:
        return Move(*device, 0, minusV, 0);
      case 14:
        return Move(*device, minusV, v, 0);
      case 15:
        return Move(*device, minusV, minusV, 0);
      case 16:
        return Move(*device, v, v, 0);
      case 17:
        return Move(*device, v, minusV, 0);
      case 18:
        return Move(*device, kFixedPanOf18, 0, 0);
      case 24:
        return Move(*device, 0, 0, v);
      case 25:
        return Move(*device, 0, 0, minusV);
      case 30:
      case 32: {
        // A preset the device did not take is not reported as set or reached.
        const std::string name = std::to_string(level + 1);
        const int result = WithDeviceTime(*device, "Preset", [&](const TDeviceBlock& block) {
          return code == 30 ? Ondrel_IPC_PTZ_SetPreset(block.data(), name.c_str())
                            : Ondrel_IPC_PTZ_GotoPreset(block.data(), name.c_str());
        });
        if (result == 0) return 1;
        DebugPrintf("Ondrel_IPC_PTZ_%sPreset %s %d, %s", code == 30 ? "Set" : "Goto", name.c_str(), result,
                    Ondrel_IPC_GetErrorMsg());
        return 0;
      }
      case 31:
        return 1;
      default:
        return Move(*device, 0, 0, 0);  // a command it does not know moves nothing
    }
  });
}

LONG COMPAT_STDCALL Harrow_PTZStopControl(LONG login, LONG, LONG command, LONG) {
  return compat::GuardExport("Harrow_PTZStopControl", 0, [&]() -> LONG {
    const auto device = StartedLogin(login);
    if (!device) return 0;
    const auto code = static_cast<uint16_t>(command);
    if (code == 18) return 0;
    if (code == 30 || code == 31 || code == 32) return 1;
    const int result =
        WithDeviceTime(*device, "Stop", [](const TDeviceBlock& block) { return Ondrel_IPC_PTZ_Stop(block.data()); });
    if (result == 0) return 1;
    DebugPrintf("Ondrel_IPC_PTZ_Stop %d, %s", result, Ondrel_IPC_GetErrorMsg());
    return 0;
  });
}

LONG COMPAT_STDCALL Harrow_DeviceControl(LONG login, LONG, intptr_t) {
  return compat::GuardExport("Harrow_DeviceControl", 0, [&]() -> LONG {
    const auto device = StartedLogin(login);
    if (!device) return 0;
    if (WithDeviceTime(*device, "SystemReboot",
                       [](const TDeviceBlock& block) { return Ondrel_IPC_Mgmt_SystemReboot(block.data()); }) == 0)
      return 1;
    DebugPrintf("reboot %s fail.", device->IP.c_str());
    return 0;
  });
}

LONG COMPAT_STDCALL Harrow_SearchOpen(intptr_t, LONG) {
  return compat::GuardExport("Harrow_SearchOpen", 0, [&]() -> LONG {
    std::string local;
    for (const auto& address : compat::AdapterAddresses()) {
      if (address != "0.0.0.0") {
        local = address;
        break;
      }
    }
    std::lock_guard lock(g_discoveryLock);
    std::memset(&g_discovery, 0, sizeof g_discovery);
    if (Ondrel_IPC_Discovery_Probe(&g_discovery, local.c_str()) != 0) {
      DebugPrintf("Ondrel_IPC_Discovery_Probe %s", Ondrel_IPC_GetErrorMsg());
      std::memset(&g_discovery, 0, sizeof g_discovery);
    }
    g_discovery.Count = std::min<uint32_t>(g_discovery.Count, kOndrelMaxDiscovered);
    DebugPrintf("Harrow_SearchOpen %u, ip=%s", g_discovery.Count, local.c_str());
    return static_cast<LONG>(g_discovery.Count);
  });
}

LONG COMPAT_STDCALL Harrow_SearchGetIPData(intptr_t, void* buffer, LONG* bufferBytes) {
  return compat::GuardExport("Harrow_SearchGetIPData", 0, [&]() -> LONG {
    std::lock_guard lock(g_discoveryLock);
    const uint32_t count = g_discovery.Count;
    if (buffer == nullptr || bufferBytes == nullptr || *bufferBytes < 0 ||
        static_cast<uint64_t>(*bufferBytes) < uint64_t{count} * sizeof(TSearchResult))
      return 0;
    auto* out = static_cast<TSearchResult*>(buffer);
    for (uint32_t i = 0; i < count; ++i) {
      const TOndrelDiscovered& found = g_discovery.Devices[i];
      DebugPrintf("Harrow_SearchGetIPData %.15s", found.IP);
      TSearchResult record{};
      std::memcpy(record.IP, found.IP, strnlen(found.IP, sizeof record.IP - 1));
      record.Port = found.Port;
      std::memcpy(out + i, &record, sizeof record);
    }
    return static_cast<LONG>(count);
  });
}

LONG COMPAT_STDCALL Harrow_SetAlarmCallback(TPluginAlarmCallback callback, intptr_t user) {
  g_alarmCallback = callback;
  g_alarmUser = user;
  DebugPrintf("Harrow_SetAlarmCallback %p user=%jd", reinterpret_cast<void*>(callback), static_cast<intmax_t>(user));
  return 1;
}

// The entries an ONVIF camera does not offer here (HARROW_FIXED_ENTRIES in Harrow.h).
LONG COMPAT_STDCALL Harrow_NetConfig(HWND, const char*, LONG, const char*, const char*, intptr_t) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_GetLastError() {
  return 0;
}
LONG COMPAT_STDCALL Harrow_GetSDKVersion() {
  return 0;
}
LONG COMPAT_STDCALL Harrow_PTZControlEx(LONG, LONG, LONG, LONG, LONG, LONG, LONG) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_PTZStopControlEx(LONG, LONG, LONG, LONG, LONG, LONG, LONG) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_SetVolume(LONG, LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_GetChannelCount() {
  return 0;
}
LONG COMPAT_STDCALL Harrow_CaptureImage(LONG, LONG, const char*) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_OpenSound(LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_CloseSound(LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_SetupRecord(LONG, void*, LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_QueryRecord(LONG, void*, LONG*) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_VoiceComStart(LONG, void*, intptr_t) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_VoiceComStop(LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_SetVoiceComVolume(LONG, LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_SetVoiceComData(LONG, const BYTE*, LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_SetDVRConfig(LONG, LONG, LONG, void*, LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_GetDVRConfig(LONG, LONG, LONG, void*, LONG*) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_StartAlarm(LONG, intptr_t, intptr_t) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_StopAlarm(LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_SetTimer(LONG, const SYSTEMTIME*, intptr_t) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_FindFile(LONG, LONG, LONG, intptr_t, const SYSTEMTIME*, const SYSTEMTIME*) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_FindGetData(LONG, LONG, void*, LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_FindClose(LONG, LONG) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_FilePlay(LONG, const char*, HWND, TPluginPlaybackCallback, intptr_t) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_FilePlayStop(LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_FilePlayControl(LONG, LONG, LONG*, intptr_t, intptr_t, intptr_t) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_FilePlayCapturePicture(LONG, intptr_t, intptr_t) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_FilePlayStart(LONG) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_FilePlayPause(LONG, LONG) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_FilePlaySeek(LONG, intptr_t, intptr_t) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_FilePlayGetTotalFrame(LONG) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_FilePlayGetTotalTime(LONG) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_FilePlayByTime(LONG, LONG, LONG, const SYSTEMTIME*, const SYSTEMTIME*, HWND,
                                          TPluginPlaybackCallback, intptr_t) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_DecoderSetConfig(LONG, LONG, void*, LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_DecoderOpen(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_DecoderClose(LONG) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_DecoderInputData(LONG, const BYTE*, LONG) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_SetVideoParam(LONG, LONG, const TPluginVideoParam*, LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_GetVideoSize(LONG, LONG, LONG, LONG*, intptr_t) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_SearchInit() {
  return 1;
}
LONG COMPAT_STDCALL Harrow_SearchDeInit(intptr_t) {
  return 1;
}
LONG COMPAT_STDCALL Harrow_SearchSetIPData(intptr_t, LONG, const char*, const char*, TSearchResult*) {
  return -1;
}
LONG COMPAT_STDCALL Harrow_SearchClose(intptr_t) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_AENC_Init() {
  return 0;
}
LONG COMPAT_STDCALL Harrow_AENC_DeInit(LONG) {
  return 0;
}
LONG COMPAT_STDCALL Harrow_AENC_Encoder(LONG, const BYTE*, LONG, BYTE*, LONG*) {
  return 0;
}

}  // extern "C"
