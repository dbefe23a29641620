#pragma once
// TPluginDPC: the one remote-playback driver over a device plug-in, driven by its make's row
// (pluginmakes::TPluginPlaybackMake): searches, plays and downloads the files that lie on the device
// through the plug-in's file entries. The makes' classes (TXMDPC, TTADPC) only pass their rows. A
// row says which plug-in, which login id and handle name nothing (0 or -1), the record-type codes,
// and whether the plug-in hands the playback stream to a player port of the driver's own (XM: an
// XM port decodes it into the window) or draws it into the window itself (TA: positions by the
// picture's time of day). The decoder-port operations it has no port for answer fixed values.
//
// Threads: the owner runs every operation on its thread; PlaybackDataToPlayer runs on the
// plug-in's threads. The feed (TPluginFeed: the own port and the open flag, under the feed's lock)
// is what a callback reaches, by an id from a table, never the driver itself; CloseFile clears
// the flag under that lock, so once it returns no block reaches the own port, however late the
// plug-in's thread runs.

#include <memory>

#include "client/sessions/PluginBinding.h"
#include "client/sessions/PluginPolicies.h"
#include "client/sessions/RealPlayCore.h"
#include "client/sessions/RemoteDriverPort.h"
#include "client/sessions/XMRPCore.h"
#include "plugins/common/PluginInterface.h"

struct TPluginFeed;

class TPluginDPC : public TRemoteDriverPort<TRPCBase> {
 public:
  explicit TPluginDPC(const pluginmakes::TPluginPlaybackMake& Row);
  ~TPluginDPC() override;

  const pluginmakes::TPluginPlaybackMake& Row;
  // The row's None (0 or -1): no download.
  int32_t DownloadHandle = 0;
  // The channel names read at login (own-port makes).
  std::vector<std::string> ChannelNames;
  // The own player port (only on a row with one).
  TXMRPC& OwnPort() const { return *own_; }
  // Blocks the plug-in's callback has handed to the own port so far.
  uint64_t BlocksFed() const;

  // Binds the row's plug-in when it is not bound yet; true when it is bound.
  static bool LoadLibrary(const pluginmakes::TPluginPlaybackMake& Row);

  // How long PlayByTime waits for the first picture time of a plug-in that draws itself.
  static constexpr uint32_t kOsdWaitMs = 3000;

  // The plug-in's playback callback: the block to the own port of the feed that User names; 1.
  static LONG COMPAT_STDCALL PlaybackDataToPlayer(LONG Handle, LONG Type, const BYTE* Data, LONG Length, intptr_t User);

  int GetLastError() override;
  int GetPlayedTime() override;
  int GetTotalTime() override;
  int GetVolume() override;
  bool SeekSeconds(int Seconds) override;
  bool SetVolume(uint16_t Volume) override;
  int GetDownloadPos() override;
  bool LoadPlayerLibrary() override;
  bool OpenFile(const std::string& Name) override;
  bool CloseFile(bool Repaint) override;
  bool Play() override;
  bool Pause(bool On) override;
  bool Stop() override;
  bool SetSound(bool On) override;
  bool Fast() override;
  bool Slow() override;
  bool CapturePicture(const std::string& Path) override;
  void SetNotifyWindow(HWND Wnd, uint32_t Message) override;
  bool SetDisplayRegion(RECT* Rect, bool On) override;
  bool Login(const std::string& Host, const std::string& User, const std::string& Password, int HostPort) override;
  bool Logout() override;
  bool PlayByTime(int Channel, int RecType, rpc::TDateTime Day, rpc::TDateTime End, int Spare1, int Spare2) override;
  bool DownloadByName(const std::string& Name, const std::string& Path) override;

  int GetFrameRate() override;
  int GetReservedValue() override;
  int GetDisplayBufCount() override;
  int GetFileHeadLength() override;
  int GetCurrentFrame() override;
  int GetTotalFrames() override;
  int GetSDKVersion() override;
  void ReservedCall() override;
  bool SetCurrentFrame(int Frame) override;
  bool IsQuarterDisplay() override;
  bool SetQuarterDisplay(bool On) override;
  int GetFileDuration(const std::string& Path) override;
  int GetFileFrameCount(const std::string& Path) override;
  bool StepForward() override;
  bool GetPictureSize(int* Width, int* Height) override;
  bool ThrowBFrames(int Count) override;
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
  int GetFileDurationAlt(const std::string& Path) override;
  int GetFileFrameCountAlt(const std::string& Path) override;
  int FindFiles(int Channel, int RecType, rpc::TDateTime Start, rpc::TDateTime End) override;
  // The first found file of that synthesized name; its length becomes TotalSeconds.
  void GetFileInfo(const std::string& Name, uint32_t* Size, rpc::TDateTime* Start,
                   std::string* DeviceFileName) override;
  bool DownloadByTime(int Spare, int Channel, rpc::TDateTime Start, rpc::TDateTime End,
                      const std::string& Path) override;
  bool StopDownload() override;

 private:
  // The plug-in's entries, or nullptr while it is not bound.
  const TPluginEntries* Api() const;
  // Whether a login id or handle the plug-in answered names something.
  bool Valid(LONG Handle) const { return Row.None == 0 ? Handle > 0 : Handle >= 0; }
  bool HasPlay() const { return PlayHandle != Row.None; }
  // FilePlayControl on the playback; false without a playback or the entry.
  bool Control(LONG Code, void* Value = nullptr, LONG Length = 0, intptr_t Out = 0, intptr_t InOut = 0);
  // Opens the own port on the driver's window and starts it (after a playback opened).
  void StartOwnPort();
  // The plug-in's playback callback and its user value: the own port's feed, or none.
  TPluginPlaybackCallback FeedCallback() const;
  intptr_t FeedId() const { return own_ ? feed_id_ : 0; }
  // The picture time of a plug-in that draws itself: the time of day of the current picture, the
  // start time set from it while it is 0.
  int PictureSeconds();

  std::unique_ptr<TXMRPC> own_;
  std::shared_ptr<TPluginFeed> feed_;
  intptr_t feed_id_ = 0;
};
