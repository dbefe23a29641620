#pragma once
// Scoutel (libScoutel.so, "Scoutel.dll"): the discovery library. For one device of any served make
// it reports what the device says of itself at login (channel count, alarm inputs and outputs,
// device type), and it runs LAN searches with the option to re-address a found device. Each call
// starts the make's SDK or plug-in, uses one session and stops it again; only a LAN search keeps
// its session (SearchSession) from ScoutelSearchDevice to ScoutelSearchClose.
//
// Contract:
// - stdcall exports; texts are NUL-terminated 8-bit strings (GB2312 for user and password).
// - Not thread-safe: callers use the library from one thread. The cores start no threads; the
//   SDKs' and plug-ins' callbacks run on their own threads and touch nothing of the caller's.
// - No exception leaves an export: a make whose plug-in lacks a required entry answers 1, and a
//   trace line names the loader unit.
// - Plug-ins (and Probel) are loaded from the program folder (the host executable's folder).

#include <cstdint>

#include "compat/types.h"
#include "plugins/common/PluginInterface.h"

COMPAT_PACK_BEGIN
// The caller's 206-byte record, zero-filled. Bytes 0 to 200 are neither read nor written.
struct TDeviceProps {
  BYTE Unused[201];
  BYTE AlarmInCount;   // 201: out, alarm inputs reported at login
  BYTE AlarmOutCount;  // 202: out, alarm outputs
  // 203: in, 100 = the calling process keeps its own state of the make's SDK or plug-in (no Hik
  // Startup and no Cleanup; the host's notify registration is left in place); out: 0 after a read.
  BYTE SdkKeep;
  BYTE DeviceType;    // 204: out, the low byte of the device type
  BYTE ChannelCount;  // 205: out, channels reported at login
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(TDeviceProps, 206);
COMPAT_CHECK_OFFSET(TDeviceProps, AlarmInCount, 201);
COMPAT_CHECK_OFFSET(TDeviceProps, AlarmOutCount, 202);
COMPAT_CHECK_OFFSET(TDeviceProps, SdkKeep, 203);
COMPAT_CHECK_OFFSET(TDeviceProps, DeviceType, 204);
COMPAT_CHECK_OFFSET(TDeviceProps, ChannelCount, 205);

inline constexpr BYTE kScoutelKeepSdk = 100;

extern "C" {
// Logs in to the device of the make and reads its counts into props. 0 read, 1 make not served
// (or its plug-in missing or unusable, or props nil), 2 login failed (props untouched). port: the
// low 16 bits are used.
COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelGetProp(BYTE make, const char* host, const char* user, const char* password,
                                                 DWORD port, TDeviceProps* props);
// Starts a LAN search of the make (0 and 5: the Hik search through Probel) and waits timeoutMs;
// *count: in, the buffer's size in bytes; out, the records written (200 bytes each), 0 when the
// buffer is too small, -1 when no search could start. A search still open is closed first.
// 0 search run, 1 make without search (or count nil).
COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelSearchDevice(BYTE make, TSearchResult* buffer, LONG* count, LONG timeoutMs);
// Ends the open search and stops the make's SDK: 0, or 1 for a make without search.
COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelSearchClose(BYTE make);
// Re-addresses found device `index` of the open search with the record's IP, mask, gateway and
// port (empty text or port 0 keeps the device's). 1 when record is nil or recordSize is not 200,
// else 0 (also without a search; the search's own result is not passed on).
COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelSetDevice(LONG index, const char* user, const char* password,
                                                   TSearchResult* record, LONG recordSize);
// Do nothing; 0.
COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelSetProp();
COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelGetVerdor();
}
