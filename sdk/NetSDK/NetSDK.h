#pragma once
// Stand-in for NetSDK.dll, the XM makers' network SDK (libNetSDK.so), speaking the device
// simulator's protocol (testbed/devsim/PROTOCOL.md) to devices of the make "xm".
//
// Contract:
// - Ids and handles are int32, positive on success; BOOL results are non-zero on success. On a
//   failure NetSdkGetLastError gives the negative code of the calling thread's last failure
//   (-11301 wrong user or password, -10005 time-out, -10002 bad parameter, -10003 bad handle,
//   -10001 not initialised, -10007 network error, -11001 not supported, -11200 channel refused).
// - NetSdkInit counts its calls: the first one's callbacks stay until the last NetSdkCleanup, so
//   a second user of the SDK in the process (a configuration dialog) does not take the
//   disconnect notices away from the first.
// - Every callback runs on one of the SDK's own threads (one per connection), never while the SDK
//   holds a lock. It must return fast, throw nothing and not close the handle it was called for.
//   Data pointers passed to a callback are valid only during the call.
// - After H264_DVR_DelRealDataCallBack_V2 returns, no new data callback of that handle begins
//   (one that began before may still be running). NetSdkStopRealPlay never waits for a running
//   data callback: the connection is closed once the call returns.
// - Configuration blocks are exchanged whole: NetSdkGetConfig succeeds (1) with *got = the bytes
//   the device returned (the caller checks it against the block's size); NetSdkSetConfig gives a
//   positive result when saved, -11401 when saved and the device must reboot, 0 when refused and
//   other negative codes on errors. Each waits at most its time-out.
// - LAN search (NetSdkSearchDevice, H264_DVR_SetConfigOverNet) is sent to the UDP endpoint in the
//   environment variable NETSDK_SEARCH_ENDPOINT ("address:port"), a loopback address in tests;
//   without it a search finds nothing.

#include <cstdint>

#include "compat/types.h"

#define NETSDK_API COMPAT_EXTERN_C_EXPORT

// Error codes (negative).
inline constexpr LONG NETSDK_NOERROR = 0;
inline constexpr LONG NETSDK_REQ_ERR = -10000;
inline constexpr LONG NETSDK_NO_INIT = -10001;
inline constexpr LONG NETSDK_PARAM_INVALID = -10002;
inline constexpr LONG NETSDK_HANDLE_INVALID = -10003;
inline constexpr LONG NETSDK_TIMEOUT = -10005;
inline constexpr LONG NETSDK_NET_ERR = -10007;
inline constexpr LONG NETSDK_UNSUPPORT = -11001;
inline constexpr LONG NETSDK_OPEN_CHN_ERR = -11200;
inline constexpr LONG NETSDK_NO_POWER = -11300;
inline constexpr LONG NETSDK_PWD_ERR = -11301;
inline constexpr LONG NETSDK_NOT_FOUND = -11307;
inline constexpr LONG NETSDK_NEED_REBOOT = -11401;
inline constexpr LONG NETSDK_SET_CONFIG_FAIL = -11402;

// Socket types of NetSdkLogin.
inline constexpr int NETSDK_SOCKET_TCP = 0;
inline constexpr int NETSDK_SOCKET_UDP = 1;
inline constexpr int NETSDK_SOCKET_P2P = 7;

// Playback control actions.
inline constexpr LONG NETSDK_PLAY_PAUSE = 0;
inline constexpr LONG NETSDK_PLAY_CONTINUE = 1;
inline constexpr LONG NETSDK_PLAY_FAST = 3;    // value: level 0 (normal) to 4
inline constexpr LONG NETSDK_PLAY_SLOW = 4;    // value: level 0 (normal) to 4
inline constexpr LONG NETSDK_PLAY_SETPOS = 5;  // value: percent 0 to 100

COMPAT_PACK_BEGIN

// Year, month, day, day of week, hour, minute, second, spare.
struct NETSDK_TIME {
  int32_t year, month, day, wday, hour, minute, second, spare;
};

// The device information a login fills (and block 17 holds).
struct NETSDK_DEVICEINFO {
  char sSoftwareVersion[64];
  char sHardwareVersion[64];
  char sEncryptVersion[64];
  NETSDK_TIME tmBuildTime;   // 192
  char sSerialNumber[64];    // 224
  int32_t iVideoInChannel;   // 288: the (analogue) channel count
  int32_t iVideoOutChannel;  // 292
  int32_t iAlarmInPortNum;   // 296
  int32_t iAlarmOutPortNum;  // 300
  int32_t iTalkInChannel;    // 304
  int32_t iTalkOutChannel;   // 308
  int32_t iExtraChannel;     // 312
  int32_t iAudioInChannel;   // 316
  int32_t iCombineSwitch;    // 320
  int32_t iDigChannel;       // 324: digital (network) channels
  uint32_t uiDeviceRunTime;  // 328: seconds, 0 none
  int32_t iDeviceType;       // 332
  BYTE reserved[816 - 336];
};

// What NetSdkRealPlay opens.
struct NETSDK_CLIENTINFO {
  int32_t nChannel;
  int32_t nStream;  // 0 main, 1 sub
  int32_t nMode;
  int32_t nComType;
  int32_t nReserved;
};

// One block of live data, as H264_DVR_SetRealDataCallBack_V2's callback gets it.
struct NETSDK_FRAME {
  const BYTE* pPacketBuffer;  // the block, in the make's stream format
  uint32_t dwPacketSize;
  int32_t nPacketType;  // 0 video
  uint32_t dwFrameNum;  // counts the blocks of this handle from 0
};

// One record file, as H264_DVR_FindFile fills them.
struct NETSDK_FILE_DATA {
  int32_t ch;
  uint32_t size;  // KB
  char sFileName[108];
  NETSDK_TIME stBeginTime;  // 116
  NETSDK_TIME stEndTime;    // 148
  int32_t hWnd;             // 180
  int32_t nReserved;        // 184
};

struct NETSDK_SEARCH_TIME {
  int32_t year, month, day, hour, minute, second;
};

// A file search (and playback by time) condition.
struct NETSDK_FINDINFO {
  int32_t nChannelN0;
  int32_t nFileType;
  NETSDK_SEARCH_TIME startTime;  // 8
  NETSDK_SEARCH_TIME endTime;    // 32
  char szFileName[32];           // 56
  int32_t hWnd;                  // 88
  int32_t nReserved;             // 92
};

// One device found by NetSdkSearchDevice: its network block (block 20, the first 144 bytes),
// then further fields.
struct NETSDK_SEARCH_RECORD {
  char sHostName[64];  // 0
  BYTE HostIP[4];      // 64, first octet first
  BYTE Submask[4];     // 68
  BYTE Gateway[4];     // 72
  int32_t HttpPort;    // 76
  int32_t TCPPort;     // 80
  BYTE reserved1[24];  // 84
  BYTE bHighSpeed;     // 108
  char sMac[32];       // 109
  BYTE reserved2[3];   // 141
  BYTE reserved3[96];  // 144
  uint16_t nPort;      // 240
  BYTE reserved4[27];  // 242
  char sMacText[18];   // 269
  BYTE reserved5[400 - 287];
};

// What a device sends when it registers at the listener.
struct NETSDK_REG_RECORD {
  char sDeviceId[64];
  NETSDK_DEVICEINFO info;  // 64
  char sText[64];          // 880: NUL-terminated (its address)
};

struct NETSDK_SERIAL_SETTINGS {
  int32_t nPort;  // 1
  int32_t nBaud;
  int32_t nDataBits;
  int32_t nStopBits;
  int32_t nParity;
};

struct NETSDK_DIGITAL_MODE {
  int32_t nMode;
  int32_t nReserved;
};

// Alarm record of the message callback.
struct NETSDK_ALARM_MSG {
  int32_t nChannel;
  int32_t iEvent;   // 1 alarm input, 2 disk full, 3 disk error, 4 motion, 5 video loss, 6 blind
  int32_t iStatus;  // 0 begins, 1 ends
};

COMPAT_PACK_END

COMPAT_CHECK_SIZE(NETSDK_TIME, 32);
COMPAT_CHECK_SIZE(NETSDK_DEVICEINFO, 816);
COMPAT_CHECK_OFFSET(NETSDK_DEVICEINFO, tmBuildTime, 192);
COMPAT_CHECK_OFFSET(NETSDK_DEVICEINFO, sSerialNumber, 224);
COMPAT_CHECK_OFFSET(NETSDK_DEVICEINFO, iVideoInChannel, 288);
COMPAT_CHECK_OFFSET(NETSDK_DEVICEINFO, iAlarmInPortNum, 296);
COMPAT_CHECK_OFFSET(NETSDK_DEVICEINFO, iAlarmOutPortNum, 300);
COMPAT_CHECK_OFFSET(NETSDK_DEVICEINFO, iDigChannel, 324);
COMPAT_CHECK_OFFSET(NETSDK_DEVICEINFO, uiDeviceRunTime, 328);
COMPAT_CHECK_SIZE(NETSDK_CLIENTINFO, 20);
COMPAT_CHECK_SIZE(NETSDK_FILE_DATA, 188);
COMPAT_CHECK_OFFSET(NETSDK_FILE_DATA, sFileName, 8);
COMPAT_CHECK_OFFSET(NETSDK_FILE_DATA, stBeginTime, 116);
COMPAT_CHECK_OFFSET(NETSDK_FILE_DATA, stEndTime, 148);
COMPAT_CHECK_OFFSET(NETSDK_FILE_DATA, hWnd, 180);
COMPAT_CHECK_OFFSET(NETSDK_FILE_DATA, nReserved, 184);
COMPAT_CHECK_SIZE(NETSDK_FINDINFO, 96);
COMPAT_CHECK_OFFSET(NETSDK_FINDINFO, startTime, 8);
COMPAT_CHECK_OFFSET(NETSDK_FINDINFO, endTime, 32);
COMPAT_CHECK_OFFSET(NETSDK_FINDINFO, szFileName, 56);
COMPAT_CHECK_OFFSET(NETSDK_FINDINFO, hWnd, 88);
COMPAT_CHECK_SIZE(NETSDK_SEARCH_RECORD, 400);
COMPAT_CHECK_OFFSET(NETSDK_SEARCH_RECORD, HostIP, 64);
COMPAT_CHECK_OFFSET(NETSDK_SEARCH_RECORD, Submask, 68);
COMPAT_CHECK_OFFSET(NETSDK_SEARCH_RECORD, Gateway, 72);
COMPAT_CHECK_OFFSET(NETSDK_SEARCH_RECORD, TCPPort, 80);
COMPAT_CHECK_OFFSET(NETSDK_SEARCH_RECORD, sMac, 109);
COMPAT_CHECK_OFFSET(NETSDK_SEARCH_RECORD, reserved3, 144);
COMPAT_CHECK_OFFSET(NETSDK_SEARCH_RECORD, nPort, 240);
COMPAT_CHECK_OFFSET(NETSDK_SEARCH_RECORD, sMacText, 269);
COMPAT_CHECK_OFFSET(NETSDK_REG_RECORD, info, 64);
COMPAT_CHECK_OFFSET(NETSDK_REG_RECORD, sText, 880);
COMPAT_CHECK_SIZE(NETSDK_SERIAL_SETTINGS, 20);
COMPAT_CHECK_SIZE(NETSDK_ALARM_MSG, 12);
COMPAT_CHECK_SIZE(NETSDK_SEARCH_TIME, 24);

inline constexpr int NETSDK_NETWORK_BLOCK_SIZE = 144;  // block 20 and the head of a search record

// A login's command link broke (not after NetSdkLogout): its id, the address text it was made
// with (valid during the call) and its port.
using NetSdkDisconnectCallback = void(COMPAT_STDCALL*)(LONG lLoginID, char* pchDVRIP, LONG nDVRPort, intptr_t dwUser);
// A sub-connection (stream) of a login changed state: 1 broken.
using NetSdkSubDisconnectCallback = void(COMPAT_STDCALL*)(LONG lLoginID, LONG nState, intptr_t dwUser);
// An alarm message of a login whose alarm channel is set up; pBuf is a NETSDK_ALARM_MSG.
using NetSdkMessageCallback = int(COMPAT_STDCALL*)(LONG lLoginID, char* pBuf, ULONG dwBufLen, intptr_t dwUser);
using NetSdkRealDataCallbackV2 = int(COMPAT_STDCALL*)(LONG lRealHandle, const NETSDK_FRAME* pFrame, intptr_t dwUser);
// Playback data: the same shape as the device plug-in interface's playback callback.
using NetSdkPlaybackCallback = LONG(COMPAT_STDCALL*)(LONG lPlayHandle, LONG dwDataType, const BYTE* pBuffer,
                                                     LONG lBufSize, intptr_t dwUser);
// A device registered at the listener: lLoginID is a full login of it; pRecord a
// NETSDK_REG_RECORD. Return true to keep it.
using NetSdkRegCallback = BOOL(COMPAT_STDCALL*)(LONG lLoginID, char* pRecord, intptr_t reserved, intptr_t dwUser);
using NetSdkSerialCallback = void(COMPAT_STDCALL*)(LONG lLoginID, LONG nPort, const BYTE* pBuffer, LONG lBufSize,
                                                   intptr_t dwUser);

// Start-up and errors.
NETSDK_API LONG COMPAT_STDCALL NetSdkInit(NetSdkDisconnectCallback cbDisConnect, intptr_t dwUser);
NETSDK_API BOOL COMPAT_STDCALL NetSdkCleanup();
NETSDK_API LONG COMPAT_STDCALL NetSdkGetLastError();
NETSDK_API BOOL COMPAT_STDCALL NetSdkSetConnectTime(LONG nWaitTime, LONG nTryTimes);
NETSDK_API BOOL COMPAT_STDCALL NetSdkSetSubDisconnectCallback(NetSdkSubDisconnectCallback callback, intptr_t dwUser);

// Logins. The login fills *lpDeviceInfo (when given) on success; *error gets the failure code.
NETSDK_API LONG COMPAT_STDCALL NetSdkLogin(const char* sDVRIP, WORD wDVRPort, const char* sUserName,
                                           const char* sPassword, NETSDK_DEVICEINFO* lpDeviceInfo, int* error,
                                           int socketType);
NETSDK_API BOOL COMPAT_STDCALL NetSdkLogout(LONG lLoginID);

// Alarms: the callback gets every alarm of every login whose alarm channel is set up.
NETSDK_API BOOL COMPAT_STDCALL NetSdkSetMessageCallback(NetSdkMessageCallback callback, intptr_t dwUser);
NETSDK_API LONG COMPAT_STDCALL NetSdkSetupAlarmChannel(LONG lLoginID);
NETSDK_API BOOL COMPAT_STDCALL NetSdkCloseAlarmChannel(LONG lLoginID);

// Configuration blocks (channel -1: all channels).
NETSDK_API LONG COMPAT_STDCALL NetSdkGetConfig(LONG lLoginID, DWORD dwCommand, LONG nChannelNO, void* lpOutBuffer,
                                               DWORD dwOutBufferSize, DWORD* lpBytesReturned, LONG waittime);
NETSDK_API LONG COMPAT_STDCALL NetSdkSetConfig(LONG lLoginID, DWORD dwCommand, LONG nChannelNO, const void* lpInBuffer,
                                               DWORD dwInBufferSize, LONG waittime);
// Sends a block to a device found by LAN search, matched by the MAC text of the network block
// (block 20 only). 0 or 1: sent.
NETSDK_API LONG COMPAT_STDCALL H264_DVR_SetConfigOverNet(DWORD dwCommand, LONG nChannelNO, const void* lpInBuffer,
                                                         DWORD dwInBufferSize, LONG waittime);
// The device log: lpQuery is the 72-byte query (type 0, position 4, start 8 and end 40 as eight
// int32: year, month, day, week day, hour, minute, second, 0); lpBuffer gets an int32 count and
// 160-byte records (type word 0, data text 56, time 124 as the query's, position 156), as many
// as lBufSize holds, at most 128.
NETSDK_API BOOL COMPAT_STDCALL NetSdkFindLog(LONG lLoginID, const void* lpQuery, void* lpBuffer, LONG lBufSize,
                                             LONG waittime);
NETSDK_API BOOL COMPAT_STDCALL NetSdkControlDevice(LONG lLoginID, LONG type, LONG waittime);  // 0 reboot, 1 clear log
NETSDK_API BOOL COMPAT_STDCALL NetSdkSetSystemTime(LONG lLoginID, const NETSDK_TIME* pSysTime);
NETSDK_API BOOL COMPAT_STDCALL NetSdkSetDigitalChannelMode(LONG lLoginID, const NETSDK_DIGITAL_MODE* mode);

// Live streams.
NETSDK_API LONG COMPAT_STDCALL NetSdkRealPlay(LONG lLoginID, const NETSDK_CLIENTINFO* lpClientInfo);
NETSDK_API BOOL COMPAT_STDCALL NetSdkStopRealPlay(LONG lRealHandle, intptr_t reserved);
NETSDK_API BOOL COMPAT_STDCALL H264_DVR_SetRealDataCallBack_V2(LONG lRealHandle, NetSdkRealDataCallbackV2 cbRealData,
                                                               intptr_t dwUser);
NETSDK_API BOOL COMPAT_STDCALL H264_DVR_DelRealDataCallBack_V2(LONG lRealHandle, NetSdkRealDataCallbackV2 cbRealData,
                                                               intptr_t dwUser);
NETSDK_API BOOL COMPAT_STDCALL NetSdkMakeKeyFrame(LONG lLoginID, LONG nChannel, LONG nStream);
NETSDK_API BOOL COMPAT_STDCALL NetSdkOpenSound(LONG lRealHandle);
NETSDK_API BOOL COMPAT_STDCALL NetSdkCloseSound(LONG lRealHandle);
// Writes the live picture of the handle (its last key frame) as a 352 x 288 24-bit BMP; fails
// before the first key frame arrived.
NETSDK_API BOOL COMPAT_STDCALL NetSdkCapturePlayPicture(LONG lRealHandle, const char* fileName);
NETSDK_API BOOL COMPAT_STDCALL NetSdkCatchPicture(LONG lLoginID, LONG nChannel, const char* fileName);
NETSDK_API BOOL COMPAT_STDCALL NetSdkPTZControl(LONG lLoginID, LONG nChannelNo, LONG lPTZCommand, LONG lParam1,
                                                LONG lParam2, LONG lParam3, BOOL bStop);

// Record files: the search fills at most lMaxBytes / 188 records and gives their count; a
// result above 0 means more may follow (search again from the last record's end time).
NETSDK_API LONG COMPAT_STDCALL H264_DVR_FindFile(LONG lLoginID, const NETSDK_FINDINFO* lpFindInfo,
                                                 NETSDK_FILE_DATA* lpFileData, LONG lMaxBytes, int* findcount,
                                                 LONG waittime);
NETSDK_API LONG COMPAT_STDCALL NetSdkPlayBackByName(LONG lLoginID, NETSDK_FILE_DATA* sPlayBackFile, intptr_t reserved,
                                                    NetSdkPlaybackCallback fDownLoadDataCallBack, intptr_t dwDataUser);
NETSDK_API LONG COMPAT_STDCALL NetSdkPlayBackByNameData(LONG lLoginID, NETSDK_FILE_DATA* sPlayBackFile,
                                                        intptr_t reserved1, intptr_t reserved2, intptr_t dwDataUser,
                                                        NetSdkPlaybackCallback fDownLoadDataCallBack);
NETSDK_API LONG COMPAT_STDCALL NetSdkPlayBackByTime(LONG lLoginID, NETSDK_FINDINFO* lpFindInfo,
                                                    NetSdkPlaybackCallback fDownLoadDataCallBack, intptr_t dwDataUser,
                                                    intptr_t reserved1, intptr_t reserved2);
NETSDK_API BOOL COMPAT_STDCALL NetSdkStopPlayBack(LONG lPlayHandle);
NETSDK_API BOOL COMPAT_STDCALL NetSdkPlayBackControl(LONG lPlayHandle, LONG lControlCode, LONG lCtrlValue);
// Downloads the device file into sSavedFileName (replaced only once complete).
NETSDK_API LONG COMPAT_STDCALL H264_DVR_GetFileByName_V2(LONG lLoginID, NETSDK_FILE_DATA* sPlayBackFile,
                                                         const char* sSavedFileName, intptr_t reserved1,
                                                         intptr_t reserved2, intptr_t reserved3);
// Percent done (1 to 100), 0 when nothing has arrived yet or the handle is unknown.
NETSDK_API LONG COMPAT_STDCALL NetSdkGetDownloadPos(LONG lFileHandle);
NETSDK_API BOOL COMPAT_STDCALL NetSdkStopGetFile(LONG lFileHandle);

// LAN search: fills whole 400-byte NETSDK_SEARCH_RECORDs into the buffer, *pRetLength bytes.
NETSDK_API BOOL COMPAT_STDCALL NetSdkSearchDevice(char* szBuf, LONG nBufLen, int* pRetLength, LONG nSearchTime);

// The registration listener (one per process) on the loopback port.
NETSDK_API BOOL COMPAT_STDCALL NetSdkStartRegServer(WORD wPort, NetSdkRegCallback callback, intptr_t dwUser);
NETSDK_API BOOL COMPAT_STDCALL NetSdkStopRegServer();

// Transparent serial channel of a login (port 1).
NETSDK_API BOOL COMPAT_STDCALL NetSdkSerialOpen(LONG lLoginID, const NETSDK_SERIAL_SETTINGS* settings,
                                                NetSdkSerialCallback callback, intptr_t dwUser);
NETSDK_API BOOL COMPAT_STDCALL NetSdkSerialWrite(LONG lLoginID, LONG nPort, const char* pBuffer, LONG lBufSize);
NETSDK_API BOOL COMPAT_STDCALL NetSdkSerialClose(LONG lLoginID, LONG nPort);

// The device's text data stream (vehicle devices; the configuration dialog uses it): callback is a
// NetSdkTextCallback, called on an SDK thread with each line (type 0) and user; a second start
// only changes the callback. Stop ends the stream; a callback already running may still finish.
using NetSdkTextCallback = void(COMPAT_STDCALL*)(LONG lLoginID, LONG type, const char* text, LONG length,
                                                 intptr_t user);
NETSDK_API BOOL COMPAT_STDCALL NetSdkStartTextStream(LONG lLoginID, intptr_t reserved, intptr_t callback,
                                                     intptr_t user);
NETSDK_API BOOL COMPAT_STDCALL NetSdkStopTextStream(LONG lLoginID, intptr_t reserved);
