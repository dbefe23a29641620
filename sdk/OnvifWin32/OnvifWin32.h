#pragma once
// OnvifWin32: the ONVIF client library the ONVIF plug-in calls (Ondrel_ functions, C calling
// convention, 0 = success, any other value an error whose text Ondrel_IPC_GetErrorMsg gives on the
// same thread). SOAP 1.2 over HTTP (libcurl), responses read with pugixml, elements matched by
// their local names whatever the prefixes.
//
// Every function returns kOndrelNotAuthorized (below) when the device answered a NotAuthorized fault.
//
// Credentials travel as a WS-Security UsernameToken with a password digest, never in clear text;
// its Created time is the device's clock: GetCapabilities first asks the device for its time
// without credentials (GetSystemDateAndTime) and keeps the offset to the local clock in the
// capabilities block. Empty user and password send no token (anonymous request).
//
// Time-outs: every HTTP request connects within 3000 ms and completes within 5000 ms
// (kOndrelConnectTimeoutMs, kOndrelRequestTimeoutMs); GetCapabilities of a device that does not
// answer its first request (the clock) fails after that one. A discovery probe collects answers for
// 2000 ms (CORVEL_ONVIF_PROBE_MS overrides).
//
// The 624-byte capabilities block is opaque to callers; bytes 24 to 623 hold everything later
// calls need (service addresses, profile tokens, the clock offset), and the 664-byte device block
// the other calls take is user[32], password[32], then those 600 bytes.
//
// Discovery: the probe goes to the WS-Discovery group 239.255.255.250:3702, or, when the
// environment sets CORVEL_ONVIF_DISCOVERY to "address:port", to that endpoint only (tests point it
// at the simulator's loopback endpoint). All functions are safe to call from any thread.

#include <cstdint>

#include "compat/types.h"

inline constexpr int kOndrelConnectTimeoutMs = 3000;
inline constexpr int kOndrelRequestTimeoutMs = 5000;
inline constexpr int kOndrelProbeWaitMs = 2000;
inline constexpr int kOndrelCapabilitiesSize = 624;
inline constexpr int kOndrelDeviceBlockSize = 664;
inline constexpr int kOndrelUriSize = 128;
inline constexpr int kOndrelMaxDiscovered = 256;
// The result of a call the device refused with a NotAuthorized fault: wrong credentials, or a
// token whose Created time the device takes as stale (its clock and the offset kept at
// GetCapabilities no longer agree); a new GetCapabilities reads the device's time again.
inline constexpr int kOndrelNotAuthorized = -2;

COMPAT_PACK_BEGIN
// What Ondrel_IPC_Discovery_Probe writes: the count, then one record per device.
struct TOndrelDiscovered {
  char IP[16];  // dotted IPv4 text of its first service address
  char Reserved0[16];
  uint16_t Port;    // 32: that address's port
  char XAddr[194];  // 34: the service address, cut to 193 characters
};
struct TOndrelDiscovery {
  uint32_t Count;
  TOndrelDiscovered Devices[kOndrelMaxDiscovered];
};
// The ContinuousMove velocities.
struct TOndrelMove {
  float Pan;
  float Tilt;
  float Zoom;
  int32_t Reserved;
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(TOndrelDiscovered, 228);
COMPAT_CHECK_OFFSET(TOndrelDiscovered, Port, 32);
COMPAT_CHECK_SIZE(TOndrelDiscovery, 4 + 256 * 228);
COMPAT_CHECK_SIZE(TOndrelMove, 16);

extern "C" {

// Asks the device service at serviceUrl ("http://host:port/onvif/device_service") for its
// capabilities with the given credentials and fills the 624-byte block. Fails when the device is
// unreachable, answers with a fault (a refused login among them) or names no media service.
COMPAT_EXPORT int Ondrel_IPC_Mgmt_GetCapabilities(const char* serviceUrl, const char* user, const char* password,
                                                  unsigned char* capabilities);
// The RTSP URI (RTP unicast over RTSP) of the media profile at profileIndex (0, 1, ...) into
// uri, which holds 128 bytes. Fails, writing nothing, for a URI of 128 or more characters.
COMPAT_EXPORT int Ondrel_IPC_Media_GetStreamUri(const void* deviceBlock, int profileIndex, char* uri);
// Continuous PTZ move of the first profile with the velocities of move (a TOndrelMove).
COMPAT_EXPORT int Ondrel_IPC_PTZ_ContinusMove(const void* deviceBlock, const void* move);
COMPAT_EXPORT int Ondrel_IPC_PTZ_Stop(const void* deviceBlock);
// Stores the current position as the preset named presetName (an existing preset of that name is
// overwritten), or moves to it.
COMPAT_EXPORT int Ondrel_IPC_PTZ_SetPreset(const void* deviceBlock, const char* presetName);
COMPAT_EXPORT int Ondrel_IPC_PTZ_GotoPreset(const void* deviceBlock, const char* presetName);
COMPAT_EXPORT int Ondrel_IPC_Mgmt_SystemReboot(const void* deviceBlock);
// Sends a WS-Discovery probe from localAddress (empty: any) and writes the answering devices, each
// once, into result (a TOndrelDiscovery). 0 also when nobody answered (count 0).
COMPAT_EXPORT int Ondrel_IPC_Discovery_Probe(void* result, const char* localAddress);
// The text of the calling thread's last error; empty after a success. Valid until the thread's
// next call.
COMPAT_EXPORT const char* Ondrel_IPC_GetErrorMsg();

}  // extern "C"
