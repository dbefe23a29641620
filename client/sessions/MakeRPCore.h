#pragma once
// TMakeRPC: what the HX, XM and DH player ports share. They behave as the Hik port except where
// their make's rules (TMakeRules) differ; each is a TMakeRPC over its binding with its rules
// (HXRPCore, XMRPCore, DHRPCore). Over a missing library or entry every operation answers false,
// 0 or -1.

#include "client/sessions/PlayerDllBinding.h"
#include "client/sessions/RealPlayCore.h"

// What differs between the three makes.
struct TMakeRules {
  uint8_t Vendor = 0;
  bool PerPortDDraw = false;  // HX: InitDDrawEx/RealeseDDrawEx per port number
  int32_t InitialPort = 0;    // -1 for HX
  int32_t InitialSourceBuffer = 2000000;
  DWORD VolumeRange = 65535;            // XM: 200
  bool TimerTypeAtOpen = false;         // HX: SetTimerType(port, 2, 0) before the stream opens
  bool StopAfterCloseStream = false;    // XM: Stop after CloseStream
  bool InputOnlyWhenOpened = false;     // XM, DH
  bool StopOnlyWhenNotStopped = false;  // HX: Stop in state 5 answers false
  bool KeepsSoundOn = false;            // HX, XM: SoundOn follows SetSound
  bool FileEndMessage = false;          // HX: SetFileEndMsg after the open
  bool EndCallbackAfterOpen = false;    // XM: the file-end callback is set after the open
  bool CloseFileClearsWindow = false;   // XM, DH
  bool CloseFileStopsFirst = true;      // HX, DH: Stop before CloseFile; XM after
  bool CaptureThroughJpeg = false;      // DH: GetPicJPEG at quality 90; the others CatchPic
  bool CaptureEx = false;               // HX: CatchPicEx(port, path, 0)
  bool RegionInWindow = false;          // HX: the rectangle as given, window 0, FALSE for on
  bool PicQualityByValue = false;       // DH: SetPicQuality(port, value > 0)
  bool LoadsLibrary = false;            // XM: LoadPlayerLibrary binds
  // Port number mapping of AssignPort.
  int32_t (*MapPort)(int32_t) = nullptr;
};

class TMakeRPC : public TRPCBase {
 public:
  TMakeRPC(TPlayerDllBinding& Binding, const TMakeRules& Rules);
  ~TMakeRPC() override;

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
  bool LoadPlayerLibrary() override;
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
  bool CapturePictureEx(int Spare1, int Spare2, const std::string& Path) override;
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
  // The block size of CutFile's copy.
  static constexpr size_t kCutBlock = 2048;

 protected:
  // The bound entries, or nullptr: every call goes through it.
  const TPlayerDllApi* Api() const { return binding_.Api(); }

 private:
  static void COMPAT_STDCALL FileIndexCallBack(LONG DllPort, void* User);
  TPlayerDllBinding& binding_;
  const TMakeRules rules_;
};
