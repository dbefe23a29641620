/*
 * Exposes the player as flat C exports over one shared engine object. An export that works on a
 * port hands its number to OnPort with a fallback answer and a lambda; the lambda calls the
 * matching Port method and turns its result into BOOL, LONG or DWORD. The pool, the JPEG quality
 * and the display set-up belong to the engine, the rest of the state to the port. A live caller
 * takes a port, opens the stream with its header, sets callbacks, plays, feeds data, then stops,
 * closes and frees the port. Some entries answer a constant and touch nothing.
 */
#include "sdk/PlayCtrl/PlayCtrl.h"

#include "sdk/common/player/ExportGuard.h"
#include "sdk/common/player/LibraryEngine.h"

using sdkplayer::Guard;
using sdkplayer::OnPort;
using sdkplayer::Port;

namespace {

// Made at first use, freed when the library is unloaded.
sdkplayer::LibraryEngine g_engine(sdkmedia::Make::kHik, PLAYM4_PORT_COUNT,
                                  [](sdkplayer::Engine& e) { e.SetPool(PLAYM4_MAX_POOL_PORT, {92}); });

// Every export that needs state comes through here, so all callers in the process share one set of
// ports and one JPEG quality.
sdkplayer::Engine& Hik() {
  return g_engine();
}

// The same bits as -1 cast to DWORD, so the fallback and a getter's own -1 look alike to the
// caller.
constexpr DWORD kUnknown = 0xffffffffu;
constexpr DWORD kVersion = 0x00070300;  // 7.3

// Gives lambdas the type BOOL. A lambda that also says return FALSE would not compile with a plain
// bool beside it, as all its returns must have one type.
BOOL B(bool v) {
  return v ? TRUE : FALSE;
}

}  // namespace

extern "C" {

BOOL PlayM4_OpenFile(LONG nPort, const char* sFileName) {
  // The null test comes first, so the port's OpenFile never runs without a name.
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(sFileName && p.OpenFile(sFileName)); });
}
BOOL PlayM4_CloseFile(LONG nPort) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.CloseFile()); });
}
DWORD PlayM4_GetFileTotalFrames(LONG nPort) {
  return OnPort(Hik(), nPort, DWORD(0), [&](Port& p) {
    const LONG n = p.TotalFrames();
    // A negative count is answered as 0; cast directly, -1 would reach the caller as 4294967295
    // frames.
    return n < 0 ? DWORD(0) : static_cast<DWORD>(n);
  });
}
DWORD PlayM4_GetCurrentFrameRate(LONG nPort) {
  return OnPort(Hik(), nPort, DWORD(0), [&](Port& p) { return static_cast<DWORD>(p.CurrentFrameRate()); });
}
DWORD PlayM4_GetFileHeadLength() {
  // Needs no port, so a caller can size the header before it opens a stream.
  return static_cast<DWORD>(Hik().FileHeadLength());
}
DWORD PlayM4_GetFileTime(LONG nPort) {
  // A length of -1 becomes 0xffffffff in the cast, the same answer as the fallback.
  return OnPort(Hik(), nPort, kUnknown, [&](Port& p) { return static_cast<DWORD>(p.FileTimeSeconds()); });
}
BOOL Hik_PlayM4_InitDDraw(HWND) {
  return FALSE;
}
// The spelling is the exported symbol that callers bind to, so correcting it would break them.
BOOL PlayM4_RealeseDDraw() {
  return Guard(FALSE, [] {
    Hik().ReleaseDDraw();
    return TRUE;
  });
}
BOOL PlayM4_InputData(LONG nPort, const BYTE* pBuf, DWORD nSize) {
  // The span is only a view of the caller's memory, so nSize must not exceed the readable bytes at
  // pBuf. A null pBuf is refused before a span is built.
  return OnPort(Hik(), nPort, FALSE,
                [&](Port& p) { return B(pBuf && p.InputData(std::span<const uint8_t>(pBuf, nSize))); });
}
BOOL PlayM4_CloseStream(LONG nPort) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.CloseStream()); });
}
BOOL PlayM4_Play(LONG nPort, HWND hWnd) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.Play(hWnd)); });
}
BOOL PlayM4_PlaySound(LONG nPort) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.PlaySound()); });
}
DWORD PlayM4_GetVolume(LONG nPort) {
  return OnPort(Hik(), nPort, DWORD(0), [&](Port& p) { return static_cast<DWORD>(p.Volume()); });
}
BOOL PlayM4_SetVolume(LONG nPort, WORD nVolume) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.SetVolume(nVolume)); });
}
BOOL PlayM4_StopSound() {
  return TRUE;
}
BOOL PlayM4_Stop(LONG nPort) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.Stop()); });
}
BOOL PlayM4_Pause(LONG nPort, DWORD nPause) {
  // Any non-zero value pauses and 0 resumes.
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.Pause(nPause != 0)); });
}
BOOL PlayM4_Fast(LONG nPort) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.Fast()); });
}
BOOL PlayM4_Slow(LONG nPort) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.Slow()); });
}
BOOL PlayM4_OneByOne(LONG nPort) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.StepForward()); });
}
BOOL PlayM4_OneByOneBack(LONG nPort) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.StepBack()); });
}
DWORD PlayM4_GetCurrentFrameNum(LONG nPort) {
  return OnPort(Hik(), nPort, kUnknown, [&](Port& p) { return static_cast<DWORD>(p.CurrentFrame()); });
}
BOOL PlayM4_RefreshPlay(LONG nPort) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.RefreshPlay()); });
}
BOOL PlayM4_SetPicQuality(LONG nPort, BOOL bHighQuality) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.SetPicQuality(bHighQuality != 0)); });
}
DWORD PlayM4_GetLastError(LONG nPort) {
  // The fallback is itself an error code, not 0, so asking about a bad port number such as -1
  // reports an error instead of "no error".
  return OnPort(Hik(), nPort, DWORD(sdkplayer::kErrPort), [&](Port& p) { return static_cast<DWORD>(p.LastError()); });
}
BOOL PlayM4_OpenStream(LONG nPort, const BYTE* pFileHeadBuf, DWORD nSize, DWORD nBufPoolSize) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) {
    // The header is tested for null before the span is made; nBufPoolSize then sets how much
    // PlayM4_InputData can queue.
    return B(pFileHeadBuf && p.OpenStream(std::span<const uint8_t>(pFileHeadBuf, nSize), nBufPoolSize));
  });
}
BOOL PlayM4_SetStreamOpenMode(LONG nPort, DWORD nMode) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.SetStreamOpenMode(static_cast<LONG>(nMode))); });
}
LONG PlayM4_GetStreamOpenMode(LONG nPort) {
  // The fallback is -1 because 0 is a mode that callers set.
  return OnPort(Hik(), nPort, LONG(-1), [&](Port& p) { return p.GetStreamOpenMode(); });
}
DWORD PlayM4_GetSourceBufferRemain(LONG nPort) {
  // Counts the bytes waiting, not the free room: 4000 bytes put into an idle 4096-byte buffer give
  // 4000.
  return OnPort(Hik(), nPort, DWORD(0), [&](Port& p) { return p.SourceBufferRemain(); });
}
BOOL PlayM4_SetSourceBufCallBack(LONG, DWORD, PLAYM4_SOURCEBUF_CALLBACK, DWORD, void*) {
  return FALSE;
}
BOOL PlayM4_ResetSourceBufFlag(LONG nPort) {
  // Only the port number is checked. There is no flag to reset, since PlayM4_SetSourceBufCallBack
  // refuses every registration.
  return OnPort(Hik(), nPort, FALSE, [&](Port&) { return TRUE; });
}
BOOL PlayM4_SetDisplayCallBack(LONG nPort, PLAYM4_DISPLAY_CALLBACK DisplayCBFun) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) {
    p.SetDisplayCallback(DisplayCBFun);
    return TRUE;
  });
}
BOOL PlayM4_ConvertToBmpFile(const char* pBuf, LONG nSize, LONG nWidth, LONG nHeight, LONG nType,
                             const char* sFileName) {
  // Works on the caller's own picture, so it takes no port and runs under Guard alone.
  return Guard(FALSE, [&] {
    return B(sFileName && sdkplayer::ConvertToBmpFile(reinterpret_cast<const uint8_t*>(pBuf), nSize, nWidth, nHeight,
                                                      nType, sFileName));
  });
}
BOOL PlayM4_GetColor(LONG nPort, DWORD nRegionNum, int* pBrightness, int* pContrast, int* pSaturation, int* pHue) {
  // For a region other than 0 the port is not asked, and the four outputs stay unwritten.
  return OnPort(Hik(), nPort, FALSE,
                [&](Port& p) { return B(nRegionNum == 0 && p.GetColor(pBrightness, pContrast, pSaturation, pHue)); });
}
BOOL PlayM4_SetColor(LONG nPort, DWORD nRegionNum, int nBrightness, int nContrast, int nSaturation, int nHue) {
  return OnPort(Hik(), nPort, FALSE,
                [&](Port& p) { return B(nRegionNum == 0 && p.SetColor(nBrightness, nContrast, nSaturation, nHue)); });
}
DWORD PlayM4_GetSDKVersion() {
  return kVersion;
}
BOOL PlayM4_ResetSourceBuffer(LONG nPort) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.ResetSourceBuffer()); });
}
DWORD PlayM4_GetDisplayBuf(LONG nPort) {
  return OnPort(Hik(), nPort, DWORD(0), [&](Port& p) { return static_cast<DWORD>(p.DisplayBuf()); });
}
BOOL PlayM4_SetDisplayBuf(LONG nPort, DWORD nNum) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.SetDisplayBuf(static_cast<LONG>(nNum))); });
}
BOOL PlayM4_ThrowBFrameNum(LONG nPort, DWORD nNum) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.ThrowBFrames(static_cast<LONG>(nNum))); });
}
BOOL PlayM4_InitDDrawDevice() {
  return Guard(FALSE, [] {
    Hik().InitDDraw();
    return TRUE;
  });
}
// Leaves the count raised by PlayM4_InitDDrawDevice as it is; of these exports,
// PlayM4_RealeseDDraw is the one that lowers it.
void PlayM4_ReleaseDDrawDevice() {}
BOOL PlayM4_SetDDrawDevice(LONG, DWORD) {
  return FALSE;
}
BOOL PlayM4_SetTimerType(LONG, DWORD, DWORD) {
  return FALSE;
}
BOOL PlayM4_GetBMP(LONG nPort, BYTE* pBitmap, DWORD nBufSize, DWORD* pBmpSize) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.GetBmp(pBitmap, nBufSize, pBmpSize)); });
}
BOOL PlayM4_GetJPEG(LONG nPort, BYTE* pJpeg, DWORD nBufSize, DWORD* pJpegSize) {
  // The quality is read from the engine at each capture, so a change counts from the next JPEG on
  // whichever port.
  return OnPort(Hik(), nPort, FALSE,
                [&](Port& p) { return B(p.GetJpeg(pJpeg, nBufSize, pJpegSize, Hik().JpegQuality())); });
}
BOOL PlayM4_GetPictureSize(LONG nPort, LONG* pWidth, LONG* pHeight) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.PictureSize(pWidth, pHeight)); });
}
BOOL PlayM4_SetPlayPos(LONG nPort, float fRelativePos) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.SetPlayPos(fRelativePos)); });
}
BOOL PlayM4_SetCurrentFrameNum(LONG nPort, DWORD nFrameNum) {
  // The cast to LONG makes numbers above 0x7fffffff negative before SeekFrame sees them.
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.SeekFrame(static_cast<LONG>(nFrameNum))); });
}
DWORD PlayM4_GetPlayedTimeEx(LONG nPort) {
  return OnPort(Hik(), nPort, kUnknown, [&](Port& p) { return static_cast<DWORD>(p.PlayedTimeMs()); });
}
BOOL PlayM4_SetPlayedTimeEx(LONG nPort, DWORD nTime) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) {
    // A time can be turned into a frame only with the file's index, so the seek is not tried
    // before that is ready, nor when no file is open.
    if (!p.IndexReady()) return FALSE;
    return B(p.SeekMs(nTime));
  });
}
DWORD PlayM4_GetPlayedTime(LONG nPort) {
  // Whole seconds: at 400 ms this gives 0 while PlayM4_GetPlayedTimeEx gives 400.
  return OnPort(Hik(), nPort, kUnknown, [&](Port& p) { return static_cast<DWORD>(p.PlayedTimeSeconds()); });
}
BOOL PlayM4_SetFileEndMsg(LONG nPort, HWND hWnd, UINT nMsg) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) {
    // Stored on the port, so it can be set before a file is opened.
    p.SetFileEndMessage(hWnd, nMsg);
    return TRUE;
  });
}
BOOL PlayM4_SetFileEndCallback(LONG nPort, PLAYM4_FILE_CALLBACK FileEndCallBack, void* pUser) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) {
    p.SetFileEndCallback(FileEndCallBack, pUser);
    return TRUE;
  });
}
BOOL PlayM4_RegisterDrawFun(LONG nPort, PLAYM4_DRAW_CALLBACK DrawFun, void* pUser) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) {
    p.SetDrawCallback(DrawFun, pUser);
    return TRUE;
  });
}
BOOL PlayM4_SetOverlayMode(LONG nPort, BOOL, COLORREF) {
  // The overlay arguments have no names because nothing reads them; the answer only says whether
  // the port number is usable.
  return OnPort(Hik(), nPort, FALSE, [&](Port&) { return TRUE; });
}
BOOL PlayM4_SetFileRefCallBack(LONG nPort, PLAYM4_FILE_CALLBACK pFileRefDone, void* pUser) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) {
    p.SetFileRefCallback(pFileRefDone, pUser);
    return TRUE;
  });
}
BOOL PlayM4_GetKeyFramePos(LONG nPort, DWORD nValue, DWORD nType, FRAME_POS* pFramePos) {
  // The false asks for the key frame at or before nValue. With key frames at 0 and 25 and 25
  // frames a second, 1200 ms gives frame 25.
  return OnPort(Hik(), nPort, FALSE,
                [&](Port& p) { return B(p.KeyFramePos(nValue, static_cast<LONG>(nType), false, pFramePos)); });
}
BOOL PlayM4_GetNextKeyFramePos(LONG nPort, DWORD nValue, DWORD nType, FRAME_POS* pFramePos) {
  // The true asks for the next key frame instead: 200 ms gives frame 25, and so does 1000 ms,
  // which falls exactly on it.
  return OnPort(Hik(), nPort, FALSE,
                [&](Port& p) { return B(p.KeyFramePos(nValue, static_cast<LONG>(nType), true, pFramePos)); });
}
BOOL PlayM4_SetDisplayType(LONG nPort, LONG nType) {
  return OnPort(Hik(), nPort, FALSE, [&](Port& p) { return B(p.SetDisplayType(nType)); });
}
LONG PlayM4_GetDisplayType(LONG nPort) {
  return OnPort(Hik(), nPort, LONG(0), [&](Port& p) { return p.DisplayType(); });
}
BOOL PlayM4_SetJpegQuality(LONG nQuality) {
  return Guard(FALSE, [&] {
    // Checked before the engine is touched, so 0 or 101 is refused and the earlier quality stays.
    if (nQuality < 1 || nQuality > 100) return FALSE;
    Hik().SetJpegQuality(nQuality);
    return TRUE;
  });
}
BOOL PlayM4_SetDisplayRegion(LONG nPort, DWORD nRegionNum, const RECT* pSrcRect, HWND, BOOL bEnable) {
  // The region number is tested first, so another region leaves the current one unchanged. The
  // destination window has no name because it is not used.
  return OnPort(Hik(), nPort, FALSE,
                [&](Port& p) { return B(nRegionNum == 0 && p.SetDisplayRegion(pSrcRect, bEnable != 0)); });
}
BOOL PlayM4_FreePort(LONG nPort) {
  // Goes to the engine, not through OnPort, because the pool knows which numbers are handed out. A
  // second free of the same number, or one the pool never gave, answers FALSE.
  return Guard(FALSE, [&] { return B(Hik().FreePort(nPort)); });
}
BOOL PlayM4_GetPort(LONG* nPort) {
  // Writes the number to *nPort. The pool covers 1 to 255 without 92, so the 255th request answers
  // FALSE if none was freed.
  return Guard(FALSE, [&] { return B(Hik().GetPort(nPort)); });
}

}  // extern "C"
