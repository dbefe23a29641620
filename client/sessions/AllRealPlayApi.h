#pragma once
// The binding of the Hik player library PlayCtrl.dll: one pointer per entry, looked up by name.
// None of the 65 entries is required; a missing one stays nullptr and the port that needs it
// answers failure. BindPlayerLibrary runs once per process (the first Hik port makes sure of
// it); as soon as PlayM4_SetJpegQuality is bound it is called with 100, so every JPEG capture
// of a Hik port has quality 100.
//
// Threads: binding runs once (std::call_once); the pointers are read from any thread after it.

#include "client/sessions/PlayerDllBinding.h"  // the records and callbacks every player library shares
#include "compat/types.h"

namespace AllRealPlayApi {

using FileCB = TPlayerFileCB;
using DisplayCB = void(COMPAT_STDCALL*)(LONG, char*, LONG, LONG, LONG, LONG, LONG, LONG);
using DrawCB = TPlayerDrawCB;
using SourceBufCB = void(COMPAT_STDCALL*)(LONG, DWORD, DWORD, void*);
using FRAME_POS = TPlayerFramePos;

// X(name, result, parameters) for each entry, in the order they are looked up.
#define CORVEL_PLAYM4_ENTRIES(X)                                                       \
  X(PlayM4_OpenFile, BOOL, (LONG, const char*))                                        \
  X(PlayM4_CloseFile, BOOL, (LONG))                                                    \
  X(PlayM4_GetFileTotalFrames, DWORD, (LONG))                                          \
  X(PlayM4_GetCurrentFrameRate, DWORD, (LONG))                                         \
  X(PlayM4_GetFileHeadLength, DWORD, ())                                               \
  X(PlayM4_GetFileTime, DWORD, (LONG))                                                 \
  X(Hik_PlayM4_InitDDraw, BOOL, (HWND))                                                \
  X(PlayM4_RealeseDDraw, BOOL, ())                                                     \
  X(PlayM4_InputData, BOOL, (LONG, const BYTE*, DWORD))                                \
  X(PlayM4_CloseStream, BOOL, (LONG))                                                  \
  X(PlayM4_Play, BOOL, (LONG, HWND))                                                   \
  X(PlayM4_PlaySound, BOOL, (LONG))                                                    \
  X(PlayM4_GetVolume, DWORD, (LONG))                                                   \
  X(PlayM4_SetVolume, BOOL, (LONG, WORD))                                              \
  X(PlayM4_StopSound, BOOL, ())                                                        \
  X(PlayM4_Stop, BOOL, (LONG))                                                         \
  X(PlayM4_Pause, BOOL, (LONG, DWORD))                                                 \
  X(PlayM4_Fast, BOOL, (LONG))                                                         \
  X(PlayM4_Slow, BOOL, (LONG))                                                         \
  X(PlayM4_OneByOne, BOOL, (LONG))                                                     \
  X(PlayM4_OneByOneBack, BOOL, (LONG))                                                 \
  X(PlayM4_GetCurrentFrameNum, DWORD, (LONG))                                          \
  X(PlayM4_RefreshPlay, BOOL, (LONG))                                                  \
  X(PlayM4_SetPicQuality, BOOL, (LONG, BOOL))                                          \
  X(PlayM4_GetLastError, DWORD, (LONG))                                                \
  X(PlayM4_OpenStream, BOOL, (LONG, const BYTE*, DWORD, DWORD))                        \
  X(PlayM4_SetStreamOpenMode, BOOL, (LONG, DWORD))                                     \
  X(PlayM4_GetStreamOpenMode, LONG, (LONG))                                            \
  X(PlayM4_GetSourceBufferRemain, DWORD, (LONG))                                       \
  X(PlayM4_SetSourceBufCallBack, BOOL, (LONG, DWORD, SourceBufCB, DWORD, void*))       \
  X(PlayM4_ResetSourceBufFlag, BOOL, (LONG))                                           \
  X(PlayM4_SetDisplayCallBack, BOOL, (LONG, DisplayCB))                                \
  X(PlayM4_ConvertToBmpFile, BOOL, (const char*, LONG, LONG, LONG, LONG, const char*)) \
  X(PlayM4_GetColor, BOOL, (LONG, DWORD, int*, int*, int*, int*))                      \
  X(PlayM4_SetColor, BOOL, (LONG, DWORD, int, int, int, int))                          \
  X(PlayM4_GetSDKVersion, DWORD, ())                                                   \
  X(PlayM4_ResetSourceBuffer, BOOL, (LONG))                                            \
  X(PlayM4_GetDisplayBuf, DWORD, (LONG))                                               \
  X(PlayM4_SetDisplayBuf, BOOL, (LONG, DWORD))                                         \
  X(PlayM4_ThrowBFrameNum, BOOL, (LONG, DWORD))                                        \
  X(PlayM4_InitDDrawDevice, BOOL, ())                                                  \
  X(PlayM4_ReleaseDDrawDevice, void, ())                                               \
  X(PlayM4_SetDDrawDevice, BOOL, (LONG, DWORD))                                        \
  X(PlayM4_SetTimerType, BOOL, (LONG, DWORD, DWORD))                                   \
  X(PlayM4_GetBMP, BOOL, (LONG, BYTE*, DWORD, DWORD*))                                 \
  X(PlayM4_GetJPEG, BOOL, (LONG, BYTE*, DWORD, DWORD*))                                \
  X(PlayM4_GetPictureSize, BOOL, (LONG, LONG*, LONG*))                                 \
  X(PlayM4_SetPlayPos, BOOL, (LONG, float))                                            \
  X(PlayM4_SetCurrentFrameNum, BOOL, (LONG, DWORD))                                    \
  X(PlayM4_GetPlayedTimeEx, DWORD, (LONG))                                             \
  X(PlayM4_SetPlayedTimeEx, BOOL, (LONG, DWORD))                                       \
  X(PlayM4_GetPlayedTime, DWORD, (LONG))                                               \
  X(PlayM4_SetFileEndMsg, BOOL, (LONG, HWND, UINT))                                    \
  X(PlayM4_SetFileEndCallback, BOOL, (LONG, FileCB, void*))                            \
  X(PlayM4_RegisterDrawFun, BOOL, (LONG, DrawCB, void*))                               \
  X(PlayM4_SetOverlayMode, BOOL, (LONG, BOOL, COLORREF))                               \
  X(PlayM4_SetFileRefCallBack, BOOL, (LONG, FileCB, void*))                            \
  X(PlayM4_GetKeyFramePos, BOOL, (LONG, DWORD, DWORD, FRAME_POS*))                     \
  X(PlayM4_GetNextKeyFramePos, BOOL, (LONG, DWORD, DWORD, FRAME_POS*))                 \
  X(PlayM4_SetDisplayType, BOOL, (LONG, LONG))                                         \
  X(PlayM4_GetDisplayType, LONG, (LONG))                                               \
  X(PlayM4_SetJpegQuality, BOOL, (LONG))                                               \
  X(PlayM4_SetDisplayRegion, BOOL, (LONG, DWORD, const RECT*, HWND, BOOL))             \
  X(PlayM4_FreePort, BOOL, (LONG))                                                     \
  X(PlayM4_GetPort, BOOL, (LONG*))

#define CORVEL_PLAYM4_DECLARE(name, result, params) \
  using name##_t = result(COMPAT_STDCALL*) params;  \
  extern name##_t name;
CORVEL_PLAYM4_ENTRIES(CORVEL_PLAYM4_DECLARE)
#undef CORVEL_PLAYM4_DECLARE

// Loads PlayCtrl.dll and binds its entries; true when the library loaded.
bool BindPlayerLibrary();
// Frees the library and clears every pointer (the end of the run; no port may be in use).
void UnbindPlayerLibrary();
// Binds once per process; true when the library is loaded.
bool EnsurePlayerLibrary();
// How many entries are bound (tests).
int BoundEntryCount();

}  // namespace AllRealPlayApi
