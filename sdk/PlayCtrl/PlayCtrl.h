#pragma once
// Stand-in for PlayCtrl.dll (libPlayCtrl.so), the Hik player: H.264 in the Hik stream and file
// format (sdk/common/media/MediaFormat.h) decoded with libavcodec and presented to the video
// surface of the window given to PlayM4_Play (sdk/common/player/PlayerEngine.h has the threads).
//
// - Ports come from PlayM4_GetPort (1 .. 255, never 0 or 92, which callers use unasked for
//   file queries) and go back with PlayM4_FreePort; every number 0 .. 511 is a port.
// - BOOL results: non-zero = success; PlayM4_GetLastError(port) tells why not (2: the port is
//   open, close it first; 11: the source buffer is full).
// - Callbacks come on the port's own thread; they must return quickly and may close the port.
// - Every JPEG uses the quality of PlayM4_SetJpegQuality (90 until set).
// - Entries that no caller uses answer FALSE (or 0): Hik_PlayM4_InitDDraw, SetSourceBufCallBack,
//   SetDDrawDevice, SetTimerType, ReleaseDDrawDevice.

#include "compat/types.h"
#include "sdk/common/player/PlayerEngine.h"

#define PLAYCTRL_API COMPAT_EXTERN_C_EXPORT

using PLAYM4_FILE_CALLBACK = void(COMPAT_STDCALL*)(LONG nPort, void* pUser);
using PLAYM4_DISPLAY_CALLBACK = sdkplayer::DisplayCallback;
using PLAYM4_DRAW_CALLBACK = sdkplayer::DrawCallback;
using PLAYM4_SOURCEBUF_CALLBACK = void(COMPAT_STDCALL*)(LONG nPort, DWORD nBufSize, DWORD dwUser, void* pReserved);
using FRAME_POS = sdkplayer::FRAME_POS;

// Pool size of PlayM4_GetPort and the number of ports.
inline constexpr LONG PLAYM4_MAX_POOL_PORT = 255;
inline constexpr LONG PLAYM4_PORT_COUNT = 512;

PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_OpenFile(LONG nPort, const char* sFileName);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_CloseFile(LONG nPort);
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetFileTotalFrames(LONG nPort);
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetCurrentFrameRate(LONG nPort);
// The length of the Hik file and stream header: 40.
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetFileHeadLength();
// Seconds of the open file; 0xffffffff (-1) while unknown.
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetFileTime(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL Hik_PlayM4_InitDDraw(HWND hWnd);
// Counted against PlayM4_InitDDrawDevice: one release per set-up.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_RealeseDDraw();
// Copies the block into the port's source buffer. FALSE when the port is not open for a stream,
// is closing, or the buffer has no room for the block (error 11: offer it again later).
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_InputData(LONG nPort, const BYTE* pBuf, DWORD nSize);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_CloseStream(LONG nPort);
// Decodes and presents to hWnd's video surface; hWnd 0 decodes without presenting.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_Play(LONG nPort, HWND hWnd);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_PlaySound(LONG nPort);
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetVolume(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetVolume(LONG nPort, WORD nVolume);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_StopSound();
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_Stop(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_Pause(LONG nPort, DWORD nPause);
// One speed step each (x2, x1/2), four at most either way.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_Fast(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_Slow(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_OneByOne(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_OneByOneBack(LONG nPort);
// Frame number of the picture shown (file), or of the last decoded (stream); -1 before the first.
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetCurrentFrameNum(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_RefreshPlay(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetPicQuality(LONG nPort, BOOL bHighQuality);
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetLastError(LONG nPort);
// The header (PlayM4_GetFileHeadLength bytes of a Hik stream) opens the port for a stream with
// a source buffer of nBufPoolSize bytes. FALSE with error 2 while the port is open.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_OpenStream(LONG nPort, const BYTE* pFileHeadBuf, DWORD nSize,
                                                   DWORD nBufPoolSize);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetStreamOpenMode(LONG nPort, DWORD nMode);
PLAYCTRL_API LONG COMPAT_STDCALL PlayM4_GetStreamOpenMode(LONG nPort);
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetSourceBufferRemain(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetSourceBufCallBack(LONG nPort, DWORD nThreShold,
                                                             PLAYM4_SOURCEBUF_CALLBACK SourceBufCallBack, DWORD dwUser,
                                                             void* pReserved);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_ResetSourceBufFlag(LONG nPort);
// The callback gets every decoded picture as YV12 on the port's thread; the buffer lives for
// the call only.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetDisplayCallBack(LONG nPort, PLAYM4_DISPLAY_CALLBACK DisplayCBFun);
// nType 3 (YV12) or 7 (RGB32); writes a 24-bit BMP.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_ConvertToBmpFile(const char* pBuf, LONG nSize, LONG nWidth, LONG nHeight,
                                                         LONG nType, const char* sFileName);
// Colour values 0..128 (64 neutral), region 0 only. Hue is kept, not applied.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_GetColor(LONG nPort, DWORD nRegionNum, int* pBrightness, int* pContrast,
                                                 int* pSaturation, int* pHue);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetColor(LONG nPort, DWORD nRegionNum, int nBrightness, int nContrast,
                                                 int nSaturation, int nHue);
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetSDKVersion();
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_ResetSourceBuffer(LONG nPort);
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetDisplayBuf(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetDisplayBuf(LONG nPort, DWORD nNum);
// Any count above 0 skips B frames.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_ThrowBFrameNum(LONG nPort, DWORD nNum);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_InitDDrawDevice();
PLAYCTRL_API void COMPAT_STDCALL PlayM4_ReleaseDDrawDevice();
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetDDrawDevice(LONG nPort, DWORD nDeviceNum);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetTimerType(LONG nPort, DWORD nTimerType, DWORD nReserved);
// A 24-bit BMP (at most w*h*3 + 54 bytes) or JPEG of the latest picture into the buffer.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_GetBMP(LONG nPort, BYTE* pBitmap, DWORD nBufSize, DWORD* pBmpSize);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_GetJPEG(LONG nPort, BYTE* pJpeg, DWORD nBufSize, DWORD* pJpegSize);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_GetPictureSize(LONG nPort, LONG* pWidth, LONG* pHeight);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetPlayPos(LONG nPort, float fRelativePos);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetCurrentFrameNum(LONG nPort, DWORD nFrameNum);
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetPlayedTimeEx(LONG nPort);
// Seeks to the frame shown at nTime ms; FALSE (error 2) until the file's index is built.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetPlayedTimeEx(LONG nPort, DWORD nTime);
PLAYCTRL_API DWORD COMPAT_STDCALL PlayM4_GetPlayedTime(LONG nPort);
// Posted at the end of the file: (nMsg, wParam = port, lParam = 0).
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetFileEndMsg(LONG nPort, HWND hWnd, UINT nMsg);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetFileEndCallback(LONG nPort, PLAYM4_FILE_CALLBACK FileEndCallBack,
                                                           void* pUser);
// Kept; there is no device context to draw into here, so it is never called.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_RegisterDrawFun(LONG nPort, PLAYM4_DRAW_CALLBACK DrawFun, void* pUser);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetOverlayMode(LONG nPort, BOOL bOverlay, COLORREF colorKey);
// Called once the index of the file opened after it is built.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetFileRefCallBack(LONG nPort, PLAYM4_FILE_CALLBACK pFileRefDone, void* pUser);
// nType 2: nValue in ms, 1: a frame number. The key frame at or before it, or (Next) the first
// key frame after it; FALSE when there is none.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_GetKeyFramePos(LONG nPort, DWORD nValue, DWORD nType, FRAME_POS* pFramePos);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_GetNextKeyFramePos(LONG nPort, DWORD nValue, DWORD nType, FRAME_POS* pFramePos);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetDisplayType(LONG nPort, LONG nType);
PLAYCTRL_API LONG COMPAT_STDCALL PlayM4_GetDisplayType(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetJpegQuality(LONG nQuality);
// pSrcRect in picture pixels (nullptr or bEnable FALSE: the whole picture); region 0 only.
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_SetDisplayRegion(LONG nPort, DWORD nRegionNum, const RECT* pSrcRect,
                                                         HWND hDestWnd, BOOL bEnable);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_FreePort(LONG nPort);
PLAYCTRL_API BOOL COMPAT_STDCALL PlayM4_GetPort(LONG* nPort);
