#pragma once
// TXMDPC: the remote-playback driver of the XM make (18): searches, plays and downloads the files
// that lie on the device through the XM plug-in Marlin (XMDVRsdk). The plug-in delivers the
// playback stream through PlaybackDataToPlayer; the driver decodes it into the window with an XM
// player port of its own.
//
// Threads: the owner runs every operation on its thread; PlaybackDataToPlayer runs on the
// plug-in's threads. The feed (TXMFeed: the own port and the open flag, under the feed's lock)
// is what a callback reaches, by an id from a table, never the driver itself; CloseFile clears
// the flag under that lock, so once it returns no block reaches the own port, however late the
// plug-in's thread runs.

#include <memory>

#include "PluginInterface.h"
#include "XMRPCore.h"

struct TXMFeed;

class TXMDPC : public TRPCBase {
 public:
  TXMDPC();
  ~TXMDPC() override;

  // Binds the XM plug-in when it is not bound yet; true when it is bound.
  static bool LoadLibrary();

  int32_t DownloadHandle = 0;  // below 0 or 0: none
  std::vector<std::string> ChannelNames;
  // The own player port (owned).
  TXMRPC& OwnPort() const { return *own_; }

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
  int GetDownloadPos() override;
  int GetFileDuration(const std::string& Path) override;
  int GetFileFrameCount(const std::string& Path) override;
  bool LoadPlayerLibrary() override;
  bool SetStreamOpenMode(int Mode) override;
  bool OpenStream(const void* Header, int Length) override;
  bool CloseStream() override;
  bool OpenFile(const std::string& Name) override;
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
  bool Login(const std::string& Host, const std::string& User, const std::string& Password, int HostPort) override;
  bool Logout() override;
  int FindFiles(int Channel, int RecType, rpc::TDateTime Start, rpc::TDateTime End) override;
  void GetFileInfo(const std::string& Name, uint32_t* Size, rpc::TDateTime* Start,
                   std::string* DeviceFileName) override;
  bool PlayByTime(int Channel, int RecType, rpc::TDateTime Day, rpc::TDateTime End, int Spare1, int Spare2) override;
  bool DownloadByTime(int Spare, int Channel, rpc::TDateTime Start, rpc::TDateTime End,
                      const std::string& Path) override;
  bool DownloadByName(const std::string& Name, const std::string& Path) override;
  bool StopDownload() override;

  // The plug-in's playback callback: the block to the own port of the feed that User names; 1.
  static LONG COMPAT_STDCALL PlaybackDataToPlayer(LONG Handle, LONG Type, const BYTE* Data, LONG Length, intptr_t User);

 private:
  // Opens the own port on the driver's window and starts it (after a playback opened).
  void StartOwnPort();
  bool Control(LONG Code, LONG* Value = nullptr);
  std::unique_ptr<TXMRPC> own_;
  std::shared_ptr<TXMFeed> feed_;
  intptr_t feed_id_ = 0;
};
