#pragma once
// The binding shared by the units HXPLAY, XMPLAY and DHPLAY: their player libraries export one
// list of names under the make's prefix (HXPlay_, XMPlay_, PLAY_), with InitDDrawEx and
// RealeseDDrawEx for HX and InitDDraw and RealeseDDraw for the others. Every entry is required:
// a library that lacks one is reported by unit and name, nothing of it is bound, and the next
// port of that make tries again. The pointers are filled only once every entry is found.
//
// Threads: ports are made on the owner's thread; a binding runs under its unit's lock, and the
// pointers are read by ports of that make afterwards.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "compat/types.h"

namespace compat {
class Library;
}

// The position record of the key-frame queries; its first field is the frame's byte offset.
struct TPlayerFramePos {
  LONG nFilePos;
  LONG nFrameNum;
  LONG nFrameTime;
  LONG nErrorFrameNum;
  void* pErrorTime;
  LONG nErrorLostFrameNum;
  LONG nErrorFrameSize;
};

using TPlayerFileCB = void(COMPAT_STDCALL*)(LONG, void*);
using TPlayerDisplayCB = void(COMPAT_STDCALL*)(LONG, char*, LONG, LONG, LONG, LONG, LONG, void*);
using TPlayerDrawCB = void(COMPAT_STDCALL*)(LONG, void*, void*);

// X(name, result, parameters): the entries the ports call, in the order they are looked up.
#define CORVEL_PLAYER_CALLED(X)                                                 \
  X(OpenFile, BOOL, (LONG, const char*))                                        \
  X(CloseFile, BOOL, (LONG))                                                    \
  X(Play, BOOL, (LONG, HWND))                                                   \
  X(Stop, BOOL, (LONG))                                                         \
  X(Pause, BOOL, (LONG, DWORD))                                                 \
  X(Fast, BOOL, (LONG))                                                         \
  X(Slow, BOOL, (LONG))                                                         \
  X(OneByOne, BOOL, (LONG))                                                     \
  X(SetPlayPos, BOOL, (LONG, float))                                            \
  X(GetPlayPos, float, (LONG))                                                  \
  X(SetFileEndMsg, BOOL, (LONG, HWND, UINT))                                    \
  X(SetVolume, BOOL, (LONG, WORD))                                              \
  X(StopSound, BOOL, ())                                                        \
  X(PlaySound, BOOL, (LONG))                                                    \
  X(OpenStream, BOOL, (LONG, const BYTE*, DWORD, DWORD))                        \
  X(InputData, BOOL, (LONG, const BYTE*, DWORD))                                \
  X(CloseStream, BOOL, (LONG))                                                  \
  X(GetFileTime, DWORD, (LONG))                                                 \
  X(GetPlayedTime, DWORD, (LONG))                                               \
  X(SetDisplayType, BOOL, (LONG, LONG))                                         \
  X(SetDisplayCallBack, BOOL, (LONG, TPlayerDisplayCB, void*))                  \
  X(ConvertToBmpFile, BOOL, (const char*, LONG, LONG, LONG, LONG, const char*)) \
  X(GetFileTotalFrames, DWORD, (LONG))                                          \
  X(GetCurrentFrameRate, DWORD, (LONG))                                         \
  X(GetPlayedTimeEx, DWORD, (LONG))                                             \
  X(SetPlayedTimeEx, BOOL, (LONG, DWORD))                                       \
  X(GetCurrentFrameNum, DWORD, (LONG))                                          \
  X(SetStreamOpenMode, BOOL, (LONG, DWORD))                                     \
  X(GetFileHeadLength, DWORD, ())                                               \
  X(GetSdkVersion, DWORD, ())                                                   \
  X(GetLastError, DWORD, (LONG))                                                \
  X(RefreshPlay, BOOL, (LONG))                                                  \
  X(SetOverlayMode, BOOL, (LONG, BOOL, COLORREF))                               \
  X(GetPictureSize, BOOL, (LONG, LONG*, LONG*))                                 \
  X(SetPicQuality, BOOL, (LONG, BOOL))                                          \
  X(StopSoundShare, BOOL, (LONG))                                               \
  X(GetVolume, DWORD, (LONG))                                                   \
  X(GetSourceBufferRemain, DWORD, (LONG))                                       \
  X(ResetSourceBuffer, BOOL, (LONG))                                            \
  X(ResetSourceBufFlag, BOOL, (LONG))                                           \
  X(SetDisplayBuf, BOOL, (LONG, DWORD))                                         \
  X(GetDisplayBuf, DWORD, (LONG))                                               \
  X(OneByOneBack, BOOL, (LONG))                                                 \
  X(SetFileRefCallBack, BOOL, (LONG, TPlayerFileCB, void*))                     \
  X(SetCurrentFrameNum, BOOL, (LONG, DWORD))                                    \
  X(GetKeyFramePos, BOOL, (LONG, DWORD, DWORD, TPlayerFramePos*))               \
  X(GetNextKeyFramePos, BOOL, (LONG, DWORD, DWORD, TPlayerFramePos*))           \
  X(SetDDrawDevice, BOOL, (LONG, DWORD))                                        \
  X(ThrowBFrameNum, BOOL, (LONG, DWORD))                                        \
  X(GetDisplayType, LONG, (LONG))                                               \
  X(SetDisplayRegion, BOOL, (LONG, DWORD, const RECT*, HWND, BOOL))             \
  X(SetTimerType, BOOL, (LONG, DWORD, DWORD))                                   \
  X(SetColor, BOOL, (LONG, DWORD, int, int, int, int))                          \
  X(GetColor, BOOL, (LONG, DWORD, int*, int*, int*, int*))                      \
  X(CatchPic, BOOL, (LONG, const char*))                                        \
  X(CatchPicEx, BOOL, (LONG, const char*, LONG))                                \
  X(SetFileEndCallBack, BOOL, (LONG, TPlayerFileCB, void*))                     \
  X(GetPicBMP, BOOL, (LONG, BYTE*, DWORD, DWORD*))                              \
  X(GetPicJPEG, BOOL, (LONG, BYTE*, DWORD, DWORD*, int))                        \
  X(RigisterDrawFun, BOOL, (LONG, TPlayerDrawCB, void*))

// The entries bound and never called.
#define CORVEL_PLAYER_UNCALLED(X) \
  X(GetCaps)                      \
  X(GetPlayedFrames)              \
  X(Back)                         \
  X(BackOne)                      \
  X(PlaySoundShare)               \
  X(GetStreamOpenMode)            \
  X(GetOverlayMode)               \
  X(GetColorKey)                  \
  X(GetPictureQuality)            \
  X(InitDDrawDevice)              \
  X(ReleaseDDrawDevice)           \
  X(GetDDrawDeviceTotalNums)      \
  X(GetDDrawDeviceInfo)           \
  X(GetCapsEx)                    \
  X(SetDecCBStream)               \
  X(RefreshPlayEx)                \
  X(SetDDrawDeviceEx)             \
  X(GetRefValue)                  \
  X(SetRefValue)                  \
  X(OpenStreamEx)                 \
  X(CloseStreamEx)                \
  X(InputVideoData)               \
  X(InputAudioData)               \
  X(GetTimerType)                 \
  X(ResetBuffer)                  \
  X(GetBufferValue)               \
  X(AdjustWaveAudio)              \
  X(SetEncChangeMsg)              \
  X(SetMDRange)                   \
  X(SetMDThreShold)               \
  X(GetMDPosition)                \
  X(StartDataRecord)              \
  X(StopDataRecord)               \
  X(AdjustFluency)                \
  X(ChangeRate)                   \
  X(QueryInfo)                    \
  X(CloseAudioRecord)             \
  X(CreateFile)                   \
  X(DestroyFile)                  \
  X(CreateStream)                 \
  X(DestroyStream)

struct TPlayerDllApi {
  // The per-object (XM, DH) or per-port (HX) drawing set-up; only the make's pair is bound.
  BOOL(COMPAT_STDCALL* InitDDraw)(HWND) = nullptr;
  BOOL(COMPAT_STDCALL* RealeseDDraw)() = nullptr;
  BOOL(COMPAT_STDCALL* InitDDrawEx)(LONG) = nullptr;
  BOOL(COMPAT_STDCALL* RealeseDDrawEx)(LONG) = nullptr;
#define CORVEL_PLAYER_MEMBER(name, result, params) result(COMPAT_STDCALL* name) params = nullptr;
  CORVEL_PLAYER_CALLED(CORVEL_PLAYER_MEMBER)
#undef CORVEL_PLAYER_MEMBER
#define CORVEL_PLAYER_UNUSED_MEMBER(name) void* name = nullptr;
  CORVEL_PLAYER_UNCALLED(CORVEL_PLAYER_UNUSED_MEMBER)
#undef CORVEL_PLAYER_UNUSED_MEMBER
};

// One make's binding: its unit, library, prefix and pointers.
class TPlayerDllBinding {
 public:
  TPlayerDllBinding(const char* Unit, const char* Library, const char* Prefix, bool PerPortDDraw);
  ~TPlayerDllBinding();

  // Loads and binds when not bound yet; true when bound. A missing library or entry leaves it
  // unbound (every pointer nullptr), reports the entry's unit and name through the debug output
  // and in LastError, and lets the next call try again.
  bool Bind();
  // The bound pointers, or nullptr while unbound.
  const TPlayerDllApi* Api() const { return bound_.load() ? &api_ : nullptr; }
  bool Bound() const { return bound_.load(); }
  std::string LastError() const;
  int BindCount() const { return bind_count_.load(); }
  // Tests: the library to load instead of the make's (a path), before the first Bind.
  void SetLibraryName(const std::string& Name);

 private:
  const char* unit_;
  const char* prefix_;
  const bool per_port_ddraw_;
  mutable std::mutex lock_;
  std::string library_;                      // guarded by lock_
  std::string last_error_;                   // guarded by lock_
  std::unique_ptr<compat::Library> module_;  // guarded by lock_
  TPlayerDllApi api_;                        // written under lock_ before bound_ is set
  std::atomic<bool> bound_{false};
  std::atomic<int> bind_count_{0};  // successful bindings
};
