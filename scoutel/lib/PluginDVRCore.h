#pragma once
// TPluginDVR: the one device core of every plug-in make, driven by the make's policy row
// (TMakePolicy): which flag gates which operation, when a handle counts, the second login for sub
// streams, the PTZ table and scaling, where the stream header comes from, how channel names are
// read, the talk and time forms, and the SetActive and CloseAllStreams variants. A make's core
// unit (DHNetDVRCore, MarlinDVRCore) holds its row and little more; adding a make is adding a row.
//
// Lifecycle per session: created after the class Startup (TPluginClass) -> Login -> streams, talk,
// alarm channel -> Logout (which also logs the second login out) -> destroyed (closing what is
// still open first) -> the class Cleanup.
//
// Threads: no threads of its own. The plug-in's stream and talk callbacks fire the session's
// events on the plug-in's threads and read only LoggedIn (atomic) and the channel objects (kept
// until ClearChannels, which runs after every stream is closed). SubStreamCount is atomic. Every
// other field belongs to the thread that drives the session; the policy's Lock serialises
// SetActive and the second login of OpenChannel where the row asks for it.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "DVRNofityWnd.h"
#include "MakeLoader.h"
#include "NetDVRCore.h"
#include "PtzCodes.h"

namespace scoutel {

// Which session flag an operation needs before it calls the plug-in.
enum class TGate : uint8_t { None = 1, LoggedIn, Active };

enum class TNameSource : uint8_t {
  Config3 = 1,     // configuration command 3 (340 bytes), the name at offset 4, 32 bytes
  GetChannelName,  // the GetChannelName entry
};

enum class TTimeForm : uint8_t {
  Config8 = 1,  // configuration command 8 at channel 0, six u32 (24 bytes)
  SetTimer,     // the SetTimer entry with the 16-byte SYSTEMTIME
};

enum class TActiveForm : uint8_t {
  // Nothing when on equals Active; Active := on, then Login or Logout; OnStateChange when changed.
  Plain = 1,
  // Under the session lock; Active changes only after Login or Logout; OnStateChange after every
  // call (also when nothing changed) unless Destroying.
  Locked,
};

enum class TCloseAllForm : uint8_t {
  MarkFirst = 1,  // each record's handle becomes -1 before its close
  KeepHandles,    // the records keep their handles, so a failed close is tried again later
};

// A make's policy row.
struct TMakePolicy {
  uint8_t Make;
  const char* ClassName;
  TMakeLibrary* Library;
  std::unique_ptr<TfrmDVRNotifyWnd>* NotifyWnd;  // the unit's own window
  const char* StreamHeader;                      // stored for every stream opened ("DHAV")
  const ptzcodes::TCommandTable* PtzTable;
  int PtzScale;       // speed 0..100 -> 1..PtzScale; preset codes unchanged
  TGate OpenGate;     // OpenChannel
  TGate CloseGate;    // CloseChannel (besides handle >= 1)
  TGate IFrameGate;   // MakeIFrame
  TGate AlarmGate;    // StartAlarm and StopAlarm (None: StartAlarm needs LoginHandle >= 1)
  TGate ControlGate;  // DeviceControl
  bool AllDataKinds;  // every data kind is stream data (else kind 0 only)
  TNameSource Names;
  int RefreshNameBuffer;  // GetChannelName's buffer for RefreshChannelNames
  TTimeForm Time;
  TActiveForm ActiveForm;
  TCloseAllForm CloseAll;
};

// The class operations of a plug-in make, from its row.
bool StartPlugin(const TMakePolicy& policy, bool keepSdk);
void CleanupPlugin(const TMakePolicy& policy);
int SetPluginAlarmCallback(const TMakePolicy& policy, void* callback, intptr_t user);

// G.711 A-law coding of the talk path (encoder.dll).
class TPluginVoiceCore {
 public:
  // 16-bit PCM -> A-law bytes (one per sample); the bytes written.
  static int Encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outBytes);
  // A-law bytes -> 16-bit PCM (two bytes per code); the bytes written.
  static int Decode(const uint8_t* in, int inBytes, uint8_t* pcm, int pcmBytes);
};

class TPluginDVR : public TNetDVRBase {
 public:
  static constexpr int kTalkPayload = 1596;  // A-law bytes per talk frame
  static constexpr int kDecodePiece = 800;   // device audio is decoded in pieces of this many bytes

  explicit TPluginDVR(const TMakePolicy& policy);
  ~TPluginDVR() override;

  int GetLastError() override;
  bool IsTalking() override { return TalkHandle > 0; }
  int GetCapability() override { return 1; }
  int GetSDKVersion() override;
  void SetActive(bool on) override;
  void SetConnectTime(int, int) override {}
  bool IsTimedOut() override;
  bool Login(const std::string& host, const std::string& user, const std::string& password, uint16_t port) override;
  int Logout() override;
  int OpenChannel(uint8_t channel, uint8_t linkMode, uint8_t sub, HWND window) override;
  bool SetDrawCallback(void* callback, intptr_t user) override;
  int CloseChannel(int handle) override;
  void MakeIFrame(uint8_t channel, uint8_t sub) override;
  int PTZControl(uint8_t channel, uint8_t code, uint16_t value) override;
  int PTZStopControl(uint8_t channel, uint8_t code, uint16_t value) override;
  int CaptureImage(uint8_t, uint16_t, const std::string&) override { return 0; }
  bool VoiceComStart() override;
  void VoiceComStop() override;
  int SetVoiceComData(const void* pcm, int bytes) override;
  int RestoreConfig() override { return 0; }
  int SaveConfig() override { return 0; }
  int DeviceControl(uint8_t mode) override;
  int StartDeviceRecord(uint8_t channel, int mode) override;
  int StopDeviceRecord(uint8_t channel) override;
  int SetShowString(uint8_t channel, std::span<const TShowText> texts, int count) override;
  int StartAlarm() override;
  int StopAlarm() override;
  int SetTime(const SYSTEMTIME& time) override;
  bool RefreshChannelNames() override;
  bool SetDVRConfig(int channel, int command, void* buffer, int size) override;
  int GetDVRConfig(int channel, int command, void* buffer, int size) override;
  int GetWorkState(int&) override { return 0; }
  int SearchDevice(int timeoutMs, TSearchResult* buffer, int& count) override;
  int SearchClose() override;
  int SetDevice(int index, const std::string& user, const std::string& password, TSearchResult* record) override;
  bool GetShowString(uint8_t channel, std::span<TShowText> texts, int& count) override;
  int SetOSD(uint8_t channel, int show, int x, int y, int type, int attributes, int week) override;
  bool GetOSD(uint8_t channel, int& show, int& x, int& y, int& type, int& attributes, int& week) override;
  int SetNetConfig(uint8_t channel, const std::string& ip, uint16_t port, const std::string& mask,
                   const std::string& ipServer, const std::string& gateway) override;
  bool GetNetConfig(uint8_t channel, std::string& ip, uint16_t& port, std::string& mask, std::string& ipServer,
                    std::string& gateway) override;
  int SetVideoColor(uint8_t channel, int brightness, int contrast, int saturation, int hue) override;
  bool GetVideoColor(uint8_t channel, int& brightness, int& contrast, int& saturation, int& hue) override;
  int SetCompression(uint8_t channel, int quality, int streamType, int resolution, int frameRate, int bitrateType,
                     int bitrate) override;
  bool GetCompression(uint8_t channel, int& quality, int& streamType, int& resolution, int& frameRate, int& bitrateType,
                      int& bitrate) override;

  // The plug-in's command for a program PTZ code (255 for none) and the value sent with it.
  int PtzCommand(uint8_t code) const;
  int PtzValue(uint8_t code, uint16_t value) const;

  const TMakePolicy& Policy;
  std::atomic<bool> LoggedIn{false};
  void* DrawCallback = nullptr;
  intptr_t DrawUser = 0;
  std::atomic<compat::TDateTime> LastVoiceSent{0};
  std::atomic<compat::TDateTime> LastVoiceReceived{0};
  std::atomic<int32_t> SubStreamCount{0};
  int32_t LoginHandle = 0;
  std::atomic<int32_t> SubLoginHandle{0};
  int32_t TalkHandle = 0;

 protected:
  const TPluginEntries& Api() const { return Policy.Library->Api(); }
  bool Passes(TGate gate) const;
  // Closes every open stream (the row's form); the destructor and Logout.
  void CloseAllStreams();
  // Reads a whole record: false unless exactly its size came back.
  bool ReadRecord(uint8_t channel, int command, std::vector<uint8_t>& record);
  std::string ReadName(int index, int buffer, size_t chars);

 private:
  int Ptz(bool stop, uint8_t channel, uint8_t code, uint16_t value);
  int SetRecordChar(uint8_t channel, char state);
  void LogoutSecond();
  std::mutex lock_;  // the Locked form's Lock: SetActive, and the second login of OpenChannel
};

}  // namespace scoutel
