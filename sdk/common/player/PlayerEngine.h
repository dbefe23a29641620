#pragma once
// The decoding engine behind the four player stand-ins (PlayCtrl, HXPLAY, XMPLAY, DHPLAY). Each
// stand-in is a table of exports over one Engine of its make; the engine holds the ports.
//
// A port decodes one stream or one record file. Stream road: OpenStream (header, source buffer
// size), Play(window), InputData for each block; data is refused (false) while the source
// buffer is full, and on a port that is not open or is closing. File road: OpenFile builds the
// index on the port's thread, then calls the file-index callback; Play paces the frames by
// their time stamps at the speed that Fast and Slow set, and calls the file-end callback (and
// posts the file-end message) after the last frame.
//
// Threads: every port decodes on a thread of its own (libavcodec, one thread, low delay) that
// lives from the open to the close. It presents to the video surface of the window given to
// Play (one scale to the surface's client size per shown picture); window 0 decodes without
// presenting. Callbacks come on the port's thread, without any lock of the engine held; a
// callback may close its port.
//
// Every export may be called from any thread. Ports live as long as the engine: a call on a
// port that another thread closes meets a closed port, never freed memory.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "compat/types.h"
#include "sdk/common/media/MediaFormat.h"

namespace sdkplayer {

// Errors of GetLastError, the same numbers for every make.
enum PlayerError : int {
  kErrNone = 0,
  kErrParameter = 1,
  kErrOrder = 2,  // the port is open: close it first
  kErrTimer = 3,
  kErrDecode = 4,
  kErrAlloc = 6,
  kErrOpenFile = 7,
  kErrBufferOverflow = 11,
  kErrNoPicture = 12,  // nothing decoded yet
  kErrNotOpen = 13,
  kErrJpeg = 14,
  kErrPort = 15,  // no such port
};

using FileCallback = void(COMPAT_STDCALL*)(LONG port, void* user);
// A decoded picture in YV12 (Y, then V, then U), for the display callback.
using DisplayCallback = void(COMPAT_STDCALL*)(LONG port, char* buf, LONG size, LONG width, LONG height, LONG stamp,
                                              LONG type, LONG reserved);
using DisplayCallbackEx = void(COMPAT_STDCALL*)(LONG port, char* buf, LONG size, LONG width, LONG height, LONG stamp,
                                                LONG type, void* user);
using DrawCallback = void(COMPAT_STDCALL*)(LONG port, void* dc, void* user);

// The position record of the key-frame queries; its first field is the frame's byte offset in
// the file.
struct FRAME_POS {
  LONG nFilePos;
  LONG nFrameNum;
  LONG nFrameTime;
  LONG nErrorFrameNum;
  void* pErrorTime;
  LONG nErrorLostFrameNum;
  LONG nErrorFrameSize;
};

inline constexpr LONG T_YV12 = 3;
inline constexpr LONG T_RGB32 = 7;
inline constexpr LONG BY_FRAMENUM = 1;
inline constexpr LONG BY_FRAMETIME = 2;

class Port;

class Engine {
 public:
  // Port numbers 0 .. port_count - 1 exist.
  Engine(sdkmedia::Make make, int port_count);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  sdkmedia::Make make() const { return make_; }
  // Header length of the make's files.
  LONG FileHeadLength() const;

  // The Hik pool: GetPort hands out the lowest free port of 1 .. pool_last except the numbers
  // in reserved (callers use them without asking); FreePort closes it and takes it back.
  void SetPool(int pool_last, std::vector<int> reserved);
  bool GetPort(LONG* port);
  bool FreePort(LONG port);

  // Per-object drawing set-up (InitDDraw / RealeseDDraw): counted, so the last release ends it.
  void InitDDraw();
  void ReleaseDDraw();
  int DDrawCount() const;
  // Per-port drawing set-up (HX's InitDDrawEx / RealeseDDrawEx).
  bool InitDDrawPort(LONG port);
  bool ReleaseDDrawPort(LONG port);

  void SetJpegQuality(int quality);  // 1..100, for the JPEG captures that take no quality
  int JpegQuality() const { return jpeg_quality_.load(); }

  // nullptr for a number outside the ports.
  std::shared_ptr<Port> Get(LONG port);

 private:
  const sdkmedia::Make make_;
  std::vector<std::shared_ptr<Port>> ports_;  // fixed at construction
  std::mutex pool_lock_;
  std::vector<bool> pool_used_;  // guarded by pool_lock_
  std::vector<int> reserved_;    // guarded by pool_lock_
  int pool_last_ = 0;            // guarded by pool_lock_
  std::atomic<int> ddraw_count_{0};
  std::atomic<int> jpeg_quality_{90};
};

struct PortImpl;

class Port {
 public:
  Port(sdkmedia::Make make, LONG number);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  LONG number() const { return number_; }
  // Back to a new port's settings (callbacks, colour, zoom, window); nothing may be open.
  void Reset();
  int LastError() const { return last_error_.load(); }

  // Stream road.
  bool SetStreamOpenMode(LONG mode);
  LONG GetStreamOpenMode();
  bool OpenStream(std::span<const uint8_t> header, DWORD buffer_size);
  bool CloseStream();
  bool InputData(std::span<const uint8_t> data);
  DWORD SourceBufferRemain();
  bool ResetSourceBuffer();

  // File road.
  bool OpenFile(const std::string& path);
  bool CloseFile();
  void SetFileRefCallback(FileCallback cb, void* user);
  void SetFileEndCallback(FileCallback cb, void* user);
  // The message posted to the window at the end of a file (wParam = port, lParam = 0).
  void SetFileEndMessage(HWND hwnd, UINT msg);
  bool IndexReady();
  // Queries of the open file; -1 while unknown.
  LONG FileTimeSeconds();
  LONG TotalFrames();
  LONG PlayedTimeSeconds();
  LONG PlayedTimeMs();
  LONG CurrentFrame();
  LONG CurrentFrameRate();
  float PlayPos();
  bool SetPlayPos(float pos);
  bool SeekMs(uint32_t ms);
  bool SeekFrame(LONG frame);
  bool KeyFramePos(uint32_t value, LONG type, bool next, FRAME_POS* out);
  std::string FileName();

  // Control.
  bool Play(HWND hwnd);
  bool Stop();
  bool Pause(bool on);
  bool Fast();
  bool Slow();
  int SpeedLevel();
  bool StepForward();
  bool StepBack();
  bool ThrowBFrames(LONG count);
  bool RefreshPlay();

  // Pictures.
  bool PictureSize(LONG* width, LONG* height);
  // JPEG of the latest picture into the caller's buffer.
  bool GetJpeg(uint8_t* buf, DWORD size, DWORD* written, int quality);
  // BMP (24-bit) of the latest picture into the caller's buffer.
  bool GetBmp(uint8_t* buf, DWORD size, DWORD* written);
  // Writes the latest picture as a file: JPEG when the path ends in ".jpg"/".jpeg", else BMP.
  // The file appears only once it is complete.
  bool CatchPic(const std::string& path, int quality);
  bool CatchPicAs(const std::string& path, bool jpeg, int quality);
  bool SetColor(int brightness, int contrast, int saturation, int hue);  // 0..128, 64 neutral
  bool GetColor(int* brightness, int* contrast, int* saturation, int* hue);
  // Shows only the rectangle (picture pixels) of the picture; nullptr or enable false: all.
  bool SetDisplayRegion(const RECT* rect, bool enable);
  // The same in the window's client coordinates (HX's form), scaled by the play window's size.
  bool SetDisplayRegionWindow(const RECT* rect, bool enable);
  bool SetDisplayType(LONG type);
  LONG DisplayType();
  bool SetDisplayBuf(LONG count);
  LONG DisplayBuf();
  void SetDisplayCallback(DisplayCallback cb);
  void SetDisplayCallbackEx(DisplayCallbackEx cb, void* user);
  void SetDrawCallback(DrawCallback cb, void* user);
  bool SetPicQuality(bool high);

  // Sound (no audio in the streams: kept as state).
  bool PlaySound();
  bool SetVolume(WORD volume);
  WORD Volume();

  // Counters for tests and benchmarks.
  uint64_t DecodedFrames();
  uint64_t PresentedFrames();
  // Input time (steady clock ns) of the block that completed the latest presented frame, and its
  // presentation time.
  void LastLatency(int64_t* input_ns, int64_t* present_ns);

 private:
  friend struct PortImpl;
  const sdkmedia::Make make_;
  const LONG number_;
  std::atomic<int> last_error_{0};
  std::unique_ptr<PortImpl> impl_;
};

// Writes a decoded YV12 or RGB32 buffer as a 24-bit BMP file (ConvertToBmpFile).
bool ConvertToBmpFile(const uint8_t* buf, LONG size, LONG width, LONG height, LONG type, const std::string& path);

}  // namespace sdkplayer
