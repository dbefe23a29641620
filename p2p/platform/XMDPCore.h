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

#include "PluginDPCore.h"
#include "XMRPCore.h"

struct TXMFeed;

class TXMDPC : public TPluginDPC {
 public:
  TXMDPC();
  ~TXMDPC() override;

  // Binds the XM plug-in when it is not bound yet; true when it is bound.
  static bool LoadLibrary();

  std::vector<std::string> ChannelNames;
  // The own player port (owned).
  TXMRPC& OwnPort() const { return *own_; }
  // Blocks the plug-in's callback has handed to the own port so far.
  uint64_t BlocksFed() const;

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

  // The plug-in's playback callback: the block to the own port of the feed that User names; 1.
  static LONG COMPAT_STDCALL PlaybackDataToPlayer(LONG Handle, LONG Type, const BYTE* Data, LONG Length, intptr_t User);

 protected:
  const TPluginEntries* Api() const override;
  LONG FindCode(int RecType) const override;
  bool Valid(LONG Handle) const override { return Handle != 0; }

 private:
  // Opens the own port on the driver's window and starts it (after a playback opened).
  void StartOwnPort();
  std::unique_ptr<TXMRPC> own_;
  std::shared_ptr<TXMFeed> feed_;
  intptr_t feed_id_ = 0;
};
