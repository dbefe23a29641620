#pragma once
// The device plug-in interface: the flat export set that every device plug-in offers under its
// own prefix (Marlin_, Harrow_, Probel_, and the other makes' plug-ins), and the records and
// callbacks that cross it. The client and the discovery library load a plug-in by file name and
// bind its entries by prefix + name, in the order of CORVEL_PLUGIN_ENTRIES.
//
// Contract shared by every plug-in:
// - Integers are 32-bit; handles and ids are positive on success. A "result byte" is an SDK's
//   boolean result reduced to 0 or 1.
// - User values are pointer-sized (intptr_t): a caller may hand its own object's address or an
//   id from its table, and gets the same value back in the callback.
// - Callbacks arrive on the plug-in's (or its SDK's) own threads. They must return fast, throw
//   nothing and never call back into the plug-in on the same handle. Data passed to a callback is
//   valid only during the call.
// - Records are packed little-endian with the sizes and offsets pinned below. Texts are NUL-
//   terminated byte strings in the device's code page (GB2312 in practice).
// - No exception leaves an export; a failure is the result the entry documents.

#include <cstdint>

#include "compat/types.h"

COMPAT_PACK_BEGIN

// The record a caller passes to Login (the caller's buffer holds at least 53 bytes). The plug-in
// writes all of it on success and nothing on failure. Callers zero-fill it: byte 50 is read first.
struct TPluginDeviceInfo {
  BYTE Reserved[48];   // no data; callers do not read them
  BYTE AlarmInCount;   // 48
  BYTE AlarmOutCount;  // 49
  // 50. In: the connection mode (kPluginModeP2P, kPluginModeRegistered, anything else = direct).
  // Out: the device's digital (network) channel count, or a registered device's channel count.
  BYTE Mode;
  BYTE DeviceType;    // 51: as the SDK reports it; kPluginRegisteredDeviceType for a registered one
  BYTE ChannelCount;  // 52: at least 1
};

// One found record file, as FindGetData writes them one after another into the caller's buffer.
struct TPluginFindRecord {
  char FileName[256];  // the device's file name, NUL-terminated; bytes after the NUL undefined
  SYSTEMTIME Start;    // day of week and milliseconds 0
  SYSTEMTIME End;      // day of week and milliseconds 0
  uint32_t Size;       // bytes
};

// One device found by a LAN search (SearchGetIPData writes them at buffer + index * 200;
// SearchSetIPData reads the new network settings from one).
struct TSearchResult {
  char IP[16];           // dotted IPv4 text
  char Mask[16];         // dotted text
  char MAC[18];          // "xx:xx:xx:xx:xx:xx"
  char Gateway[16];      // dotted text
  char DeviceId[32];     // empty from Marlin and Harrow
  char DeviceName[100];  // name or serial number
  uint16_t Port;
};

// Stream parameters of SetVideoParam (the size argument must be 32).
struct TPluginVideoParam {
  int32_t Stream;  // 0 main, any other value extra
  int32_t BitRate;
  int32_t FrameRate;
  int32_t Gop;          // extra stream only
  int32_t BitRateMode;  // non-zero constant, 0 variable
  int32_t Quality;      // the device gets 6 - Quality, at least 1
  int32_t Resolution;   // the caller's resolution index
  int32_t Unused;
};

COMPAT_PACK_END

COMPAT_CHECK_SIZE(TPluginDeviceInfo, 53);
COMPAT_CHECK_OFFSET(TPluginDeviceInfo, AlarmInCount, 48);
COMPAT_CHECK_OFFSET(TPluginDeviceInfo, AlarmOutCount, 49);
COMPAT_CHECK_OFFSET(TPluginDeviceInfo, Mode, 50);
COMPAT_CHECK_OFFSET(TPluginDeviceInfo, DeviceType, 51);
COMPAT_CHECK_OFFSET(TPluginDeviceInfo, ChannelCount, 52);
COMPAT_CHECK_SIZE(TPluginFindRecord, 292);
COMPAT_CHECK_OFFSET(TPluginFindRecord, Start, 256);
COMPAT_CHECK_OFFSET(TPluginFindRecord, End, 272);
COMPAT_CHECK_OFFSET(TPluginFindRecord, Size, 288);
COMPAT_CHECK_SIZE(TSearchResult, 200);
COMPAT_CHECK_OFFSET(TSearchResult, Mask, 16);
COMPAT_CHECK_OFFSET(TSearchResult, MAC, 32);
COMPAT_CHECK_OFFSET(TSearchResult, Gateway, 50);
COMPAT_CHECK_OFFSET(TSearchResult, DeviceId, 66);
COMPAT_CHECK_OFFSET(TSearchResult, DeviceName, 98);
COMPAT_CHECK_OFFSET(TSearchResult, Port, 198);
COMPAT_CHECK_SIZE(TPluginVideoParam, 32);
COMPAT_CHECK_OFFSET(TPluginVideoParam, BitRateMode, 16);
COMPAT_CHECK_OFFSET(TPluginVideoParam, Quality, 20);
COMPAT_CHECK_OFFSET(TPluginVideoParam, Resolution, 24);

inline constexpr BYTE kPluginModeP2P = 200;
inline constexpr BYTE kPluginModeRegistered = 201;
inline constexpr BYTE kPluginRegisteredDeviceType = 200;

// Data types of TPluginDataCallback.
inline constexpr LONG kPluginDataStream = 0;  // stream data in the make's own format
inline constexpr LONG kPluginDataHeader = 1;  // a stream header block (Harrow, once, first)

// Live stream data of one open channel (handle = OpenChannel's handle).
using TPluginDataCallback = void(COMPAT_STDCALL*)(LONG handle, LONG type, const BYTE* data, LONG length, intptr_t user);
// Playback data (handle = the playback handle). The client returns 1.
using TPluginPlaybackCallback = LONG(COMPAT_STDCALL*)(LONG handle, LONG type, const BYTE* data, LONG length,
                                                      intptr_t user);
// A device alarm: kind (0 alarm input, 3, 2, 4), flags (flagCount bytes, 1 at each alarmed
// channel; flagCount is 32), the address text the login was made with (NUL-terminated, whole)
// and the login's port.
using TPluginAlarmCallback = void(COMPAT_STDCALL*)(LONG kind, const BYTE* flags, LONG flagCount, const char* address,
                                                   LONG port, intptr_t user);
// Audio of an open talk (handle = VoiceComStart's handle): kind 1 is the device's coded audio.
using TPluginVoiceCallback = LONG(COMPAT_STDCALL*)(LONG handle, const BYTE* data, LONG length, LONG kind,
                                                   intptr_t user);
// Bytes from the device's serial port (handle = the channel handle TransparentChannelOpen gave).
using TPluginSerialCallback = void(COMPAT_STDCALL*)(LONG handle, const BYTE* data, LONG length, intptr_t user);

// The entries' signatures, in the interface's declaration order. Arguments called reserved are
// passed as 0 and not read.
using TPluginGetChannelNameFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, char* name, LONG* length);
using TPluginNetConfigFn = LONG(COMPAT_STDCALL*)(HWND owner, const char* address, LONG port, const char* user,
                                                 const char* password, intptr_t reserved);
using TPluginStartupFn = LONG(COMPAT_STDCALL*)(intptr_t reserved1, intptr_t reserved2);
using TPluginCleanupFn = LONG(COMPAT_STDCALL*)();
using TPluginSetExceptMessageFn = LONG(COMPAT_STDCALL*)(HWND window, UINT message);
using TPluginGetLastErrorFn = LONG(COMPAT_STDCALL*)();
using TPluginGetSDKVersionFn = LONG(COMPAT_STDCALL*)();
using TPluginPTZControlFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, LONG command, LONG speed);
using TPluginPTZStopControlFn = TPluginPTZControlFn;
using TPluginPTZControlExFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, LONG command, LONG p1, LONG p2, LONG p3,
                                                    LONG reserved);
using TPluginPTZStopControlExFn = TPluginPTZControlExFn;
using TPluginStartServerFn = LONG(COMPAT_STDCALL*)(LONG port, intptr_t reserved);
using TPluginStopServerFn = LONG(COMPAT_STDCALL*)();
using TPluginLoginFn = LONG(COMPAT_STDCALL*)(const char* address, const char* user, const char* password, LONG port,
                                             TPluginDeviceInfo* info);
using TPluginLogoutFn = LONG(COMPAT_STDCALL*)(LONG login);
using TPluginOpenChannelFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, intptr_t reserved1, LONG stream,
                                                   intptr_t reserved2, intptr_t reserved3);
using TPluginCloseChannelFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginSetVolumeFn = LONG(COMPAT_STDCALL*)(LONG handle, LONG volume);
using TPluginMakeIFrameFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, LONG stream);
using TPluginGetChannelCountFn = LONG(COMPAT_STDCALL*)();
using TPluginCaptureImageFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, const char* fileName);
using TPluginOpenSoundFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginCloseSoundFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginSetupRecordFn = LONG(COMPAT_STDCALL*)(LONG login, void* buffer, LONG length);
using TPluginQueryRecordFn = LONG(COMPAT_STDCALL*)(LONG login, void* buffer, LONG* length);
using TPluginVoiceComStartFn = LONG(COMPAT_STDCALL*)(LONG login, void* callback, intptr_t user);
using TPluginVoiceComStopFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginSetVoiceComVolumeFn = LONG(COMPAT_STDCALL*)(LONG handle, LONG volume);
using TPluginSetDataCallbackFn = LONG(COMPAT_STDCALL*)(LONG handle, TPluginDataCallback callback, intptr_t user);
using TPluginSetVoiceComDataFn = LONG(COMPAT_STDCALL*)(LONG handle, const BYTE* data, LONG length);
using TPluginSetDVRConfigFn = LONG(COMPAT_STDCALL*)(LONG login, LONG command, LONG channel, void* buffer, LONG size);
using TPluginGetDVRConfigFn = LONG(COMPAT_STDCALL*)(LONG login, LONG command, LONG channel, void* buffer, LONG* size);
using TPluginSetAlarmCallbackFn = LONG(COMPAT_STDCALL*)(TPluginAlarmCallback callback, intptr_t user);
using TPluginStartAlarmFn = LONG(COMPAT_STDCALL*)(LONG login, intptr_t reserved1, intptr_t reserved2);
using TPluginStopAlarmFn = LONG(COMPAT_STDCALL*)(LONG login);
using TPluginDeviceControlFn = LONG(COMPAT_STDCALL*)(LONG login, LONG type, intptr_t reserved);
using TPluginSetTimerFn = LONG(COMPAT_STDCALL*)(LONG login, const SYSTEMTIME* time, intptr_t reserved);
using TPluginFindFileFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, LONG fileType, intptr_t reserved,
                                                const SYSTEMTIME* from, const SYSTEMTIME* to);
using TPluginFindGetDataFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, void* buffer, LONG bufferBytes);
using TPluginFindCloseFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel);
using TPluginFilePlayFn = LONG(COMPAT_STDCALL*)(LONG login, const char* fileName, HWND window,
                                                TPluginPlaybackCallback callback, intptr_t user);
using TPluginFilePlayStopFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginFilePlayControlFn = LONG(COMPAT_STDCALL*)(LONG handle, LONG code, LONG* value, intptr_t reserved1,
                                                       intptr_t reserved2, intptr_t reserved3);
using TPluginFilePlayCapturePictureFn = LONG(COMPAT_STDCALL*)(LONG handle, intptr_t arg2, intptr_t arg3);
using TPluginFilePlayStartFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginFilePlayPauseFn = LONG(COMPAT_STDCALL*)(LONG handle, LONG flag);
using TPluginFilePlaySeekFn = LONG(COMPAT_STDCALL*)(LONG handle, intptr_t arg2, intptr_t arg3);
using TPluginFilePlayGetTotalFrameFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginFilePlayGetTotalTimeFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginFilePlayByTimeFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, LONG fileType, const SYSTEMTIME* from,
                                                      const SYSTEMTIME* to, HWND window,
                                                      TPluginPlaybackCallback callback, intptr_t user);
using TPluginGetFileByNameFn = LONG(COMPAT_STDCALL*)(LONG login, intptr_t reserved1, const char* fileName,
                                                     const char* saveFile, intptr_t reserved2);
using TPluginGetFileByTimeFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, LONG fileType, const SYSTEMTIME* from,
                                                     const SYSTEMTIME* to, const char* saveFile, intptr_t reserved);
using TPluginGetFileDownloadPosFn = LONG(COMPAT_STDCALL*)(LONG handle, LONG* position, LONG* done);
using TPluginStopDownloadFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginDecoderSetConfigFn = LONG(COMPAT_STDCALL*)(LONG login, LONG operation, void* record, LONG size);
using TPluginDecoderOpenFn = LONG(COMPAT_STDCALL*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                                   intptr_t);
using TPluginDecoderCloseFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginDecoderInputDataFn = LONG(COMPAT_STDCALL*)(LONG handle, const BYTE* data, LONG length);
using TPluginSetVideoParamFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, const TPluginVideoParam* param,
                                                     LONG size);
using TPluginGetVideoSizeFn = LONG(COMPAT_STDCALL*)(LONG login, LONG channel, LONG stream, LONG* widthHeight,
                                                    intptr_t reserved);
using TPluginTransparentChannelOpenFn = LONG(COMPAT_STDCALL*)(LONG login, intptr_t reserved1, intptr_t reserved2,
                                                              TPluginSerialCallback callback, intptr_t user);
using TPluginTransparentChannelWriteFn = LONG(COMPAT_STDCALL*)(LONG handle, const BYTE* data, LONG length);
using TPluginTransparentChannelCloseFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginSearchInitFn = LONG(COMPAT_STDCALL*)();
using TPluginSearchDeInitFn = LONG(COMPAT_STDCALL*)(intptr_t reserved);
using TPluginSearchOpenFn = LONG(COMPAT_STDCALL*)(intptr_t reserved, LONG waitMs);
using TPluginSearchGetIPDataFn = LONG(COMPAT_STDCALL*)(intptr_t reserved, void* buffer, LONG* bufferBytes);
using TPluginSearchSetIPDataFn = LONG(COMPAT_STDCALL*)(intptr_t reserved, LONG index, const char* user,
                                                       const char* password, TSearchResult* result);
using TPluginSearchCloseFn = LONG(COMPAT_STDCALL*)(intptr_t reserved);
using TPluginAENC_InitFn = LONG(COMPAT_STDCALL*)();
using TPluginAENC_DeInitFn = LONG(COMPAT_STDCALL*)(LONG handle);
using TPluginAENC_EncoderFn = LONG(COMPAT_STDCALL*)(LONG handle, const BYTE* input, LONG inputLength, BYTE* output,
                                                    LONG* outputLength);

// X(Name, FunctionType) for every entry, in declaration order: the export is prefix + Name
// (Marlin_GetChannelName). The three AENC_ entries carry plain names here as well.
#define CORVEL_PLUGIN_ENTRIES(X)                               \
  X(GetChannelName, TPluginGetChannelNameFn)                   \
  X(NetConfig, TPluginNetConfigFn)                             \
  X(Startup, TPluginStartupFn)                                 \
  X(Cleanup, TPluginCleanupFn)                                 \
  X(SetExceptMessage, TPluginSetExceptMessageFn)               \
  X(GetLastError, TPluginGetLastErrorFn)                       \
  X(GetSDKVersion, TPluginGetSDKVersionFn)                     \
  X(PTZControl, TPluginPTZControlFn)                           \
  X(PTZStopControl, TPluginPTZStopControlFn)                   \
  X(PTZControlEx, TPluginPTZControlExFn)                       \
  X(PTZStopControlEx, TPluginPTZStopControlExFn)               \
  X(StartServer, TPluginStartServerFn)                         \
  X(StopServer, TPluginStopServerFn)                           \
  X(Login, TPluginLoginFn)                                     \
  X(Logout, TPluginLogoutFn)                                   \
  X(OpenChannel, TPluginOpenChannelFn)                         \
  X(CloseChannel, TPluginCloseChannelFn)                       \
  X(SetVolume, TPluginSetVolumeFn)                             \
  X(MakeIFrame, TPluginMakeIFrameFn)                           \
  X(GetChannelCount, TPluginGetChannelCountFn)                 \
  X(CaptureImage, TPluginCaptureImageFn)                       \
  X(OpenSound, TPluginOpenSoundFn)                             \
  X(CloseSound, TPluginCloseSoundFn)                           \
  X(SetupRecord, TPluginSetupRecordFn)                         \
  X(QueryRecord, TPluginQueryRecordFn)                         \
  X(VoiceComStart, TPluginVoiceComStartFn)                     \
  X(VoiceComStop, TPluginVoiceComStopFn)                       \
  X(SetVoiceComVolume, TPluginSetVoiceComVolumeFn)             \
  X(SetDataCallback, TPluginSetDataCallbackFn)                 \
  X(SetVoiceComData, TPluginSetVoiceComDataFn)                 \
  X(SetDVRConfig, TPluginSetDVRConfigFn)                       \
  X(GetDVRConfig, TPluginGetDVRConfigFn)                       \
  X(SetAlarmCallback, TPluginSetAlarmCallbackFn)               \
  X(StartAlarm, TPluginStartAlarmFn)                           \
  X(StopAlarm, TPluginStopAlarmFn)                             \
  X(DeviceControl, TPluginDeviceControlFn)                     \
  X(SetTimer, TPluginSetTimerFn)                               \
  X(FindFile, TPluginFindFileFn)                               \
  X(FindGetData, TPluginFindGetDataFn)                         \
  X(FindClose, TPluginFindCloseFn)                             \
  X(FilePlay, TPluginFilePlayFn)                               \
  X(FilePlayStop, TPluginFilePlayStopFn)                       \
  X(FilePlayControl, TPluginFilePlayControlFn)                 \
  X(FilePlayCapturePicture, TPluginFilePlayCapturePictureFn)   \
  X(FilePlayStart, TPluginFilePlayStartFn)                     \
  X(FilePlayPause, TPluginFilePlayPauseFn)                     \
  X(FilePlaySeek, TPluginFilePlaySeekFn)                       \
  X(FilePlayGetTotalFrame, TPluginFilePlayGetTotalFrameFn)     \
  X(FilePlayGetTotalTime, TPluginFilePlayGetTotalTimeFn)       \
  X(FilePlayByTime, TPluginFilePlayByTimeFn)                   \
  X(GetFileByName, TPluginGetFileByNameFn)                     \
  X(GetFileByTime, TPluginGetFileByTimeFn)                     \
  X(GetFileDownloadPos, TPluginGetFileDownloadPosFn)           \
  X(StopDownload, TPluginStopDownloadFn)                       \
  X(DecoderSetConfig, TPluginDecoderSetConfigFn)               \
  X(DecoderOpen, TPluginDecoderOpenFn)                         \
  X(DecoderClose, TPluginDecoderCloseFn)                       \
  X(DecoderInputData, TPluginDecoderInputDataFn)               \
  X(SetVideoParam, TPluginSetVideoParamFn)                     \
  X(GetVideoSize, TPluginGetVideoSizeFn)                       \
  X(TransparentChannelOpen, TPluginTransparentChannelOpenFn)   \
  X(TransparentChannelWrite, TPluginTransparentChannelWriteFn) \
  X(TransparentChannelClose, TPluginTransparentChannelCloseFn) \
  X(SearchInit, TPluginSearchInitFn)                           \
  X(SearchDeInit, TPluginSearchDeInitFn)                       \
  X(SearchOpen, TPluginSearchOpenFn)                           \
  X(SearchGetIPData, TPluginSearchGetIPDataFn)                 \
  X(SearchSetIPData, TPluginSearchSetIPDataFn)                 \
  X(SearchClose, TPluginSearchCloseFn)                         \
  X(AENC_Init, TPluginAENC_InitFn)                             \
  X(AENC_DeInit, TPluginAENC_DeInitFn)                         \
  X(AENC_Encoder, TPluginAENC_EncoderFn)

inline constexpr int kPluginEntryCount = 72;
