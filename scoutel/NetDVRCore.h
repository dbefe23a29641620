#pragma once
// The device session base of the discovery library: TNetDVRBase with its 55 operations in slot
// order, the channel objects a session keeps (TDVRChannel with four TSubChannel), and the class
// operations of a make (TNetDVRClass). The client's sessions carry the same names in the global
// namespace; these are the library's own, in namespace scoutel.
//
// Lifecycle: the make's Startup succeeds, a session is created, logs in, may open streams, talk
// and the alarm channel, logs out and is destroyed; the make's Cleanup follows. The base destructor
// only frees: each make's destructor stops its alarm channel and closes its streams, then calls
// ShutdownBase() (which clears streams and channels) while its own overrides are still in place.
//
// Threads: the base has none. SDK and plug-in callbacks fire OnData, OnVoiceData,
// OnStreamHeader and a channel's OnData on the outside library's threads; the stream and channel
// lists are the session base's thread lists (plugins/session), a channel's sub channels are guarded
// by the channel's lock. Every
// other field belongs to the thread that drives the session (one at a time).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "compat/datetime.h"
#include "compat/types.h"
#include "plugins/common/PluginInterface.h"
#include "plugins/session/SessionLists.h"

namespace scoutel {

class TNetDVRBase;
class TDVRChannel;

using TNotifyEvent = std::function<void(TNetDVRBase* Sender)>;
using TChannelFreeEvent = std::function<void(TDVRChannel* Sender)>;
using TChannelNameEvent = std::function<void(TNetDVRBase* Sender, int Index, const std::string& Name)>;
using TDVRDataEvent =
    std::function<void(TNetDVRBase* Sender, TDVRChannel* Channel, uint8_t Sub, const void* Buffer, int Size)>;
using TDVRVoiceEvent = std::function<void(TNetDVRBase* Sender, const int16_t* Buffer, int Size)>;
using TTransparentEvent = std::function<void(TNetDVRBase* Sender, const void* Data, uint32_t Length)>;

// The program's PTZ codes; with 10..29 the value is a speed 0..100, with 30..32 a preset number.
enum TPTZCode : uint8_t {
  PTZ_LEFT = 10,
  PTZ_RIGHT,
  PTZ_UP,
  PTZ_DOWN,
  PTZ_UP_LEFT,
  PTZ_DOWN_LEFT,
  PTZ_UP_RIGHT,
  PTZ_DOWN_RIGHT,
  PTZ_RUN_SEQUENCE,
  PTZ_STOP_SEQUENCE,
  PTZ_IRIS_OPEN,
  PTZ_IRIS_CLOSE,
  PTZ_FOCUS_NEAR,
  PTZ_FOCUS_FAR,
  PTZ_ZOOM_IN,
  PTZ_ZOOM_OUT,
  PTZ_LIGHT,
  PTZ_WIPER,
  PTZ_FAN,
  PTZ_AUXILIARY,
  PTZ_SET_PRESET,
  PTZ_CLEAR_PRESET,
  PTZ_GOTO_PRESET,
};

// One OSD text entry: Show non-zero = shown (its low 7 bits are sent); at most 44 characters of
// Text are sent.
struct TShowText {
  uint8_t Show = 0;
  std::string Text;
  int X = 0;
  int Y = 0;
};

using corvel::session::TStreamHandleRec;

// What GetVoiceFormat reports (the fields of a wave format the callers read).
struct TVoiceFormat {
  uint16_t Channels = 1;
  uint32_t SamplesPerSec = 16000;
  uint16_t BitsPerSample = 16;
};

class TSubChannel {
 public:
  TSubChannel(TDVRChannel* owner, uint8_t index) : Owner(owner), Index(index) {}
  // Keeps a copy of at most 1024 bytes, replacing the previous one. Caller holds the channel lock.
  void StoreHeader(const void* data, int bytes);

  TDVRChannel* const Owner;
  const uint8_t Index;
  // The stored header; guarded by the owning channel's lock.
  bool HeaderStored = false;
  int32_t HeaderLength = 0;
  std::vector<uint8_t> Header;
  std::atomic<int32_t> Handle{-1};             // this library's cores never store their handles here
  std::atomic<compat::TDateTime> LastData{0};  // of the last data block delivered
};

class TDVRChannel {
 public:
  static constexpr int kMaxHeaderBytes = 1024;
  TDVRChannel(int32_t number, TNetDVRBase* session);
  ~TDVRChannel();  // CloseSubStream(0)
  TDVRChannel(const TDVRChannel&) = delete;
  TDVRChannel& operator=(const TDVRChannel&) = delete;

  // FourSubStreams of the owner: sub channel (sub mod 4); else sub channel min(sub, 1).
  TSubChannel* GetSubChannel(uint8_t sub) const;
  // Stores the stream header in the sub channel that GetSubChannel(sub) gives.
  void SetStreamHeader(const void* data, int bytes, uint8_t sub);
  // Closes sub channel (sub and 3) when its handle is set, the owner is Active and the owner's
  // CloseChannel succeeds; then forgets its header.
  void CloseSubStream(uint8_t sub);
  // The same for all four, without the Active test.
  void CloseAllSubStreams();
  // A copy of the sub channel's header (empty when none is stored).
  std::vector<uint8_t> StreamHeader(uint8_t sub) const;

  std::string GetName() const;
  void SetName(const std::string& name);

  int32_t Number;
  TNetDVRBase* const Owner;
  TDVRDataEvent OnData;

 private:
  mutable std::mutex lock_;  // guards the sub channels' headers and Name
  std::string name_;         // guarded by lock_
  // Held in place (a Get makes 16 channels and frees them again); their state is guarded by lock_,
  // so the const accessors hand them out as the owner's parts.
  mutable std::array<TSubChannel, 4> subs_;
};

class TNetDVRBase;

// The class operations of a make (slots 8 to 10 and the constructor, 11): called on the class,
// without a session.
struct TNetDVRClass {
  const char* Name;
  // keepSdk: the calling process keeps its own state of the make's SDK or plug-in, so nothing it
  // registered process-wide (its notify window) is replaced.
  bool (*Startup)(bool keepSdk);
  void (*Cleanup)();
  int (*SetAlarmCallback)(void* callback, intptr_t user);
  std::unique_ptr<TNetDVRBase> (*Create)();
};

class TNetDVRBase {
 public:
  TNetDVRBase() = default;
  virtual ~TNetDVRBase();
  TNetDVRBase(const TNetDVRBase&) = delete;
  TNetDVRBase& operator=(const TNetDVRBase&) = delete;

  // --- operations in slot order (8 to 11 are the class's: TNetDVRClass) ---
  virtual int GetLastError() = 0;                             // 0
  virtual bool IsTalking() = 0;                               // 1
  virtual int GetCapability() = 0;                            // 2
  virtual int GetSDKVersion() = 0;                            // 3
  virtual void SetActive(bool on) = 0;                        // 4
  virtual void SetConnectTime(int timeoutMs, int tries) = 0;  // 5
  virtual bool IsTimedOut() = 0;                              // 6
  virtual bool IsTransparentOpen() { return false; }          // 7
  virtual bool Login(const std::string& host, const std::string& user, const std::string& password,
                     uint16_t port) = 0;                                                                // 12
  virtual int Logout() = 0;                                                                             // 13
  virtual int OpenChannel(uint8_t channel, uint8_t linkMode, uint8_t sub, HWND window) = 0;             // 14
  virtual bool SetDrawCallback(void* callback, intptr_t user) = 0;                                      // 15
  virtual int CloseChannel(int handle) = 0;                                                             // 16
  virtual void MakeIFrame(uint8_t channel, uint8_t sub) = 0;                                            // 17
  virtual int PTZControl(uint8_t channel, uint8_t code, uint16_t value) = 0;                            // 18
  virtual bool PTZControlEx(uint8_t, int, std::span<const int16_t>) { return true; }                    // 19
  virtual int PTZStopControl(uint8_t channel, uint8_t code, uint16_t value) = 0;                        // 20
  virtual int CaptureImage(uint8_t channel, uint16_t pictureSize, const std::string& fileName) = 0;     // 21
  virtual bool VoiceComStart() = 0;                                                                     // 22
  virtual void VoiceComStop() = 0;                                                                      // 23
  virtual int SetVoiceComData(const void* pcm, int bytes) = 0;                                          // 24
  virtual int RestoreConfig() = 0;                                                                      // 25
  virtual int SaveConfig() = 0;                                                                         // 26
  virtual int DeviceControl(uint8_t mode) = 0;                                                          // 27
  virtual int StartDeviceRecord(uint8_t channel, int mode) = 0;                                         // 28
  virtual int StopDeviceRecord(uint8_t channel) = 0;                                                    // 29
  virtual int SetShowString(uint8_t channel, std::span<const TShowText> texts, int count) = 0;          // 30
  virtual int StartAlarm() = 0;                                                                         // 31
  virtual int StopAlarm() = 0;                                                                          // 32
  virtual int SetTime(const SYSTEMTIME& time) = 0;                                                      // 33
  virtual bool RefreshChannelNames() = 0;                                                               // 34
  virtual bool SetDVRConfig(int channel, int command, void* buffer, int size) = 0;                      // 35
  virtual int GetDVRConfig(int channel, int command, void* buffer, int size) = 0;                       // 36
  virtual int OpenTransparentChannel() { return -1; }                                                   // 37
  virtual int CloseTransparentChannel(int) { return 0; }                                                // 38
  virtual int WriteTransparentChannel(int, const void*, int) { return 0; }                              // 39
  virtual int GetWorkState(int& mask) = 0;                                                              // 40
  virtual bool GetVoiceFormat(TVoiceFormat& format);                                                    // 41
  virtual int SearchDevice(int, TSearchResult*, int&) { return 0; }                                     // 42
  virtual int SearchClose() { return 0; }                                                               // 43
  virtual int SetDevice(int, const std::string&, const std::string&, TSearchResult*) { return 0; }      // 44
  virtual bool GetShowString(uint8_t channel, std::span<TShowText> texts, int& count) = 0;              // 45
  virtual int SetOSD(uint8_t channel, int show, int x, int y, int type, int attributes, int week) = 0;  // 46
  virtual bool GetOSD(uint8_t channel, int& show, int& x, int& y, int& type, int& attributes,
                      int& week) = 0;  // 47
  virtual int SetNetConfig(uint8_t channel, const std::string& ip, uint16_t port, const std::string& mask,
                           const std::string& ipServer, const std::string& gateway) = 0;  // 48
  virtual bool GetNetConfig(uint8_t channel, std::string& ip, uint16_t& port, std::string& mask, std::string& ipServer,
                            std::string& gateway) = 0;                                                         // 49
  virtual int SetVideoColor(uint8_t channel, int brightness, int contrast, int saturation, int hue) = 0;       // 50
  virtual bool GetVideoColor(uint8_t channel, int& brightness, int& contrast, int& saturation, int& hue) = 0;  // 51
  virtual int SetCompression(uint8_t channel, int quality, int streamType, int resolution, int frameRate,
                             int bitrateType, int bitrate) = 0;  // 52
  virtual bool GetCompression(uint8_t channel, int& quality, int& streamType, int& resolution, int& frameRate,
                              int& bitrateType, int& bitrate) = 0;                 // 53
  virtual int SetVideoParam(uint8_t, const TPluginVideoParam*, int) { return 0; }  // 54

  // --- non-virtual ---
  // Under the channel lock: OnChannelFree(channel) then free it, for each; ChannelCount := 0.
  void ClearChannels();
  // Frees every stream record; then the sub channels 0 and 1 of channels 0..ChannelCount-1 get
  // Handle -1 (stopping at the first index without an object).
  void ClearStreams();
  // Nil outside 0..ChannelCount-1 or past the list. The object lives until ClearChannels.
  TDVRChannel* GetChannel(int index) const;
  // The first record of the handle removed; its sub index, -1 when there is none.
  int RemoveStreamHandle(int handle);
  void AddStream(const TStreamHandleRec& rec);
  // The open streams' records, last first (a copy).
  std::vector<TStreamHandleRec> StreamsLastFirst() const;
  // Sets a record's handle to -1 in place (the first record with that handle).
  void MarkStreamClosed(int handle);
  void AppendChannel(std::unique_ptr<TDVRChannel> channel);
  int ChannelObjects() const;
  int StreamCount() const;

  // --- fields ---
  TNotifyEvent OnStreamHeader;
  TNotifyEvent OnLogout;
  TNotifyEvent OnLogin;
  bool UseDataCallback = false;
  bool HostIsName = false;
  TChannelFreeEvent OnChannelFree;
  TChannelNameEvent OnChannelName;
  bool Active = false;
  uint16_t Port = 0;
  std::string Password;
  std::string Host;
  std::string UserName;
  compat::TDateTime ConnectTime = 0;
  TNotifyEvent OnStateChange;
  TDVRDataEvent OnData;
  TDVRVoiceEvent OnVoiceData;
  uint8_t ChannelCount = 0;
  uint8_t AlarmOutCount = 0;
  int32_t DeviceType = 0;
  uint8_t AlarmInCount = 0;
  int32_t AlarmHandle = -1;
  bool AlarmArmed = false;
  bool Destroying = false;
  bool FourSubStreams = false;
  TTransparentEvent OnTransparentData;
  uint8_t Reserved = 0;   // nothing writes it; the exports copy it out as byte 203
  int32_t TalkCodec = 0;  // the Hik core's talk coding: 0 G.722, 1 and 2 G.711 (type TalkCodec - 1)

 protected:
  // The base part of a make's destruction: ClearStreams, ClearChannels. The make's destructor
  // calls it after stopping its alarm channel and closing its streams.
  void ShutdownBase();

 private:
  corvel::session::TStreamList streams_;
  corvel::session::TThreadList<TDVRChannel> channels_;
};

}  // namespace scoutel
