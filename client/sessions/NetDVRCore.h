#pragma once
// TNetDVRBase: one live device session (login, channels, streams, PTZ, talk, alarms,
// configuration blocks) with its cameras (TDVRChannel) and their main and sub streams
// (TSubChannel). Back ends override the virtual operations; they are declared in slot order.
//
// Threads: the SDK and plug-in callbacks fire OnData, OnStreamHeader, the channel events and
// OnVoiceData on their own threads; handlers must be thread-safe and return quickly. Events are
// assigned by the owner before the session is made active. Session operations report failure by
// their result and never throw.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/types.h"
#include "plugins/session/SessionLists.h"

class TNetDVRBase;
class TDVRChannel;
class TSubChannel;
class TCruise;

using TDateTime = std::chrono::system_clock::time_point;  // the zero date is TDateTime{}
inline TDateTime Now() {
  return std::chrono::system_clock::now();
}

COMPAT_PACK_BEGIN
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(WAVEFORMATEX, 18);
inline constexpr WORD WAVE_FORMAT_PCM = 1;

using TNotifyEvent = std::function<void(TNetDVRBase* Sender)>;
using TDVRDataEvent =
    std::function<void(TNetDVRBase* Sender, TDVRChannel* Channel, uint8_t Sub, const void* Buffer, int Size)>;
// Buffer: 16-bit PCM; Size in bytes.
using TDVRVoiceEvent = std::function<void(TNetDVRBase* Sender, const void* Buffer, int Size)>;
// For HCNetSDK alarms Data is a TAlarmFlags array and Count is 64.
using TDVRAlarmEvent = std::function<void(TNetDVRBase* Sender, int Kind, const void* Data, int Count)>;
using TDVRChannelNameEvent = std::function<void(TNetDVRBase* Sender, int Index, const std::string& Name)>;
using TChannelEvent = std::function<void(TDVRChannel* Sender)>;

// One OSD text entry.
struct TShowText {
  int Show = 0;      // non-zero = shown (passed on as 16 bits)
  std::string Text;  // at most 44 bytes are used
  int X = 0;
  int Y = 0;
};

// One open stream of a session, and the list whose every walk holds its lock (the session base's).
using corvel::session::TStreamHandleRec;
using corvel::session::TThreadList;

class TSubChannel {
 public:
  static constexpr int kMaxHeaderLength = 2048;
  TSubChannel(uint8_t Index, TDVRChannel* Owner);

  // Keeps a copy of the header (cut to 2048 bytes) and traces it.
  void StoreHeader(const void* Buffer, int Length);
  // Polls every 2 ms until a header is stored or the time has passed; a header stored earlier
  // satisfies it at once.
  bool WaitHeader(uint16_t TimeoutMs) const;
  // A copy of the stored header (empty when none).
  std::vector<uint8_t> HeaderBytes() const;

  std::atomic<bool> HeaderReady{false};  // a header was stored since the stream was last closed
  std::atomic<bool> Open{false};         // the stream is open on the device
  std::atomic<int32_t> HeaderLength{0};
  uint8_t Index = 0;                  // 0 main, 1 sub
  std::atomic<int32_t> Handle{-1};    // the back end's stream handle, -1 when closed
  std::atomic<TDateTime> LastData{};  // local time of the last data block
  TDVRChannel* Owner = nullptr;
  std::atomic<bool> Busy{false};  // an open is under way
  int32_t HeaderWord1 = 0;        // bytes 8..11 of the last ONVIF stream header
  int32_t HeaderWord2 = 0;        // bytes 4..7

 private:
  mutable std::mutex header_lock_;
  std::vector<uint8_t> header_;  // guarded by header_lock_
};

class TDVRChannel {
 public:
  TDVRChannel(int32_t Number, TNetDVRBase* Session);
  ~TDVRChannel();  // closes the main stream

  // Opens the stream (0 main, 1 sub) when the session is active; true when it is open. A
  // second caller during an open gets true at once.
  bool OpenSubStream(uint8_t Sub);
  void CloseSubStream(uint8_t Sub);
  // Stores the header on the sub channel and fires OnStreamHeader.
  void SetStreamHeader(const void* Buffer, int Length, uint8_t Sub);
  TSubChannel* GetSubChannel(int Index) { return Subs[Index & 1].get(); }

  std::string GetName() const;
  void SetName(const std::string& name);

  // A non-empty text (re)starts the channel's preset cruise, made on first use, and returns
  // whether it runs; an empty text frees the cruise and returns true. Each step sends preset
  // command 32 to the session. Owner's thread.
  bool SetCruise(const std::string& Text);
  // Frees the cruise, waiting for a step in flight (the session does it before it goes).
  void StopCruise();

  int32_t Number = 0;
  TNetDVRBase* Session = nullptr;
  std::unique_ptr<TSubChannel> Subs[2];
  TDVRDataEvent OnData;
  TDVRDataEvent OnStreamHeader;

 private:
  std::mutex stream_lock_;  // serialises OpenSubStream and CloseSubStream
  mutable std::mutex name_lock_;
  std::string name_;  // guarded by name_lock_
  std::mutex cruise_lock_;
  std::unique_ptr<TCruise> cruise_;  // guarded by cruise_lock_
};

class TNetDVRBase {
 public:
  TNetDVRBase();  // slot 10: the base part of every back end's constructor
  virtual ~TNetDVRBase();
  TNetDVRBase(const TNetDVRBase&) = delete;
  TNetDVRBase& operator=(const TNetDVRBase&) = delete;

  // Slots 0 to 51 (7, 8 and 9 are class-level operations of each back end: Startup, Cleanup,
  // SetAlarmCallback; 10 is the constructor).
  virtual int GetLastError() = 0;                 // 0
  virtual bool IsTalking() = 0;                   // 1
  virtual int GetCapability() = 0;                // 2
  virtual int GetSDKVersion() = 0;                // 3
  virtual void SetActive(bool Value) = 0;         // 4
  virtual void SetConnectTime(int WaitTime) = 0;  // 5
  virtual bool IsTimedOut() = 0;                  // 6
  virtual bool Login(const std::string& Host, const std::string& UserName, uint16_t Port,
                     const std::string& Password) = 0;                                                       // 11
  virtual int Logout() = 0;                                                                                  // 12
  virtual int OpenChannel(uint8_t Channel, uint8_t LinkMode, uint8_t Sub, HWND PlayWindow) = 0;              // 13
  virtual bool SetDrawCallback(void* Callback, void* UserData) = 0;                                          // 14
  virtual bool CloseChannel(int Handle) = 0;                                                                 // 15
  virtual void MakeIFrame(uint8_t Channel, bool Sub) = 0;                                                    // 16
  virtual int PTZControl(uint8_t Channel, uint16_t Command, uint16_t Speed) = 0;                             // 17
  virtual bool PTZControlEx(uint8_t Channel, int Command, const std::vector<uint16_t>& Values);              // 18
  virtual int PTZStopControl(uint8_t Channel, uint16_t Command, uint16_t Speed) = 0;                         // 19
  virtual bool CaptureImage(uint8_t Channel, uint16_t PictureSize, const std::string& FileName) = 0;         // 20
  virtual bool VoiceComStart() = 0;                                                                          // 21
  virtual void VoiceComStop() = 0;                                                                           // 22
  virtual int SetVoiceComData(const void* Buffer, int Size) = 0;                                             // 23
  virtual int RestoreConfig() = 0;                                                                           // 24
  virtual int SaveConfig() = 0;                                                                              // 25
  virtual bool DeviceControl(uint8_t Mode) = 0;                                                              // 26
  virtual bool StartDeviceRecord(uint8_t Channel, int RecordType) = 0;                                       // 27
  virtual bool StopDeviceRecord(uint8_t Channel) = 0;                                                        // 28
  virtual bool SetShowString(int Channel, const std::vector<TShowText>& Texts, int Count) = 0;               // 29
  virtual bool StartAlarm() = 0;                                                                             // 30
  virtual bool StopAlarm() = 0;                                                                              // 31
  virtual bool SetTime(const SYSTEMTIME& Time) = 0;                                                          // 32
  virtual bool RefreshChannelNames() = 0;                                                                    // 33
  virtual int SetDVRConfig(int Channel, int Command, int Size, void* Buffer) = 0;                            // 34
  virtual int GetDVRConfig(int Channel, int Command, int Size, void* Buffer) = 0;                            // 35
  virtual int GetWorkState(int& Mask) = 0;                                                                   // 36
  virtual bool GetVoiceFormat(WAVEFORMATEX& Format);                                                         // 37
  virtual int SearchDevice(int Timeout, void* Buffer, int* BufferBytes);                                     // 38
  virtual int SearchClose();                                                                                 // 39
  virtual int SetDevice(int Index, const std::string& UserName, const std::string& Password, void* Record);  // 40
  virtual bool GetShowString(int Channel, std::vector<TShowText>& Texts, int& Count) = 0;                    // 41
  virtual int SetOSD(int Channel, int Show, uint16_t X, uint16_t Y, uint8_t OSDType, uint8_t OSDAttrib,
                     uint8_t DispWeek) = 0;                                                                      // 42
  virtual bool GetOSD(int Channel, int& Show, int& X, int& Y, int& OSDType, int& OSDAttrib, int& DispWeek) = 0;  // 43
  virtual int SetNetConfig(int Channel, const std::string& IP, uint16_t Port, const std::string& Mask,
                           const std::string& IPServer, const std::string& Gateway) = 0;  // 44
  virtual bool GetNetConfig(int Channel, std::string& IP, uint16_t& Port, std::string& Mask, std::string& IPServer,
                            std::string& Gateway) = 0;                                                     // 45
  virtual int SetVideoColor(int Channel, int Brightness, int Contrast, int Saturation, int Hue) = 0;       // 46
  virtual bool GetVideoColor(int Channel, int& Brightness, int& Contrast, int& Saturation, int& Hue) = 0;  // 47
  virtual int SetCompression(int Channel, uint8_t Quality, uint8_t StreamType, uint8_t Resolution, int FrameRate,
                             uint8_t BitrateType, int Bitrate) = 0;  // 48
  virtual bool GetCompression(int Channel, int& Quality, int& StreamType, int& Resolution, int& FrameRate,
                              int& BitrateType, int& Bitrate) = 0;  // 49
  virtual int SpareA();                                             // 50: reserved
  virtual int SpareB();                                             // 51: reserved

  // Non-virtual operations.
  void ClearChannels();
  void ClearStreams();
  // Stops every channel's cruise; a back end's destructor runs it while its PTZ still works.
  void StopCruises();
  TDVRChannel* GetChannel(int Index) const;
  int RemoveStreamHandle(int Handle);
  void AddStreamHandle(int Channel, int Sub, int Handle);
  void SetChannelCount(uint8_t Value) { ChannelCount = Value; }
  void SetIPType(uint8_t Value);
  void SetHost(const std::string& Text);
  void RefreshHostAddress();
  // The talk idle rule: more than 15 s since the last block sent or received.
  bool TalkIdle() const;

  std::atomic<int32_t> PingFailures{0};
  TNotifyEvent OnStreamHeader;
  TNotifyEvent OnLogout;
  TNotifyEvent OnLogin;
  bool UseDataCallback = false;
  std::atomic<int32_t> HostIP{-1};
  int32_t IsCompanion = 0;
  bool HostIsName = false;
  TChannelEvent OnChannelFree;
  TDVRAlarmEvent OnAlarm;
  TDVRChannelNameEvent OnChannelName;
  std::atomic<bool> Removed{false};
  bool PingOnlyMode = false;
  bool PingState = false;
  bool PingFirst = true;
  bool RetriedOnce = false;
  std::string DisplayName;
  int32_t Tag = 0;
  uint8_t ConfiguredChannels = 0;
  uint8_t IPType = 0;
  std::atomic<bool> LastReportedActive{true};  // the last state OnDeviceState reported
  // A login of the reconnect thread is queued or under way: an asynchronous stream open that
  // finds the session not yet active waits for that login instead of failing.
  std::atomic<bool> LoginPending{false};
  // Raised on the logging-in thread after a login the device refused for its user name or
  // password; LoginErrorKind is then 3 (0 after any other login).
  TNotifyEvent OnLoginError;
  std::atomic<bool> Active{false};
  int32_t Port = 0;
  std::string Password;
  std::string TreeGUID;
  std::string Host;
  std::string UserName;
  std::atomic<bool> LoggedIn{false};
  TDateTime ConnectTime{};
  TNotifyEvent OnStateChange;
  TDVRDataEvent OnData;
  TDVRVoiceEvent OnVoiceData;
  std::atomic<uint8_t> ChannelCount{0};
  uint8_t AlarmOutCount = 0;
  uint8_t CreateFlag = 0;
  uint8_t Vendor = 0;
  int32_t DeviceType = 0;
  uint8_t AlarmInCount = 0;
  std::atomic<int32_t> AlarmHandle{-1};
  TThreadList<TStreamHandleRec> Streams;
  TThreadList<TDVRChannel> Channels;
  std::atomic<bool> AlarmArmed{false};
  std::atomic<int32_t> TalkCodec{0};
  bool Destroying = false;
  bool SharedReadAllowed = true;
  uint8_t LoginErrorKind = 0;

  std::atomic<TDateTime> LastVoiceSent{};
  std::atomic<TDateTime> LastVoiceReceived{};
};

// The LAN-search plug-in Probel ("Probel.dll", entries Probel_...): bound by the Hik session's
// Startup for its six Search entries, all optional (see PluginBinding.h for what binding does).
class TPluginLibrary;
struct TPluginEntries;
void BindProbelLibrary();
bool IsProbelLoaded();
// The bound entries; only meaningful while IsProbelLoaded().
const TPluginEntries& ProbelApi();
TPluginLibrary& ProbelLibrary();
