#pragma once
// Harrow: the ONVIF device plug-in. It logs in to an ONVIF camera through the ONVIF client library
// (OnvifWin32, Ondrel_ functions), asks it for the RTSP address of a media profile and plays that
// stream with the player library (Vireo, over Streamor); every frame reaches the client's data
// callback behind a 16-byte HXVF header, after one 16-byte HXVS stream header.
//
// Exports (stdcall, device plug-in interface of plugins/common/PluginInterface.h); every one
// catches everything and answers its failure result.
// - Harrow_Startup(0, 0) -> 1: initialises the player (render format 23) and registers the frame
//   callback, once.
// - Harrow_Cleanup() -> 1: shuts the player down and forgets every login and channel record (their
//   ids and handles come back for new ones).
// - Harrow_SetExceptMessage(window, message) -> 1: stored; the plug-in posts nothing.
// - Harrow_Login(address, user, password, port, info or nil) -> login id (a counter, above 0), or
//   -1: the device is unreachable, refused the credentials given, or (with no user given) refused
//   an anonymous request; also for an address of 40 or more characters or a user or password of 32
//   or more. With an info record, byte 50 = 200 on entry makes a P2P login (stream addresses are
//   signed); the record gets 1, 1, 1, 0, 1 at bytes 48 to 52 and zeros before them.
// - Harrow_Logout(login) -> 0 for a negative id, else 1; the login's channels stay open.
// - Harrow_OpenChannel(login, -, -, stream, -, -) -> the player handle (1000..1127); 0 when the
//   login is unknown, the device gives no stream address, or the address (signature included) does
//   not fit 127 characters; the player's negative error when it refuses the stream. Profile 1 for a
//   non-zero stream, else 0; a login on port 5555 always uses profile 0. Waits up to 500 ms for the
//   first frame while the calling thread's messages are handled (compat::PumpThreadMessages); a
//   quit asked meanwhile ends the wait and stays asked.
// - Harrow_CloseChannel(handle) -> 1 when the player closed the stream, else 0. Once it returns no
//   callback for the channel runs any more.
// - Harrow_SetDataCallback(handle, callback, user) -> 0 for a nil callback, else 1. The callback
//   runs on the player's source thread: first, once per channel, type 1 with the 16-byte HXVS
//   header (at once from inside this call when the header is already built), then, when user is
//   not 0, every frame as type 0 with HXVF header + payload (H.264 Annex-B) in one buffer valid
//   only during the call. Frames reach a newly set callback from the next key frame on. A frame of
//   more than 511984 bytes is dropped, and so is every frame after it until the next key frame. The callback must not
//   call Harrow_SetDataCallback or Harrow_CloseChannel for its own channel (both wait for it).
// - Harrow_MakeIFrame(login, channel, stream) -> 1 for a known login, else 0; nothing is sent.
// - Harrow_GetChannelName(login, channel, buffer, length) -> 1: "Camera 01" and *length 10 (0 and
//   nothing written when *length is below 10).
// - Harrow_PTZControl(login, -, command, speed) -> 1 or 0: a continuous move with velocity v =
//   (speed & 0xFFFF) x 0.01: 10 pan -v, 11 pan +v, 12 tilt +v, 13 tilt -v, 14 to 17 the diagonals
//   (-v +v, -v -v, +v +v, +v -v), 18 pan 0.2 whatever the speed, 24 zoom +v, 25 zoom -v, any other
//   command all three 0; 1 when the device took the move. 30 stores the preset named by the
//   decimal text of (speed & 0xFFFF) + 1 and 32 goes to it, 1 only when the device accepted; 31
//   does nothing (1). 0 for an unknown login or before Harrow_Startup.
// - Harrow_PTZStopControl(login, -, command, -) -> 1 when the device stopped; 0 for command 18 (no
//   stop is sent), 1 for 30, 31 and 32 (nothing sent); 0 for an unknown login or before start-up.
// - Harrow_DeviceControl(login, -, -) -> 1 when the device took the reboot request, else 0.
// - Harrow_SearchOpen(-, -) -> the number of ONVIF devices that answered a WS-Discovery probe sent
//   from the first adapter address that is not 0.0.0.0 (compat::AdapterAddresses; any address when
//   there is none). Harrow_SearchGetIPData(-, buffer, bytes) -> that many 200-byte TSearchResult
//   records (IP and port only, every other byte zero), or 0 and nothing written when *bytes is
//   below count x 200. The found list is one for the process, guarded: a search and a read never
//   tear it, a later search replaces it.
// - Harrow_SetAlarmCallback(callback, user) -> 1: stored; no alarm is ever reported.
// - HARROW_FIXED_ENTRIES below: the entries an ONVIF camera does not offer here; every argument
//   is ignored and each answers its fixed value, before and after Harrow_Startup. The three AENC_
//   entries carry plain names, as in every plug-in of this tree.
//
// P2P signing: address + "/" + the lower-case MD5 of (the text after its last "/" + the salt). The
// salt is the relay's 4-digit number, the registry value HKEY_LOCAL_MACHINE\Software\Corvel\Harrow
// "P2PSalt" (text), "8268" when the value is missing.
//
// Diagnostics go to the debug output, one line per event; user names and passwords inside
// addresses are shown as "***".

#include <cstdint>
#include <type_traits>

#include "plugins/common/PluginInterface.h"

COMPAT_PACK_BEGIN
// The stream header (data type 1, 16 bytes, once per channel).
struct THarrowStreamHeader {
  char Tag[4];  // "HXVS"
  uint32_t Width;
  uint32_t Height;
  uint32_t Reserved;  // 0
};
// The frame header, followed in the same buffer by Length bytes of payload (data type 0).
struct THarrowFrameHeader {
  char Tag[4];         // "HXVF"
  uint32_t Length;     // payload bytes, at most kHarrowMaxPayload
  uint32_t Timestamp;  // milliseconds: the 90 kHz RTP time / 90
  uint32_t Kind;       // 1 key frame, 2 other
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(THarrowStreamHeader, 16);
COMPAT_CHECK_OFFSET(THarrowStreamHeader, Width, 4);
COMPAT_CHECK_OFFSET(THarrowStreamHeader, Height, 8);
COMPAT_CHECK_SIZE(THarrowFrameHeader, 16);
COMPAT_CHECK_OFFSET(THarrowFrameHeader, Length, 4);
COMPAT_CHECK_OFFSET(THarrowFrameHeader, Timestamp, 8);
COMPAT_CHECK_OFFSET(THarrowFrameHeader, Kind, 12);

inline constexpr uint32_t kHarrowMaxPayload = 511984;

// X(Name, result): the fixed-result entries, declared by the interface's types.
#define HARROW_FIXED_ENTRIES(X) \
  X(NetConfig, 1)               \
  X(GetLastError, 0)            \
  X(GetSDKVersion, 0)           \
  X(PTZControlEx, 1)            \
  X(PTZStopControlEx, 1)        \
  X(SetVolume, 0)               \
  X(GetChannelCount, 0)         \
  X(CaptureImage, 0)            \
  X(OpenSound, 0)               \
  X(CloseSound, 0)              \
  X(SetupRecord, 0)             \
  X(QueryRecord, 0)             \
  X(VoiceComStart, 0)           \
  X(VoiceComStop, 0)            \
  X(SetVoiceComVolume, 0)       \
  X(SetVoiceComData, 0)         \
  X(SetDVRConfig, 0)            \
  X(GetDVRConfig, 0)            \
  X(StartAlarm, 1)              \
  X(StopAlarm, 0)               \
  X(SetTimer, 0)                \
  X(FindFile, 0)                \
  X(FindGetData, 0)             \
  X(FindClose, 1)               \
  X(FilePlay, 0)                \
  X(FilePlayStop, 0)            \
  X(FilePlayControl, 0)         \
  X(FilePlayCapturePicture, 0)  \
  X(FilePlayStart, 1)           \
  X(FilePlayPause, 1)           \
  X(FilePlaySeek, 0)            \
  X(FilePlayGetTotalFrame, 1)   \
  X(FilePlayGetTotalTime, 1)    \
  X(FilePlayByTime, 0)          \
  X(DecoderSetConfig, 0)        \
  X(DecoderOpen, 0)             \
  X(DecoderClose, 1)            \
  X(DecoderInputData, 1)        \
  X(SetVideoParam, 0)           \
  X(GetVideoSize, 0)            \
  X(SearchInit, 1)              \
  X(SearchDeInit, 1)            \
  X(SearchSetIPData, -1)        \
  X(SearchClose, 0)             \
  X(AENC_Init, 0)               \
  X(AENC_DeInit, 0)             \
  X(AENC_Encoder, 0)

extern "C" {
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_Startup(intptr_t reserved1, intptr_t reserved2);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_Cleanup();
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_SetExceptMessage(HWND window, UINT message);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_Login(const char* address, const char* user, const char* password, LONG port,
                                               TPluginDeviceInfo* info);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_Logout(LONG login);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_OpenChannel(LONG login, LONG channel, intptr_t reserved1, LONG stream,
                                                     intptr_t reserved2, intptr_t reserved3);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_CloseChannel(LONG handle);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_SetDataCallback(LONG handle, TPluginDataCallback callback, intptr_t user);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_MakeIFrame(LONG login, LONG channel, LONG stream);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_GetChannelName(LONG login, LONG channel, char* name, LONG* length);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_PTZControl(LONG login, LONG channel, LONG command, LONG speed);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_PTZStopControl(LONG login, LONG channel, LONG command, LONG speed);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_DeviceControl(LONG login, LONG type, intptr_t reserved);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_SearchOpen(intptr_t reserved, LONG waitMs);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_SearchGetIPData(intptr_t reserved, void* buffer, LONG* bufferBytes);
COMPAT_EXPORT LONG COMPAT_STDCALL Harrow_SetAlarmCallback(TPluginAlarmCallback callback, intptr_t user);
#define HARROW_DECLARE_FIXED(name, result) COMPAT_EXPORT std::remove_pointer_t<TPlugin##name##Fn> Harrow_##name;
HARROW_FIXED_ENTRIES(HARROW_DECLARE_FIXED)
#undef HARROW_DECLARE_FIXED
}
