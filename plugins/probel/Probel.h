#pragma once
// Probel (libProbel.so): the LAN-search plug-in over the SADP library (libSadp.so). It offers the
// six Search entries of the device plug-in interface (PluginInterface.h) under the prefix Probel_.
//
// - Probel_SearchInit() -> SADP_Start_V30's result (after a Probel_SearchDeInit).
// - Probel_SearchDeInit(-) -> SADP_Stop's result; the found list is emptied.
// - Probel_SearchOpen(-, wait) -> the number of devices found: empties the list, sends one inquiry
//   and waits `wait` milliseconds while the calling thread's messages are handled (a quit ends the
//   wait and stays asked). Answers that arrive later still enter the list.
// - Probel_SearchGetIPData(-, buffer, bytes) -> records written: one 200-byte TSearchResult per
//   device (IP, mask, MAC, gateway, serial as DeviceName, port); 0 and nothing written when *bytes
//   is below count x 200.
// - Probel_SearchSetIPData(-, index, user, password, params) -> SADP_ModifyDeviceNetParam's result
//   (non-zero: taken), -1 for an index outside the list or nil params. An empty IP, mask or gateway
//   and port 0 keep the device's own; IPv6, its gateway and prefix, DHCP and the HTTP port are the
//   device's.
// - Probel_SearchClose(-) -> 0.
// The found list holds one record per MAC text (exact comparison, a hash lookup), in order of
// arrival, at most 1024 (later new MACs are ignored, traced once a list), under a lock; the SADP
// library's thread adds to it. Probel_SearchSetIPData writes "set hik ip111;", "set hik ip2222;"
// once the index is known, "SADP_ModifyDeviceNetParam <device's IPv6>, <SADP_GetLastError>" when the
// library refused, and "set hik ip;" to the debug output. Every text copied between records is cut to the
// narrower field and NUL-terminated.

#include "plugins/common/PluginInterface.h"

extern "C" {
COMPAT_EXPORT LONG COMPAT_STDCALL Probel_SearchInit();
COMPAT_EXPORT LONG COMPAT_STDCALL Probel_SearchDeInit(intptr_t reserved);
COMPAT_EXPORT LONG COMPAT_STDCALL Probel_SearchOpen(intptr_t reserved, LONG waitMs);
COMPAT_EXPORT LONG COMPAT_STDCALL Probel_SearchGetIPData(intptr_t reserved, void* buffer, LONG* bufferBytes);
COMPAT_EXPORT LONG COMPAT_STDCALL Probel_SearchSetIPData(intptr_t reserved, LONG index, const char* user,
                                                         const char* password, TSearchResult* params);
COMPAT_EXPORT LONG COMPAT_STDCALL Probel_SearchClose(intptr_t reserved);
}
