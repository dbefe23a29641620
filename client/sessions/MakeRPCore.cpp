/*
 * Drives one port of a make's player library, turning each operation of the player class into a
 * call of a bound library entry and its result into a bool or a number. What differs between
 * makes, such as call order, port numbering and volume scale, comes from rules_, so one body of
 * code serves them all. A stream is opened with OpenStream and fed through InputData, while a file
 * is opened with OpenFile, which first closes the one before it; both openings record their result
 * in Opened. Play, Pause, Stop, Fast and Slow call the library first and then the matching Done
 * method of the class.
 */
#include "client/sessions/MakeRPCore.h"

#include <chrono>
#include <thread>
#include <vector>

#include "compat/atomicfile.h"
#include "compat/debug.h"

// Calls a bound entry of the make's library, or answers failure when there is none.
#define PLAYER_CALL(failure, name, ...) \
  (Api() != nullptr && Api()->name != nullptr ? Api()->name(__VA_ARGS__) : (failure))

namespace {

bool Ok(BOOL b) {
  return b != FALSE;
}

// Ignores the event: OpenFile registers it as the file index callback, and nothing in this class
// waits for the index.
void COMPAT_STDCALL NoFileIndex(LONG, void*) {}

}  // namespace

TMakeRPC::TMakeRPC(TPlayerDllBinding& Binding, const TMakeRules& Rules) : binding_(Binding), rules_(Rules) {
  Port = rules_.InitialPort;
  DisplayDevice = 0;
  FrameBufferSize = 100000;
  SourceBufferSize = rules_.InitialSourceBuffer;
  State = RPC_STATE_STOPPED;
  Vendor = rules_.Vendor;
  // Binding comes before the first PLAYER_CALL, because that macro needs the table from Api(). The
  // result is not checked: without a table, later calls answer their failure values.
  binding_.Bind();
  // A make with DirectDraw per port is set up in AssignPort instead, once the port number is
  // known.
  if (!rules_.PerPortDDraw) PLAYER_CALL(FALSE, InitDDraw, nullptr);
}

// Calls the library entries directly instead of the class's own CloseFile and CloseStream, so no
// state change is reported during destruction and Opened is not consulted. DirectDraw is released
// last, after playback, file and stream have ended on the port.
TMakeRPC::~TMakeRPC() {
  if (rules_.PerPortDDraw) {
    PLAYER_CALL(FALSE, Stop, Port);
    PLAYER_CALL(FALSE, CloseFile, Port);
    PLAYER_CALL(FALSE, CloseStream, Port);
    PLAYER_CALL(FALSE, RealeseDDrawEx, Port);
  } else if (rules_.StopAfterCloseStream) {
    PLAYER_CALL(FALSE, CloseFile, Port);
    PLAYER_CALL(FALSE, CloseStream, Port);
    PLAYER_CALL(FALSE, Stop, Port);
    PLAYER_CALL(FALSE, RealeseDDraw);
  } else {
    PLAYER_CALL(FALSE, Stop, Port);
    PLAYER_CALL(FALSE, CloseFile, Port);
    PLAYER_CALL(FALSE, CloseStream, Port);
    PLAYER_CALL(FALSE, RealeseDDraw);
  }
}

int TMakeRPC::GetFrameRate() {
  return static_cast<int>(PLAYER_CALL(DWORD(0), GetCurrentFrameRate, Port));
}
int TMakeRPC::GetReservedValue() {
  return -1;
}
int TMakeRPC::GetDisplayBufCount() {
  return static_cast<int>(PLAYER_CALL(DWORD(0), GetDisplayBuf, Port));
}
int TMakeRPC::GetFileHeadLength() {
  return static_cast<int>(PLAYER_CALL(DWORD(0), GetFileHeadLength));
}
// DWORD(-1) becomes -1 in the cast, which keeps a missing entry apart from an error number of 0.
// The getters whose failure value is DWORD(0) answer 0 in that case, the same as a real zero.
int TMakeRPC::GetLastError() {
  return static_cast<int>(PLAYER_CALL(DWORD(-1), GetLastError, Port));
}
int TMakeRPC::GetCurrentFrame() {
  return static_cast<int>(PLAYER_CALL(DWORD(-1), GetCurrentFrameNum, Port));
}
int TMakeRPC::GetPlayedTime() {
  return static_cast<int>(PLAYER_CALL(DWORD(-1), GetPlayedTime, Port));
}
int TMakeRPC::GetTotalFrames() {
  return static_cast<int>(PLAYER_CALL(DWORD(0), GetFileTotalFrames, Port));
}
int TMakeRPC::GetTotalTime() {
  return static_cast<int>(PLAYER_CALL(DWORD(-1), GetFileTime, Port));
}
int TMakeRPC::GetSDKVersion() {
  return static_cast<int>(PLAYER_CALL(DWORD(0), GetSdkVersion));
}
// Only the low 16 bits hold the level used here; they are scaled from 0 .. VolumeRange to percent.
int TMakeRPC::GetVolume() {
  const DWORD v = PLAYER_CALL(DWORD(0), GetVolume, Port) & 0xffffu;
  return static_cast<int>(v * 100u / rules_.VolumeRange);
}
void TMakeRPC::ReservedCall() {}
bool TMakeRPC::SetCurrentFrame(int Frame) {
  return Ok(PLAYER_CALL(FALSE, SetCurrentFrameNum, Port, static_cast<DWORD>(Frame)));
}
bool TMakeRPC::SeekSeconds(int Seconds) {
  return Ok(PLAYER_CALL(FALSE, SetPlayedTimeEx, Port, static_cast<DWORD>(Seconds) * 1000u));
}
// Takes percent. Both directions truncate: with a VolumeRange of 65535, 50 is sent as 32767, and
// GetVolume turns that into 49.
bool TMakeRPC::SetVolume(uint16_t Volume) {
  return Ok(PLAYER_CALL(FALSE, SetVolume, Port, static_cast<WORD>(unsigned(Volume) * rules_.VolumeRange / 100u)));
}
bool TMakeRPC::IsQuarterDisplay() {
  return PLAYER_CALL(LONG(0), GetDisplayType, Port) == 2;
}
bool TMakeRPC::SetQuarterDisplay(bool On) {
  return Ok(PLAYER_CALL(FALSE, SetDisplayType, Port, LONG(On ? 2 : 1)));
}

// Call it before opening anything: it closes no file or stream on the old port and carries none
// over. With DirectDraw per port, the old port's surface is released before Port changes, -1
// meaning there is none, and the index is used as it is, without MapPort.
void TMakeRPC::AssignPort(int Index) {
  if (rules_.PerPortDDraw) {
    if (Port != -1) PLAYER_CALL(FALSE, RealeseDDrawEx, Port);
    Port = Index;
    PLAYER_CALL(FALSE, InitDDrawEx, Index);
    return;
  }
  Port = rules_.MapPort ? rules_.MapPort(Index) : Index;
}

// Opens the file on kSparePort, so what is open on Port is left alone. The close runs even after a
// failed open, and the answer is then 0. GetFileFrameCount uses the same spare port, so the two
// must not overlap.
int TMakeRPC::GetFileDuration(const std::string& Path) {
  const bool opened = Ok(PLAYER_CALL(FALSE, OpenFile, kSparePort, Path.c_str()));
  const int r = opened ? static_cast<int>(PLAYER_CALL(DWORD(0), GetFileTime, kSparePort)) : 0;
  PLAYER_CALL(FALSE, CloseFile, kSparePort);
  return r;
}
int TMakeRPC::GetFileFrameCount(const std::string& Path) {
  const bool opened = Ok(PLAYER_CALL(FALSE, OpenFile, kSparePort, Path.c_str()));
  const int r = opened ? static_cast<int>(PLAYER_CALL(DWORD(0), GetFileTotalFrames, kSparePort)) : 0;
  PLAYER_CALL(FALSE, CloseFile, kSparePort);
  return r;
}

// False here means only that the rules do not let this call load the library; the constructor has
// called Bind() regardless.
bool TMakeRPC::LoadPlayerLibrary() {
  if (!rules_.LoadsLibrary) return false;
  return binding_.Bind();
}

bool TMakeRPC::SetStreamOpenMode(int Mode) {
  return Ok(PLAYER_CALL(FALSE, SetStreamOpenMode, Port, static_cast<DWORD>(Mode)));
}

bool TMakeRPC::OpenStream(const void* Header, int Length) {
  const auto* h = static_cast<const BYTE*>(Header);
  // A negative length becomes 0 instead of wrapping to a huge DWORD.
  const DWORD n = static_cast<DWORD>(Length < 0 ? 0 : Length);
  const DWORD size = static_cast<DWORD>(SourceBufferSize);
  PLAYER_CALL(FALSE, SetDDrawDevice, Port, static_cast<DWORD>(DisplayDevice));
  if (rules_.TimerTypeAtOpen) PLAYER_CALL(FALSE, SetTimerType, Port, DWORD(2), DWORD(0));
  bool r = Ok(PLAYER_CALL(FALSE, OpenStream, Port, h, n, size));
  // Error 2 gets one more attempt after CloseStream; other errors fail at once. A second refusal
  // is final, so this cannot loop.
  if (!r && PLAYER_CALL(DWORD(0), GetLastError, Port) == 2 && CloseStream())
    r = Ok(PLAYER_CALL(FALSE, OpenStream, Port, h, n, size));
  Opened = r;
  return r;
}

// With nothing opened it succeeds without calling the library's CloseStream. Opened is cleared
// even if the library refuses, so a repeated call returns true.
bool TMakeRPC::CloseStream() {
  const bool r = Opened ? Ok(PLAYER_CALL(FALSE, CloseStream, Port)) : true;
  if (rules_.StopAfterCloseStream) PLAYER_CALL(FALSE, Stop, Port);
  Opened = false;
  return r;
}

bool TMakeRPC::OpenFile(const std::string& Path) {
  CloseFile(true);
  FileOpening();
  PLAYER_CALL(FALSE, SetFileRefCallBack, Port, &NoFileIndex, CallbackUser());
  // Makes differ in whether the end callback is registered before or after the open; the rule
  // picks one place, so it is registered at most once for each open.
  if (!rules_.EndCallbackAfterOpen)
    PLAYER_CALL(FALSE, SetFileEndCallBack, Port, &TRPCBase::FileEndCallBack, CallbackUser());
  const bool r = Ok(PLAYER_CALL(FALSE, OpenFile, Port, Path.c_str()));
  if (r) {
    if (rules_.EndCallbackAfterOpen)
      PLAYER_CALL(FALSE, SetFileEndCallBack, Port, &TRPCBase::FileEndCallBack, CallbackUser());
    if (rules_.FileEndMessage) PLAYER_CALL(FALSE, SetFileEndMsg, Port, NotifyWindow, NotifyMessage & 0xffffu);
    FileName = Path;
    SetPicQuality(1);
  }
  // Logged after success as well as failure, and before Opened is set.
  compat::OutputDebugString(std::to_string(PLAYER_CALL(DWORD(0), GetLastError, Port)));
  Opened = r;
  return r;
}

bool TMakeRPC::CloseFile(bool) {
  if (rules_.PerPortDDraw)
    PLAYER_CALL(FALSE, StopSoundShare, Port);
  else
    PLAYER_CALL(FALSE, StopSound);
  // Stop runs exactly once, before or after the library's CloseFile as the make requires. Playing
  // is cleared whatever the result, but the close is reported only when the library accepted it.
  if (rules_.CloseFileStopsFirst) PLAYER_CALL(FALSE, Stop, Port);
  const bool r = Ok(PLAYER_CALL(FALSE, CloseFile, Port));
  if (!rules_.CloseFileStopsFirst) PLAYER_CALL(FALSE, Stop, Port);
  Playing = false;
  if (r) {
    FileClosed();
    if (rules_.CloseFileClearsWindow) ClearWindow();
    DoStateChange();
  }
  return r;
}

bool TMakeRPC::InputData(const void* Bytes, int Length) {
  if (rules_.InputOnlyWhenOpened && !Opened) return false;
  const TPlayerDllApi* api = Api();
  // Checked before the loop, so a missing entry or an empty block fails at once instead of
  // sleeping through the retries.
  if (!api || !api->InputData || Length <= 0) return false;
  bool r = false;
  // A refused block is tried once at once and then up to ten more times, at least 1 ms apart, so
  // the calling thread may be held for 10 ms or longer. False means the library did not accept the
  // block.
  for (int k = 0; k < 11; ++k) {
    if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r = Ok(api->InputData(Port, static_cast<const BYTE*>(Bytes), static_cast<DWORD>(Length)));
    if (r) break;
  }
  return r;
}

bool TMakeRPC::Play() {
  const bool r = Ok(PLAYER_CALL(FALSE, Play, Port, Window));
  PlayDone(r);
  return r;
}
bool TMakeRPC::Pause(bool On) {
  const bool r = Ok(PLAYER_CALL(FALSE, Pause, Port, DWORD(On ? 1 : 0)));
  PauseDone(On, r);
  return r;
}
bool TMakeRPC::Stop() {
  // For makes with this rule, stopping a stopped player returns false without a library call, so
  // false is not always a library error.
  if (rules_.StopOnlyWhenNotStopped && State == RPC_STATE_STOPPED) return false;
  const bool r = Ok(PLAYER_CALL(FALSE, Stop, Port));
  if (r) StopDone();
  return r;
}
bool TMakeRPC::SetSound(bool On) {
  const bool r = On ? Ok(PLAYER_CALL(FALSE, PlaySound, Port)) : Ok(PLAYER_CALL(FALSE, StopSound));
  // Follows what the library accepted: a refused switch-on leaves SoundOn false, and a refused
  // switch-off leaves it true.
  if (rules_.KeepsSoundOn) SoundOn = On ? r : !r;
  return r;
}
// FastDone runs even when the library refuses, as SlowDone does in Slow; Stop, by contrast, calls
// StopDone only on success.
bool TMakeRPC::Fast() {
  PLAYER_CALL(FALSE, ThrowBFrameNum, Port, DWORD(2));
  const bool r = Ok(PLAYER_CALL(FALSE, Fast, Port));
  FastDone();
  return r;
}
bool TMakeRPC::Slow() {
  const bool r = Ok(PLAYER_CALL(FALSE, Slow, Port));
  SlowDone();
  return r;
}
bool TMakeRPC::StepBack() {
  return false;
}
bool TMakeRPC::StepForward() {
  return Ok(PLAYER_CALL(FALSE, OneByOne, Port));
}
// Either pointer may be null, and neither target is written on failure.
bool TMakeRPC::GetPictureSize(int* Width, int* Height) {
  LONG w = 0, h = 0;
  if (!Ok(PLAYER_CALL(FALSE, GetPictureSize, Port, &w, &h))) return false;
  if (Width) *Width = w;
  if (Height) *Height = h;
  return true;
}

bool TMakeRPC::CaptureJpeg(std::string& Jpeg) {
  if (!rules_.CaptureThroughJpeg) return false;  // CatchPic writes the file itself
  int w = 0, h = 0;
  if (!GetPictureSize(&w, &h) || w <= 0 || h <= 0) return false;
  // One and a half bytes per pixel: a 704 x 576 picture gets 608256 bytes. The product is formed
  // in size_t to keep large pictures from overflowing int.
  std::string buf(static_cast<size_t>(3) * static_cast<size_t>(w) * static_cast<size_t>(h) / 2, '\0');
  DWORD written = 0;
  if (!Ok(PLAYER_CALL(FALSE, GetPicJPEG, Port, reinterpret_cast<BYTE*>(buf.data()), static_cast<DWORD>(buf.size()),
                      &written, 90)))
    return false;
  // A result of 1024 bytes or less is not accepted as a picture. The upper check matters because
  // resize would otherwise grow the buffer and pad it with zeros.
  if (written <= 1024 || written > buf.size()) return false;
  buf.resize(written);
  Jpeg = std::move(buf);
  return true;
}

bool TMakeRPC::CapturePicture(const std::string& Path) {
  if (!rules_.CaptureThroughJpeg) return Ok(PLAYER_CALL(FALSE, CatchPic, Port, Path.c_str()));
  std::string jpeg;
  return CaptureJpeg(jpeg) && compat::WriteFileAtomically(Path, jpeg);
}

bool TMakeRPC::CapturePictureEx(int Spare1, int Spare2, const std::string& Path) {
  if (!rules_.CaptureEx) return TRPCBase::CapturePictureEx(Spare1, Spare2, Path);
  return Ok(PLAYER_CALL(FALSE, CatchPicEx, Port, Path.c_str(), LONG(0)));
}

bool TMakeRPC::ConvertToBmpFile(const void* Buffer, int Size, int Width, int Height, int Type,
                                const std::string& Path) {
  return Ok(PLAYER_CALL(FALSE, ConvertToBmpFile, static_cast<const char*>(Buffer), LONG(Size), LONG(Width),
                        LONG(Height), LONG(Type), Path.c_str()));
}
bool TMakeRPC::ThrowBFrames(int Count) {
  return Ok(PLAYER_CALL(FALSE, ThrowBFrameNum, Port, static_cast<DWORD>(Count)));
}
// Without PicQualityByValue the library gets 1 for any Value, 0 included.
bool TMakeRPC::SetPicQuality(int Value) {
  return Ok(PLAYER_CALL(FALSE, SetPicQuality, Port, BOOL(rules_.PicQualityByValue ? Value > 0 : 1)));
}
bool TMakeRPC::RefreshPlay() {
  return Ok(PLAYER_CALL(FALSE, RefreshPlay, Port));
}
bool TMakeRPC::ResetSourceBufFlag() {
  return Ok(PLAYER_CALL(FALSE, ResetSourceBufFlag, Port));
}
int TMakeRPC::GetSourceBufferRemain() {
  return static_cast<int>(PLAYER_CALL(DWORD(0), GetSourceBufferRemain, Port));
}
bool TMakeRPC::RegisterDrawFun(TRPCDrawCallback, void*) {
  return false;
}
bool TMakeRPC::SetDisplayCallback(TRPCDisplayCallback Callback) {
  // The libraries' callback carries a user value where the port's type has a reserved number;
  // the port passes 0 for it.
  return Ok(PLAYER_CALL(FALSE, SetDisplayCallBack, Port,
                        reinterpret_cast<TPlayerDisplayCB>(reinterpret_cast<void*>(Callback)), nullptr));
}
bool TMakeRPC::SetOverlayMode(int Overlay, COLORREF ColorKey) {
  return Ok(PLAYER_CALL(FALSE, SetOverlayMode, Port, BOOL(Overlay ? -1 : 0), ColorKey));
}

// Works on FileName, set by the last successful OpenFile, and looks up positions on Port, so that
// file must still be open. Seconds go out as milliseconds, 10 as 10000. The span runs between key
// frame positions, so its ends need not match the requested seconds exactly.
bool TMakeRPC::CutFile(const std::string& Dest, int StartSeconds, int EndSeconds) {
  TPlayerFramePos a{}, b{};
  if (!Ok(PLAYER_CALL(FALSE, GetKeyFramePos, Port, static_cast<DWORD>(StartSeconds) * 1000u, DWORD(2), &a)))
    return false;
  if (!Ok(PLAYER_CALL(FALSE, GetNextKeyFramePos, Port, static_cast<DWORD>(EndSeconds) * 1000u, DWORD(2), &b)))
    return false;
  return CopyKeyFrameSpan(FileName, Dest, GetFileHeadLength(), a.nFilePos, b.nFilePos, kCutBlock);
}

// Returns false when the buffer is already empty, since no reset was made. A refused reset ends
// the loop, which could otherwise spin on a count that never falls.
bool TMakeRPC::ClearSourceBuffer() {
  bool r = false;
  while (PLAYER_CALL(DWORD(0), GetSourceBufferRemain, Port) > 0) {
    r = Ok(PLAYER_CALL(FALSE, ResetSourceBuffer, Port));
    if (!r) break;
  }
  return r;
}

bool TMakeRPC::GetColor(int* Brightness, int* Contrast, int* Saturation, int* Hue) {
  int b = 0, c = 0, s = 0, h = 0;
  if (!Ok(PLAYER_CALL(FALSE, GetColor, Port, DWORD(0), &b, &c, &s, &h))) return false;
  if (Brightness) *Brightness = ColorFromPlayer(b);
  if (Contrast) *Contrast = ColorFromPlayer(c);
  if (Saturation) *Saturation = ColorFromPlayer(s);
  if (Hue) *Hue = ColorFromPlayer(h);
  return true;
}
bool TMakeRPC::SetColor(int Brightness, int Contrast, int Saturation, int Hue) {
  return Ok(PLAYER_CALL(FALSE, SetColor, Port, DWORD(0), ColorToPlayer(Brightness), ColorToPlayer(Contrast),
                        ColorToPlayer(Saturation), ColorToPlayer(Hue)));
}
// Only stores the pair. OpenFile passes it on, for makes with FileEndMessage, so a change made
// while a file is open reaches the library at the next OpenFile.
void TMakeRPC::SetNotifyWindow(HWND Wnd, uint32_t Message) {
  NotifyWindow = Wnd;
  NotifyMessage = Message;
}
// Unlike GetFileDuration it works on port 0, which must be idle, and it closes only after a
// successful open.
int TMakeRPC::GetFileDurationAlt(const std::string& Path) {
  if (!Ok(PLAYER_CALL(FALSE, OpenFile, LONG(0), Path.c_str()))) return 0;
  const int r = static_cast<int>(PLAYER_CALL(DWORD(0), GetFileTime, LONG(0)));
  PLAYER_CALL(FALSE, CloseFile, LONG(0));
  return r;
}
int TMakeRPC::GetFileFrameCountAlt(const std::string& Path) {
  return GetFileFrameCount(Path);
}

bool TMakeRPC::SetDisplayRegion(RECT* Rect, bool On) {
  if (rules_.RegionInWindow) {
    // HX takes the rectangle in the window's coordinates, without a window, FALSE meaning on.
    return Ok(PLAYER_CALL(FALSE, SetDisplayRegion, Port, DWORD(0), static_cast<const RECT*>(Rect),
                          static_cast<HWND>(nullptr), BOOL(On ? FALSE : -1)));
  }
  if (!On) {
    const bool r =
        Ok(PLAYER_CALL(FALSE, SetDisplayRegion, Port, DWORD(0), static_cast<const RECT*>(Rect), Window, BOOL(FALSE)));
    PLAYER_CALL(FALSE, RefreshPlay, Port);
    return r;
  }
  // Switching on needs a rectangle and a known picture size, because the region is sent in picture
  // coordinates; switching off above needs neither.
  int w = 0, h = 0;
  if (!Rect || !GetPictureSize(&w, &h)) return false;
  // A rectangle under 30 pixels either way is sent disabled.
  const BOOL enable = (Rect->right - Rect->left < 30 || Rect->bottom - Rect->top < 30) ? FALSE : TRUE;
  // Comes after the size test, which therefore measures the caller's window rectangle: one 29
  // pixels wide is sent disabled however many picture pixels it covers.
  if (!ScaleToPicture(Window, w, h, Rect)) return false;
  const bool r =
      Ok(PLAYER_CALL(FALSE, SetDisplayRegion, Port, DWORD(0), static_cast<const RECT*>(Rect), Window, enable));
  // Redraws so that the new region also shows on a paused picture; its result does not affect the
  // return value.
  PLAYER_CALL(FALSE, RefreshPlay, Port);
  return r;
}
