/*
 * Plays local files and pushed stream data through the PlayM4 player library, addressing it by a
 * port number. AssignPort obtains a port, and closing a file or stream gives it back, so Port
 * changes over the object's life and is -1 in between. OpenFile or OpenStream comes before Play,
 * and InputData feeds an open stream. Library calls go through Call or a check of the entry, so an
 * unbound entry gives a failure value instead of a crash. Seeking in a file also depends on
 * IndexReady, which a library callback sets.
 */
#include "client/sessions/hikRPCore.h"

#include <chrono>
#include <thread>
#include <vector>

#include "client/sessions/AllRealPlayApi.h"
#include "compat/atomicfile.h"
#include "compat/debug.h"
#include "compat/export_guard.h"
#include "plugins/common/MakeCode.h"

using namespace AllRealPlayApi;

namespace {

// Calls a bound entry, or answers failure when it is not bound.
template <class R, class Fn, class... A>
R Call(Fn fn, R failure, A... args) {
  // The type of the failure argument fixes the result type, so DWORD(-1) makes the whole call
  // answer a DWORD.
  return fn ? static_cast<R>(fn(args...)) : failure;
}

bool Ok(BOOL b) {
  return b != FALSE;
}

}  // namespace

THikRPC::THikRPC() {
  Port = -1;
  DisplayDevice = 0;
  FrameBufferSize = 100000;
  SourceBufferSize = 2000000;
  State = RPC_STATE_STOPPED;
  Vendor = makecode::kHik;
  // Has to run before the first player call, since Call passes over entries that are not bound.
  EnsurePlayerLibrary();
  Call(PlayM4_InitDDrawDevice, FALSE);
}

THikRPC::~THikRPC() {
  // Whether a file or a stream was open is not asked; both closes are tried. The port is freed
  // after them, because they still address it.
  Call(PlayM4_Stop, FALSE, Port);
  Call(PlayM4_CloseFile, FALSE, Port);
  Call(PlayM4_CloseStream, FALSE, Port);
  if (Port != -1) Call(PlayM4_FreePort, FALSE, Port);
  Call(PlayM4_RealeseDDraw, FALSE);
}

int THikRPC::GetFrameRate() {
  return static_cast<int>(Call(PlayM4_GetCurrentFrameRate, DWORD(0), Port));
}
int THikRPC::GetReservedValue() {
  return -1;
}
int THikRPC::GetDisplayBufCount() {
  return static_cast<int>(Call(PlayM4_GetDisplayBuf, DWORD(0), Port));
}
int THikRPC::GetFileHeadLength() {
  return static_cast<int>(Call(PlayM4_GetFileHeadLength, DWORD(0)));
}
int THikRPC::GetLastError() {
  // An unbound entry answers -1, so that a missing library does not read as error 0, which means
  // no error.
  return static_cast<int>(Call(PlayM4_GetLastError, DWORD(-1), Port));
}
int THikRPC::GetCurrentFrame() {
  // The DWORD failure value turns into -1 as an int. It is answered as 1 here, but as 0 by
  // GetPlayedTime and GetTotalTime.
  const int v = static_cast<int>(Call(PlayM4_GetCurrentFrameNum, DWORD(-1), Port));
  return v == -1 ? 1 : v;
}
int THikRPC::GetPlayedTime() {
  const int v = static_cast<int>(Call(PlayM4_GetPlayedTime, DWORD(-1), Port));
  return v == -1 ? 0 : v;
}
int THikRPC::GetTotalFrames() {
  return static_cast<int>(Call(PlayM4_GetFileTotalFrames, DWORD(0), Port));
}
int THikRPC::GetTotalTime() {
  const int v = static_cast<int>(Call(PlayM4_GetFileTime, DWORD(-1), Port));
  return v == -1 ? 0 : v;
}
int THikRPC::GetSDKVersion() {
  return static_cast<int>(Call(PlayM4_GetSDKVersion, DWORD(0)));
}
int THikRPC::GetVolume() {
  // The level sits in the low 16 bits. Both scalings round down, so 50 is set as 32767 and that
  // reads back as 49.
  const DWORD v = Call(PlayM4_GetVolume, DWORD(0), Port) & 0xffffu;
  return static_cast<int>(v * 100u / 65535u);
}
void THikRPC::ReservedCall() {}
bool THikRPC::SetCurrentFrame(int Frame) {
  return Ok(Call(PlayM4_SetCurrentFrameNum, FALSE, Port, static_cast<DWORD>(Frame)));
}

bool THikRPC::SeekSeconds(int Seconds) {
  // FileIndexCallBack may still be on its way after an open, so it gets one second to arrive. This
  // blocks the calling thread.
  if (!IndexReady) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  if (IndexReady) {
    // The library takes milliseconds: 90 seconds go in as 90000.
    const bool r = Ok(Call(PlayM4_SetPlayedTimeEx, FALSE, Port, static_cast<DWORD>(Seconds) * 1000u));
    if (r) compat::OutputDebugString("setpos");
    return r;
  }
  // Without an index no position is set; the answer is that of a plain play call.
  return Ok(Call(PlayM4_Play, FALSE, Port, Window));
}

bool THikRPC::SetVolume(uint16_t Volume) {
  if (!Opened) return false;
  // Volume must lie within 0 to 100. The result is cut to a WORD, so 101 would give 66190 and wrap
  // round to 654.
  return Ok(Call(PlayM4_SetVolume, FALSE, Port, static_cast<WORD>(unsigned(Volume) * 65535u / 100u)));
}
bool THikRPC::IsQuarterDisplay() {
  // Type 2 is the quarter display and 1 the normal one; an unbound entry gives 0 and so reads as
  // normal.
  return Call(PlayM4_GetDisplayType, LONG(0), Port) == 2;
}
bool THikRPC::SetQuarterDisplay(bool On) {
  return Ok(Call(PlayM4_SetDisplayType, FALSE, Port, LONG(On ? 2 : 1)));
}

void THikRPC::AssignPort(int Index) {
  // The old port goes back first, or it would be lost when Port is overwritten. Index counts only
  // when the library grants no port.
  if (Port != -1) Call(PlayM4_FreePort, FALSE, Port);
  LONG p = -1;
  Port = Ok(Call(PlayM4_GetPort, FALSE, &p)) ? p : Index;
}

int THikRPC::GetFileDuration(const std::string& Path) {
  // Uses the spare port, so the file playing on Port is not disturbed.
  const bool opened = Ok(Call(PlayM4_OpenFile, FALSE, kSparePort, Path.c_str()));
  const int r = opened ? static_cast<int>(Call(PlayM4_GetFileTime, DWORD(0), kSparePort)) : 0;
  Call(PlayM4_CloseFile, FALSE, kSparePort);
  return r;
}
int THikRPC::GetFileFrameCount(const std::string& Path) {
  const bool opened = Ok(Call(PlayM4_OpenFile, FALSE, kSparePort, Path.c_str()));
  const int r = opened ? static_cast<int>(Call(PlayM4_GetFileTotalFrames, DWORD(0), kSparePort)) : 0;
  Call(PlayM4_CloseFile, FALSE, kSparePort);
  return r;
}

bool THikRPC::SetStreamOpenMode(int Mode) {
  return Ok(Call(PlayM4_SetStreamOpenMode, FALSE, Port, static_cast<DWORD>(Mode)));
}

bool THikRPC::OpenStream(const void* Header, int Length) {
  SourceBufferSize = 2097152;
  const auto* h = static_cast<const BYTE*>(Header);
  const DWORD n = static_cast<DWORD>(Length < 0 ? 0 : Length);
  bool r = Ok(Call(PlayM4_OpenStream, FALSE, Port, h, n, DWORD(2097152)));
  // Only error 2 leads to a second attempt, and only if CloseStream succeeds, which needs a stream
  // that this object still had open.
  if (!r && Call(PlayM4_GetLastError, DWORD(0), Port) == 2) {
    // The close gives the port back to the library: the reopen runs on a fresh one.
    const int old = Port;
    if (CloseStream()) {
      AssignPort(old);
      r = Ok(Call(PlayM4_OpenStream, FALSE, Port, h, n, DWORD(2097152)));
    }
  }
  // Set after the retry, because CloseStream clears Opened on its way.
  Opened = r;
  Call(PlayM4_SetDisplayBuf, FALSE, Port, DWORD(1));
  return r;
}

bool THikRPC::CloseStream() {
  const bool r = Opened && Port != -1 ? Ok(Call(PlayM4_CloseStream, FALSE, Port)) : false;
  // The port is given back even if no stream was open, so a new one must be assigned before the
  // next open.
  if (Port != -1) Call(PlayM4_FreePort, FALSE, Port);
  Port = -1;
  Opened = false;
  return r;
}

void COMPAT_STDCALL THikRPC::FileIndexCallBack(LONG, void* User) {
  compat::GuardBoundary("platform: a Hik player's file-index callback", [&] {
    // User is resolved to a port object rather than cast directly. The result is null when there
    // is none or it is of another class, and the call is then ignored.
    auto* port = dynamic_cast<THikRPC*>(PortOfCallbackUser(User));
    if (!port) return;
    compat::OutputDebugString("FileIndex Created.");
    port->IndexReady = true;
  });
}

bool THikRPC::OpenFile(const std::string& Path) {
  CloseFile(true);
  FileOpening();
  // A CloseFile that closed something has left Port at -1, so a new port is needed before the
  // callbacks can be registered on it.
  AssignPort(Port);
  // Reset before the callback is registered and the file opened; any later and it could wipe out
  // an index already reported.
  IndexReady = false;
  Call(PlayM4_SetFileRefCallBack, FALSE, Port, &THikRPC::FileIndexCallBack, CallbackUser());
  Call(PlayM4_SetFileEndCallback, FALSE, Port, &TRPCBase::FileEndCallBack, CallbackUser());
  const bool r = Ok(Call(PlayM4_OpenFile, FALSE, Port, Path.c_str()));
  if (r) {
    FileName = Path;
    SetPicQuality(1);
  }
  Opened = r;
  return r;
}

bool THikRPC::CloseFile(bool Repaint) {
  if (!Opened) return false;
  Call(PlayM4_StopSound, FALSE);
  Call(PlayM4_Stop, FALSE, Port);
  const bool r = Ok(Call(PlayM4_CloseFile, FALSE, Port));
  // The port is given up even when the library refuses the close, whereas FileClosed, the repaint
  // and the state change follow only on success.
  if (Port != -1) Call(PlayM4_FreePort, FALSE, Port);
  Port = -1;
  Playing = false;
  if (r) {
    FileClosed();
    if (Repaint) ClearWindow();
    DoStateChange();
  }
  return r;
}

bool THikRPC::InputData(const void* Bytes, int Length) {
  // The entry is tested here, not through Call, so an unbound library fails at once instead of
  // sleeping through the retries.
  if (!PlayM4_InputData || Length <= 0) return false;
  bool r = false;
  // The player may refuse data while its buffer is full, so there are up to three tries, 1 ms
  // apart. False means that the bytes were not taken and the caller still has them to deliver.
  for (int k = 0; k < 3; ++k) {
    if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r = Ok(PlayM4_InputData(Port, static_cast<const BYTE*>(Bytes), static_cast<DWORD>(Length)));
    if (r) break;
  }
  return r;
}

bool THikRPC::Play() {
  const bool r = Ok(Call(PlayM4_Play, FALSE, Port, Window));
  PlayDone(r);
  return r;
}
bool THikRPC::Pause(bool On) {
  const bool r = Ok(Call(PlayM4_Pause, FALSE, Port, DWORD(On ? 1 : 0)));
  PauseDone(On, r);
  return r;
}
bool THikRPC::Stop() {
  if (State == RPC_STATE_STOPPED || Port == -1) return false;
  bool r = Ok(Call(PlayM4_Stop, FALSE, Port));
  // A refused stop is tried once more before it counts as failed.
  if (!r) r = Ok(Call(PlayM4_Stop, FALSE, Port));
  if (r) StopDone();
  return r;
}
bool THikRPC::SetSound(bool On) {
  if (!Opened) return false;
  // Stopping the sound takes no port, unlike starting it.
  return On ? Ok(Call(PlayM4_PlaySound, FALSE, Port)) : Ok(Call(PlayM4_StopSound, FALSE));
}
bool THikRPC::Fast() {
  // Has the player drop B-frames before the speed goes up, which leaves it less to decode.
  Call(PlayM4_ThrowBFrameNum, FALSE, Port, DWORD(2));
  const bool r = Ok(Call(PlayM4_Fast, FALSE, Port));
  FastDone();
  return r;
}
bool THikRPC::Slow() {
  const bool r = Ok(Call(PlayM4_Slow, FALSE, Port));
  SlowDone();
  return r;
}
bool THikRPC::StepBack() {
  return Ok(Call(PlayM4_OneByOneBack, FALSE, Port));
}
bool THikRPC::StepForward() {
  return Ok(Call(PlayM4_OneByOne, FALSE, Port));
}
bool THikRPC::GetPictureSize(int* Width, int* Height) {
  // The library writes LONGs, so locals stand between it and the caller's ints. Either pointer may
  // be null, and neither target is touched on failure.
  LONG w = 0, h = 0;
  if (!Ok(Call(PlayM4_GetPictureSize, FALSE, Port, &w, &h))) return false;
  if (Width) *Width = w;
  if (Height) *Height = h;
  return true;
}

bool THikRPC::CaptureJpeg(std::string& Jpeg) {
  int w = 0, h = 0;
  if (!GetPictureSize(&w, &h) || w <= 0 || h <= 0) return false;
  // Widened to size_t before multiplying, so a large picture can't overflow an int. A 352 by 288
  // picture gets 811062 bytes.
  std::string buf(static_cast<size_t>(w) * static_cast<size_t>(h) * 8 + 54, '\0');
  DWORD written = 0;
  if (!Ok(Call(PlayM4_GetJPEG, FALSE, Port, reinterpret_cast<BYTE*>(buf.data()), static_cast<DWORD>(buf.size()),
               &written)))
    return false;
  // A result of 1024 bytes or less is taken as no picture, and a length beyond the buffer is
  // refused. Jpeg changes only on success.
  if (written <= 1024 || written > buf.size()) return false;
  buf.resize(written);
  Jpeg = std::move(buf);
  return true;
}

bool THikRPC::CapturePicture(const std::string& Path) {
  std::string jpeg;
  // Nothing is written unless the capture succeeds, so a failed one leaves an existing file at
  // Path alone.
  return CaptureJpeg(jpeg) && compat::WriteFileAtomically(Path, jpeg);
}

bool THikRPC::ConvertToBmpFile(const void* Buffer, int Size, int Width, int Height, int Type, const std::string& Path) {
  return Ok(Call(PlayM4_ConvertToBmpFile, FALSE, static_cast<const char*>(Buffer), LONG(Size), LONG(Width),
                 LONG(Height), LONG(Type), Path.c_str()));
}
bool THikRPC::ThrowBFrames(int Count) {
  return Ok(Call(PlayM4_ThrowBFrameNum, FALSE, Port, static_cast<DWORD>(Count)));
}
bool THikRPC::SetPicQuality(int) {
  // The argument is ignored: every call passes a nonzero BOOL, which asks for high quality.
  return Ok(Call(PlayM4_SetPicQuality, FALSE, Port, BOOL(-1)));
}
bool THikRPC::RefreshPlay() {
  return Ok(Call(PlayM4_RefreshPlay, FALSE, Port));
}
bool THikRPC::ResetSourceBufFlag() {
  return Ok(Call(PlayM4_ResetSourceBufFlag, FALSE, Port));
}
int THikRPC::GetSourceBufferRemain() {
  return static_cast<int>(Call(PlayM4_GetSourceBufferRemain, DWORD(0), Port));
}
bool THikRPC::RegisterDrawFun(TRPCDrawCallback Callback, void* User) {
  return Ok(Call(PlayM4_RegisterDrawFun, FALSE, Port, Callback, User));
}
bool THikRPC::SetDisplayCallback(TRPCDisplayCallback Callback) {
  return Ok(Call(PlayM4_SetDisplayCallBack, FALSE, Port, Callback));
}
bool THikRPC::SetOverlayMode(int Overlay, COLORREF ColorKey) {
  return Ok(Call(PlayM4_SetOverlayMode, FALSE, Port, BOOL(Overlay), ColorKey));
}

bool THikRPC::CutFile(const std::string& Dest, int StartSeconds, int EndSeconds) {
  FRAME_POS a{}, b{};
  // Both look-ups must succeed, and the span must run forwards.
  if (!Ok(Call(PlayM4_GetKeyFramePos, FALSE, Port, static_cast<DWORD>(StartSeconds) * 1000u, DWORD(2), &a)))
    return false;
  // The end is moved on to the next key frame, so the copied span stops at a key frame and not
  // among the frames that depend on one.
  if (!Ok(Call(PlayM4_GetNextKeyFramePos, FALSE, Port, static_cast<DWORD>(EndSeconds) * 1000u, DWORD(2), &b)))
    return false;
  return CopyKeyFrameSpan(FileName, Dest, GetFileHeadLength(), a.nFilePos, b.nFilePos, 20480);
}

bool THikRPC::ClearSourceBuffer() {
  bool r = false;
  // Repeats until the player reports nothing left and gives up at the first refusal, so it can't
  // loop for ever on a failing reset. A buffer that was already empty answers false.
  while (Call(PlayM4_GetSourceBufferRemain, DWORD(0), Port) > 0) {
    r = Ok(Call(PlayM4_ResetSourceBuffer, FALSE, Port));
    if (!r) break;
  }
  return r;
}

bool THikRPC::GetColor(int* Brightness, int* Contrast, int* Saturation, int* Hue) {
  int b = 0, c = 0, s = 0, h = 0;
  // The player's values go through ColorFromPlayer, the counterpart of ColorToPlayer in SetColor.
  // On failure the caller's values stay as they were.
  if (!Ok(Call(PlayM4_GetColor, FALSE, Port, DWORD(0), &b, &c, &s, &h))) return false;
  if (Brightness) *Brightness = ColorFromPlayer(b);
  if (Contrast) *Contrast = ColorFromPlayer(c);
  if (Saturation) *Saturation = ColorFromPlayer(s);
  if (Hue) *Hue = ColorFromPlayer(h);
  return true;
}
bool THikRPC::SetColor(int Brightness, int Contrast, int Saturation, int Hue) {
  return Ok(Call(PlayM4_SetColor, FALSE, Port, DWORD(0), ColorToPlayer(Brightness), ColorToPlayer(Contrast),
                 ColorToPlayer(Saturation), ColorToPlayer(Hue)));
}
void THikRPC::SetNotifyWindow(HWND Wnd, uint32_t Message) {
  NotifyWindow = Wnd;
  NotifyMessage = Message;
}

int THikRPC::GetFileDurationAlt(const std::string& Path) {
  // Borrows port 0 instead of the spare one. A failed open returns before the close, so whatever
  // holds port 0 is left alone.
  if (!Ok(Call(PlayM4_OpenFile, FALSE, LONG(0), Path.c_str()))) return 0;
  const int r = static_cast<int>(Call(PlayM4_GetFileTime, DWORD(0), LONG(0)));
  Call(PlayM4_CloseFile, FALSE, LONG(0));
  return r;
}
int THikRPC::GetFileFrameCountAlt(const std::string& Path) {
  return GetFileFrameCount(Path);
}

bool THikRPC::SetDisplayRegion(RECT* Rect, bool On) {
  // Switching off passes a null region, which restores the whole picture; Rect is not read and may
  // be null.
  if (!On) {
    const bool r =
        Ok(Call(PlayM4_SetDisplayRegion, FALSE, Port, DWORD(0), static_cast<const RECT*>(nullptr), Window, BOOL(TRUE)));
    Call(PlayM4_RefreshPlay, FALSE, Port);
    return r;
  }
  int w = 0, h = 0;
  if (!GetPictureSize(&w, &h)) return false;
  // The region is given in window terms but the player wants picture terms, hence the need for the
  // picture size. ScaleToPicture gets the caller's own Rect to write to, so don't count on it
  // staying unchanged.
  if (!ScaleToPicture(Window, w, h, Rect)) return false;
  const bool r =
      Ok(Call(PlayM4_SetDisplayRegion, FALSE, Port, DWORD(0), static_cast<const RECT*>(Rect), Window, BOOL(TRUE)));
  // Redraws the current picture, so the new region shows even while playback is paused.
  Call(PlayM4_RefreshPlay, FALSE, Port);
  return r;
}
