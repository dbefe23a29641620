#pragma once
// HCNetSDK.dll stand-in: the Hik network SDK calls the client makes, speaking the device
// simulator's protocol (testbed/devsim/PROTOCOL.md) to devices on loopback.
//
// Common contract:
// - Handles (login, stream, talk, alarm) are integers >= 0; -1 means failure. BOOL results are
//   non-zero on success. After a failure NET_DVR_GetLastError gives the code of the calling
//   thread's last failure; NET_DVR_GetErrorMsg gives its text.
// - Every entry is thread-safe and never throws.
// - Callbacks run on the SDK's own threads (one per connection to a device). They must return
//   quickly and throw nothing. Replacing or clearing the data or message callback returns only
//   once no call of the old one is in flight, so its user value may be freed then; from inside a
//   call of that callback it returns at once (the old one may still be running). Closing the
//   stream or talk they belong to from inside the call is allowed.
// - A buffer handed to a callback is valid only for the duration of the call.
// - Channel numbers are the device's own (analogue channels from the login record's first
//   channel, IP channels from its first IP channel).

#include <cstdint>

#include "compat/types.h"

#define HCNETSDK_API COMPAT_EXTERN_C_EXPORT

// Error codes.
inline constexpr LONG NET_DVR_NOERROR = 0;
inline constexpr LONG NET_DVR_PASSWORD_ERROR = 1;
inline constexpr LONG NET_DVR_NOINIT = 3;
inline constexpr LONG NET_DVR_CHANNEL_ERROR = 4;
inline constexpr LONG NET_DVR_NETWORK_FAIL_CONNECT = 7;
inline constexpr LONG NET_DVR_NETWORK_SEND_ERROR = 8;
inline constexpr LONG NET_DVR_NETWORK_RECV_ERROR = 9;
inline constexpr LONG NET_DVR_NETWORK_RECV_TIMEOUT = 10;
inline constexpr LONG NET_DVR_PARAMETER_ERROR = 17;
inline constexpr LONG NET_DVR_NOSUPPORT = 23;
inline constexpr LONG NET_DVR_CREATEFILE_ERROR = 34;
inline constexpr LONG NET_DVR_NOENOUGH_BUF = 43;
inline constexpr LONG NET_DVR_USERNOTEXIST = 47;
inline constexpr LONG NET_DVR_NODATA = 48;

// Exception codes posted as WParam of the message registered with NET_DVR_SetDVRMessage; LParam
// is the handle whose connection broke. The device simulator's `drop` breaks each kind.
inline constexpr WPARAM DVR_EXCEPTION_NET = 0x8000;            // a login's connection (LParam: login handle)
inline constexpr WPARAM DVR_EXCEPTION_AUDIOEXCHANGE = 0x8001;  // a talk (LParam: talk handle)
inline constexpr WPARAM DVR_EXCEPTION_ALARM = 0x8002;          // an alarm channel (LParam: alarm handle)
inline constexpr WPARAM DVR_EXCEPTION_PREVIEW = 0x8003;        // a live stream (LParam: stream handle)
// After DVR_EXCEPTION_ALARM, while the login lives and the channel was not closed: the SDK opens
// the alarm channel again once, under the same handle (LParam: alarm handle). Alarms flow again
// when the device takes it.
inline constexpr WPARAM DVR_EXCEPTION_ALARM_RECONNECT = 0x8006;
// The SDK's other names of the same codes.
inline constexpr WPARAM EXCEPTION_EXCHANGE = DVR_EXCEPTION_NET;
inline constexpr WPARAM EXCEPTION_AUDIOEXCHANGE = DVR_EXCEPTION_AUDIOEXCHANGE;
inline constexpr WPARAM EXCEPTION_ALARM = DVR_EXCEPTION_ALARM;
inline constexpr WPARAM EXCEPTION_PREVIEW = DVR_EXCEPTION_PREVIEW;
inline constexpr WPARAM EXCEPTION_ALARMRECONNECT = DVR_EXCEPTION_ALARM_RECONNECT;

// Data types of the real-data callback.
inline constexpr DWORD NET_DVR_SYSHEAD = 1;     // the stream header (40 bytes, see PROTOCOL.md)
inline constexpr DWORD NET_DVR_STREAMDATA = 2;  // one H.264 Annex B access unit

// Commands of the message callback.
inline constexpr LONG COMM_ALARM = 0x1100;      // NET_DVR_ALARMINFO
inline constexpr LONG COMM_ALARM_V30 = 0x4000;  // NET_DVR_ALARMINFO_V30 (what this SDK sends)

// PTZ commands (NET_DVR_PTZControlWithSpeed_Other) and preset commands (NET_DVR_PTZPreset_Other).
inline constexpr DWORD SET_PRESET = 8;
inline constexpr DWORD CLE_PRESET = 9;
inline constexpr DWORD GOTO_PRESET = 39;

// Results of NET_DVR_FindNextFile_V30.
inline constexpr LONG NET_DVR_FILE_SUCCESS = 1000;
inline constexpr LONG NET_DVR_FILE_NOFIND = 1001;
inline constexpr LONG NET_DVR_ISFINDING = 1002;
inline constexpr LONG NET_DVR_NOMOREFILE = 1003;
inline constexpr LONG NET_DVR_FILE_EXCEPTION = 1004;

// Codes of NET_DVR_PlayBackControl_V40.
inline constexpr DWORD NET_DVR_PLAYSTART = 1;  // in: 4 bytes, 0
inline constexpr DWORD NET_DVR_PLAYSTOP = 2;
inline constexpr DWORD NET_DVR_PLAYPAUSE = 3;
inline constexpr DWORD NET_DVR_PLAYRESTART = 4;
inline constexpr DWORD NET_DVR_PLAYFAST = 5;
inline constexpr DWORD NET_DVR_PLAYSLOW = 6;
inline constexpr DWORD NET_DVR_PLAYFRAME = 8;
inline constexpr DWORD NET_DVR_PLAYSTARTAUDIO = 9;
inline constexpr DWORD NET_DVR_PLAYSTOPAUDIO = 10;
inline constexpr DWORD NET_DVR_PLAYAUDIOVOLUME = 11;    // in: 4 bytes, 0..65535
inline constexpr DWORD NET_DVR_PLAYGETTOTALFRAME = 16;  // out: 4 bytes
inline constexpr DWORD NET_DVR_PLAYGETTOTALTIME = 17;   // out: 4 bytes, seconds
inline constexpr DWORD NET_DVR_PLAYSETTIME = 26;        // in: NET_DVR_TIME

COMPAT_PACK_BEGIN
struct NET_DVR_TIME {
  DWORD dwYear;
  DWORD dwMonth;
  DWORD dwDay;
  DWORD dwHour;
  DWORD dwMinute;
  DWORD dwSecond;
};

// Search condition of NET_DVR_FindFile_V30 (96 bytes). File types: 0 plan, 1 motion, 2 alarm,
// 6 manual, 255 all.
struct NET_DVR_FILECOND {
  LONG lChannel;
  DWORD dwFileType;
  DWORD dwIsLocked;
  DWORD dwUseCardNo;
  BYTE sCardNumber[32];
  NET_DVR_TIME struStartTime;
  NET_DVR_TIME struStopTime;
};

// One file found by NET_DVR_FindNextFile_V30.
struct NET_DVR_FINDDATA_V30 {
  char sFileName[100];
  NET_DVR_TIME struStartTime;
  NET_DVR_TIME struStopTime;
  DWORD dwFileSize;
  char sCardNum[32];
  BYTE byLocked;
  BYTE byFileType;
  BYTE byRes[2];
};

// Login record.
struct NET_DVR_DEVICEINFO_V30 {
  BYTE sSerialNumber[48];
  BYTE byAlarmInPortNum;   // 48
  BYTE byAlarmOutPortNum;  // 49
  BYTE byDiskNum;          // 50
  BYTE byDVRType;          // 51
  BYTE byChanNum;          // 52: analogue channels
  BYTE byStartChan;        // 53: first analogue channel
  BYTE byAudioChanNum;     // 54
  BYTE byIPChanNum;        // 55: IP channels
  BYTE byTalkCodec;        // 56: the talk coding the device reports (0, 1 mu-law, 2 A-law)
  BYTE byRes1[9];          // 57
  BYTE byStartDChan;       // 66: first IP channel
  BYTE byRes2[13];         // 67
};

// Client record of NET_DVR_RealPlay_V30.
struct NET_DVR_CLIENTINFO {
  LONG lChannel;
  LONG lLinkMode;  // bit 31 set: the sub stream
  HWND hPlayWnd;   // not drawn into by this SDK
  char* sMultiCastIP;
};

struct NET_DVR_JPEGPARA {
  WORD wPicSize;
  WORD wPicQuality;
};

struct NET_DVR_DISKSTATE {
  DWORD dwVolume;     // MB
  DWORD dwFreeSpace;  // MB
  DWORD dwHardDiskStatic;
};

struct NET_DVR_CHANNELSTATE {
  BYTE byRecordStatic;  // 1 while recording
  BYTE bySignalStatic;  // 0 signal present
  BYTE byHardwareStatic;
  BYTE byRes;
  DWORD dwBitRate;
  DWORD dwLinkNum;
  DWORD dwClientIP[6];
};

// Work state: 16 disks from offset 4, channel i's entry at 196 + 36 * i.
struct NET_DVR_WORKSTATE_V30 {
  DWORD dwDeviceStatic;
  NET_DVR_DISKSTATE struHardDiskStatic[16];
  NET_DVR_CHANNELSTATE struChanStatic[64];
  BYTE byAlarmInStatic[32];
  BYTE byAlarmOutStatic[32];
  DWORD dwLocalDisplay;
};

struct NET_DVR_PTZ_PROTOCOL {
  DWORD dwType;
  BYTE byDescribe[16];
};
// PTZ protocol list of NET_DVR_GetPTZProtocol (4016 bytes).
struct NET_DVR_PTZCFG {
  DWORD dwSize;
  DWORD dwPtzNum;
  NET_DVR_PTZ_PROTOCOL struPtz[200];
  BYTE byRes[8];
};

// Who raised an alarm: port at 102, address text at 104.
struct NET_DVR_ALARMER {
  BYTE byUserIDValid;
  BYTE bySerialValid;
  BYTE byVersionValid;
  BYTE byDeviceNameValid;
  BYTE byMacAddrValid;
  BYTE byLinkPortValid;
  BYTE byDeviceIPValid;
  BYTE bySocketIPValid;
  LONG lUserID;
  BYTE sSerialNumber[48];
  DWORD dwDeviceVersion;
  char sDeviceName[32];
  BYTE byMacAddr[6];
  WORD wLinkPort;
  char sDeviceIP[128];
  char sSocketIP[128];
  BYTE byIpProtocol;
  BYTE byRes[3];
};

// COMM_ALARM record (216 bytes).
struct NET_DVR_ALARMINFO {
  DWORD dwAlarmType;         // 0 input, 1 disk full, 2 video loss, 3 motion, 5 disk error
  DWORD dwAlarmInputNumber;  // from 0
  DWORD dwAlarmOutputNumber[4];
  DWORD dwAlarmRelateChannel[16];
  DWORD dwChannel[16];     // 88: 1 for each channel in alarm (channel number - 1)
  DWORD dwDiskNumber[16];  // 152: 1 for each disk in alarm
};

// COMM_ALARM_V30 record (268 bytes).
struct NET_DVR_ALARMINFO_V30 {
  DWORD dwAlarmType;
  DWORD dwAlarmInputNumber;  // from 0
  BYTE byAlarmOutputNumber[96];
  BYTE byAlarmRelateChannel[64];
  BYTE byChannel[64];     // 168: 1 for each channel in alarm (channel number - 1)
  BYTE byDiskNumber[33];  // 232: 1 for each disk in alarm (disk number - 1)
  BYTE byRes[3];
};
COMPAT_PACK_END

COMPAT_CHECK_SIZE(NET_DVR_TIME, 24);
COMPAT_CHECK_SIZE(NET_DVR_FILECOND, 96);
COMPAT_CHECK_OFFSET(NET_DVR_FILECOND, struStartTime, 48);
COMPAT_CHECK_OFFSET(NET_DVR_FINDDATA_V30, struStartTime, 100);
COMPAT_CHECK_OFFSET(NET_DVR_FINDDATA_V30, dwFileSize, 148);
COMPAT_CHECK_OFFSET(NET_DVR_FINDDATA_V30, byFileType, 185);
COMPAT_CHECK_SIZE(NET_DVR_DEVICEINFO_V30, 80);
COMPAT_CHECK_OFFSET(NET_DVR_DEVICEINFO_V30, byAlarmInPortNum, 48);
COMPAT_CHECK_OFFSET(NET_DVR_DEVICEINFO_V30, byAlarmOutPortNum, 49);
COMPAT_CHECK_OFFSET(NET_DVR_DEVICEINFO_V30, byDVRType, 51);
COMPAT_CHECK_OFFSET(NET_DVR_DEVICEINFO_V30, byChanNum, 52);
COMPAT_CHECK_OFFSET(NET_DVR_DEVICEINFO_V30, byStartChan, 53);
COMPAT_CHECK_OFFSET(NET_DVR_DEVICEINFO_V30, byIPChanNum, 55);
COMPAT_CHECK_OFFSET(NET_DVR_DEVICEINFO_V30, byStartDChan, 66);
COMPAT_CHECK_SIZE(NET_DVR_WORKSTATE_V30, 2568);
COMPAT_CHECK_OFFSET(NET_DVR_WORKSTATE_V30, struHardDiskStatic, 4);
COMPAT_CHECK_OFFSET(NET_DVR_WORKSTATE_V30, struChanStatic, 196);
COMPAT_CHECK_SIZE(NET_DVR_CHANNELSTATE, 36);
COMPAT_CHECK_SIZE(NET_DVR_PTZCFG, 4016);
COMPAT_CHECK_OFFSET(NET_DVR_ALARMER, wLinkPort, 102);
COMPAT_CHECK_OFFSET(NET_DVR_ALARMER, sDeviceIP, 104);
COMPAT_CHECK_SIZE(NET_DVR_ALARMINFO, 216);
COMPAT_CHECK_OFFSET(NET_DVR_ALARMINFO, dwChannel, 88);
COMPAT_CHECK_OFFSET(NET_DVR_ALARMINFO, dwDiskNumber, 152);
COMPAT_CHECK_SIZE(NET_DVR_ALARMINFO_V30, 268);
COMPAT_CHECK_OFFSET(NET_DVR_ALARMINFO_V30, byChannel, 168);
COMPAT_CHECK_OFFSET(NET_DVR_ALARMINFO_V30, byDiskNumber, 232);

// Real data: type NET_DVR_SYSHEAD (once, before any data, also when bound after the stream
// opened) or NET_DVR_STREAMDATA.
using REALDATACALLBACK = void(COMPAT_STDCALL*)(LONG lRealHandle, DWORD dwDataType, BYTE* pBuffer, DWORD dwBufSize,
                                               void* pUser);
// Playback data: type NET_DVR_SYSHEAD (the 40-byte stream header) then NET_DVR_STREAMDATA (one
// frame of the device each: a frame header and one access unit), on the SDK's reader thread.
using PLAYDATACALLBACK_V40 = void(COMPAT_STDCALL*)(LONG lPlayHandle, DWORD dwDataType, BYTE* pBuffer, DWORD dwBufSize,
                                                   void* pUser);
// Stored and never called: this SDK draws nothing.
using DRAWFUN = void(COMPAT_STDCALL*)(LONG lRealHandle, void* hDc, void* pUser);
// Talk audio: byAudioFlag 1 = audio from the device.
using VOICEDATACALLBACK = void(COMPAT_STDCALL*)(LONG lVoiceComHandle, char* pRecvDataBuffer, DWORD dwBufSize,
                                                BYTE byAudioFlag, void* pUser);
// Alarms: lCommand COMM_ALARM_V30 with a NET_DVR_ALARMINFO_V30 in pAlarmInfo.
using MSGCallBack = void(COMPAT_STDCALL*)(LONG lCommand, NET_DVR_ALARMER* pAlarmer, char* pAlarmInfo, DWORD dwBufLen,
                                          void* pUser);

// Lifecycle and messages. Init must come first; Cleanup closes every handle.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_Init();
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_Cleanup();
// Exceptions are posted as (nMessage, exception code, handle) to hWnd; (0, nullptr) stops that.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetDVRMessage(UINT nMessage, HWND hWnd);
// Alarms of every alarm channel; nullptr clears. Returns once no call of the callback it
// replaced runs (at once when called from inside that callback).
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetDVRMessageCallBack_V30(MSGCallBack fMessageCallBack, void* pUser);
// Connect timeout of every later connection (default 3000 ms); tries beyond 1 are not made.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetConnectTime(DWORD dwWaitTime, DWORD dwTryTimes);
HCNETSDK_API DWORD COMPAT_STDCALL NET_DVR_GetLastError();
// Text of the code; lives for the whole run.
HCNETSDK_API const char* COMPAT_STDCALL NET_DVR_GetErrorMsg(LONG lErrorNo);
HCNETSDK_API DWORD COMPAT_STDCALL NET_DVR_GetSDKVersion();

// Login. sDVRIP must be a numeric IPv4 address; the record is filled on success.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_Login_V30(const char* sDVRIP, WORD wDVRPort, const char* sUserName,
                                                   const char* sPassword, NET_DVR_DEVICEINFO_V30* lpDeviceInfo);
// Ends the login and every stream, talk and alarm channel it opened.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_Logout_V30(LONG lUserID);

// Configuration records: fills exactly dwOutBufferSize bytes (the device's record cut or padded).
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_GetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel, void* lpOutBuffer,
                                                      DWORD dwOutBufferSize, DWORD* lpBytesReturned);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel,
                                                      const void* lpInBuffer, DWORD dwInBufferSize);
// Fills a NET_DVR_WORKSTATE_V30.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_GetDVRWorkState(LONG lUserID, void* lpWorkState);
// Fills a NET_DVR_PTZCFG.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_GetPTZProtocol(LONG lUserID, void* lpPtzCfg);

// Live streams. The callback may be given here or bound later with NET_DVR_SetRealDataCallBack;
// bBlocked is accepted and the open always waits for the device's answer.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_RealPlay_V30(LONG lUserID, const NET_DVR_CLIENTINFO* lpClientInfo,
                                                      REALDATACALLBACK fRealDataCallBack, void* pUser, BOOL bBlocked);
// After it returns no callback of the stream runs any more (unless called from that callback).
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_StopRealPlay(LONG lRealHandle);
// nullptr unbinds; returns once no call of the callback it replaced runs (at once when called
// from inside that callback). A new callback gets the stream header before its first data.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetRealDataCallBack(LONG lRealHandle, REALDATACALLBACK fRealDataCallBack,
                                                             void* pUser);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_RigisterDrawFun(LONG lRealHandle, DRAWFUN fDrawFun, void* pUser);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_MakeKeyFrame(LONG lUserID, LONG lChannel);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_MakeKeyFrameSub(LONG lUserID, LONG lChannel);

// PTZ: dwStop 0 start, 1 stop; speed 1..7.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_PTZControlWithSpeed_Other(LONG lUserID, LONG lChannel, DWORD dwPTZCommand,
                                                                   DWORD dwStop, DWORD dwSpeed);
// Presets: SET_PRESET, CLE_PRESET or GOTO_PRESET with a preset number from 1.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_PTZPreset_Other(LONG lUserID, LONG lChannel, DWORD dwPTZPresetCmd,
                                                         DWORD dwPresetIndex);
// Writes the device's JPEG picture to the file (replacing it only once the picture is complete).
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_CaptureJPEGPicture(LONG lUserID, LONG lChannel,
                                                            const NET_DVR_JPEGPARA* lpJpegPara,
                                                            const char* sPicFileName);

// Talk: coded audio both ways, in the device's coding (the login record's byTalkCodec).
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_StartVoiceCom_MR_V30(LONG lUserID, DWORD dwVoiceChan,
                                                              VOICEDATACALLBACK fVoiceDataCallBack, void* pUser);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_StopVoiceCom(LONG lVoiceComHandle);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_VoiceComSendData(LONG lVoiceComHandle, const char* pSendBuf, DWORD dwBufSize);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetVoiceComClientVolume(LONG lVoiceComHandle, WORD wVolume);

// Coders of 16-bit little-endian PCM, one frame per call.
// The wideband coder: 1280 bytes (640 samples at 16 kHz) <-> 80 bytes (a 16 kbit/s delta
// modulator; only this SDK and the simulator's echo see its bytes). States are per call site.
HCNETSDK_API void* COMPAT_STDCALL NET_DVR_InitG722Encoder();
HCNETSDK_API void* COMPAT_STDCALL NET_DVR_InitG722Decoder(int nBitrate);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_EncodeG722Frame(void* pEncodeHandle, const BYTE* pInBuffer, BYTE* pOutBuffer);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_DecodeG722Frame(void* pDecHandle, const BYTE* pInBuffer, BYTE* pOutBuffer);
HCNETSDK_API void COMPAT_STDCALL NET_DVR_ReleaseG722Encoder(void* pEncodeHandle);
HCNETSDK_API void COMPAT_STDCALL NET_DVR_ReleaseG722Decoder(void* pDecHandle);
// G.711: dwType 0 mu-law, 1 A-law; 320 bytes of 8 kHz PCM <-> 160 bytes.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_EncodeG711Frame(DWORD dwType, const BYTE* pInBuffer, BYTE* pOutBuffer);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_DecodeG711Frame(DWORD dwType, const BYTE* pInBuffer, BYTE* pOutBuffer);

// Alarm channel: alarms of the login reach the message callback.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_SetupAlarmChan_V30(LONG lUserID);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_CloseAlarmChan_V30(LONG lAlarmHandle);

// Device control.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_StartDVRRecord(LONG lUserID, LONG lChannel, LONG lRecordType);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_StopDVRRecord(LONG lUserID, LONG lChannel);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_RebootDVR(LONG lUserID);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_RestoreConfig(LONG lUserID);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SaveConfig(LONG lUserID);

// Files on the device. A search answers NET_DVR_ISFINDING on its first NET_DVR_FindNextFile_V30,
// then NET_DVR_FILE_SUCCESS once a file with the record filled, then NET_DVR_NOMOREFILE (or
// NET_DVR_FILE_NOFIND when nothing matched). NET_DVR_FindClose_V30 accepts -1.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_FindFile_V30(LONG lUserID, const NET_DVR_FILECOND* pFindCond);
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_FindNextFile_V30(LONG lFindHandle, NET_DVR_FINDDATA_V30* lpFindData);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_FindClose_V30(LONG lFindHandle);

// Playback of a device file, by name or by time. With a window, the pictures are drawn into its
// video surface through a port of PlayCtrl.dll (loaded by name); without one, or without that
// library, the stream is received and dropped.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_PlayBackByName(LONG lUserID, const char* sPlayBackFileName, HWND hWnd);
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_PlayBackByTime(LONG lUserID, LONG lChannel, const NET_DVR_TIME* lpStartTime,
                                                        const NET_DVR_TIME* lpStopTime, HWND hWnd);
// Codes NET_DVR_PLAY*; lpOutLen (may be null) receives the bytes written to lpOutBuffer.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_PlayBackControl_V40(LONG lPlayHandle, DWORD dwControlCode,
                                                             const void* lpInBuffer, DWORD dwInLen, void* lpOutBuffer,
                                                             DWORD* lpOutLen);
// The time of the picture shown now; fails on a device that does not report it.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_GetPlayBackOsdTime(LONG lPlayHandle, NET_DVR_TIME* lpOsdTime);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_PlayBackCaptureFile(LONG lPlayHandle, const char* sFileName);
// Binds (nullptr: unbinds) the playback's data callback; it sees the blocks that arrive from then
// on (nothing plays before NET_DVR_PLAYSTART). Set and unbind return once no call of the callback
// they replaced runs; so does NET_DVR_StopPlayBack.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetPlayDataCallBack_V40(LONG lPlayHandle,
                                                                 PLAYDATACALLBACK_V40 fPlayDataCallBack, void* pUser);
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_StopPlayBack(LONG lPlayHandle);
