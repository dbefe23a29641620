/*
 * Exports a C API that drives a DVR over the devsim wire protocol. A login owns one command
 * connection, used through Call; streams, playbacks, downloads, alarms, serial data and text each
 * open a connection of their own, whose request begins with the login's session number. Frames
 * pushed there reach lambdas that fetch the current callback under a lock and call it after
 * releasing the lock. Logins and data channels sit in two handle tables of one shared state.
 * NetSdkInit has to come before NetSdkLogin, and failures leave a code in a per-thread last error.
 */
#include "sdk/NetSDK/NetSDK.h"

#include "compat/bytes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/atomicfile.h"
#include "compat/debug.h"
#include "compat/export_guard.h"
#include "compat/resolve.h"
#include "compat/systemtime.h"
#include "sdk/NetSDK/NetSdkPicture.h"
#include "sdk/NetSDK/NetSdkReplies.h"
#include "sdk/common/handles/HandleTable.h"
#include "sdk/common/wire/DevsimWire.h"

namespace {

using namespace std::chrono_literals;
using devsim::BodyWriter;
using devsim::Frame;
using devsim::Msg;
using devsim::Status;
using netreply::CopyText;

// First string of the login request, ahead of the user name and password.
constexpr const char* kMake = "xm";
constexpr uint32_t kClockCommand = 0xFFFF0010u;        // the device clock, 32 bytes
constexpr uint32_t kDigitalModeCommand = 0xFFFF0011u;  // the digital-channel mode, 8 bytes
// Used where the caller gives no wait time: opening requests, playback control and the simple
// commands. Exports with a waittime pass it through Wait() instead.
constexpr std::chrono::milliseconds kRequestTimeout = 5000ms;

// One value per thread: a caller has to read it on the thread that made the failing call, and an
// error set on a reader thread is not seen there.
thread_local LONG t_last_error = NETSDK_NOERROR;

// Returns 0, which is both FALSE and the failure handle, so an export can end with "return
// Fail(code)" whether it gives a BOOL or a handle.
LONG Fail(LONG code) {
  t_last_error = code;
  return 0;
}
// Clears the last error as well, so a success does not leave an older code behind. The default 1
// serves as TRUE; login passes its handle.
LONG Ok(LONG value = 1) {
  t_last_error = NETSDK_NOERROR;
  return value;
}

// Has no default label, so a compiler can warn when a new status is not mapped. The return after
// the switch covers a number from the wire that matches no enumerator. Call() handles MakeResult
// before it gets here; for other callers it becomes a plain request error.
LONG ErrorOf(Status s) {
  switch (s) {
    case Status::Ok:
      return NETSDK_NOERROR;
    case Status::BadLogin:
      return NETSDK_PWD_ERR;
    case Status::NotSupported:
      return NETSDK_UNSUPPORT;
    case Status::BadChannel:
      return NETSDK_OPEN_CHN_ERR;
    case Status::BadRequest:
      return NETSDK_PARAM_INVALID;
    case Status::NotLoggedIn:
      return NETSDK_HANDLE_INVALID;
    case Status::Busy:
    case Status::MakeResult:
      return NETSDK_REQ_ERR;
    case Status::NoData:
      return NETSDK_NOT_FOUND;
  }
  return NETSDK_REQ_ERR;
}

// Keeps a caller's wait between 10 ms and 10 minutes: 0 or a negative value becomes 10 ms, so no
// request waits without end.
std::chrono::milliseconds Wait(LONG ms) {
  return std::chrono::milliseconds(std::clamp<LONG>(ms, 10, 600000));
}

using ConnPtr = std::shared_ptr<devsim::Connection>;

// Shared by the handle table and by calls in progress: an export that has looked it up keeps it
// alive even if another thread logs out meanwhile.
struct Login {
  LONG id = 0;
  std::string address;  // as the caller gave it (a host name or a dotted address)
  std::string ip;       // the dotted address it resolved to
  uint16_t port = 0;
  devsim::DeviceInfo info;
  ConnPtr conn;
  std::atomic<bool> ending{false};  // a logout or clean-up closes it: no disconnect notice
  // The alarm and serial channels; guarded by the SDK lock.
  ConnPtr alarm;
  ConnPtr serial;
  NetSdkSerialCallback serial_callback = nullptr;
  intptr_t serial_user = 0;
  ConnPtr text;
  NetSdkTextCallback text_callback = nullptr;
  intptr_t text_user = 0;
};

// A connection that pushes data to a callback: a live stream, a playback or a download. The
// callback is copied under lock and called after it; in_callback tells a closer whether the
// reader thread is inside the callback right now.
struct DataChannel {
  // Reserved with NextChannelId before the connection opens, because a callback may need it before
  // the channel is in the table.
  LONG id = 0;
  LONG login = 0;
  int32_t channel = 0;
  ConnPtr conn;
  std::mutex lock;
  NetSdkRealDataCallbackV2 live_callback = nullptr;  // guarded by lock
  NetSdkPlaybackCallback play_callback = nullptr;    // guarded by lock
  intptr_t user = 0;                                 // guarded by lock
  bool in_callback = false;                          // guarded by lock
  uint32_t frame_number = 0;                         // reader thread only
  std::vector<uint8_t> key_frame;                    // guarded by lock: the last key frame's access unit
  // Playback: where the file starts and how long it is, for a seek in percent.
  int64_t start_s = 0;
  uint32_t length_s = 0;
  // Download: the file being written (reader thread only, until done).
  std::filesystem::path target;
  std::ofstream out;
  // Stays 0 until the device has announced the length; until then data pieces are ignored and the
  // progress reads 0.
  std::atomic<uint32_t> total{0};
  std::atomic<uint32_t> received{0};
  // Set once the file carries its final name, not when the last byte arrives. Neither this flag
  // nor failed is reset, and either one makes later pieces be ignored.
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
};

// The SDK's state. lock guards every field; it is never held while a connection is closed, a
// request waits or a callback runs.
struct Sdk {
  std::mutex lock;
  // Counts NetSdkInit calls not yet matched by NetSdkCleanup; the state is torn down when it falls
  // back to 0.
  int init_count = 0;
  NetSdkDisconnectCallback disconnect = nullptr;
  intptr_t disconnect_user = 0;
  NetSdkSubDisconnectCallback sub_disconnect = nullptr;
  intptr_t sub_disconnect_user = 0;
  NetSdkMessageCallback message = nullptr;
  intptr_t message_user = 0;
  std::chrono::milliseconds connect_timeout{3000};
  int connect_tries = 1;
  // Handles start at 1: 0 is the failure handle.
  sdkhandles::HandleTable<Login> logins{1};
  sdkhandles::HandleTable<DataChannel> channels{1};  // live, playback and download handles
  // Connections whose reader thread was inside a callback when they were closed: closed here
  // later, so the closer does not wait for the callback.
  std::vector<std::thread> closers;

  // Destroying a std::thread that is still joinable ends the process, so closers left without a
  // final clean-up are joined here.
  ~Sdk() {
    for (auto& t : closers)
      if (t.joinable()) t.join();
  }
};

// The state is built on first use, which the language makes thread-safe, so exports do not depend
// on the order of static initialisation.
Sdk& TheSdk() {
  static Sdk sdk;
  return sdk;
}

// Takes the SDK lock itself, and that mutex is not recursive: never call it with the lock held.
// The shared pointer stays usable after the lock is gone; null means the handle is unknown or
// already taken out.
std::shared_ptr<Login> FindLogin(LONG id) {
  auto& sdk = TheSdk();
  std::lock_guard g(sdk.lock);
  return sdk.logins.Find(id);
}

// Live, playback and download handles share one table, so this finds a channel of any kind and
// does not check which one it is. The locking rule of FindLogin applies here too.
std::shared_ptr<DataChannel> FindChannel(LONG id) {
  auto& sdk = TheSdk();
  std::lock_guard g(sdk.lock);
  return sdk.channels.Find(id);
}

// Closes a data channel's connection: at once, or on a closer thread when the reader is inside
// the callback (its call may last; nothing here waits for it).
void CloseChannel(const std::shared_ptr<DataChannel>& ch) {
  bool busy = false;
  {
    // Clearing the callbacks and reading in_callback under one lock leaves two cases: the reader
    // is already inside a call, or it will find no callback and make none.
    std::lock_guard g(ch->lock);
    ch->live_callback = nullptr;
    ch->play_callback = nullptr;
    busy = ch->in_callback;
  }
  if (!ch->conn) return;
  if (!busy) return ch->conn->Close();
  auto& sdk = TheSdk();
  std::lock_guard g(sdk.lock);
  // The thread holds its own reference to the connection, so the channel may go away first. It
  // stays in closers until the last NetSdkCleanup or the end of the process joins it.
  sdk.closers.emplace_back([conn = ch->conn] { conn->Close(); });
}

// One request on the login's command connection. The reply's status decides: Ok gives true,
// a make result sets *code, others set the last error.
bool Call(LONG login_id, Msg type, const std::vector<uint8_t>& body, Frame* reply, std::chrono::milliseconds wait,
          LONG* code = nullptr) {
  auto login = FindLogin(login_id);
  // A positive id that is not in the table is a stale handle; 0 or a negative one was never a
  // handle and counts as a bad parameter. Fail returns 0, so the comparison yields false.
  if (!login) return Fail(login_id > 0 ? NETSDK_HANDLE_INVALID : NETSDK_PARAM_INVALID) != 0;
  Frame r;
  // No reply has two causes: on a connection still open the wait ran out, on a closed one the
  // network failed.
  if (!login->conn->Request(type, body, &r, wait))
    return Fail(login->conn->IsOpen() ? NETSDK_TIMEOUT : NETSDK_NET_ERR) != 0;
  // The device's own result code goes to *code. Only a negative one becomes the last error: -5 is
  // stored, while 7 leaves NETSDK_NOERROR, and the function returns false in both cases. Callers
  // that need the number must therefore look at *code too.
  if (r.status() == Status::MakeResult) {
    int32_t value = 0;
    const bool read = netreply::ReadMakeResult(r.body, &value);
    if (code) *code = read ? value : NETSDK_REQ_ERR;
    t_last_error = value < 0 ? value : NETSDK_NOERROR;
    return false;
  }
  if (r.status() != Status::Ok) return Fail(ErrorOf(r.status())) != 0;
  if (reply) *reply = std::move(r);
  t_last_error = NETSDK_NOERROR;
  return true;
}

// Copies the value out so that the lock is free again before the slow connect begins.
std::chrono::milliseconds ConnectTimeout() {
  auto& sdk = TheSdk();
  std::lock_guard g(sdk.lock);
  return sdk.connect_timeout;
}

// Opens a connection to the login's device and sends its opening request.
ConnPtr Attach(const Login& login, Msg type, const std::vector<uint8_t>& body, devsim::Connection::FrameFn on_frame,
               devsim::Connection::CloseFn on_closed, Frame* reply_out = nullptr) {
  std::string error;
  // Uses the address resolved at login, so side connections reach the same device even if the host
  // name has since come to mean another one.
  ConnPtr conn = devsim::Connection::Open(login.ip, login.port, ConnectTimeout(), &error);
  if (!conn) {
    Fail(NETSDK_NET_ERR);
    return nullptr;
  }
  // The handlers go in before the request, since the device may push frames as soon as it has
  // accepted the opening.
  conn->Start(std::move(on_frame), std::move(on_closed));
  Frame reply;
  // From here on each failure closes the connection and leaves the reason in the last error, so
  // callers just return 0 on a null result.
  if (!conn->Request(type, body, &reply, kRequestTimeout)) {
    Fail(NETSDK_TIMEOUT);
    conn->Close();
    return nullptr;
  }
  if (reply.status() != Status::Ok) {
    Fail(ErrorOf(reply.status()));
    conn->Close();
    return nullptr;
  }
  if (reply_out) *reply_out = std::move(reply);
  return conn;
}

// The last step of opening: the handle can be found only once its connection works. A channel that
// failed earlier never enters the table and is freed with its last shared pointer.
LONG Register(const std::shared_ptr<DataChannel>& ch) {
  auto& sdk = TheSdk();
  std::lock_guard g(sdk.lock);
  sdk.channels.Put(ch->id, ch);
  t_last_error = NETSDK_NOERROR;
  return ch->id;
}

// Reserves the id apart from Register, because frames may arrive, and be passed on with this id,
// before the channel is in the table.
LONG NextChannelId() {
  auto& sdk = TheSdk();
  std::lock_guard g(sdk.lock);
  return sdk.channels.NextId();
}

// Only the serial number, the channel and alarm port counts and the device type come from the
// login reply; the versions, build time, run time and talk channels are fixed values. The braces
// zero all other fields.
NETSDK_DEVICEINFO DeviceInformation(const devsim::DeviceInfo& d) {
  NETSDK_DEVICEINFO info{};
  CopyText(info.sSoftwareVersion, sizeof info.sSoftwareVersion, "V4.02.R11.34500140");
  CopyText(info.sHardwareVersion, sizeof info.sHardwareVersion, "DVR-SIM");
  // The build time the simulated device's block 17 carries too.
  info.tmBuildTime.year = 2024;
  info.tmBuildTime.month = 1;
  info.tmBuildTime.day = 1;
  CopyText(info.sSerialNumber, sizeof info.sSerialNumber, d.serial);
  info.iVideoInChannel = d.analog_channels;
  info.iVideoOutChannel = 1;
  info.iAlarmInPortNum = d.alarm_in;
  info.iAlarmOutPortNum = d.alarm_out;
  info.iTalkInChannel = 1;
  info.iTalkOutChannel = 1;
  info.iAudioInChannel = d.analog_channels;
  info.iDigChannel = d.ip_channels;
  info.uiDeviceRunTime = 3600;
  info.iDeviceType = static_cast<int32_t>(d.device_type);
  return info;
}

// Negative fields become 0 instead of wrapping: a month of -1 would otherwise go out as
// 4294967295.
devsim::WireTime ToWire(const NETSDK_SEARCH_TIME& t) {
  auto u = [](int32_t v) { return static_cast<uint32_t>(std::max(v, 0)); };
  return devsim::WireTime{u(t.year), u(t.month), u(t.day), u(t.hour), u(t.minute), u(t.second)};
}

// Delivers one pushed frame of a live stream or a playback to the channel's callback.
void DeliverData(DataChannel& ch, Frame& f) {
  if (f.type() != Msg::StreamData) return;  // the make's stream carries its own headers
  // The last key frame stays for a still picture (NetSdkCapturePlayPicture); other frames are
  // not copied.
  if (auto key = netsdk::KeyFrameOf(f.body); !key.empty()) {
    // Runs before the callback check, so a stream without a callback still has a picture to offer.
    std::lock_guard g(ch.lock);
    ch.key_frame = std::move(key);
  }
  NetSdkRealDataCallbackV2 live = nullptr;
  NetSdkPlaybackCallback play = nullptr;
  intptr_t user = 0;
  {
    // Reading the callbacks and raising in_callback belong in one locked step; if they were split,
    // CloseChannel could see an idle reader just before a call begins. The call itself runs
    // unlocked, so the callback may use exports that take this lock.
    std::lock_guard g(ch.lock);
    live = ch.live_callback;
    play = ch.play_callback;
    user = ch.user;
    if (!live && !play) return;
    ch.in_callback = true;
  }
  if (live) {
    // The frame points into the received body, so the callback has to copy whatever it needs after
    // it returns.
    const NETSDK_FRAME frame{f.body.data(), static_cast<uint32_t>(f.body.size()), 0, ch.frame_number};
    live(ch.id, &frame, user);
  } else {
    play(ch.id, 0, f.body.data(), static_cast<LONG>(f.body.size()), user);
  }
  // Counts delivered frames only: those that came while no callback was set do not use up a
  // number.
  ++ch.frame_number;
  std::lock_guard g(ch.lock);
  ch.in_callback = false;
}

// Appends one piece of a download; the file replaces the target once it is whole.
void DeliverDownload(DataChannel& ch, Frame& f) {
  // The length travels in a frame of its own, and the pieces are counted against it; without it
  // there would be no way to tell when the file is whole.
  if (f.type() == Msg::StreamHeader) {
    // The device announces the file's length before its first piece.
    uint32_t total = 0;
    if (netreply::ReadLength(f.body, &total)) ch.total = total;
    return;
  }
  if (f.type() != Msg::StreamData || ch.done || ch.failed || ch.total == 0) return;
  ch.out.write(reinterpret_cast<const char*>(f.body.data()), static_cast<std::streamsize>(f.body.size()));
  // The stream keeps its error state, so this catches a full disk or a failed earlier write. The
  // download then stops growing and never counts as done.
  if (!ch.out) {
    ch.failed = true;
    return;
  }
  ch.received += static_cast<uint32_t>(f.body.size());
  // Example: with a total of 1000 and pieces of 600 and 400, the first leaves 600 < 1000 and
  // returns, the second reaches 1000 and goes on to finish the file.
  if (ch.received < ch.total) return;
  // Closing writes out what is still buffered; only then may the file take its final name.
  ch.out.close();
  std::error_code ec;
  std::filesystem::rename(ch.target.string() + ".part", ch.target, ec);
  if (ec) {
    ch.failed = true;
  } else {
    ch.done = true;
  }
}

// The body of the openings that need nothing but the session, which ties the new connection to the
// login.
std::vector<uint8_t> SessionBody(const Login& login) {
  BodyWriter w;
  w.U32(login.info.session);
  return w.bytes();
}

// The start goes before the end, and the file search appends its record limit right after them;
// the order is part of the request's layout.
void PutCondition(BodyWriter& w, const NETSDK_FINDINFO& c) {
  devsim::PutTime(w, ToWire(c.startTime));
  devsim::PutTime(w, ToWire(c.endTime));
}

// Opens a playback (mode 1 by name, 2 by time) and starts it.
LONG OpenPlayback(LONG login_id, uint32_t mode, const std::string& name, int32_t channel,
                  const NETSDK_SEARCH_TIME& from, const NETSDK_SEARCH_TIME& to, NetSdkPlaybackCallback callback,
                  intptr_t user) {
  auto login = FindLogin(login_id);
  if (!login) return Fail(NETSDK_HANDLE_INVALID);
  auto ch = std::make_shared<DataChannel>();
  // The id, callback and user value are all in place before Attach, because the reader thread may
  // use them as soon as the connection starts.
  ch->id = NextChannelId();
  ch->login = login_id;
  ch->channel = channel;
  ch->play_callback = callback;
  ch->user = user;
  ch->start_s = devsim::TimeToSeconds(ToWire(from));
  BodyWriter w;
  w.U32(login->info.session).U32(mode).Str(name).I32(channel);
  devsim::PutTime(w, ToWire(from));
  devsim::PutTime(w, ToWire(to));
  // The channel owns the connection and the connection owns this lambda; a strong pointer here
  // would form a cycle that keeps both alive. Once the channel is gone, frames are dropped.
  std::weak_ptr<DataChannel> weak = ch;
  Frame reply;
  ch->conn = Attach(
      *login, Msg::PlaybackOpen, w.bytes(),
      [weak](Frame& f) {
        if (auto c = weak.lock()) DeliverData(*c, f);
      },
      [] {}, &reply);
  // Attach has already set the last error, so it is not overwritten here.
  if (!ch->conn) return 0;
  // A reply without the length leaves it unknown (0).
  uint32_t length = 0;
  netreply::ReadLength(reply.body, &length);
  ch->length_s = length;
  // Opening only prepares the playback; this second request sets it going. Its value and time
  // fields have no use for Start and are sent as zero.
  BodyWriter start;
  start.U32(static_cast<uint32_t>(devsim::PlaybackAction::Start)).U32(0);
  devsim::PutTime(start, {});
  Frame ignored;
  if (!ch->conn->Request(Msg::PlaybackControl, start.bytes(), &ignored, kRequestTimeout)) {
    ch->conn->Close();
    return Fail(NETSDK_TIMEOUT);
  }
  return Register(ch);
}

// No exception may cross the C interface. The inner catch records NETSDK_REQ_ERR, which the caller
// can read, and throws again so that GuardExport can deal with it under the export's name; the 0
// passed to it is the failure value.
template <typename Fn>
LONG Guard(const char* export_name, Fn&& fn) noexcept {
  return compat::GuardExport<LONG>(export_name, 0, [&]() -> LONG {
    try {
      return fn();
    } catch (...) {
      t_last_error = NETSDK_REQ_ERR;
      throw;
    }
  });
}

}  // namespace

NETSDK_API LONG COMPAT_STDCALL NetSdkInit(NetSdkDisconnectCallback cbDisConnect, intptr_t dwUser) {
  auto& sdk = TheSdk();
  std::lock_guard g(sdk.lock);
  // The first caller's callbacks stay: a second user of the SDK must not take them away.
  if (sdk.init_count++ == 0) {
    sdk.disconnect = cbDisConnect;
    sdk.disconnect_user = dwUser;
  }
  return Ok();
}

// Only the call that matches the first NetSdkInit tears anything down; earlier ones lower the
// count, and one too many does nothing. All of them return TRUE.
NETSDK_API BOOL COMPAT_STDCALL NetSdkCleanup() {
  return Guard(__func__, [] {
    auto& sdk = TheSdk();
    std::vector<std::shared_ptr<Login>> logins;
    std::vector<std::shared_ptr<DataChannel>> channels;
    std::vector<std::thread> closers;
    {
      std::lock_guard g(sdk.lock);
      if (sdk.init_count == 0) return Ok();
      if (--sdk.init_count > 0) return Ok();
      sdk.disconnect = nullptr;
      sdk.sub_disconnect = nullptr;
      sdk.message = nullptr;
      // The tables are emptied under the lock and the objects closed after it. From here on the
      // old handles are unknown to every export, while calls already running keep their shared
      // pointers.
      logins = sdk.logins.TakeAll();
      channels = sdk.channels.TakeAll();
    }
    for (auto& c : channels) CloseChannel(c);
    for (auto& l : logins) {
      // Has to be set before the connection closes, as the close handler reads it to decide
      // whether the caller is told of a lost device.
      l->ending = true;
      ConnPtr alarm, serial, text;
      {
        std::lock_guard g(sdk.lock);
        // Moving the pointers out under the lock means that a parallel close export finds nothing
        // left, so the connections are closed from one place.
        alarm = std::move(l->alarm);
        serial = std::move(l->serial);
        text = std::move(l->text);
        l->text_callback = nullptr;
      }
      if (alarm) alarm->Close();
      if (serial) serial->Close();
      if (text) text->Close();
      l->conn->Close();
    }
    {
      std::lock_guard g(sdk.lock);
      // Swapped out after the channels are closed, because closing them may have added threads.
      // The joins run without the lock, since a callback they wait for may itself need it.
      closers.swap(sdk.closers);
    }
    for (auto& t : closers) t.join();
    return Ok();
  });
}

// Does not reset the value: reading it twice gives the same code until another call on this thread
// changes it.
NETSDK_API LONG COMPAT_STDCALL NetSdkGetLastError() {
  return t_last_error;
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkSetConnectTime(LONG nWaitTime, LONG nTryTimes) {
  auto& sdk = TheSdk();
  std::lock_guard g(sdk.lock);
  // Both values are clamped: the timeout to between 10 ms and 10 minutes, the tries to 1 to 10.
  // Even nTryTimes 0 leaves one attempt. Logins and side connections opened later use the new
  // timeout, but only a login retries.
  sdk.connect_timeout = Wait(nWaitTime);
  sdk.connect_tries = std::clamp<LONG>(nTryTimes, 1, 10);
  return Ok();
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkSetSubDisconnectCallback(NetSdkSubDisconnectCallback callback, intptr_t dwUser) {
  auto& sdk = TheSdk();
  std::lock_guard g(sdk.lock);
  // One callback for all logins; passing null turns the notice off, and a later call replaces the
  // earlier one.
  sdk.sub_disconnect = callback;
  sdk.sub_disconnect_user = dwUser;
  return Ok();
}

// Resolves the name, connects, logs in and only then puts the login in the table, so the caller
// never gets a handle to a half-open session. A failure is reported both through *error and as the
// last error.
NETSDK_API LONG COMPAT_STDCALL NetSdkLogin(const char* sDVRIP, WORD wDVRPort, const char* sUserName,
                                           const char* sPassword, NETSDK_DEVICEINFO* lpDeviceInfo, int* error,
                                           int socketType) {
  return Guard(__func__, [&]() -> LONG {
    auto fail = [&](LONG code) {
      if (error) *error = code;
      return Fail(code);
    };
    std::chrono::milliseconds timeout{};
    int tries = 1;
    {
      auto& sdk = TheSdk();
      std::lock_guard g(sdk.lock);
      // The timeout and tries are copied here because the connection attempts below may take
      // seconds and must not run under the lock.
      if (sdk.init_count == 0) return fail(NETSDK_NO_INIT);
      timeout = sdk.connect_timeout;
      tries = sdk.connect_tries;
    }
    if (!sDVRIP || !sUserName || !sPassword) return fail(NETSDK_PARAM_INVALID);
    uint32_t address = 0;
    // The name is resolved once, so all attempts below go to the same address.
    if (!compat::ResolveIPv4(sDVRIP, &address)) return fail(NETSDK_NET_ERR);
    auto login = std::make_shared<Login>();
    login->address = sDVRIP;
    login->ip = compat::FormatIPv4(address);
    login->port = wDVRPort;
    std::string why;
    // Stops at the first connection that opens. With 3 tries and a 3000 ms timeout, an unreachable
    // device can hold the caller for about 9 seconds.
    for (int i = 0; i < tries && !login->conn; ++i)
      login->conn = devsim::Connection::Open(login->ip, login->port, timeout, &why);
    if (!login->conn) return fail(why.find("timed out") != std::string::npos ? NETSDK_TIMEOUT : NETSDK_NET_ERR);

    // The login owns the connection that will hold the handler, so the handler gets only a weak
    // pointer; a strong one would keep both alive for good.
    std::weak_ptr<Login> weak = login;
    login->conn->Start([](Frame&) {},
                       [weak] {
                         auto l = weak.lock();
                         // Clean-up, logout and a failed login set ending before they close, so
                         // what gets past this test is a connection that broke by itself.
                         if (!l || l->ending) return;
                         NetSdkDisconnectCallback cb = nullptr;
                         intptr_t user = 0;
                         {
                           auto& sdk = TheSdk();
                           std::lock_guard g(sdk.lock);
                           cb = sdk.disconnect;
                           user = sdk.disconnect_user;
                         }
                         // Called after the lock is released, so the callback may use the SDK. The
                         // address is the one the caller logged in with, not the resolved one.
                         if (cb) cb(l->id, l->address.data(), l->port, user);
                       });
    BodyWriter w;
    w.Str(kMake).Str(sUserName).Str(sPassword).U32(static_cast<uint32_t>(socketType));
    Frame reply;
    if (!login->conn->Request(Msg::Login, w.bytes(), &reply, kRequestTimeout)) {
      // Set before Close here too, so a login that never succeeded raises no disconnect notice.
      login->ending = true;
      login->conn->Close();
      return fail(NETSDK_TIMEOUT);
    }
    // An Ok status is not enough: the body must also decode, as it carries the session number that
    // later openings send.
    if (reply.status() != Status::Ok || !devsim::DecodeDeviceInfo(reply.body, &login->info)) {
      login->ending = true;
      login->conn->Close();
      return fail(reply.status() == Status::Ok ? NETSDK_REQ_ERR : ErrorOf(reply.status()));
    }
    {
      auto& sdk = TheSdk();
      std::lock_guard g(sdk.lock);
      // The id is stored under the same lock that publishes the login, so nobody can look the
      // login up while its id is still 0.
      login->id = sdk.logins.Add(login);
    }
    if (lpDeviceInfo) *lpDeviceInfo = DeviceInformation(login->info);
    if (error) *error = 0;
    return Ok(login->id);
  });
}

// Takes the login and all that hangs on it out of the tables first, then closes the side
// connections and the command connection last. A second logout with the same handle fails with
// NETSDK_HANDLE_INVALID.
NETSDK_API BOOL COMPAT_STDCALL NetSdkLogout(LONG lLoginID) {
  return Guard(__func__, [&]() -> LONG {
    auto& sdk = TheSdk();
    std::shared_ptr<Login> login;
    std::vector<std::shared_ptr<DataChannel>> channels;
    ConnPtr alarm, serial, text;
    {
      std::lock_guard g(sdk.lock);
      login = sdk.logins.Take(lLoginID);
      if (!login) return Fail(NETSDK_HANDLE_INVALID);
      // Streams, playbacks and downloads of this login go with it, so their handles become invalid
      // as well and need no separate stop.
      channels = sdk.channels.TakeIf([&](const DataChannel& c) { return c.login == lLoginID; });
      alarm = std::move(login->alarm);
      serial = std::move(login->serial);
      text = std::move(login->text);
      login->text_callback = nullptr;
    }
    login->ending = true;
    for (auto& c : channels) CloseChannel(c);
    if (alarm) alarm->Close();
    if (serial) serial->Close();
    if (text) text->Close();
    Frame ignored;
    // A courtesy to the device: the reply is ignored, and a dead connection holds the caller for
    // no more than 2 seconds.
    login->conn->Request(Msg::Logout, {}, &ignored, 2000ms);
    login->conn->Close();
    return Ok();
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkSetMessageCallback(NetSdkMessageCallback callback, intptr_t dwUser) {
  auto& sdk = TheSdk();
  std::lock_guard g(sdk.lock);
  // Shared by the alarm channels of all logins, which read it anew for each alarm, so it may be
  // set before or after they are opened.
  sdk.message = callback;
  sdk.message_user = dwUser;
  return Ok();
}

// Opens the login's alarm connection, or succeeds at once if there is one. The connect runs
// without the lock, so the slot is checked again afterwards.
NETSDK_API LONG COMPAT_STDCALL NetSdkSetupAlarmChannel(LONG lLoginID) {
  return Guard(__func__, [&]() -> LONG {
    auto login = FindLogin(lLoginID);
    if (!login) return Fail(NETSDK_HANDLE_INVALID);
    {
      std::lock_guard g(TheSdk().lock);
      if (login->alarm) return Ok();
    }
    // The reader needs only the handle number to report an alarm, so it captures that and holds no
    // reference to the login.
    const LONG id = lLoginID;
    auto conn = Attach(
        *login, Msg::AlarmOpen, SessionBody(*login),
        [id](Frame& f) {
          NETSDK_ALARM_MSG msg{};
          if (f.type() != Msg::Alarm || !netreply::ReadAlarm(f.body, &msg)) return;
          NetSdkMessageCallback cb = nullptr;
          intptr_t user = 0;
          {
            auto& sdk = TheSdk();
            std::lock_guard g(sdk.lock);
            cb = sdk.message;
            user = sdk.message_user;
          }
          // The message is a local of this lambda, so the pointer is good only until the callback
          // returns.
          if (cb) cb(id, reinterpret_cast<char*>(&msg), sizeof msg, user);
        },
        [] {});
    if (!conn) return 0;
    ConnPtr extra;
    {
      std::lock_guard g(TheSdk().lock);
      // Two threads may both have found the slot empty. The first to arrive here fills it; the
      // other closes its spare connection outside the lock and still reports success.
      if (login->alarm) {
        extra = conn;
      } else {
        login->alarm = conn;
      }
    }
    if (extra) extra->Close();
    return Ok();
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkCloseAlarmChannel(LONG lLoginID) {
  return Guard(__func__, [&]() -> LONG {
    auto login = FindLogin(lLoginID);
    if (!login) return Fail(NETSDK_HANDLE_INVALID);
    ConnPtr alarm;
    {
      std::lock_guard g(TheSdk().lock);
      // The move empties the slot, so a second close finds null and reports an invalid handle, and
      // a new alarm channel can be set up later.
      alarm = std::move(login->alarm);
    }
    if (!alarm) return Fail(NETSDK_HANDLE_INVALID);
    alarm->Close();
    return Ok();
  });
}

// Returns 1 on success. A failed request gives its error or the device's result code as the return
// value instead of 0, while bad arguments and malformed or oversized replies return 0 with the
// last error set.
NETSDK_API LONG COMPAT_STDCALL NetSdkGetConfig(LONG lLoginID, DWORD dwCommand, LONG nChannelNO, void* lpOutBuffer,
                                               DWORD dwOutBufferSize, DWORD* lpBytesReturned, LONG waittime) {
  return Guard(__func__, [&]() -> LONG {
    if (lpBytesReturned) *lpBytesReturned = 0;
    if (!lpOutBuffer) return Fail(NETSDK_PARAM_INVALID);
    BodyWriter w;
    w.U32(dwCommand).I32(nChannelNO).U32(dwOutBufferSize);
    Frame reply;
    LONG code = 0;
    // Call leaves the last error clear when the device's result is not negative, so the number is
    // then taken from code.
    if (!Call(lLoginID, Msg::GetConfig, w.bytes(), &reply, Wait(waittime), &code))
      return t_last_error != NETSDK_NOERROR ? t_last_error : code;
    std::vector<uint8_t> block;
    if (!netreply::ReadConfigBlock(reply.body, &block)) return Fail(NETSDK_REQ_ERR);
    // The device is told the buffer size, but its reply is checked all the same: a block of 120
    // bytes for a buffer of 100 is refused whole, not cut short.
    if (block.size() > dwOutBufferSize) return Fail(NETSDK_PARAM_INVALID);
    std::memcpy(lpOutBuffer, block.data(), block.size());
    if (lpBytesReturned) *lpBytesReturned = static_cast<DWORD>(block.size());
    return Ok();
  });
}

NETSDK_API LONG COMPAT_STDCALL NetSdkSetConfig(LONG lLoginID, DWORD dwCommand, LONG nChannelNO, const void* lpInBuffer,
                                               DWORD dwInBufferSize, LONG waittime) {
  return Guard(__func__, [&]() -> LONG {
    if (lLoginID <= 0) return Fail(NETSDK_PARAM_INVALID);
    if (!lpInBuffer && dwInBufferSize > 0) return Fail(NETSDK_PARAM_INVALID);
    BodyWriter w;
    w.U32(dwCommand).I32(nChannelNO);
    // A null buffer passed the check above only with size 0, so it is sent as an empty blob.
    w.Blob(std::span<const uint8_t>(static_cast<const uint8_t*>(lpInBuffer), lpInBuffer ? dwInBufferSize : 0));
    LONG code = 0;
    if (Call(lLoginID, Msg::SetConfig, w.bytes(), nullptr, Wait(waittime), &code)) return Ok();
    // Same rule as in NetSdkGetConfig: an SDK error goes first, else the device's own number.
    // Callers see success for certain only as 1.
    return t_last_error != NETSDK_NOERROR ? t_last_error : code;
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkFindLog(LONG lLoginID, const void* lpQuery, void* lpBuffer, LONG lBufSize,
                                             LONG waittime) {
  return Guard(__func__, [&]() -> LONG {
    constexpr LONG kRecord = static_cast<LONG>(netreply::kLogRecordBytes), kQuery = 72;
    if (!lpQuery || !lpBuffer || lBufSize < 4) return Fail(NETSDK_PARAM_INVALID);
    const auto* q = static_cast<const uint8_t*>(lpQuery);
    // Reads the query as little-endian words from raw bytes, so the caller's pointer needs no
    // alignment. The last word used is 16, so the query must be a full 72-byte block; there is no
    // size argument to check that.
    auto word = [&](size_t i) { return compat::LoadLE32(q + 4 * i); };
    static_assert(kQuery == 18 * 4);
    BodyWriter w;
    w.U32(word(0)).U32(word(1));
    // The query's times: year, month, day, week day, hour, minute, second, 0.
    for (size_t at : {2u, 10u})
      devsim::PutTime(w,
                      devsim::WireTime{word(at), word(at + 1), word(at + 2), word(at + 4), word(at + 5), word(at + 6)});
    // Four bytes of the buffer are set aside before it is divided into records. A buffer of 4
    // bytes is accepted and asks for 0 records; a large one asks for at most 128.
    const LONG room = (lBufSize - 4) / kRecord;
    w.U32(static_cast<uint32_t>(std::min<LONG>(room, 128)));
    Frame reply;
    if (!Call(lLoginID, Msg::FindLog, w.bytes(), &reply, Wait(waittime))) return 0;
    if (!netreply::ReadLogRecords(reply.body,
                                  std::span<uint8_t>(static_cast<uint8_t*>(lpBuffer), static_cast<size_t>(lBufSize))))
      return Fail(NETSDK_REQ_ERR);
    return Ok();
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkControlDevice(LONG lLoginID, LONG type, LONG waittime) {
  return Guard(__func__, [&]() -> LONG {
    // The caller's 0 means reboot and 1 means clear the log. Anything else is refused here, so an
    // unknown number can never turn into one of these actions.
    if (type != 0 && type != 1) return Fail(NETSDK_PARAM_INVALID);
    BodyWriter w;
    w.U32(static_cast<uint32_t>(type == 0 ? devsim::DeviceAction::Reboot : devsim::DeviceAction::ClearLog));
    return Call(lLoginID, Msg::DeviceControl, w.bytes(), nullptr, Wait(waittime)) ? Ok() : 0;
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkSetSystemTime(LONG lLoginID, const NETSDK_TIME* pSysTime) {
  if (!pSysTime) return Fail(NETSDK_PARAM_INVALID);
  // NetSdkSetConfig may return an error number, so only a value above 0 counts as TRUE; a negative
  // one would otherwise pass as success.
  return NetSdkSetConfig(lLoginID, kClockCommand, 0, pSysTime, sizeof *pSysTime, 5000) > 0 ? 1 : 0;
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkSetDigitalChannelMode(LONG lLoginID, const NETSDK_DIGITAL_MODE* mode) {
  if (!mode) return Fail(NETSDK_PARAM_INVALID);
  return NetSdkSetConfig(lLoginID, kDigitalModeCommand, 0, mode, sizeof *mode, 5000) > 0 ? 1 : 0;
}

// Opens a live stream with no callback yet. Until H264_DVR_SetRealDataCallBack_V2 sets one, frames
// are dropped apart from the last key frame, which is kept for a still picture.
NETSDK_API LONG COMPAT_STDCALL NetSdkRealPlay(LONG lLoginID, const NETSDK_CLIENTINFO* lpClientInfo) {
  return Guard(__func__, [&]() -> LONG {
    // Stream 0 or 1 is accepted. The channel number is not checked here; a device that refuses it
    // answers with a status that Attach turns into the last error.
    if (!lpClientInfo || lpClientInfo->nStream < 0 || lpClientInfo->nStream > 1) return Fail(NETSDK_PARAM_INVALID);
    auto login = FindLogin(lLoginID);
    if (!login) return Fail(NETSDK_HANDLE_INVALID);
    auto ch = std::make_shared<DataChannel>();
    ch->id = NextChannelId();
    ch->login = lLoginID;
    ch->channel = lpClientInfo->nChannel;
    BodyWriter w;
    w.U32(login->info.session).I32(lpClientInfo->nChannel).U32(static_cast<uint32_t>(lpClientInfo->nStream));
    std::weak_ptr<DataChannel> weak = ch;
    // The close handler reports the login's handle, not the stream's, so it copies the number and
    // needs neither object to be alive.
    const LONG login_id = lLoginID;
    ch->conn = Attach(
        *login, Msg::StreamOpen, w.bytes(),
        [weak](Frame& f) {
          if (auto c = weak.lock()) DeliverData(*c, f);
        },
        [login_id] {
          // A stream that the device ends is a broken sub-connection of its login.
          NetSdkSubDisconnectCallback cb = nullptr;
          intptr_t user = 0;
          {
            auto& sdk = TheSdk();
            std::lock_guard g(sdk.lock);
            cb = sdk.sub_disconnect;
            user = sdk.sub_disconnect_user;
          }
          if (cb) cb(login_id, 1, user);
        });
    if (!ch->conn) return 0;
    return Register(ch);
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkStopRealPlay(LONG lRealHandle, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    std::shared_ptr<DataChannel> ch;
    {
      auto& sdk = TheSdk();
      std::lock_guard g(sdk.lock);
      // Taking the handle out and testing it under one lock lets only one of two parallel stops
      // succeed. The close follows without the lock.
      ch = sdk.channels.Take(lRealHandle);
      if (!ch) return Fail(NETSDK_HANDLE_INVALID);
    }
    CloseChannel(ch);
    return Ok();
  });
}

NETSDK_API BOOL COMPAT_STDCALL H264_DVR_SetRealDataCallBack_V2(LONG lRealHandle, NetSdkRealDataCallbackV2 cbRealData,
                                                               intptr_t dwUser) {
  auto ch = FindChannel(lRealHandle);
  if (!ch) return Fail(NETSDK_HANDLE_INVALID);
  // The callback and its user value change together under the channel's lock, so the reader never
  // pairs a new function with an old user value.
  std::lock_guard g(ch->lock);
  ch->live_callback = cbRealData;
  ch->user = dwUser;
  return Ok();
}

NETSDK_API BOOL COMPAT_STDCALL H264_DVR_DelRealDataCallBack_V2(LONG lRealHandle, NetSdkRealDataCallbackV2 cbRealData,
                                                               intptr_t dwUser) {
  auto ch = FindChannel(lRealHandle);
  if (!ch) return Fail(NETSDK_HANDLE_INVALID);
  std::lock_guard g(ch->lock);
  // Removes the callback only when both values match what is set, so one user cannot take away
  // another's. A call already running on the reader thread is not waited for.
  if (ch->live_callback != cbRealData || ch->user != dwUser) return Fail(NETSDK_PARAM_INVALID);
  ch->live_callback = nullptr;
  ch->user = 0;
  return Ok();
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkMakeKeyFrame(LONG lLoginID, LONG nChannel, LONG nStream) {
  return Guard(__func__, [&]() -> LONG {
    BodyWriter w;
    w.I32(nChannel).I32(nStream);
    return Call(lLoginID, Msg::KeyFrame, w.bytes(), nullptr, kRequestTimeout) ? Ok() : 0;
  });
}

namespace {
// Sound is switched on the login's command connection by channel number, not on the stream. The
// handle only serves to find the two, and a login that has ended makes it fail.
LONG Sound(LONG handle, bool on) {
  return Guard(__func__, [&]() -> LONG {
    auto ch = FindChannel(handle);
    if (!ch) return Fail(NETSDK_HANDLE_INVALID);
    BodyWriter w;
    w.I32(ch->channel).U32(on ? 1 : 0);
    return Call(ch->login, Msg::Sound, w.bytes(), nullptr, kRequestTimeout) ? Ok() : 0;
  });
}
}  // namespace

NETSDK_API BOOL COMPAT_STDCALL NetSdkOpenSound(LONG lRealHandle) {
  return Sound(lRealHandle, true);
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkCloseSound(LONG lRealHandle) {
  return Sound(lRealHandle, false);
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkCapturePlayPicture(LONG lRealHandle, const char* fileName) {
  return Guard(__func__, [&]() -> LONG {
    if (!fileName || !*fileName) return Fail(NETSDK_PARAM_INVALID);
    auto ch = FindChannel(lRealHandle);
    if (!ch) return Fail(NETSDK_HANDLE_INVALID);
    std::vector<uint8_t> key;
    {
      std::lock_guard g(ch->lock);
      // Copied under the lock so that writing the picture does not hold up the reader, which needs
      // the same lock to store the next key frame.
      key = ch->key_frame;
    }
    std::string error;
    if (!netsdk::WritePictureBmp(key, fileName, &error)) {
      compat::OutputDebugString(std::string("NetSdkCapturePlayPicture: ") + error);
      return Fail(NETSDK_REQ_ERR);
    }
    return Ok();
  });
}

// Asks the device for a picture over the command connection, so no stream has to be running,
// unlike NetSdkCapturePlayPicture, which uses a frame already received.
NETSDK_API BOOL COMPAT_STDCALL NetSdkCatchPicture(LONG lLoginID, LONG nChannel, const char* fileName) {
  return Guard(__func__, [&]() -> LONG {
    if (!fileName || !*fileName) return Fail(NETSDK_PARAM_INVALID);
    BodyWriter w;
    w.I32(nChannel).U32(0).U32(0);
    Frame reply;
    if (!Call(lLoginID, Msg::Capture, w.bytes(), &reply, kRequestTimeout)) return 0;
    std::vector<uint8_t> jpeg;
    if (!netreply::ReadPicture(reply.body, &jpeg)) return Fail(NETSDK_REQ_ERR);
    // An atomic write leaves no half-written picture under the name. A failure is reported as a
    // bad parameter, since the file name came from the caller.
    if (!compat::WriteFileAtomically(fileName,
                                     std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())))
      return Fail(NETSDK_PARAM_INVALID);
    return Ok();
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkPTZControl(LONG lLoginID, LONG nChannelNo, LONG lPTZCommand, LONG lParam1,
                                                LONG lParam2, LONG lParam3, BOOL bStop) {
  return Guard(__func__, [&]() -> LONG {
    BodyWriter w;
    // Channel, command, stop flag and the three parameters go out in this order. Negative
    // parameters keep their bit pattern in the unsigned fields, so -1 is sent as 0xFFFFFFFF.
    w.I32(nChannelNo)
        .U32(static_cast<uint32_t>(lPTZCommand))
        .U32(bStop ? 1 : 0)
        .U32(static_cast<uint32_t>(lParam1))
        .U32(static_cast<uint32_t>(lParam2))
        .U32(static_cast<uint32_t>(lParam3));
    return Call(lLoginID, Msg::Ptz, w.bytes(), nullptr, kRequestTimeout) ? Ok() : 0;
  });
}

// Returns 1 if more files match than were returned, 0 if the list is complete, otherwise an error
// code. So 0 means success here, unlike in most other exports, and *findcount tells how many
// entries were filled.
NETSDK_API LONG COMPAT_STDCALL H264_DVR_FindFile(LONG lLoginID, const NETSDK_FINDINFO* lpFindInfo,
                                                 NETSDK_FILE_DATA* lpFileData, LONG lMaxBytes, int* findcount,
                                                 LONG waittime) {
  return Guard(__func__, [&]() -> LONG {
    if (findcount) *findcount = 0;
    if (!lpFindInfo || !lpFileData || !findcount || lMaxBytes < static_cast<LONG>(sizeof(NETSDK_FILE_DATA))) {
      t_last_error = NETSDK_PARAM_INVALID;
      return NETSDK_PARAM_INVALID;
    }
    // Counts whole entries only: a buffer of two and a half entries has room for 2. The check
    // above makes this at least 1.
    const uint32_t room = static_cast<uint32_t>(lMaxBytes) / sizeof(NETSDK_FILE_DATA);
    BodyWriter w;
    // A file type of 0 from the caller is sent as 255; other values go out unchanged.
    w.I32(lpFindInfo->nChannelN0).U32(lpFindInfo->nFileType == 0 ? 255u : static_cast<uint32_t>(lpFindInfo->nFileType));
    PutCondition(w, *lpFindInfo);
    w.U32(room);
    Frame reply;
    if (!Call(lLoginID, Msg::FindFiles, w.bytes(), &reply, Wait(waittime))) return t_last_error;
    uint32_t count = 0;
    bool more = false;
    // A malformed reply is the request's error itself, as a refused request gives its code.
    if (!netreply::ReadFileList(reply.body, lpFindInfo->nChannelN0, std::span(lpFileData, room), &count, &more))
      return Fail(NETSDK_REQ_ERR), NETSDK_REQ_ERR;
    *findcount = static_cast<int>(count);
    t_last_error = NETSDK_NOERROR;
    return more ? 1 : 0;
  });
}

NETSDK_API LONG COMPAT_STDCALL NetSdkPlayBackByName(LONG lLoginID, NETSDK_FILE_DATA* sPlayBackFile, intptr_t,
                                                    NetSdkPlaybackCallback fDownLoadDataCallBack, intptr_t dwDataUser) {
  return Guard(__func__, [&]() -> LONG {
    if (!sPlayBackFile) return Fail(NETSDK_PARAM_INVALID);
    // The name field may fill its array without a closing zero; strnlen stops at the array's end
    // in that case.
    const std::string name(sPlayBackFile->sFileName,
                           strnlen(sPlayBackFile->sFileName, sizeof sPlayBackFile->sFileName));
    const auto& b = sPlayBackFile->stBeginTime;
    const auto& e = sPlayBackFile->stEndTime;
    // The file entry's begin and end times go along with the name. The begin time also becomes the
    // base for later seeks in percent.
    return OpenPlayback(lLoginID, 1, name, sPlayBackFile->ch, {b.year, b.month, b.day, b.hour, b.minute, b.second},
                        {e.year, e.month, e.day, e.hour, e.minute, e.second}, fDownLoadDataCallBack, dwDataUser);
  });
}

NETSDK_API LONG COMPAT_STDCALL NetSdkPlayBackByNameData(LONG lLoginID, NETSDK_FILE_DATA* sPlayBackFile, intptr_t,
                                                        intptr_t, intptr_t dwDataUser,
                                                        NetSdkPlaybackCallback fDownLoadDataCallBack) {
  // The same playback with the arguments in another order; the unnamed ones are ignored.
  return NetSdkPlayBackByName(lLoginID, sPlayBackFile, 0, fDownLoadDataCallBack, dwDataUser);
}

NETSDK_API LONG COMPAT_STDCALL NetSdkPlayBackByTime(LONG lLoginID, NETSDK_FINDINFO* lpFindInfo,
                                                    NetSdkPlaybackCallback fDownLoadDataCallBack, intptr_t dwDataUser,
                                                    intptr_t, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    if (!lpFindInfo) return Fail(NETSDK_PARAM_INVALID);
    // By time there is no file name, so the string is empty and the device picks by channel and
    // period.
    return OpenPlayback(lLoginID, 2, std::string(), lpFindInfo->nChannelN0, lpFindInfo->startTime, lpFindInfo->endTime,
                        fDownLoadDataCallBack, dwDataUser);
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkStopPlayBack(LONG lPlayHandle) {
  // A playback is a data channel like a live stream, so the same stop takes it out of the table
  // and closes it.
  return NetSdkStopRealPlay(lPlayHandle, 0);
}

// Turns a control code and its value into one request on the playback's own connection. Values are
// checked before sending, so a bad one leaves the playback as it was.
NETSDK_API BOOL COMPAT_STDCALL NetSdkPlayBackControl(LONG lPlayHandle, LONG lControlCode, LONG lCtrlValue) {
  return Guard(__func__, [&]() -> LONG {
    auto ch = FindChannel(lPlayHandle);
    if (!ch || !ch->conn) return Fail(NETSDK_HANDLE_INVALID);
    using devsim::PlaybackAction;
    PlaybackAction action = PlaybackAction::Pause;
    int32_t value = 0;
    devsim::WireTime at;
    switch (lControlCode) {
      case NETSDK_PLAY_PAUSE:
        action = PlaybackAction::Pause;
        break;
      case NETSDK_PLAY_CONTINUE:
        action = PlaybackAction::Resume;
        break;
      case NETSDK_PLAY_FAST:
      case NETSDK_PLAY_SLOW:
        if (lCtrlValue < 0 || lCtrlValue > 4) return Fail(NETSDK_PARAM_INVALID);
        action = PlaybackAction::Rate;
        // The sign gives the direction: fast 3 is sent as 3, slow 3 as -3, which travels as
        // 0xFFFFFFFD. A value of 0 sends 0 for either code.
        value = lControlCode == NETSDK_PLAY_FAST ? lCtrlValue : -lCtrlValue;
        break;
      case NETSDK_PLAY_SETPOS:
        if (lCtrlValue < 0 || lCtrlValue > 100) return Fail(NETSDK_PARAM_INVALID);
        action = PlaybackAction::Seek;
        // Turns a percentage into a time: for a file of 600 seconds, 25 gives the start plus 150
        // seconds. The widening to 64 bits keeps the product from overflowing. If the length is
        // unknown (0), each position leads to the start.
        at = devsim::SecondsToTime(ch->start_s + static_cast<int64_t>(ch->length_s) * lCtrlValue / 100);
        break;
      default:
        return Fail(NETSDK_PARAM_INVALID);
    }
    BodyWriter w;
    w.U32(static_cast<uint32_t>(action)).U32(static_cast<uint32_t>(value));
    devsim::PutTime(w, at);
    Frame reply;
    if (!ch->conn->Request(Msg::PlaybackControl, w.bytes(), &reply, kRequestTimeout)) return Fail(NETSDK_TIMEOUT);
    if (reply.status() != Status::Ok) return Fail(ErrorOf(reply.status()));
    return Ok();
  });
}

// Downloads a recording into a ".part" file next to the target, and DeliverDownload renames it
// when it is whole. The returned handle serves NetSdkGetDownloadPos and NetSdkStopGetFile; there
// is no callback for progress or for the end.
NETSDK_API LONG COMPAT_STDCALL H264_DVR_GetFileByName_V2(LONG lLoginID, NETSDK_FILE_DATA* sPlayBackFile,
                                                         const char* sSavedFileName, intptr_t, intptr_t, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    if (!sPlayBackFile || !sSavedFileName || !*sSavedFileName) return Fail(NETSDK_PARAM_INVALID);
    auto login = FindLogin(lLoginID);
    if (!login) return Fail(NETSDK_HANDLE_INVALID);
    auto ch = std::make_shared<DataChannel>();
    ch->id = NextChannelId();
    ch->login = lLoginID;
    ch->target = sSavedFileName;
    // Opened before the device is contacted, so a path that cannot be written fails at once.
    // Leftovers of an earlier attempt are cut to nothing, while an existing target stays until the
    // rename.
    ch->out.open(ch->target.string() + ".part", std::ios::binary | std::ios::trunc);
    if (!ch->out) return Fail(NETSDK_PARAM_INVALID);
    const std::string name(sPlayBackFile->sFileName,
                           strnlen(sPlayBackFile->sFileName, sizeof sPlayBackFile->sFileName));
    BodyWriter w;
    // Mode 3 is the download, next to 1 and 2 in OpenPlayback. The file is found by name and
    // channel, so both times are sent as zero, and no Start request follows.
    w.U32(login->info.session).U32(3).Str(name).I32(sPlayBackFile->ch);
    devsim::PutTime(w, {});
    devsim::PutTime(w, {});
    std::weak_ptr<DataChannel> weak = ch;
    Frame reply;
    auto conn = devsim::Connection::Open(login->ip, login->port, ConnectTimeout(), nullptr);
    if (!conn) {
      ch->out.close();
      std::filesystem::remove(ch->target.string() + ".part");
      return Fail(NETSDK_NET_ERR);
    }
    ch->conn = std::move(conn);
    ch->conn->Start(
        [weak](Frame& f) {
          if (auto c = weak.lock()) DeliverDownload(*c, f);
        },
        [] {});
    if (!ch->conn->Request(Msg::PlaybackOpen, w.bytes(), &reply, kRequestTimeout) || reply.status() != Status::Ok) {
      const LONG code = reply.status() == Status::Ok ? NETSDK_TIMEOUT : ErrorOf(reply.status());
      // The connection is closed before the file, as its reader thread may be writing to the same
      // stream. Then the partial file is removed.
      ch->conn->Close();
      ch->out.close();
      std::error_code ec;
      std::filesystem::remove(ch->target.string() + ".part", ec);
      return Fail(code);
    }
    return Register(ch);
  });
}

// Gives 0 both for an unknown handle and for a download whose length has not arrived, and leaves
// the last error alone.
NETSDK_API LONG COMPAT_STDCALL NetSdkGetDownloadPos(LONG lFileHandle) {
  auto ch = FindChannel(lFileHandle);
  if (!ch || ch->total == 0) return 0;
  if (ch->done) return 100;
  // Capped at 99 because 100 is kept for a file that already has its final name. With all 1000 of
  // 1000 bytes received but the rename still to come, or failed, the caller reads 99. The 64-bit
  // product cannot overflow for large files.
  const uint64_t pct = static_cast<uint64_t>(ch->received) * 100 / ch->total;
  return static_cast<LONG>(std::min<uint64_t>(pct, 99));
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkStopGetFile(LONG lFileHandle) {
  return Guard(__func__, [&]() -> LONG {
    std::shared_ptr<DataChannel> ch;
    {
      auto& sdk = TheSdk();
      std::lock_guard g(sdk.lock);
      ch = sdk.channels.Take(lFileHandle);
      if (!ch) return Fail(NETSDK_HANDLE_INVALID);
    }
    // Comes first so that the reader thread no longer touches the stream or the flags when they
    // are looked at below.
    ch->conn->Close();
    // A finished download has no ".part" file any more and its target stays. One that was stopped
    // early or failed has its partial file removed.
    if (!ch->done) {
      ch->out.close();
      std::error_code ec;
      std::filesystem::remove(ch->target.string() + ".part", ec);
    }
    return Ok();
  });
}

// Opens the login's serial connection. If there is one already, only the callback and user value
// are replaced, and the port and speed of the new call are not sent.
NETSDK_API BOOL COMPAT_STDCALL NetSdkSerialOpen(LONG lLoginID, const NETSDK_SERIAL_SETTINGS* settings,
                                                NetSdkSerialCallback callback, intptr_t dwUser) {
  return Guard(__func__, [&]() -> LONG {
    if (!settings) return Fail(NETSDK_PARAM_INVALID);
    auto login = FindLogin(lLoginID);
    if (!login) return Fail(NETSDK_HANDLE_INVALID);
    {
      std::lock_guard g(TheSdk().lock);
      // Set before the connection opens, so data that arrives at once already finds its receiver.
      login->serial_callback = callback;
      login->serial_user = dwUser;
      if (login->serial) return Ok();
    }
    BodyWriter w;
    w.U32(login->info.session).U32(static_cast<uint32_t>(settings->nPort)).U32(static_cast<uint32_t>(settings->nBaud));
    std::weak_ptr<Login> weak = login;
    auto conn = Attach(
        *login, Msg::SerialOpen, w.bytes(),
        [weak](Frame& f) {
          auto l = weak.lock();
          if (!l || f.type() != Msg::SerialData) return;
          NetSdkSerialCallback cb = nullptr;
          intptr_t user = 0;
          {
            std::lock_guard g(TheSdk().lock);
            // Read for each frame, so a callback replaced by a second NetSdkSerialOpen takes
            // effect from the next data on.
            cb = l->serial_callback;
            user = l->serial_user;
          }
          if (cb) cb(l->id, 1, f.body.data(), static_cast<LONG>(f.body.size()), user);
        },
        [] {});
    if (!conn) return 0;
    ConnPtr extra;
    {
      std::lock_guard g(TheSdk().lock);
      if (login->serial) {
        extra = conn;
      } else {
        login->serial = conn;
      }
    }
    // Same race as for the alarm channel: the loser's connection is closed after the lock is
    // released, and the call still succeeds.
    if (extra) extra->Close();
    return Ok();
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkSerialWrite(LONG lLoginID, LONG, const char* pBuffer, LONG lBufSize) {
  return Guard(__func__, [&]() -> LONG {
    if (!pBuffer || lBufSize <= 0) return Fail(NETSDK_PARAM_INVALID);
    auto login = FindLogin(lLoginID);
    if (!login) return Fail(NETSDK_HANDLE_INVALID);
    ConnPtr serial;
    {
      std::lock_guard g(TheSdk().lock);
      // Copied, not moved: the slot stays filled, and the copy keeps the connection alive while
      // sending even if another thread closes the channel.
      serial = login->serial;
    }
    if (!serial) return Fail(NETSDK_HANDLE_INVALID);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(pBuffer), static_cast<size_t>(lBufSize));
    // Sends without waiting for a reply, so TRUE means that the bytes were handed to the
    // connection, not that the device passed them on.
    return serial->Send(Msg::SerialData, bytes) ? Ok() : Fail(NETSDK_NET_ERR);
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkSerialClose(LONG lLoginID, LONG) {
  return Guard(__func__, [&]() -> LONG {
    auto login = FindLogin(lLoginID);
    if (!login) return Fail(NETSDK_HANDLE_INVALID);
    ConnPtr serial;
    {
      std::lock_guard g(TheSdk().lock);
      // Empties the slot so that writes from now on fail with an invalid handle; the callback
      // stays stored but has no connection to feed it.
      serial = std::move(login->serial);
    }
    if (!serial) return Fail(NETSDK_HANDLE_INVALID);
    serial->Close();
    return Ok();
  });
}

// Starts text delivery for a login, or just swaps the callback if it is running. The callback
// comes as a plain integer and is cast, so its signature has to match NetSdkTextCallback; nothing
// here can check that.
NETSDK_API BOOL COMPAT_STDCALL NetSdkStartTextStream(LONG lLoginID, intptr_t, intptr_t callback, intptr_t user) {
  return Guard(__func__, [&]() -> LONG {
    auto login = FindLogin(lLoginID);
    if (!login) return Fail(NETSDK_HANDLE_INVALID);
    {
      std::lock_guard g(TheSdk().lock);
      login->text_callback = reinterpret_cast<NetSdkTextCallback>(callback);
      login->text_user = user;
      if (login->text) return Ok();
    }
    std::weak_ptr<Login> weak = login;
    const LONG id = lLoginID;
    auto conn = Attach(
        *login, Msg::TextOpen, SessionBody(*login),
        [weak, id](Frame& f) {
          if (f.type() != Msg::TextData) return;
          std::string text;
          if (!netreply::ReadText(f.body, &text)) return;
          NetSdkTextCallback cb = nullptr;
          intptr_t u = 0;
          // If the login is gone, cb stays null and the text is dropped. The lock ends with this
          // block, before the callback runs.
          if (auto l = weak.lock()) {
            std::lock_guard g(TheSdk().lock);
            cb = l->text_callback;
            u = l->text_user;
          }
          // The text belongs to this lambda, so the callback must copy it if it is needed later.
          // The length does not count the closing zero.
          if (cb) cb(id, 0, text.c_str(), static_cast<LONG>(text.size()), u);
        },
        [] {});
    if (!conn) return 0;
    ConnPtr extra;
    {
      std::lock_guard g(TheSdk().lock);
      if (login->text) {
        extra = conn;
      } else {
        login->text = conn;
      }
    }
    if (extra) extra->Close();
    return Ok();
  });
}

NETSDK_API BOOL COMPAT_STDCALL NetSdkStopTextStream(LONG lLoginID, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    auto login = FindLogin(lLoginID);
    if (!login) return Fail(NETSDK_HANDLE_INVALID);
    ConnPtr text;
    {
      std::lock_guard g(TheSdk().lock);
      text = std::move(login->text);
      // Cleared along with the connection, so a frame the reader is still handling finds no
      // callback once this lock is released. A callback already copied may still run.
      login->text_callback = nullptr;
    }
    if (!text) return Fail(NETSDK_HANDLE_INVALID);
    text->Close();
    return Ok();
  });
}
