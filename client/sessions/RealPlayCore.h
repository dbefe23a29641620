#pragma once
// TRPCBase: one decoder port of a make's player library, decoding a stream or a file into one
// window, behind the 65 operations every port and remote-playback driver shares (declared in
// slot order). The base holds the common fields, the state machine and the files found on a
// device; it calls no player library. TRecFileInfo is one such file.
//
// Live road: Window := window, AssignPort, SetStreamOpenMode(0), OpenStream, Play, then
// InputData for each block while Playing; Stop, CloseStream. File road: SetNotifyWindow,
// OpenFile, Play, speed and seek operations, CloseFile. At the end of a file the port raises
// OnFileEnd and posts (NotifyMessage, wParam = Port, lParam = 0) to NotifyWindow.
//
// Threads: the owner runs every operation on its own thread, except InputData, which comes on
// a device SDK's callback thread. The player stand-ins guard their ports themselves, so a block
// that meets a port being stopped or closed is refused, never a crash. OnFileEnd runs on the
// player library's thread: it must return quickly (post its work). A port is freed by its owner
// once no thread feeds it any more.
//
// Window is a compat window handle; its client rectangle comes from its video surface.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/datetime.h"
#include "compat/types.h"

class TRPCBase;

// The player ports' times are the files' (days since 1899-12-30; 0 = unknown), not the sessions'.
namespace rpc {
using TDateTime = compat::TDateTime;
}

// A file found on a device.
struct TRecFileInfo {
  std::string FileName;  // the device's file name
  std::string Name;      // the synthesized name under which it is shown and asked for again
  uint8_t RecType = 0;   // 1 plan, 2 manual, 3 motion, 4 alarm
  rpc::TDateTime StartTime = 0;
  rpc::TDateTime EndTime = 0;
  uint32_t FileSize = 0;
};

using TRPCNotifyEvent = std::function<void(TRPCBase* Sender)>;
using TRPCStateEvent = std::function<void(TRPCBase* Sender, uint8_t State)>;

// Callbacks handed through to the player libraries.
using TRPCDrawCallback = void(COMPAT_STDCALL*)(LONG port, void* dc, void* user);
using TRPCDisplayCallback = void(COMPAT_STDCALL*)(LONG port, char* buf, LONG size, LONG width, LONG height, LONG stamp,
                                                  LONG type, LONG reserved);

// The message the local player window takes for the end of a file.
inline constexpr UINT WM_PLAY_FILE_END = 3024;

// Play states.
inline constexpr uint8_t RPC_STATE_OPENED = 0;
inline constexpr uint8_t RPC_STATE_PLAYING = 1;
inline constexpr uint8_t RPC_STATE_PAUSED = 2;
inline constexpr uint8_t RPC_STATE_FAST = 3;
inline constexpr uint8_t RPC_STATE_SLOW = 4;
inline constexpr uint8_t RPC_STATE_STOPPED = 5;

class TRPCBase {
 public:
  TRPCBase();
  virtual ~TRPCBase();
  TRPCBase(const TRPCBase&) = delete;
  TRPCBase& operator=(const TRPCBase&) = delete;

  void* Cell = nullptr;  // the display cell of the owner; the port never reads it
  bool SoundOn = false;
  uint8_t IPType = 0;
  int32_t ConnectParam = 0;
  bool Playing = false;
  bool Opened = false;
  int32_t SourceBufferSize = 0;
  int32_t Port = -1;
  int32_t FrameBufferSize = 0;
  int32_t DisplayDevice = 0;
  std::string FileName;
  HWND Window = nullptr;
  int32_t SpeedLevel = 0;  // -4 .. +4
  uint8_t Vendor = 0;      // make code: 0 Hik, 10 HX, 18 XM, 1 DH, 28 TA
  int32_t LoginHandle = -1;
  int32_t PlayHandle = -1;
  int32_t TotalSeconds = 0;
  rpc::TDateTime StartTime = 0;
  TRPCNotifyEvent OnFileEnd;
  uint8_t State = RPC_STATE_STOPPED;
  TRPCStateEvent OnStateChange;
  bool LoggedIn = false;
  std::vector<TRecFileInfo> RecFiles;
  bool IsRemote = false;
  HWND NotifyWindow = nullptr;
  uint32_t NotifyMessage = 0;

  virtual int GetFrameRate() = 0;               // 0
  virtual int GetReservedValue() = 0;           // 1
  virtual int GetDisplayBufCount() = 0;         // 2
  virtual int GetFileHeadLength() = 0;          // 3
  virtual int GetLastError() = 0;               // 4
  virtual int GetCurrentFrame() = 0;            // 5
  virtual int GetPlayedTime() = 0;              // 6
  virtual int GetTotalFrames() = 0;             // 7
  virtual int GetTotalTime() = 0;               // 8
  virtual int GetSDKVersion() = 0;              // 9
  virtual int GetVolume() = 0;                  // 10
  virtual void ReservedCall() = 0;              // 11
  virtual bool SetCurrentFrame(int Frame) = 0;  // 12
  virtual bool SeekSeconds(int Seconds) = 0;    // 13
  virtual bool SetVolume(uint16_t Volume) = 0;  // 14
  virtual bool IsQuarterDisplay() = 0;          // 15
  virtual bool SetQuarterDisplay(bool On) = 0;  // 16
  virtual void AssignPort(int Index);           // 17
  virtual int GetDownloadPos();                 // 18
  // Slot 19, the virtual constructor, is each class's constructor.
  virtual int GetFileDuration(const std::string& Path) = 0;                        // 20
  virtual int GetFileFrameCount(const std::string& Path) = 0;                      // 21
  virtual bool LoadPlayerLibrary();                                                // 22
  virtual bool SetStreamOpenMode(int Mode) = 0;                                    // 23
  virtual bool OpenStream(const void* Header, int Length) = 0;                     // 24
  virtual bool CloseStream() = 0;                                                  // 25
  virtual bool OpenFile(const std::string& Path) = 0;                              // 26
  virtual bool CloseFile(bool Repaint) = 0;                                        // 27
  virtual bool InputData(const void* Bytes, int Length) = 0;                       // 28
  virtual bool Play() = 0;                                                         // 29
  virtual bool Pause(bool On) = 0;                                                 // 30
  virtual bool Stop() = 0;                                                         // 31
  virtual bool SetSound(bool On) = 0;                                              // 32
  virtual bool Fast() = 0;                                                         // 33
  virtual bool Slow() = 0;                                                         // 34
  virtual bool StepBack() = 0;                                                     // 35
  virtual bool StepForward() = 0;                                                  // 36
  virtual bool GetPictureSize(int* Width, int* Height) = 0;                        // 37
  virtual bool CapturePicture(const std::string& Path) = 0;                        // 38
  virtual bool CapturePictureEx(int Spare1, int Spare2, const std::string& Path);  // 39
  virtual bool ConvertToBmpFile(const void* Buffer, int Size, int Width, int Height, int Type,
                                const std::string& Path) = 0;                            // 40
  virtual bool ThrowBFrames(int Count) = 0;                                              // 41
  virtual bool SetPicQuality(int Value) = 0;                                             // 42
  virtual bool RefreshPlay() = 0;                                                        // 43
  virtual bool ResetSourceBufFlag() = 0;                                                 // 44
  virtual int GetSourceBufferRemain() = 0;                                               // 45
  virtual bool RegisterDrawFun(TRPCDrawCallback Callback, void* User) = 0;               // 46
  virtual bool SetDisplayCallback(TRPCDisplayCallback Callback) = 0;                     // 47
  virtual bool SetOverlayMode(int Overlay, COLORREF ColorKey) = 0;                       // 48
  virtual bool CutFile(const std::string& Dest, int StartSeconds, int EndSeconds) = 0;   // 49
  virtual bool ClearSourceBuffer() = 0;                                                  // 50
  virtual bool GetColor(int* Brightness, int* Contrast, int* Saturation, int* Hue) = 0;  // 51
  virtual bool SetColor(int Brightness, int Contrast, int Saturation, int Hue) = 0;      // 52
  virtual void SetNotifyWindow(HWND Wnd, uint32_t Message) = 0;                          // 53
  virtual int GetFileDurationAlt(const std::string& Path) = 0;                           // 54
  virtual int GetFileFrameCountAlt(const std::string& Path) = 0;                         // 55
  virtual bool SetDisplayRegion(RECT* Rect, bool On) = 0;                                // 56
  virtual bool Login(const std::string& Host, const std::string& User, const std::string& Password,
                     int HostPort);                                                           // 57
  virtual bool Logout();                                                                      // 58
  virtual int FindFiles(int Channel, int RecType, rpc::TDateTime Start, rpc::TDateTime End);  // 59
  virtual void GetFileInfo(const std::string& Name, uint32_t* Size, rpc::TDateTime* Start,
                           std::string* DeviceFileName);  // 60
  virtual bool PlayByTime(int Channel, int RecType, rpc::TDateTime Day, rpc::TDateTime End, int Spare1,
                          int Spare2);  // 61
  virtual bool DownloadByTime(int Spare, int Channel, rpc::TDateTime Start, rpc::TDateTime End,
                              const std::string& Path);                           // 62
  virtual bool DownloadByName(const std::string& Name, const std::string& Path);  // 63
  virtual bool StopDownload();                                                    // 64

  // Not a slot of the shared table: the JPEG that CapturePicture would write, into memory, so
  // that a caller holding locks writes the file after releasing them. False when there is no
  // picture, or when the make's library writes its pictures only to a file itself (the base).
  virtual bool CaptureJpeg(std::string& Jpeg);

  // Copies the Index-th found file; an index outside the list leaves Info as it was.
  void GetRecFileInfo(int Index, TRecFileInfo* Info) const;
  void ClearRecFiles();

  // The colour scaling of every local port: 0..100 here, 0..128 in the libraries (round to
  // nearest, halves to even).
  static int ColorToPlayer(int Value);
  static int ColorFromPlayer(int Value);

  // Clears the window's picture (the invalidation with erase of a closed file).
  void ClearWindow() const;

 protected:
  // The state rules every local port follows after its library call.
  void DoStateChange();
  void PlayDone(bool Ok);
  void PauseDone(bool On, bool Ok);
  void FastDone();
  void SlowDone();
  void StopDone();  // on success only
  void FileOpening();
  void FileClosed();  // on success only
  // CutFile's copy, the same in every local port: the file header (HeadLength bytes), then the
  // bytes from key frame offset From up to the next key frame's offset To, in blocks of Block
  // bytes. False when To is not past From, on a short read or write; Dest then does not exist
  // (the copy goes to a temporary file first, renamed once complete).
  static bool CopyKeyFrameSpan(const std::string& Source, const std::string& Dest, int HeadLength, int64_t From,
                               int64_t To, size_t Block);
  // Scales a rectangle in the window's client coordinates to picture coordinates (round to
  // nearest, halves to even), in place. False when the window has no client area.
  static bool ScaleToPicture(HWND Wnd, int PictureWidth, int PictureHeight, RECT* Rect);

  // The file-end callback every local class registers, with CallbackUser() as the user value: it
  // names the port by an id from a table, so a late call after the port is gone does nothing.
  static void COMPAT_STDCALL FileEndCallBack(LONG DllPort, void* User);
  void* CallbackUser() const { return reinterpret_cast<void*>(id_); }
  // The port a callback's user value names, or nullptr once it is gone. A port's close waits for
  // its library's callbacks to end, so the port outlives the call that found it.
  static TRPCBase* PortOfCallbackUser(void* User);

 private:
  intptr_t id_ = 0;
};
