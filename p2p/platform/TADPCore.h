#pragma once
// TTADPC: the remote-playback driver of the TA make (28) over the TA plug-in (TADVRsdk), the twin
// of TXMDPC: the plug-in draws a playback into the window itself, so the driver has no player
// port and hands no data callback. Login ids and handles are valid from 0; -1 is none. The
// record download window uses its login, download by time, position and stop.

#include "PluginDPCore.h"

class TTADPC : public TPluginDPC {
 public:
  TTADPC();
  ~TTADPC() override;

  // Binds the TA plug-in when it is not bound yet; true when it is bound.
  static bool LoadLibrary();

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

  // How long PlayByTime waits for the first picture time.
  static constexpr uint32_t kOsdWaitMs = 3000;

 protected:
  const TPluginEntries* Api() const override;
  LONG FindCode(int RecType) const override;
  bool Valid(LONG Handle) const override { return Handle >= 0; }
};
