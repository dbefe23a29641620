#pragma once
// What the DH plug-in's sources share: the module's tables of logins, streams, talks and
// playbacks, the last error, and the request helpers over the simulator's wire.

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/callback_slot.h"
#include "compat/export_guard.h"
#include "sdk/DHPlugin/DHPlugin.h"
#include "sdk/common/wire/DevsimWire.h"

#ifndef CORVEL_PLUGIN_MAKE
#define CORVEL_PLUGIN_MAKE "dh"
#endif

#ifndef CORVEL_PLUGIN_TA
#define CORVEL_PLUGIN_TA 0
#endif

namespace dhplugin {

// The TA make's build (sdk/TAPlugin): login ids and handles count from 0 and a failed one is -1;
// playbacks without a data callback draw into their window; the playback codes of the TA make.
inline constexpr bool kTA = CORVEL_PLUGIN_TA != 0;

// The profile of the make a build plays (sdk/MakePlugins builds one plug-in per make):
// - kHeaderKind, kDataKind: the data kinds of the stream header and of the stream data.
// - kNoiseKind: a kind (>= 0) sent once after the header, which the make's readers ignore.
// - kFromZero: the first login id and the first live stream handle are 0.
// - kLoginCallback: a data callback registered on a login id binds to the stream opened next on
//   that login (1) or to the one opened last (2); 0: only stream handles take callbacks.
// - kJB: streams leave as the JB make's 44-byte description (kind 0) and packets of at most
//   kJBPiece payload bytes of each access unit (kind 1).
// - kRawTalk: talk data is plain PCM both ways, without the frame header.
// - kProgramPtz: PTZ codes are the program's (presets 30 set, 31 clear, 32 go to), not the DH table's.
#ifndef CORVEL_PLUGIN_HEADER_KIND
#define CORVEL_PLUGIN_HEADER_KIND 1
#endif
#ifndef CORVEL_PLUGIN_DATA_KIND
#define CORVEL_PLUGIN_DATA_KIND 0
#endif
#ifndef CORVEL_PLUGIN_NOISE_KIND
#define CORVEL_PLUGIN_NOISE_KIND -1
#endif
#ifndef CORVEL_PLUGIN_FROM_ZERO
#define CORVEL_PLUGIN_FROM_ZERO CORVEL_PLUGIN_TA
#endif
#ifndef CORVEL_PLUGIN_LOGIN_CALLBACK
#define CORVEL_PLUGIN_LOGIN_CALLBACK 0
#endif
#ifndef CORVEL_PLUGIN_JB
#define CORVEL_PLUGIN_JB 0
#endif
#ifndef CORVEL_PLUGIN_RAW_TALK
#define CORVEL_PLUGIN_RAW_TALK 0
#endif
#ifndef CORVEL_PLUGIN_PROGRAM_PTZ
#define CORVEL_PLUGIN_PROGRAM_PTZ 0
#endif
inline constexpr LONG kHeaderKind = CORVEL_PLUGIN_HEADER_KIND;
inline constexpr LONG kDataKind = CORVEL_PLUGIN_DATA_KIND;
inline constexpr LONG kNoiseKind = CORVEL_PLUGIN_NOISE_KIND;
inline constexpr bool kFromZero = CORVEL_PLUGIN_FROM_ZERO != 0;
inline constexpr int kLoginCallback = CORVEL_PLUGIN_LOGIN_CALLBACK;
inline constexpr bool kJB = CORVEL_PLUGIN_JB != 0;
inline constexpr bool kRawTalk = CORVEL_PLUGIN_RAW_TALK != 0;
inline constexpr bool kProgramPtz = CORVEL_PLUGIN_PROGRAM_PTZ != 0;
#ifndef CORVEL_PLUGIN_EXTRAS
#define CORVEL_PLUGIN_EXTRAS 0
#endif
// The later makes' builds: their headers come through the data callback.
inline constexpr bool kExtras = CORVEL_PLUGIN_EXTRAS != 0;
inline constexpr size_t kJBPiece = 1200;
inline constexpr size_t kJBDescription = 44;
inline constexpr size_t kJBPacketHeader = 20;
// The stand-ins' own block of a channel's whole name (the device's channel record holds 32 bytes).
inline constexpr uint32_t kNameBlock = 0xFFFF0020u;
inline constexpr LONG kNameBlockSize = 260;

using ConnPtr = std::shared_ptr<devsim::Connection>;
using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kConnectTimeout = 3000ms;
inline constexpr std::chrono::milliseconds kRequestTimeout = 5000ms;

// The calling thread's last error; Fail stores it and returns 0.
LONG Fail(LONG code);
LONG Succeed(LONG value = 1);
LONG LastError();
LONG ErrorOf(devsim::Status status);
// The failure of an entry that answers a login id or a handle: 0, or -1 where ids count from 0.
inline LONG FailHandle(LONG code) {
  Fail(code);
  return kFromZero ? -1 : 0;
}

struct Login {
  LONG id = 0;
  std::string address;  // as the caller gave it
  std::string ip;       // the dotted address it resolved to
  uint16_t port = 0;
  devsim::DeviceInfo info;
  ConnPtr conn;
  std::atomic<bool> ending{false};  // Logout or Cleanup closes it: no notice
  ConnPtr alarm;                    // guarded by the module's lock
  // Guarded by the module's lock: a callback registered on the login before its next open
  // (kLoginCallback 1), and the stream opened last (kLoginCallback 2; 0 after a failed open).
  TPluginDataCallback pending_callback = nullptr;
  intptr_t pending_user = 0;
  LONG last_stream = 0;
};

struct DataTarget {
  TPluginDataCallback callback;
  intptr_t user;
};
struct PlaybackTarget {
  TPluginPlaybackCallback callback;
  intptr_t user;
};

// A connection that pushes data: a live stream, a playback or a download.
struct Channel {
  enum class Kind { Live, Playback, Download } kind = Kind::Live;
  LONG id = 0;
  LONG login = 0;
  int32_t channel = 0;
  int sub = 0;
  ConnPtr conn;
  compat::CallbackSlot<DataTarget> data;          // live
  std::atomic<bool> closing{false};               // CloseData has begun
  compat::CallbackSlot<PlaybackTarget> playback;  // playback
  // Playback: its length, and where its recording starts (seconds since 1970).
  uint32_t length_s = 0;
  uint32_t frames = 0;
  int64_t start_s = 0;
  // Playback drawn into a window (TA build): the player port it feeds, -1 for none.
  LONG player_port = -1;
  uint16_t volume = 0;
  // Download: bytes announced and received, whether the file is whole; the file is written on
  // the reader thread only.
  std::atomic<uint32_t> total{0};
  std::atomic<uint32_t> received{0};
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
  std::string target;
  std::string part;   // the file written while it comes
  std::ofstream out;  // reader thread only
};

struct TalkTarget {
  TPluginVoiceCallback callback;
  intptr_t user;
};
struct Talk {
  LONG id = 0;
  LONG login = 0;
  ConnPtr conn;
  compat::CallbackSlot<TalkTarget> slot;
};

struct AlarmTarget {
  TPluginAlarmCallback callback;
  intptr_t user;
};

// lock guards every field but the slots (which guard themselves); it is never held while a
// connection is closed, a request waits or a callback runs.
struct Module {
  std::mutex lock;
  bool started = false;
  HWND notice_window = nullptr;
  UINT notice_message = 0;
  LONG next_id = 0;
  LONG next_login_id = 0;          // TA build: logins count from 0
  bool zero_stream_given = false;  // kFromZero: the first live stream took handle 0
  std::map<LONG, std::shared_ptr<Login>> logins;
  std::map<LONG, std::shared_ptr<Channel>> channels;
  std::map<LONG, std::shared_ptr<Talk>> talks;
  // The files FindFile found, per (login, channel).
  std::map<std::pair<LONG, LONG>, std::vector<TPluginFindRecord>> found_files;
  compat::CallbackSlot<AlarmTarget> alarm;
};
Module& TheModule();

// A fresh handle for any table (logins, channels, talks and playbacks share one count).
LONG NextId();
// A fresh login id: NextId(), or in the TA build its own count from 0.
LONG NextLoginId();
// A fresh live stream handle: NextId(), but 0 for the first one where kFromZero.
LONG NextStreamId();
std::shared_ptr<Login> FindLogin(LONG id);
std::shared_ptr<Channel> FindChannel(LONG id);

// One request on the login's command connection: true on Ok (with the reply), else false with
// the last error set.
bool Call(LONG login, devsim::Msg type, const std::vector<uint8_t>& body, devsim::Frame* reply = nullptr,
          std::chrono::milliseconds wait = kRequestTimeout);
// Opens a connection to the login's device and sends its opening request; null (last error set)
// when it fails.
ConnPtr Attach(const Login& login, devsim::Msg type, const std::vector<uint8_t>& body,
               devsim::Connection::FrameFn on_frame, devsim::Frame* reply = nullptr);
// Clears a data connection's callbacks (waiting for a call in flight) and closes it.
void CloseData(Channel& channel);

template <typename Fn>
LONG Guard(const char* name, Fn&& fn) noexcept {
  return compat::GuardExport<LONG>(name, 0, std::forward<Fn>(fn));
}

}  // namespace dhplugin
