#pragma once
// DHPlugin (libDHPlugin.so, "DHPlugin.dll"): the DH make's device plug-in, talking to the device
// simulator's DH personality over its wire protocol (testbed/devsim/PROTOCOL.md). It exports the
// device plug-in interface (plugins/common/PluginInterface.h) under the prefix NVR_: the 51
// entries below, in the DH make's binding order (four groups: module and files, the optional
// playback and download entries, the session entries, the optional LAN search).
//
// One source serves every make whose plug-in has this shape: the build names the prefix
// (CORVEL_PLUGIN_PREFIX) and the make the device must be (CORVEL_PLUGIN_MAKE, "dh").
//
// Contract, beyond the interface's own:
// - Order of use: SetExceptMessage, Startup, SetAlarmCallback, then per device Login, OpenChannel
//   and SetDataCallback per stream; CloseChannel and Logout at the end, Cleanup last. Logins made
//   before Startup (or after Cleanup) are refused.
// - Results: 1 (or a handle > 0) on success, 0 on failure; GetLastError then gives the reason on
//   the calling thread (kDHError* below). 0x80000004 after a failed CloseChannel means the stream
//   was closed already.
// - Login fills the TPluginDeviceInfo it is given (alarm inputs 48, outputs 49, IP channel count
//   at 50, device type 51, channel count 52, at least 1) and nothing on failure. Byte 50 is read
//   first: this plug-in makes direct logins only, and refuses the peer-to-peer (200) and
//   registered (201) modes. A second login without a record is a login like any other.
// - Channels count from 0, as the device numbers them.
// - Streams: the data callback gets, on the stream's reader thread, the make's 4-byte stream
//   header "DHAV" once as kind 1 (kPluginDataHeader), then every frame of the device (a 24-byte
//   "DHVF" frame header and one access unit) as kind 0, in place and valid only during the call.
//   CloseChannel stops the callback: once it returns no call is in flight (called from inside the
//   callback it returns at once, and the running call finishes).
// - Talk: VoiceComStart's callback (TPluginVoiceCallback) gets the device's coded audio as kind 1
//   on the talk's reader thread. SetVoiceComData takes one frame: the 8-byte header 00 00 01 F0 0E
//   02 and the payload length (16 bits, low byte first), then the payload, which goes to the
//   device; a frame whose header or length is wrong is refused.
// - Alarms: StartAlarm subscribes the login; each alarm the device raises reaches the callback of
//   SetAlarmCallback as (kind, flags, 32, the address text the login was made with, its port,
//   the user value given there): kind 0 alarm input, 2 video loss, 3 motion, 4 video blind, with
//   flag 1 at the input (from 0) or channel; alarms ending and other kinds are not passed on.
// - A login the device ends (not by Logout or Cleanup) posts the message of SetExceptMessage to
//   its window with wParam 0 and lParam = the login id; the login stays known until Logout.
// - Records: QueryRecord gives one character per channel ('1' recording, '0' not) and the count;
//   SetupRecord starts ('1'..'9', the record type) or stops ('0') the channels whose character
//   differs from the device's state. SetTimer and configuration command 8 set the device clock.
// - Search: SearchOpen sends the DH probe to the UDP endpoint DHPLUGIN_SEARCH_ENDPOINT
//   ("address:port", the simulator's responder) and collects the answers for WaitMs, running the
//   calling thread's messages meanwhile; -1 without an endpoint.
// - Threads: every entry may be called from any thread; callbacks run on the plug-in's reader
//   threads, must return fast and must not close their own login.

#include <type_traits>

#include "plugins/common/PluginInterface.h"

#ifndef CORVEL_PLUGIN_PREFIX
#define CORVEL_PLUGIN_PREFIX NVR_
#endif
#define CORVEL_PLUGIN_JOIN2(a, b) a##b
#define CORVEL_PLUGIN_JOIN(a, b) CORVEL_PLUGIN_JOIN2(a, b)
// The exported name of an entry: the prefix and the interface's name (NVR_Login).
#define CORVEL_PLUGIN_EXPORT(name) CORVEL_PLUGIN_JOIN(CORVEL_PLUGIN_PREFIX, name)
#define DHPLUGIN_API COMPAT_EXTERN_C_EXPORT

// X(Name, FunctionType) for every entry, in binding order.
#define CORVEL_DH_PLUGIN_ENTRIES(X)                          \
  X(Startup, TPluginStartupFn)                               \
  X(Cleanup, TPluginCleanupFn)                               \
  X(GetLastError, TPluginGetLastErrorFn)                     \
  X(GetSDKVersion, TPluginGetSDKVersionFn)                   \
  X(FindClose, TPluginFindCloseFn)                           \
  X(FindGetData, TPluginFindGetDataFn)                       \
  X(FilePlayStop, TPluginFilePlayStopFn)                     \
  X(FindFile, TPluginFindFileFn)                             \
  X(FilePlay, TPluginFilePlayFn)                             \
  X(FilePlaySeek, TPluginFilePlaySeekFn)                     \
  X(FilePlayGetTotalFrame, TPluginFilePlayGetTotalFrameFn)   \
  X(FilePlayGetTotalTime, TPluginFilePlayGetTotalTimeFn)     \
  X(FilePlayControl, TPluginFilePlayControlFn)               \
  X(FilePlayCapturePicture, TPluginFilePlayCapturePictureFn) \
  X(FilePlayByTime, TPluginFilePlayByTimeFn)                 \
  X(GetFileByTime, TPluginGetFileByTimeFn)                   \
  X(GetFileDownloadPos, TPluginGetFileDownloadPosFn)         \
  X(StopDownload, TPluginStopDownloadFn)                     \
  X(PTZControl, TPluginPTZControlFn)                         \
  X(PTZStopControl, TPluginPTZStopControlFn)                 \
  X(Login, TPluginLoginFn)                                   \
  X(Logout, TPluginLogoutFn)                                 \
  X(OpenChannel, TPluginOpenChannelFn)                       \
  X(CloseChannel, TPluginCloseChannelFn)                     \
  X(SetDataCallback, TPluginSetDataCallbackFn)               \
  X(SetVolume, TPluginSetVolumeFn)                           \
  X(MakeIFrame, TPluginMakeIFrameFn)                         \
  X(GetChannelCount, TPluginGetChannelCountFn)               \
  X(CaptureImage, TPluginCaptureImageFn)                     \
  X(OpenSound, TPluginOpenSoundFn)                           \
  X(CloseSound, TPluginCloseSoundFn)                         \
  X(SetupRecord, TPluginSetupRecordFn)                       \
  X(QueryRecord, TPluginQueryRecordFn)                       \
  X(VoiceComStart, TPluginVoiceComStartFn)                   \
  X(VoiceComStop, TPluginVoiceComStopFn)                     \
  X(SetVoiceComVolume, TPluginSetVoiceComVolumeFn)           \
  X(SetVoiceComData, TPluginSetVoiceComDataFn)               \
  X(SetDVRConfig, TPluginSetDVRConfigFn)                     \
  X(GetDVRConfig, TPluginGetDVRConfigFn)                     \
  X(StartAlarm, TPluginStartAlarmFn)                         \
  X(SetAlarmCallback, TPluginSetAlarmCallbackFn)             \
  X(StopAlarm, TPluginStopAlarmFn)                           \
  X(SetExceptMessage, TPluginSetExceptMessageFn)             \
  X(DeviceControl, TPluginDeviceControlFn)                   \
  X(SetTimer, TPluginSetTimerFn)                             \
  X(SearchSetIPData, TPluginSearchSetIPDataFn)               \
  X(SearchInit, TPluginSearchInitFn)                         \
  X(SearchDeInit, TPluginSearchDeInitFn)                     \
  X(SearchOpen, TPluginSearchOpenFn)                         \
  X(SearchClose, TPluginSearchCloseFn)                       \
  X(SearchGetIPData, TPluginSearchGetIPDataFn)

inline constexpr int kDHPluginEntryCount = 51;

#define CORVEL_DH_PLUGIN_DECLARE(name, type) DHPLUGIN_API std::remove_pointer_t<type> CORVEL_PLUGIN_EXPORT(name);
CORVEL_DH_PLUGIN_ENTRIES(CORVEL_DH_PLUGIN_DECLARE)
#undef CORVEL_DH_PLUGIN_DECLARE

// GetLastError's codes.
inline constexpr LONG kDHErrorNone = 0;
inline constexpr LONG kDHErrorNotStarted = static_cast<LONG>(0x80000001u);
inline constexpr LONG kDHErrorBadHandle = static_cast<LONG>(0x80000002u);    // unknown login or handle
inline constexpr LONG kDHErrorNetwork = static_cast<LONG>(0x80000003u);      // no connection, or it broke
inline constexpr LONG kDHErrorClosed = static_cast<LONG>(0x80000004u);       // the stream is closed already
inline constexpr LONG kDHErrorTimeout = static_cast<LONG>(0x80000005u);      // the device did not answer
inline constexpr LONG kDHErrorPassword = static_cast<LONG>(0x80000006u);     // user or password refused
inline constexpr LONG kDHErrorUnsupported = static_cast<LONG>(0x80000007u);  // not offered (device or plug-in)
inline constexpr LONG kDHErrorParameter = static_cast<LONG>(0x80000008u);    // a null or malformed argument
inline constexpr LONG kDHErrorBuffer = static_cast<LONG>(0x80000009u);       // the caller's buffer is too small
inline constexpr LONG kDHErrorDevice = static_cast<LONG>(0x8000000Au);       // the device refused the request
inline constexpr LONG kDHErrorNoData = static_cast<LONG>(0x8000000Bu);       // nothing to give (no file, no clip)
