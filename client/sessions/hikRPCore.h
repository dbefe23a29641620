#pragma once
// THikRPC: the player port over the Hik player library PlayCtrl.dll (AllRealPlayApi). The
// default port of the system: the stream session makes one for every make without a port of
// its own, the player core one for local files of most makes.
//
// Port numbers come from the library's pool (PlayM4_GetPort) and go back at CloseStream,
// CloseFile and destruction; Port is -1 while the object holds none. Over a missing library or
// entry every operation answers false, 0 or -1.

#include <atomic>

#include "client/sessions/RealPlayCore.h"

class THikRPC : public TRPCBase {
 public:
  THikRPC();
  ~THikRPC() override;

  // The library reported that the open file's index is built; set on its thread.
  std::atomic<bool> IndexReady{false};

  int GetFrameRate() override;
  int GetReservedValue() override;
  int GetDisplayBufCount() override;
  int GetFileHeadLength() override;
  int GetLastError() override;
  int GetCurrentFrame() override;
  int GetPlayedTime() override;
  int GetTotalFrames() override;
  int GetTotalTime() override;
  int GetSDKVersion() override;
  int GetVolume() override;
  void ReservedCall() override;
  bool SetCurrentFrame(int Frame) override;
  bool SeekSeconds(int Seconds) override;
  bool SetVolume(uint16_t Volume) override;
  bool IsQuarterDisplay() override;
  bool SetQuarterDisplay(bool On) override;
  void AssignPort(int Index) override;
  int GetFileDuration(const std::string& Path) override;
  int GetFileFrameCount(const std::string& Path) override;
  bool SetStreamOpenMode(int Mode) override;
  bool OpenStream(const void* Header, int Length) override;
  bool CloseStream() override;
  bool OpenFile(const std::string& Path) override;
  bool CloseFile(bool Repaint) override;
  bool InputData(const void* Bytes, int Length) override;
  bool Play() override;
  bool Pause(bool On) override;
  bool Stop() override;
  bool SetSound(bool On) override;
  bool Fast() override;
  bool Slow() override;
  bool StepBack() override;
  bool StepForward() override;
  bool GetPictureSize(int* Width, int* Height) override;
  bool CapturePicture(const std::string& Path) override;
  bool CaptureJpeg(std::string& Jpeg) override;
  bool ConvertToBmpFile(const void* Buffer, int Size, int Width, int Height, int Type,
                        const std::string& Path) override;
  bool ThrowBFrames(int Count) override;
  bool SetPicQuality(int Value) override;
  bool RefreshPlay() override;
  bool ResetSourceBufFlag() override;
  int GetSourceBufferRemain() override;
  bool RegisterDrawFun(TRPCDrawCallback Callback, void* User) override;
  bool SetDisplayCallback(TRPCDisplayCallback Callback) override;
  bool SetOverlayMode(int Overlay, COLORREF ColorKey) override;
  bool CutFile(const std::string& Dest, int StartSeconds, int EndSeconds) override;
  bool ClearSourceBuffer() override;
  bool GetColor(int* Brightness, int* Contrast, int* Saturation, int* Hue) override;
  bool SetColor(int Brightness, int Contrast, int Saturation, int Hue) override;
  void SetNotifyWindow(HWND Wnd, uint32_t Message) override;
  int GetFileDurationAlt(const std::string& Path) override;
  int GetFileFrameCountAlt(const std::string& Path) override;
  bool SetDisplayRegion(RECT* Rect, bool On) override;

  // The spare port of the duration and frame-count queries.
  static constexpr LONG kSparePort = 92;

 private:
  static void COMPAT_STDCALL FileIndexCallBack(LONG DllPort, void* User);
};
