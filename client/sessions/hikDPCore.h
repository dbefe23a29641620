#pragma once
// THikDPC: the remote-playback driver of the Hik makes (0 and 5): searches, plays by name and by
// time the files that lie on the device, over the Hik network SDK (HCNetSDK), which draws the
// playback into the window itself. The operations on a decoder port are the Hik player port's
// (THikRPC) on port -1, so they answer the player library's failure values; the port never
// changes (AssignPort does nothing).
//
// A search runs on THikFindFilesThread while the caller waits; the caller must not touch
// RecFiles meanwhile (it cannot: it waits). Everything else runs on the owner's thread.
//
// The SDK must have been initialised (THikNetDVR::Startup).

#include <atomic>
#include <thread>

#include "client/sessions/RemoteDriverPort.h"
#include "client/sessions/hikRPCore.h"

// One file search on its own thread, into the driver's file list (not owned). Done turns true
// once the list is complete; the destructor terminates and joins it.
class THikFindFilesThread {
 public:
  THikFindFilesThread(LONG Login, std::vector<TRecFileInfo>* Files, rpc::TDateTime Start, rpc::TDateTime End,
                      uint32_t FileType, LONG Channel);
  ~THikFindFilesThread();
  THikFindFilesThread(const THikFindFilesThread&) = delete;
  THikFindFilesThread& operator=(const THikFindFilesThread&) = delete;

  bool Done() const { return done_.load(std::memory_order_acquire); }

 private:
  void Run();
  LONG login_;
  std::vector<TRecFileInfo>* files_;
  rpc::TDateTime start_, end_;
  uint32_t file_type_;
  LONG channel_;
  std::atomic<bool> done_{false};
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

class THikDPC : public TRemoteDriverPort<THikRPC> {
 public:
  THikDPC();
  ~THikDPC() override;

  // 0, or 32 when the device of the last login reported IP channels (set at every login).
  int ChannelOffset = 0;

  int GetReservedValue() override;
  int GetPlayedTime() override;
  int GetTotalFrames() override;
  int GetTotalTime() override;
  void ReservedCall() override;
  bool SeekSeconds(int Seconds) override;
  bool SetVolume(uint16_t Volume) override;
  void AssignPort(int Index) override;
  bool OpenFile(const std::string& Name) override;
  bool CloseFile(bool Repaint) override;
  bool Play() override;
  bool Pause(bool On) override;
  bool Stop() override;
  bool SetSound(bool On) override;
  bool Fast() override;
  bool Slow() override;
  bool StepForward() override;
  bool CapturePicture(const std::string& Path) override;
  void SetNotifyWindow(HWND Wnd, uint32_t Message) override;
  bool Login(const std::string& Host, const std::string& User, const std::string& Password, int HostPort) override;
  bool Logout() override;
  int FindFiles(int Channel, int RecType, rpc::TDateTime Start, rpc::TDateTime End) override;
  void GetFileInfo(const std::string& Name, uint32_t* Size, rpc::TDateTime* Start,
                   std::string* DeviceFileName) override;
  bool PlayByTime(int Channel, int RecType, rpc::TDateTime Day, rpc::TDateTime End, int Spare1, int Spare2) override;
  // No downloads: the base's answers stand.

  // How long PlayByTime waits for the first picture time.
  static constexpr uint32_t kOsdWaitMs = 3000;

 private:
  bool Control(DWORD Code, const void* In = nullptr, DWORD InLen = 0, void* Out = nullptr, DWORD OutLen = 0);
};
