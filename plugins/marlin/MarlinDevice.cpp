// Alarms, configuration pass-through and the operations built on it, LAN search, the
// registration listener and the transparent serial channel.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "compat/bytes.h"
#include "compat/message.h"
#include "plugins/marlin/Marlin.h"
#include "plugins/marlin/MarlinCore.h"

using namespace marlin;

namespace {

// Turns the plug-in's exported calls into SDK calls and routes the SDK's alarm, registration and
// serial callbacks back into the plug-in. Callback pointers are stored and copied out under a
// lock, then called after it is released. The alarm, date-format and video changes read a whole
// block, patch fixed offsets and write it back, so neighbouring settings survive.
// Marlin_SearchOpen fills the module's Found list, which the later search calls read, update by
// index or empty. Devices that register while the listener runs collect in a separate list, which
// Marlin_StopServer clears.
constexpr DWORD kMotionBlock = 24;
constexpr DWORD kMotionSize = 2016;
constexpr DWORD kAlarmInBlock = 27;
constexpr DWORD kAlarmInSize = 1888;
constexpr DWORD kGeneralBlock = 18;
constexpr DWORD kGeneralSize = 192;
constexpr DWORD kStreamBlock = 68;
constexpr DWORD kStreamSize = 5632;
constexpr DWORD kDigitalBlock = 79;
constexpr DWORD kDigitalSize = 19356;
constexpr DWORD kNetworkBlock = 20;
constexpr LONG kDateFormatFix = 0x9000;
constexpr LONG kFlagCount = 32;

// Translates an SDK message into the host callback's alarm kind and per-channel flags. A missing
// callback, a null or short record, an unknown login, status 1 or an unmapped event ends the work
// early, and the SDK gets 1 in every case. Event 5 on channel 3, for example, arrives as kind 2
// with flags[3] set.
int COMPAT_STDCALL OnSdkMessage(LONG login, char* record, ULONG length, intptr_t user) {
  auto& m = TheModule();
  TPluginAlarmCallback callback = nullptr;
  {
    // Only the pointer copy is made under the lock. The host's callback runs without it, so it can
    // call Marlin_SetAlarmCallback without waiting on a lock its own thread holds.
    std::lock_guard g(m.Lock);
    callback = m.AlarmCallback;
  }
  if (!callback || !record || length < sizeof(NETSDK_ALARM_MSG)) return 1;
  auto entry = m.Logins.Find(login);
  if (!entry) return 1;
  NETSDK_ALARM_MSG msg;
  std::memcpy(&msg, record, sizeof msg);
  if (msg.iStatus == 1) return 1;
  // A channel outside the range still reaches the callback, with all 32 flags zero.
  BYTE flags[kFlagCount] = {};
  // The channel comes from the device: only 0 to 31 has a flag.
  if (msg.nChannel >= 0 && msg.nChannel < kFlagCount) flags[msg.nChannel] = 1;
  LONG kind = 0;
  switch (msg.iEvent) {
    case 1:
      kind = 0;
      break;
    case 4:
      kind = 3;
      break;
    case 5:
      kind = 2;
      break;
    case 6:
      kind = 4;
      break;
    default:
      return 1;
  }
  callback(kind, flags, kFlagCount, entry->Address.c_str(), entry->Port, user);
  return 1;
}

// Reads a block; true only when the read succeeded with exactly the block's size.
bool ReadBlock(LONG login, DWORD block, LONG channel, std::vector<uint8_t>& out, DWORD size, LONG wait_ms) {
  out.assign(size, 0);
  DWORD got = 0;
  return NetSdkGetConfig(login, block, channel, out.data(), size, &got, wait_ms) > 0 && got == size;
}

// The first section of every day of a schedule (7 days of 6 sections of 28 bytes: enabled, start
// h m s, end h m s) becomes the whole day, enabled; the other sections stay.
void WholeDaySchedule(uint8_t* schedule) {
  for (int day = 0; day < 7; ++day) {
    // Six sections of 28 bytes make 168 per day, so day 2 starts at byte 336. The whole schedule
    // spans 7 * 168 = 1176 bytes, which must lie inside the caller's block.
    uint8_t* section = schedule + day * 168;
    const int32_t values[7] = {1, 0, 0, 0, 23, 59, 59};
    for (int i = 0; i < 7; ++i) compat::StoreLE32(section + i * 4, static_cast<uint32_t>(values[i]));
  }
}

// Maps the host's resolution index to the device's code, which PictureSize turns into pixels.
// Index 4 becomes code 0, 704 by 576; index 0 becomes code 4, 176 by 144; an unlisted index
// becomes 11, 1280 by 720.
int ResolutionCode(int32_t index) {
  switch (index) {
    case 0:
      return 4;
    case 1:
      return 3;
    case 4:
      return 0;
    case 5:
      return 8;
    case 6:
      return 6;
    case 7:
      return 5;
    case 10:
      return 12;
    case 11:
      return 14;
    default:
      return 11;
  }
}

// Needs room for two LONGs, width first. Code 3, which ResolutionCode gives for index 1, has no
// case of its own and takes the default 352 by 288, as does an unknown code.
void PictureSize(uint32_t code, LONG* wh) {
  switch (code) {
    case 0:
      wh[0] = 704, wh[1] = 576;
      break;
    case 4:
      wh[0] = 176, wh[1] = 144;
      break;
    case 5:
      wh[0] = 640, wh[1] = 480;
      break;
    case 6:
      wh[0] = 320, wh[1] = 240;
      break;
    case 8:
      wh[0] = 160, wh[1] = 120;
      break;
    case 11:
      wh[0] = 1280, wh[1] = 720;
      break;
    case 12:
      wh[0] = 1280, wh[1] = 960;
      break;
    case 14:
      wh[0] = 1920, wh[1] = 1080;
      break;
    default:
      wh[0] = 352, wh[1] = 288;
      break;
  }
}

// Four decimal numbers 0 to 255 separated by dots, nothing else.
bool ParseDottedQuad(const char* text, uint8_t out[4]) {
  int part = 0;
  // -1 means that the current part has no digit yet, which tells an empty part from a real 0.
  int value = -1;
  for (const char* p = text;; ++p) {
    if (*p >= '0' && *p <= '9') {
      value = (value < 0 ? 0 : value * 10) + (*p - '0');
      // Tested after every digit, so value peaks at 255 * 10 + 9 = 2559 and cannot overflow on
      // long input.
      if (value > 255) return false;
    } else if (*p == '.' || *p == 0) {
      // The part index is tested before the store, so a fifth number is refused and not written
      // past out[3].
      if (value < 0 || part > 3) return false;
      out[part++] = static_cast<uint8_t>(value);
      value = -1;
      if (*p == 0) break;
    } else {
      return false;
    }
  }
  return part == 4;
}

// Copies at most width - 1 characters and terminates dst. src may lack a NUL within src_width, but
// width must be at least 1: the subtraction is unsigned and would wrap at 0.
void CopyBounded(char* dst, size_t width, const char* src, size_t src_width) {
  const size_t n = std::min(strnlen(src, src_width), width - 1);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

BOOL COMPAT_STDCALL OnSdkRegistration(LONG login, char* record, intptr_t, intptr_t) {
  if (!record) return 1;
  NETSDK_REG_RECORD reg;
  std::memcpy(&reg, record, sizeof reg);
  // A new entry, filled before it is listed: other threads read listed entries without a lock.
  auto entry = std::make_shared<TPluginEntry>();
  entry->Key = login;
  entry->ChannelCount = reg.info.iVideoInChannel + reg.info.iDigChannel;
  // The id keeps its 32 bytes (no NUL when it fills them); the text at most 39 characters.
  std::memcpy(entry->RegistrationId, reg.sDeviceId, strnlen(reg.sDeviceId, sizeof entry->RegistrationId));
  entry->Address.assign(reg.sText, strnlen(reg.sText, std::min<size_t>(sizeof reg.sText, 39)));
  auto& m = TheModule();
  // Removing first lets a device that registers again under the same login replace its entry
  // instead of adding a second one.
  m.Registered.Remove(login);
  m.Registered.Add(entry);
  DebugPrintf("DASCallBack %s, chan=%d", entry->Address.c_str(), static_cast<int>(entry->ChannelCount));
  return 1;
}

void COMPAT_STDCALL OnSdkSerialData(LONG login, LONG, const BYTE* data, LONG length, intptr_t) {
  auto entry = TheModule().Logins.Find(login);
  if (!entry) return;
  TPluginSerialCallback callback = nullptr;
  intptr_t user = 0;
  {
    // Function and user value are read in one locked step, so a concurrent open cannot pair one
    // caller's function with another caller's value.
    std::lock_guard g(entry->CallbackLock);
    callback = entry->SerialCallback;
    user = entry->SerialUser;
  }
  if (callback) callback(login, data, length, user);
}

}  // namespace

MARLIN_API LONG COMPAT_STDCALL Marlin_SetAlarmCallback(TPluginAlarmCallback callback, intptr_t user) {
  return Guard(__func__, 1, [&] {
    auto& m = TheModule();
    {
      // Stored before the SDK registration below, so a message that arrives at once already finds
      // the callback. A null callback makes OnSdkMessage drop messages.
      std::lock_guard g(m.Lock);
      m.AlarmCallback = callback;
    }
    NetSdkSetMessageCallback(OnSdkMessage, user);
    return LONG{1};
  });
}

// Opens the alarm channel, then switches on the motion and alarm-input blocks of channel 0 where
// they are off. The result reflects the alarm channel alone: a failed read or write of either
// block does not change it.
MARLIN_API LONG COMPAT_STDCALL Marlin_StartAlarm(LONG login, intptr_t, intptr_t) {
  return Guard(__func__, 0, [&]() -> LONG {
    const LONG r = NetSdkSetupAlarmChannel(login);
    if (r == 0) return 0;
    std::vector<uint8_t> b;
    // Byte 0 acts as the on switch: the block is patched only when it reads 0, so one that is
    // already on keeps its own schedule and settings.
    if (ReadBlock(login, kMotionBlock, 0, b, kMotionSize, 5000) && b[0] == 0) {
      b[0] = 1;
      compat::StoreLE32(b.data() + 4, 4);
      std::memset(b.data() + 8, 0xFF, 128);
      // The schedule covers bytes 740 to 1915, which keeps it clear of the byte set at 1929.
      WholeDaySchedule(b.data() + 740);
      b[1929] = 1;
      NetSdkSetConfig(login, kMotionBlock, 0, b.data(), kMotionSize, 5000);
    }
    if (ReadBlock(login, kAlarmInBlock, 0, b, kAlarmInSize, 5000) && b[0] == 0) {
      b[0] = 1;
      WholeDaySchedule(b.data() + 612);
      b[1801] = 1;
      NetSdkSetConfig(login, kAlarmInBlock, 0, b.data(), kAlarmInSize, 5000);
    }
    return r;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_StopAlarm(LONG login) {
  return Guard(__func__, 0, [&] { return ResultByte(NetSdkCloseAlarmChannel(login)); });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SetDVRConfig(LONG login, LONG command, LONG channel, void* buffer, LONG size) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (command != kDateFormatFix) {
      if (size < 0) return 0;
      return NetSdkSetConfig(login, static_cast<DWORD>(command), channel, buffer, static_cast<DWORD>(size), 1000);
    }
    std::vector<uint8_t> b(kGeneralSize, 0);
    DWORD got = 0;
    // The field patched below occupies bytes 124 to 127, so at least 128 bytes must have arrived.
    // A block shorter than 192 is accepted, and exactly the number of bytes received is written
    // back.
    if (NetSdkGetConfig(login, kGeneralBlock, channel, b.data(), kGeneralSize, &got, 1000) <= 0 || got < 128) return 0;
    compat::StoreLE32(b.data() + 124, 2);
    NetSdkSetConfig(login, kGeneralBlock, channel, b.data(), got, 1000);
    return 1;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_GetDVRConfig(LONG login, LONG command, LONG channel, void* buffer, LONG* size) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (!size || *size < 0) return 0;
    // Starts at 0 so that *size becomes 0 when the SDK call reports no count.
    DWORD got = 0;
    const LONG r =
        NetSdkGetConfig(login, static_cast<DWORD>(command), channel, buffer, static_cast<DWORD>(*size), &got, 1000);
    *size = static_cast<LONG>(got);
    return r;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_DeviceControl(LONG login, LONG type, intptr_t) {
  return Guard(__func__, 0, [&]() -> LONG {
    // Both accepted types send the same control, 0, which Marlin_SetVideoParam also uses when a
    // reboot is needed. Other types are refused without contacting the device.
    if (type != 0 && type != 1) return 0;
    return ResultByte(NetSdkControlDevice(login, 0, 2000));
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SetTimer(LONG login, const SYSTEMTIME* time, intptr_t) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (!time) return 0;
    const NETSDK_TIME t{time->wYear, time->wMonth, time->wDay, 0, time->wHour, time->wMinute, time->wSecond, 0};
    return ResultByte(NetSdkSetSystemTime(login, &t));
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_DecoderSetConfig(LONG login, LONG operation, void* record, LONG size) {
  return Guard(__func__, -1, [&]() -> LONG {
    switch (operation) {
      case 100: {
        if (!record || size < 4) return -1;
        int32_t first = 0;
        std::memcpy(&first, record, 4);
        // The record's first word picks the mode: 4 gives 48, 8 gives 49, 9 gives 50, 16 gives 51,
        // and other values keep 47.
        int32_t mode = 47;
        if (first == 4) mode = 48;
        if (first == 8) mode = 49;
        if (first == 9) mode = 50;
        if (first == 16) mode = 51;
        const NETSDK_DIGITAL_MODE m{mode, 0};
        return ResultByte(NetSdkSetDigitalChannelMode(login, &m));
      }
      case 101: {
        // The record is a channel and a wait time of 4 bytes each, followed by the block: 8 +
        // 19356 = 19364.
        if (size != 19364 || !record) return -1;
        const auto* in = static_cast<const uint8_t*>(record);
        std::vector<uint8_t> block(in + 8, in + 8 + kDigitalSize);
        compat::StoreLE32(block.data() + 12, 0);
        block[16] = 0;
        const auto channel = static_cast<LONG>(compat::LoadLE32(in));
        const auto wait = static_cast<LONG>(compat::LoadLE32(in + 4));
        return NetSdkSetConfig(login, kDigitalBlock, channel, block.data(), kDigitalSize, wait);
      }
      case 102: {
        if (!record || size < 4) return -1;
        const auto channel = static_cast<LONG>(compat::LoadLE32(record));
        // Operation 102 overwrites the channel's whole block with zeros; nothing is read first.
        const std::vector<uint8_t> zero(kDigitalSize, 0);
        return NetSdkSetConfig(login, kDigitalBlock, channel, zero.data(), kDigitalSize, 5000);
      }
      default:
        return -1;
    }
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_DecoderOpen(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                                  intptr_t) {
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_DecoderClose(LONG) {
  return 1;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_DecoderInputData(LONG, const BYTE*, LONG) {
  return 1;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SetVideoParam(LONG login, LONG channel, const TPluginVideoParam* param,
                                                    LONG size) {
  return Guard(__func__, -1, [&]() -> LONG {
    // The channel indexes one of the block's 64 records: anything else is refused before a read.
    if (size != static_cast<LONG>(sizeof(TPluginVideoParam)) || !param || channel < 0 || channel > 63) return -1;
    std::vector<uint8_t> b;
    if (!ReadBlock(login, kStreamBlock, -1, b, kStreamSize, 10000)) return -1;
    // A channel takes 88 bytes, 44 for stream 0 and 44 for the other stream, and 64 * 88 fills the
    // 5632-byte block. Channel 2 with stream 1 starts at 2 * 88 + 44 = 220.
    uint8_t* rec = b.data() + static_cast<size_t>(channel) * 88 + (param->Stream == 0 ? 0 : 44);
    compat::StoreLE32(rec + 4, static_cast<uint32_t>(ResolutionCode(param->Resolution)));
    compat::StoreLE32(rec + 8, param->BitRateMode != 0 ? 0 : 1);
    // The quality scale is reversed with a floor of 1: 1 is stored as 5, 5 as 1, and 6 or more
    // also as 1.
    compat::StoreLE32(rec + 12, static_cast<uint32_t>(std::max(6 - param->Quality, 1)));
    compat::StoreLE32(rec + 16, static_cast<uint32_t>(param->FrameRate));
    compat::StoreLE32(rec + 20, static_cast<uint32_t>(param->BitRate));
    // Stream 0 gets a fixed 2 whatever the caller asks for. The other stream takes Gop capped at
    // 12, so 25 becomes 12.
    compat::StoreLE32(rec + 24, static_cast<uint32_t>(param->Stream == 0 ? 2 : std::min(param->Gop, 12)));
    const LONG r = NetSdkSetConfig(login, kStreamBlock, -1, b.data(), kStreamSize, 10000);
    // When the SDK answers that a reboot is needed, the device is told to restart here, and the
    // return value then comes from that command, not from the write.
    if (r == NETSDK_NEED_REBOOT) return ResultByte(NetSdkControlDevice(login, 0, 5000));
    return r;
  });
}

// Reads the record that Marlin_SetVideoParam patches. Success is 0 and failure -1, and a failed
// read leaves widthHeight untouched.
MARLIN_API LONG COMPAT_STDCALL Marlin_GetVideoSize(LONG login, LONG channel, LONG stream, LONG* widthHeight, intptr_t) {
  return Guard(__func__, -1, [&]() -> LONG {
    if (channel < 0 || channel > 63 || !widthHeight) return -1;
    std::vector<uint8_t> b;
    if (!ReadBlock(login, kStreamBlock, -1, b, kStreamSize, 10000)) return -1;
    const uint8_t* rec = b.data() + static_cast<size_t>(channel) * 88 + (stream == 0 ? 0 : 44);
    PictureSize(compat::LoadLE32(rec + 4), widthHeight);
    return 0;
  });
}

// Opens the port with fixed settings and returns the login itself as the handle, which the write
// and close calls pass to the SDK. A refused open leaves the entry's previous callback in place.
MARLIN_API LONG COMPAT_STDCALL Marlin_TransparentChannelOpen(LONG login, intptr_t, intptr_t,
                                                             TPluginSerialCallback callback, intptr_t user) {
  return Guard(__func__, -1, [&]() -> LONG {
    auto entry = TheModule().Logins.Find(login);
    if (!entry) return -1;
    const NETSDK_SERIAL_SETTINGS settings{1, 9600, 8, 1, 0};
    if (ResultByte(NetSdkSerialOpen(login, &settings, OnSdkSerialData, login)) == 0) return -1;
    std::lock_guard g(entry->CallbackLock);
    entry->SerialCallback = callback;
    entry->SerialUser = user;
    return login;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_TransparentChannelWrite(LONG handle, const BYTE* data, LONG length) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (handle == -1) return 0;
    return ResultByte(NetSdkSerialWrite(handle, 1, reinterpret_cast<const char*>(data), length));
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_TransparentChannelClose(LONG handle) {
  return Guard(__func__, 0, [&]() -> LONG {
    if (handle == -1) return 0;
    return ResultByte(NetSdkSerialClose(handle, 1));
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SearchInit() {
  return 1;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SearchDeInit(intptr_t) {
  auto& m = TheModule();
  std::lock_guard g(m.Lock);
  m.Found.clear();
  return 1;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SearchOpen(intptr_t, LONG waitMs) {
  return Guard(__func__, -1, [&]() -> LONG {
    auto& m = TheModule();
    {
      std::lock_guard g(m.Lock);
      // Emptied before the search, so a failed search leaves no results from an earlier one
      // behind.
      m.Found.clear();
    }
    std::vector<char> buffer(80000, 0);
    int bytes = 0;
    if (!NetSdkSearchDevice(buffer.data(), 80000, &bytes, 5000) || bytes <= 0) return -1;
    // The count is capped at the buffer's size and rounded down to whole records, so a partial
    // record at the end is ignored.
    const size_t n = std::min<size_t>(static_cast<size_t>(bytes), buffer.size()) / sizeof(NETSDK_SEARCH_RECORD);
    LONG count = 0;
    {
      std::lock_guard g(m.Lock);
      for (size_t i = 0; i < n; ++i) {
        NETSDK_SEARCH_RECORD rec;
        std::memcpy(&rec, buffer.data() + i * sizeof rec, sizeof rec);
        m.Found.push_back(rec);
      }
      count = static_cast<LONG>(m.Found.size());
    }
    // The caller's wait after the search, in 10 ms steps that run the calling thread's messages,
    // so a user-interface thread stays responsive; a loop asked to quit ends the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<LONG>(waitMs, 0));
    while (std::chrono::steady_clock::now() < until && compat::PumpThreadMessages())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count;
  });
}

// Copies the whole list or nothing. A result of 0 means a missing buffer, one too small for every
// record, or an empty list.
MARLIN_API LONG COMPAT_STDCALL Marlin_SearchGetIPData(intptr_t, void* buffer, LONG* bufferBytes) {
  return Guard(__func__, 0, [&]() -> LONG {
    auto& m = TheModule();
    std::lock_guard g(m.Lock);
    const size_t count = m.Found.size();
    if (!buffer || !bufferBytes || *bufferBytes < 0 ||
        static_cast<size_t>(*bufferBytes) < count * sizeof(TSearchResult))
      return 0;
    auto* out = static_cast<TSearchResult*>(buffer);
    for (size_t i = 0; i < count; ++i) {
      const NETSDK_SEARCH_RECORD& rec = m.Found[i];
      TSearchResult r{};
      std::snprintf(r.IP, sizeof r.IP, "%d.%d.%d.%d", rec.HostIP[0], rec.HostIP[1], rec.HostIP[2], rec.HostIP[3]);
      std::snprintf(r.Mask, sizeof r.Mask, "%d.%d.%d.%d", rec.Submask[0], rec.Submask[1], rec.Submask[2],
                    rec.Submask[3]);
      std::snprintf(r.Gateway, sizeof r.Gateway, "%d.%d.%d.%d", rec.Gateway[0], rec.Gateway[1], rec.Gateway[2],
                    rec.Gateway[3]);
      CopyBounded(r.MAC, sizeof r.MAC, rec.sMacText, sizeof rec.sMacText);
      CopyBounded(r.DeviceName, sizeof r.DeviceName, rec.sHostName, sizeof rec.sHostName);
      r.Port = rec.nPort;
      std::memcpy(&out[i], &r, sizeof r);
    }
    return static_cast<LONG>(count);
  });
}

// Copies the found record, merges in the caller's nonempty texts and port, and sends the result
// over the network. It gives -1 for a bad index, 0 for a null result, a malformed address or a
// failed send, and 1 when the SDK answers 0 or 1.
MARLIN_API LONG COMPAT_STDCALL Marlin_SearchSetIPData(intptr_t, LONG index, const char*, const char*,
                                                      TSearchResult* result) {
  return Guard(__func__, 0, [&]() -> LONG {
    auto& m = TheModule();
    NETSDK_SEARCH_RECORD rec;
    {
      std::lock_guard g(m.Lock);
      if (index < 0 || static_cast<size_t>(index) >= m.Found.size()) return -1;
      rec = m.Found[static_cast<size_t>(index)];
    }
    if (!result) return 0;
    TSearchResult r;
    std::memcpy(&r, result, sizeof r);
    // The caller's texts may fill their fields without a NUL, and ParseDottedQuad reads until it
    // meets one.
    r.IP[sizeof r.IP - 1] = r.Mask[sizeof r.Mask - 1] = r.Gateway[sizeof r.Gateway - 1] = 0;
    r.MAC[sizeof r.MAC - 1] = 0;
    // Every address given must be a dotted quad: a wrong one would re-address the device.
    uint8_t ip[4], mask[4], gateway[4];
    if ((r.IP[0] && !ParseDottedQuad(r.IP, ip)) || (r.Mask[0] && !ParseDottedQuad(r.Mask, mask)) ||
        (r.Gateway[0] && !ParseDottedQuad(r.Gateway, gateway)))
      return 0;
    // An empty text keeps the value the search found. The parsed arrays hold data only for
    // nonempty texts, hence the repeated tests.
    if (r.IP[0]) std::memcpy(rec.HostIP, ip, 4);
    if (r.MAC[0]) CopyBounded(rec.sMac, sizeof rec.sMac, r.MAC, sizeof r.MAC);
    if (r.Mask[0]) std::memcpy(rec.Submask, mask, 4);
    if (r.Gateway[0]) std::memcpy(rec.Gateway, gateway, 4);
    rec.TCPPort = r.Port;
    {
      std::lock_guard g(m.Lock);
      // The index is checked again because another thread may have emptied or refilled the list
      // since the copy was taken.
      if (static_cast<size_t>(index) < m.Found.size()) m.Found[static_cast<size_t>(index)] = rec;
    }
    const LONG sent = H264_DVR_SetConfigOverNet(kNetworkBlock, -1, &rec, NETSDK_NETWORK_BLOCK_SIZE, 5000);
    return sent == 0 || sent == 1 ? 1 : 0;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_SearchClose(intptr_t) {
  auto& m = TheModule();
  std::lock_guard g(m.Lock);
  m.Found.clear();
  return 0;
}

MARLIN_API LONG COMPAT_STDCALL Marlin_StartServer(LONG port, intptr_t) {
  return Guard(__func__, 0, [&]() -> LONG {
    auto& m = TheModule();
    {
      std::lock_guard g(m.Lock);
      if (m.ListenerRunning) return 1;
    }
    // Only the low 16 bits of the port count: 70000 becomes 4464.
    const LONG r = ResultByte(NetSdkStartRegServer(static_cast<WORD>(port & 0xFFFF), OnSdkRegistration, 0));
    std::lock_guard g(m.Lock);
    if (r != 0) m.ListenerRunning = true;
    return r;
  });
}

MARLIN_API LONG COMPAT_STDCALL Marlin_StopServer() {
  return Guard(__func__, 0, [&]() -> LONG {
    auto& m = TheModule();
    bool running = false;
    {
      // The flag is read and cleared in one locked step, so of two concurrent callers only one
      // stops the SDK's listener.
      std::lock_guard g(m.Lock);
      running = m.ListenerRunning;
      m.ListenerRunning = false;
    }
    const LONG r = running ? ResultByte(NetSdkStopRegServer()) : 0;
    // Cleared after the listener is stopped, so entries added while it was still running go too.
    // This happens even when no listener ran and the result is 0.
    m.Registered.Clear();
    return r;
  });
}
