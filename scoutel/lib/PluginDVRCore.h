#pragma once
// TPluginDVR: the one device core of every plug-in make, driven by the make's policy row
// (TMakePolicy): which flag gates which operation, when a handle counts, the second login for sub
// streams and where the data callback is registered, the PTZ rule, where the stream header comes
// from and which data kinds carry what, how channel names are read, the talk, time, colour and
// configuration forms, and the SetActive and CloseAllStreams variants. A make's core unit holds its
// row and little more (MakePolicies, DHNetDVRCore, MarlinDVRCore); adding a make is adding a row.
// Two makes add behaviour a row cannot say: JB (the HH repackaging, JBNetDVRCore) and TA (the
// transparent channel, TANetDVRCore).
//
// Lifecycle per session: created after the class Startup (TPluginClass) -> Login -> streams, talk,
// alarm channel -> Logout (which also logs the second login out) -> destroyed (closing what is
// still open first) -> the class Cleanup.
//
// Threads: no threads of its own. The plug-in's stream and talk callbacks fire the session's
// events on the plug-in's threads and read only LoggedIn (atomic) and the channel objects (kept
// until ClearChannels, which runs after every stream is closed). SubStreamCount is atomic. Every
// other field belongs to the thread that drives the session; the row's lock serialises SetActive
// and the second login of OpenChannel.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "plugins/common/PtzCodes.h"
#include "plugins/session/PluginConfig.h"
#include "scoutel/DVRNofityWnd.h"
#include "scoutel/NetDVRCore.h"
#include "scoutel/lib/MakeLoader.h"

namespace scoutel {

// Which session flag an operation needs before it calls the plug-in.
enum class TGate : uint8_t { None = 1, LoggedIn, Active };

enum class TNameSource : uint8_t {
  Config3 = 1,     // configuration command 3 (340 bytes), the name at offset 4, 32 bytes
  GetChannelName,  // the GetChannelName entry (NameBuffer bytes, at most NameChars characters)
};

enum class TTimeForm : uint8_t {
  Config8 = 1,        // configuration command 8 at channel 0, six u32 (24 bytes)
  Config8SystemTime,  // configuration command 8 at channel 0, the 16-byte SYSTEMTIME as given
  SetTimer,           // the SetTimer entry with the 16-byte SYSTEMTIME
};

enum class TActiveForm : uint8_t {
  Plain = 1,   // Active := on before Login or Logout runs
  AfterLogin,  // Active changes only after Login or Logout (Active-gated closes work inside Logout)
};

enum class TCloseAllForm : uint8_t {
  MarkFirst = 1,  // each record's handle becomes -1 before its close
  KeepHandles,    // the records keep their handles: a failed close is tried again, and the close
                  // of the last sub stream logs the second login out
  ReleaseOnly,    // Logout forgets the sub channels' streams and closes none (the plug-in's Logout
                  // does); the destructor closes them like KeepHandles
};

enum class TLoginRule : uint8_t {
  Positive = 1,  // a login id counts when > 0
  ZeroAsNone,    // as Positive, and a returned 0 is stored as -1
  ZeroValid,     // every id from 0 up counts
};

// Where the data callback is registered: on the stream handle after the open, or on the login
// handle before (the plug-in binds it to the stream it opens next) or after the open (to the one
// it opened last).
enum class TCallbackOn : uint8_t { Stream = 1, LoginBeforeOpen, LoginAfterOpen };

enum class TPtzRule : uint8_t {
  Table = 1,        // the row's command table; speeds scaled to 1..PtzScale, presets unchanged
  Scaled,           // code unchanged; speeds x63/100 (halves to even), 0 sent as 1; presets unchanged
  ScaledNoMinimum,  // as Scaled, but 0 stays 0
  Unscaled,         // code and value unchanged, a speed of 0 sent as 1
  PresetsPlusOne,   // as Unscaled, and preset numbers one higher
  Unchanged,        // code and value as given
};

enum class TConfigForm : uint8_t {
  Records = 1,  // OSD texts (35), OSD, network and compression through commands 2 and 3
  Answered,     // those operations answer true without a call; command 0 is refused
};

enum class TColourForm : uint8_t {
  Records = 1,  // written in command 3 (bytes 208..211), read from command 4 (56..59)
  Record4097,   // four i32 in command 4097: brightness, saturation, contrast, hue; 50 as -1
  Record1008,   // the 28-byte record of command 1008, read, changed at bytes 5..8, written back
};

enum class TTalkForm : uint8_t {
  ALaw = 1,    // G.711 A-law frames behind the 8-byte talk header
  RawPcm,      // the caller's PCM both ways, untouched
  HeaderOnly,  // the 8-byte talk header with length 0; device audio reaches OnVoiceData empty
  None,        // nothing sent; device audio reaches OnVoiceData empty
};

// A make's policy row.
struct TMakePolicy {
  uint8_t Make;
  const char* ClassName;
  TMakeLibrary* Library;
  std::unique_ptr<TfrmDVRNotifyWnd>* NotifyWnd;  // the unit's own window
  // Streams: a fixed header stored at open ("DHAV"), or the header's data kinds (-1 none).
  const char* StreamHeader = nullptr;
  int8_t HeaderKind = -1;
  int8_t HeaderKind2 = -1;
  uint32_t DataKinds = 1u;      // bit k: data kind k is stream data
  bool OtherKindsData = false;  // every kind that is no header is stream data
  TLoginRule LoginRule = TLoginRule::Positive;
  bool StreamZeroValid = false;  // stream handle 0 counts (else > 0)
  bool SubLogin = false;         // sub streams on a second login
  TCallbackOn CallbackOn = TCallbackOn::Stream;
  TPtzRule Ptz = TPtzRule::Unchanged;
  const ptzcodes::TCommandTable* PtzTable = nullptr;
  int PtzScale = 8;
  bool PtzEx = false;  // PTZControlEx: four values to the plug-in's extended command
  TGate OpenGate = TGate::LoggedIn;
  TGate CloseGate = TGate::None;
  TGate IFrameGate = TGate::None;
  TGate AlarmGate = TGate::None;  // None: StartAlarm needs LoginHandle >= 1
  TGate ControlGate = TGate::None;
  TGate RecordGate = TGate::None;
  bool LogoutKeepsLoggedIn = false;  // Logout leaves LoggedIn set (later calls go out with -1)
  TNameSource Names = TNameSource::GetChannelName;
  int NameBuffer = 261;
  int NameChars = 32;
  int RefreshChars = 0;  // RefreshChannelNames' bound (0: NameChars, as at login)
  TTimeForm Time = TTimeForm::SetTimer;
  TConfigForm Config = TConfigForm::Records;
  TColourForm Colour = TColourForm::Records;
  TTalkForm Talk = TTalkForm::ALaw;
  bool WorkStateFromRecords = false;  // GetWorkState reads the record-state text
  bool RecordAlwaysOne = false;       // StartDeviceRecord writes '1' whatever the mode
  bool Searches = true;               // the optional search entries are the make's (else 0, no call)
  bool ForgetHeaders = false;         // closing all streams also forgets every sub channel's header
  TActiveForm ActiveForm = TActiveForm::AfterLogin;
  bool ActiveLocked = false;          // SetActive under the session lock
  bool EventWhenSame = false;         // OnStateChange also when nothing changed
  bool EventWhileDestroying = false;  // the destructor's SetActive(false) fires OnStateChange
  bool BusyGuard = false;             // a SetActive while one runs returns at once
  TCloseAllForm CloseAll = TCloseAllForm::MarkFirst;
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
  // Fewer than four values, not logged in or no such entry: false and no call.
  bool PTZControlEx(uint8_t channel, int command, std::span<const int16_t> values) override;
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
  int GetWorkState(int& mask) override;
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
  // -1 when the plug-in has no SetVideoParam.
  int SetVideoParam(uint8_t channel, const TPluginVideoParam* parameters, int size) override;

  // The plug-in's command for a program PTZ code (255 for none) and the value sent with it.
  int PtzCommand(uint8_t code) const;
  int PtzValue(uint8_t code, uint16_t value) const;
  bool LoginValid(int32_t handle) const;
  bool StreamValid(int32_t handle) const;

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
  // Closes every open stream (the row's form; the destructor always closes them at the plug-in).
  void CloseAllStreams(bool logout = false);
  // What the destructor does before the base's: a subclass with state the callbacks use calls it
  // first in its own destructor, so that no callback runs once that state is gone. Runs once.
  void Shutdown();
  // The stream-data callback this core registers (a make that reads its streams otherwise
  // replaces it).
  virtual TPluginDataCallback StreamCallback() const;
  // Called by Login after it built the channel list anew.
  virtual void ChannelsRebuilt() {}
  // The configuration operations' core over this session's record I/O and its make's row.
  corvel::session::plugin::TPluginConfig Config();
  // Channel index's name: at most chars characters (0: the policy's NameChars).
  std::optional<std::string> ReadName(int index, int chars = 0);

 private:
  int Ptz(bool stop, uint8_t channel, uint8_t code, uint16_t value);
  int SetRecordChar(uint8_t channel, char state);
  void RegisterCallback(int32_t target, uint8_t channel, uint8_t sub);
  void LogoutSecond();
  // Fires an owner's event of Login or Logout: at once, or after the lock when the calling thread
  // runs a locked SetActive (no owner's code runs under a session lock).
  void Fire(const TNotifyEvent& event);
  std::mutex active_lock_;                      // SetActive, where the row says
  std::atomic<std::thread::id> active_thread_;  // the thread in a locked SetActive, if any
  std::vector<const TNotifyEvent*> deferred_;   // its events; guarded by active_lock_
  std::mutex sub_login_lock_;                   // the second login of OpenChannel and its streams
  std::atomic<bool> busy_{false};
  bool shut_down_ = false;
};

}  // namespace scoutel
