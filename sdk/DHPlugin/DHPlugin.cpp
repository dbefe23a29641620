// The module, logins, live streams, PTZ, talk, alarms, records and configuration.
#include "sdk/DHPlugin/DHPlugin.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "compat/atomicfile.h"
#include "compat/bytes.h"
#include "compat/message.h"
#include "compat/resolve.h"
#include "sdk/DHPlugin/DHPluginCore.h"
#include "sdk/DHPlugin/DhReplies.h"
#include "sdk/common/media/MediaFormat.h"

namespace dhplugin {

namespace {

// Implements the plug-in's exported calls by turning handles and arguments into request frames on
// devsim connections, and the replies into handles, buffers and error codes. One module object
// holds the maps of logins, channels and talks; exports look things up or remove them under its
// lock and do the network work after letting it go. A login owns a command connection used through
// Call, while streams, talks and the alarm feed each open their own through Attach. Frame handlers
// hold weak pointers, so a late frame finds its owner gone instead of keeping it alive. Fail and
// Succeed record the outcome per calling thread.
thread_local LONG t_last_error = kDHErrorNone;

constexpr LONG kSdkVersion = 0x00030100;
constexpr uint32_t kClockCommand = 8;
// Six 32-bit fields, year to second, as SetTimer fills them.
constexpr size_t kClockRecord = 24;
constexpr LONG kFlagCount = 32;
// Caps the state text at 65 characters, channels 0 to 64, whatever channel numbers the device
// reports.
constexpr int kRecordText = 65;
// A framed talk packet starts with these six bytes, followed by a 16-bit payload length, eight
// bytes of header together.
constexpr uint8_t kTalkFrameHeader[6] = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x02};
// The make's preset commands: go to, set, clear (the DH table's, or the program's own codes).
constexpr uint16_t kPresetGoto = kProgramPtz ? 32 : 10, kPresetSet = kProgramPtz ? 30 : 11,
                   kPresetClear = kProgramPtz ? 31 : 12;

// The session number from the login reply ties a request on a fresh connection to the login it
// belongs to.
std::vector<uint8_t> SessionBody(const Login& login) {
  devsim::BodyWriter w;
  w.U32(login.info.session);
  return w.bytes();
}

// Posts the notice of a login the device ended.
void NoticeBroken(const Login& login) {
  // Whoever closes the connection on purpose sets this flag first, so that only an unexpected end
  // is announced.
  if (login.ending) return;
  auto& m = TheModule();
  HWND window = nullptr;
  UINT message = 0;
  {
    // Window and message are copied as a pair under the lock and posted after it is released.
    std::lock_guard g(m.lock);
    window = m.notice_window;
    message = m.notice_message;
  }
  if (window && message) compat::PostMessage(window, message, 0, login.id);
}

// Closes everything of a login: its streams and talks, its alarm channel, then (when asked) its
// command connection after a logout request.
void EndLogin(const std::shared_ptr<Login>& login, bool logout) {
  // Objects are taken out of the maps under the lock and closed after it is released. A client
  // callback still running may call an export that needs the same lock, and closing connections
  // can take time.
  auto& m = TheModule();
  std::vector<std::shared_ptr<Channel>> channels;
  std::vector<std::shared_ptr<Talk>> talks;
  ConnPtr alarm;
  {
    std::lock_guard g(m.lock);
    for (auto it = m.channels.begin(); it != m.channels.end();) {
      if (it->second->login == login->id) {
        channels.push_back(it->second);
        // erase returns the next entry, so the iterator must not be advanced as well.
        it = m.channels.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = m.talks.begin(); it != m.talks.end();) {
      if (it->second->login == login->id) {
        talks.push_back(it->second);
        it = m.talks.erase(it);
      } else {
        ++it;
      }
    }
    // Moving leaves the login's own pointer empty, so the alarm connection has a single closer,
    // here or in StopAlarm.
    alarm = std::move(login->alarm);
  }
  // Must come before the command connection closes, or its close handler would post a notice for a
  // wanted logout.
  login->ending = true;
  for (auto& c : channels) CloseData(*c);
  for (auto& t : talks) {
    t->slot.Clear();
    t->conn->Close();
  }
  if (alarm) alarm->Close();
  if (logout) {
    devsim::Frame ignored;
    // The answer does not matter: a silent device costs at most two seconds and the connection is
    // closed anyway.
    login->conn->Request(devsim::Msg::Logout, {}, &ignored, 2000ms);
  }
  login->conn->Close();
}

// Hands the bytes to the callback in the channel's slot, with the channel's id as the handle and
// the user value registered along with it.
void Deliver(Channel& c, LONG kind, const uint8_t* data, size_t size) {
  c.data.Invoke([&](const DataTarget& t) { t.callback(c.id, kind, data, static_cast<LONG>(size), t.user); });
}

// The JB make's packets of one device frame (a 24-byte DH frame header and one access unit):
// u16 first-packet flag, u16 payload bytes, u32 at 8 the frame's payload, the key flag at 18,
// the payload from 20.
void DeliverJBFrame(Channel& c, const devsim::Frame& f) {
  // Cuts one access unit into pieces of kJBPiece bytes; a payload of two and a half pieces becomes
  // three packets, the last one short. A frame whose header does not parse, or whose stated
  // payload exceeds the body, is dropped before anything is copied.
  sdkmedia::FrameInfo info;
  uint32_t payload = 0;
  const size_t head = sdkmedia::FrameHeaderSize(sdkmedia::Make::kDH);
  if (!sdkmedia::ParseFrameHeader(sdkmedia::Make::kDH, f.body.data(), f.body.size(), &info, &payload) ||
      f.body.size() < head + payload)
    return;
  uint8_t packet[kJBPacketHeader + kJBPiece];
  for (size_t at = 0; at < payload; at += kJBPiece) {
    const size_t n = std::min(kJBPiece, payload - at);
    // The buffer is reused for each packet, so the header is cleared to keep unset bytes zero.
    std::memset(packet, 0, kJBPacketHeader);
    compat::StoreLE16(packet, at == 0 ? 1 : 0);
    compat::StoreLE16(packet + 2, static_cast<uint16_t>(n));
    // Every packet repeats the size of the whole frame, not of its own piece; that one is at
    // offset 2.
    compat::StoreLE32(packet + 8, payload);
    packet[18] = info.key ? 1 : 0;
    std::memcpy(packet + kJBPacketHeader, f.body.data() + head + at, n);
    Deliver(c, 1, packet, kJBPacketHeader + n);
  }
}

// One pushed frame of a live stream, in the make's kinds.
void DeliverLive(Channel& c, const devsim::Frame& f) {
  if (f.type() == devsim::Msg::StreamData) {
    if (kJB) return DeliverJBFrame(c, f);
    // The device's frame as it came: no copy on the way to the client.
    return Deliver(c, kDataKind, f.body.data(), f.body.size());
  }
  // Other frame types are ignored. The wait below lasts at most 200 × 10 ms = 2 s and ends early
  // once a callback is set or the channel is closing; after that the header goes to Deliver either
  // way.
  if (f.type() != devsim::Msg::StreamHeader) return;
  // The later makes' header comes once, right after the open: it waits (a little) for the
  // callback that the caller registers on the stream handle the open returned.
  for (int i = 0; kExtras && i < 200 && !c.data.IsSet() && !c.closing; ++i) std::this_thread::sleep_for(10ms);
  if (kJB) {
    // The JB description carries the picture size at 16 and 20.
    devsim::StreamHeaderInfo h;
    devsim::DecodeStreamHeader(f.body, &h);
    // The four letters open the block, and the bytes not written below stay zero.
    uint8_t description[kJBDescription] = {'J', 'B', 'S', 'D'};
    compat::StoreLE16(description + 16, h.width);
    compat::StoreLE16(description + 20, h.height);
    return Deliver(c, 0, description, sizeof description);
  }
  // Built once and shared by all streams, since it depends on nothing in the channel.
  static const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kDH, {});
  Deliver(c, kHeaderKind, header.data(), header.size());
  // A make with a non-negative noise kind gets one extra four-byte delivery straight after its
  // header.
  if (kNoiseKind >= 0) {
    static constexpr uint8_t kNoise[4] = {'N', 'O', 'I', 'S'};
    Deliver(c, kNoiseKind, kNoise, sizeof kNoise);
  }
}

// Sends either a preset request (channel, code, value) or a movement request (channel, code, stop
// flag, value). Command and value are cut to 16 bits first. When Call fails it has already
// recorded the error, so a plain 0 is returned.
LONG Ptz(LONG login, LONG channel, LONG command, LONG value, bool stop) {
  const auto code = static_cast<uint16_t>(command);
  const auto v = static_cast<uint16_t>(value);
  devsim::BodyWriter w;
  // With the DH table, command 10 and value 3 go out as a preset request with code 10 and preset
  // 3; any code outside the three is a movement.
  if (code == kPresetGoto || code == kPresetSet || code == kPresetClear) {
    if (stop) return FindLogin(login) ? Succeed() : Fail(kDHErrorBadHandle);  // a preset has nothing to stop
    w.I32(channel).U32(code).U32(v);
    return Call(login, devsim::Msg::Preset, w.bytes()) ? Succeed() : 0;
  }
  w.I32(channel).U32(code).U32(stop ? 1 : 0).U32(v);
  return Call(login, devsim::Msg::Ptz, w.bytes()) ? Succeed() : 0;
}

// The recording state of the device's channels, one character each ('1' recording).
bool RecordText(LONG login, std::string* text) {
  // Builds a text indexed by channel number: if the device lists channel 2 as recording and
  // channel 0 as idle, the result is "001".
  devsim::Frame reply;
  if (!Call(login, devsim::Msg::WorkState, {}, &reply)) return false;
  devsim::WorkState ws;
  // Fail returns 0, so comparing it with 0 records the error and yields false in one expression.
  // Call uses the same form.
  if (!devsim::DecodeWorkState(reply.body, &ws)) return Fail(kDHErrorDevice) != 0;
  text->clear();
  for (const auto& c : ws.channels) {
    if (c.channel >= kRecordText) continue;
    // Channels may come in any order or with gaps; the ones not listed read as '0'.
    if (text->size() <= c.channel) text->resize(c.channel + 1u, '0');
    (*text)[c.channel] = c.recording ? '1' : '0';
  }
  return true;
}

}  // namespace

// Returns 0 so that an export can record the error and return its failure value in one statement.
LONG Fail(LONG code) {
  t_last_error = code;
  return 0;
}
// Clears the thread's last error and passes the value through, for example a new handle.
LONG Succeed(LONG value) {
  t_last_error = kDHErrorNone;
  return value;
}
LONG LastError() {
  return t_last_error;
}

// Folds the device's statuses into the plug-in's smaller set of codes. The return after the switch
// catches a number outside the enumeration, which a received frame could carry.
LONG ErrorOf(devsim::Status status) {
  switch (status) {
    case devsim::Status::Ok:
      return kDHErrorNone;
    case devsim::Status::BadLogin:
      return kDHErrorPassword;
    case devsim::Status::NotSupported:
      return kDHErrorUnsupported;
    case devsim::Status::BadChannel:
    case devsim::Status::BadRequest:
      return kDHErrorParameter;
    case devsim::Status::NotLoggedIn:
      return kDHErrorBadHandle;
    case devsim::Status::NoData:
      return kDHErrorNoData;
    case devsim::Status::Busy:
    case devsim::Status::MakeResult:
      return kDHErrorDevice;
  }
  return kDHErrorDevice;
}

// Constructed on first use; the language makes that first call safe when several threads race for
// it.
Module& TheModule() {
  static Module module;
  return module;
}

// Ids given here are positive. The function takes the module lock itself, so it is called with the
// lock free; NextStreamId leaves its own locked block before calling it.
LONG NextId() {
  auto& m = TheModule();
  std::lock_guard g(m.lock);
  if (++m.next_id <= 0) m.next_id = 1;
  return m.next_id;
}

// Where ids count from 0, the first stream gets 0 and later ones get NextId's positive numbers.
LONG NextStreamId() {
  if (kFromZero) {
    auto& m = TheModule();
    std::lock_guard g(m.lock);
    if (!m.zero_stream_given) {
      m.zero_stream_given = true;
      return 0;
    }
  }
  return NextId();
}

// Where ids count from 0, logins have a counter of their own, 0, 1, 2 and so on, so a login and a
// stream can carry the same number.
LONG NextLoginId() {
  if (!kFromZero) return NextId();
  auto& m = TheModule();
  std::lock_guard g(m.lock);
  if (m.next_login_id < 0) m.next_login_id = 0;
  return m.next_login_id++;
}

// Returns shared ownership: the login stays valid for the caller even if another thread logs it
// out meanwhile. FindChannel works the same way.
std::shared_ptr<Login> FindLogin(LONG id) {
  auto& m = TheModule();
  std::lock_guard g(m.lock);
  auto it = m.logins.find(id);
  return it == m.logins.end() ? nullptr : it->second;
}

std::shared_ptr<Channel> FindChannel(LONG id) {
  auto& m = TheModule();
  std::lock_guard g(m.lock);
  auto it = m.channels.find(id);
  return it == m.channels.end() ? nullptr : it->second;
}

// The usual path for a request on a login's command connection: look up, send, wait, translate the
// status. On false the thread's last error is already set, so callers just return 0; reply is
// written on success alone.
bool Call(LONG login_id, devsim::Msg type, const std::vector<uint8_t>& body, devsim::Frame* reply,
          std::chrono::milliseconds wait) {
  auto login = FindLogin(login_id);
  if (!login) return Fail(kDHErrorBadHandle) != 0;
  devsim::Frame r;
  // No answer on a connection that is still open counts as a timeout; on a closed one it is a
  // network error.
  if (!login->conn->Request(type, body, &r, wait))
    return Fail(login->conn->IsOpen() ? kDHErrorTimeout : kDHErrorNetwork) != 0;
  if (r.status() != devsim::Status::Ok) return Fail(ErrorOf(r.status())) != 0;
  if (reply) *reply = std::move(r);
  t_last_error = kDHErrorNone;
  return true;
}

// Opens a separate connection for a feed and sends its opening request. Returns null with the last
// error set when connecting, the answer or the status fails.
ConnPtr Attach(const Login& login, devsim::Msg type, const std::vector<uint8_t>& body,
               devsim::Connection::FrameFn on_frame, devsim::Frame* reply_out) {
  std::string error;
  ConnPtr conn = devsim::Connection::Open(login.ip, login.port, kConnectTimeout, &error);
  if (!conn) {
    Fail(kDHErrorNetwork);
    return nullptr;
  }
  // The frame handler is in place before the request goes out, so a pushed frame can reach it
  // before Attach has returned. Callers must finish whatever the handler reads beforehand.
  conn->Start(std::move(on_frame), [] {});
  devsim::Frame reply;
  if (!conn->Request(type, body, &reply, kRequestTimeout)) {
    Fail(kDHErrorTimeout);
    conn->Close();
    return nullptr;
  }
  if (reply.status() != devsim::Status::Ok) {
    Fail(ErrorOf(reply.status()));
    conn->Close();
    return nullptr;
  }
  if (reply_out) *reply_out = std::move(reply);
  return conn;
}

// The flag goes up first because DeliverLive polls it while waiting for a callback. The callbacks
// are cleared next, and the connection is closed last.
void CloseData(Channel& channel) {
  channel.closing = true;
  channel.data.Clear();
  channel.playback.Clear();
  // A channel may have no connection, so the pointer is tested.
  if (channel.conn) channel.conn->Close();
}

}  // namespace dhplugin

using namespace dhplugin;

// --- The module ---

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(Startup)(intptr_t, intptr_t) {
  auto& m = TheModule();
  std::lock_guard g(m.lock);
  m.started = true;
  // Where ids count from 0, a module without logins or streams hands out 0 first again.
  if (kFromZero && m.logins.empty() && m.channels.empty()) {
    // Restarting the numbers with a login or stream still present could hand out a 0 that is
    // already in use.
    m.next_login_id = 0;
    m.zero_stream_given = false;
  }
  return Succeed();
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(Cleanup)() {
  return Guard(__func__, [] {
    auto& m = TheModule();
    std::map<LONG, std::shared_ptr<Login>> logins;
    {
      std::lock_guard g(m.lock);
      // A second Cleanup, or one without Startup, succeeds and does nothing.
      if (!m.started) return Succeed();
      m.started = false;
      // The swap empties the map in one step: from here on other threads find no login, while the
      // local map keeps them alive for closing.
      logins.swap(m.logins);
    }
    // EndLogin takes the module lock itself, so the loop runs without it.
    for (auto& [id, login] : logins) EndLogin(login, true);
    // Playbacks and downloads belong to logins too, but a caller may have ended its login first.
    std::map<LONG, std::shared_ptr<Channel>> channels;
    {
      std::lock_guard g(m.lock);
      channels.swap(m.channels);
    }
    for (auto& [id, c] : channels) CloseData(*c);
    return Succeed();
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(GetLastError)() {
  // Reading leaves the code in place. It belongs to the calling thread, so a failure on another
  // thread is not seen here.
  return LastError();
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(GetSDKVersion)() {
  return kSdkVersion;
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SetExceptMessage)(HWND window, UINT message) {
  auto& m = TheModule();
  std::lock_guard g(m.lock);
  // A null window or a message of 0 switches the notices off, as NoticeBroken needs both.
  m.notice_window = window;
  m.notice_message = message;
  return Succeed();
}

// --- Logins ---

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(Login)(const char* address, const char* user,
                                                             const char* password, LONG port, TPluginDeviceInfo* info) {
  // Checks the arguments, resolves and connects, sends the credentials and publishes the login in
  // the map last, so other threads never find a half-made one. Each failure returns through
  // FailHandle.
  return Guard(__func__, [&]() -> LONG {
    {
      auto& m = TheModule();
      std::lock_guard g(m.lock);
      // The TA make's callers (the remote-playback driver) log in without Startup.
      if (!m.started && !kTA) return FailHandle(kDHErrorNotStarted);
    }
    // The upper bound makes the later cast of the port to 16 bits lossless.
    if (!address || !user || !password || port <= 0 || port > 65535) return FailHandle(kDHErrorParameter);
    // Peer-to-peer and registered devices are not this plug-in's: it logs in directly only.
    if (info && (info->Mode == kPluginModeP2P || info->Mode == kPluginModeRegistered))
      return FailHandle(kDHErrorUnsupported);
    uint32_t ip = 0;
    if (!compat::ResolveIPv4(address, &ip)) return FailHandle(kDHErrorNetwork);
    auto login = std::make_shared<Login>();
    // The address is kept as the caller wrote it, for the alarm callback. The resolved one serves
    // this connection and those Attach opens later, so they reach the same host without another
    // lookup.
    login->address = address;
    login->ip = compat::FormatIPv4(ip);
    login->port = static_cast<uint16_t>(port);
    std::string why;
    login->conn = devsim::Connection::Open(login->ip, login->port, kConnectTimeout, &why);
    // The reason comes back as text, so a timeout is told from other network errors by its
    // wording.
    if (!login->conn) return FailHandle(why.find("timed out") != std::string::npos ? kDHErrorTimeout : kDHErrorNetwork);
    // The login owns the connection and the connection keeps the handler; a shared pointer in
    // there would form a cycle and neither would be freed.
    std::weak_ptr<Login> weak = login;
    // Frames the device pushes on the command connection are ignored.
    login->conn->Start([](devsim::Frame&) {},
                       [weak] {
                         if (auto l = weak.lock()) NoticeBroken(*l);
                       });
    devsim::BodyWriter w;
    w.Str(CORVEL_PLUGIN_MAKE).Str(user).Str(password);
    devsim::Frame reply;
    if (!login->conn->Request(devsim::Msg::Login, w.bytes(), &reply, kRequestTimeout)) {
      // Set before closing, so no notice is posted for a login the caller never received.
      login->ending = true;
      login->conn->Close();
      return FailHandle(kDHErrorTimeout);
    }
    // The body is decoded only when the status is Ok. An Ok status inside the branch therefore
    // means an unreadable reply, which is reported as a device error.
    if (reply.status() != devsim::Status::Ok || !devsim::DecodeDeviceInfo(reply.body, &login->info)) {
      login->ending = true;
      login->conn->Close();
      return FailHandle(reply.status() == devsim::Status::Ok ? kDHErrorDevice : ErrorOf(reply.status()));
    }
    // Numbered after the device has accepted, so a refused login uses up no id.
    login->id = NextLoginId();
    {
      auto& m = TheModule();
      std::lock_guard g(m.lock);
      m.logins[login->id] = login;
    }
    if (info) {
      *info = TPluginDeviceInfo{};
      info->AlarmInCount = login->info.alarm_in;
      info->AlarmOutCount = login->info.alarm_out;
      // Mode has two roles: on entry it names the kind of connection, on return it holds the
      // number of IP channels.
      info->Mode = login->info.ip_channels;
      info->DeviceType = static_cast<BYTE>(login->info.device_type);
      // The field is one byte: 16 analog and 32 IP channels give 48, a sum of 0 is reported as 1,
      // and 300 as 255.
      info->ChannelCount = static_cast<BYTE>(std::clamp(login->info.analog_channels + login->info.ip_channels, 1, 255));
    }
    return Succeed(login->id);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(Logout)(LONG id) {
  return Guard(__func__, [&]() -> LONG {
    std::shared_ptr<Login> login;
    {
      auto& m = TheModule();
      std::lock_guard g(m.lock);
      auto it = m.logins.find(id);
      if (it == m.logins.end()) return Fail(kDHErrorBadHandle);
      login = it->second;
      // Erased under the same lock as the lookup, so of two simultaneous logouts one ends the
      // login and the other gets a bad handle.
      m.logins.erase(it);
    }
    EndLogin(login, true);
    return Succeed();
  });
}

// --- Live streams ---

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(OpenChannel)(LONG login_id, LONG channel, intptr_t, LONG stream,
                                                                   intptr_t, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    if (stream < 0 || stream > 1) return FailHandle(kDHErrorParameter);
    auto login = FindLogin(login_id);
    if (!login) return FailHandle(kDHErrorBadHandle);
    auto ch = std::make_shared<Channel>();
    // Taken before connecting, because the callback is given this id as soon as frames arrive. A
    // failed open leaves the number unused.
    ch->id = NextStreamId();
    ch->login = login_id;
    ch->channel = channel;
    ch->sub = stream;
    devsim::BodyWriter w;
    w.U32(login->info.session).I32(channel).U32(static_cast<uint32_t>(stream));
    auto& m = TheModule();
    if (kLoginCallback == 1) {
      // A callback registered on the login before this open is this stream's.
      std::lock_guard g(m.lock);
      if (login->pending_callback) ch->data.Set(DataTarget{login->pending_callback, login->pending_user});
      // The pending callback serves a single open and is dropped even if that open fails below.
      login->pending_callback = nullptr;
    }
    std::weak_ptr<Channel> weak = ch;
    ch->conn = Attach(*login, devsim::Msg::StreamOpen, w.bytes(), [weak](devsim::Frame& f) {
      if (auto c = weak.lock()) DeliverLive(*c, f);
    });
    // Attach has recorded the error. Forgetting the last stream keeps a later SetDataCallback on
    // the login from reaching an older stream. Where 0 is a valid handle, failure has to be -1.
    if (!ch->conn) {
      std::lock_guard g(m.lock);
      login->last_stream = 0;
      return kFromZero ? -1 : 0;
    }
    std::lock_guard g(m.lock);
    m.channels[ch->id] = ch;
    login->last_stream = ch->id;
    return Succeed(ch->id);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SetDataCallback)(LONG handle, TPluginDataCallback callback,
                                                                       intptr_t user) {
  // The handle is tried as a stream first and then, for makes that register on the login, as a
  // login. A null callback on a stream removes the one that was set.
  return Guard(__func__, [&]() -> LONG {
    auto ch = FindChannel(handle);
    if (kLoginCallback && !ch) {
      if (auto login = FindLogin(handle)) {
        auto& m = TheModule();
        std::lock_guard g(m.lock);
        // This make registers before opening: the callback is parked on the login until
        // OpenChannel picks it up.
        if (kLoginCallback == 1) {
          login->pending_callback = callback;
          login->pending_user = user;
          return Succeed();
        }
        // The stream opened last on the login takes it (none after a failed open).
        auto it = m.channels.find(login->last_stream);
        // Cleared so that one open accepts one registration made through the login handle.
        login->last_stream = 0;
        if (it == m.channels.end()) return Fail(kDHErrorBadHandle);
        ch = it->second;
      }
    }
    if (!ch || ch->kind != Channel::Kind::Live) return Fail(kDHErrorBadHandle);
    if (callback) {
      ch->data.Set(DataTarget{callback, user});
    } else {
      ch->data.Clear();
    }
    return Succeed();
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(CloseChannel)(LONG handle) {
  return Guard(__func__, [&]() -> LONG {
    std::shared_ptr<Channel> ch;
    {
      auto& m = TheModule();
      std::lock_guard g(m.lock);
      auto it = m.channels.find(handle);
      // Only live streams can be closed here; a playback handle is refused just like an unknown
      // one.
      if (it == m.channels.end() || it->second->kind != Channel::Kind::Live) return Fail(kDHErrorClosed);
      ch = it->second;
      m.channels.erase(it);
    }
    // A stream the device ended is closed as well: its handle is gone either way.
    CloseData(*ch);
    return Succeed();
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SetVolume)(LONG handle, LONG) {
  // The volume is ignored; the call just tells whether the handle exists.
  return FindChannel(handle) ? Succeed() : Fail(kDHErrorBadHandle);
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(MakeIFrame)(LONG login, LONG channel, LONG stream) {
  return Guard(__func__, [&]() -> LONG {
    devsim::BodyWriter w;
    // Any non-zero stream number is sent as 1.
    w.I32(channel).I32(stream ? 1 : 0);
    return Call(login, devsim::Msg::KeyFrame, w.bytes()) ? Succeed() : 0;
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(GetChannelCount)() {
  return Fail(kDHErrorUnsupported);
}

#if CORVEL_PLUGIN_TA || CORVEL_PLUGIN_EXTRAS
// The channel names the later makes' bindings require: the whole name the device keeps in the
// stand-ins' name block, else the 32 bytes of its channel record ("Camera NN", NN = channel + 1).
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(GetChannelName)(LONG login, LONG channel, char* name,
                                                                      LONG* length) {
  return Guard(__func__, [&]() -> LONG {
    if (!name || !length || *length <= 0) return Fail(kDHErrorParameter);
    auto l = FindLogin(login);
    if (!l) return Fail(kDHErrorBadHandle);
    // Channels count from 0, analog and IP ones together: 4 + 2 allows 0 to 5.
    if (channel < 0 || channel >= l->info.analog_channels + l->info.ip_channels) return Fail(kDHErrorParameter);
    // Fetches one configuration block and takes the text found in room bytes from offset at. No
    // value means the request failed with its error set; an empty string means the device answered
    // without a name, which leads to the second try below.
    auto read = [&](uint32_t command, uint32_t size, size_t at, size_t room) -> std::optional<std::string> {
      devsim::BodyWriter w;
      w.U32(command).I32(channel).U32(size);
      devsim::Frame reply;
      if (!Call(login, devsim::Msg::GetConfig, w.bytes(), &reply)) return std::nullopt;
      std::string text;
      dhreply::ReadBlockText(reply.body, at, room, &text);
      return text;
    };
    auto whole = read(kNameBlock, kNameBlockSize, 0, kNameBlockSize);
    if (!whole) return 0;
    std::string text = *whole;
    if (text.empty()) {
      auto record = read(3, 340, 4, 32);
      if (!record) return 0;
      text = *record;
    }
    // On entry *length includes the closing zero, on return it does not: a 40-byte name with a
    // length of 32 is cut to 31 bytes plus the zero, and 31 is reported.
    const size_t n = std::min(text.size(), static_cast<size_t>(*length - 1));
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    *length = static_cast<LONG>(n);
    return Succeed();
  });
}
#endif

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(CaptureImage)(LONG login, LONG channel, const char* file) {
  return Guard(__func__, [&]() -> LONG {
    if (!file || !*file) return Fail(kDHErrorParameter);
    devsim::BodyWriter w;
    w.I32(channel).U32(0).U32(0);
    devsim::Frame reply;
    if (!Call(login, devsim::Msg::Capture, w.bytes(), &reply)) return 0;
    std::vector<uint8_t> jpeg;
    // An answer with status Ok can still lack a readable picture; that is a device error and no
    // file is written.
    if (!dhreply::ReadPicture(reply.body, &jpeg)) return Fail(kDHErrorDevice);
    const std::string_view bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    // A file that cannot be written is reported as a parameter error, like an empty path.
    return compat::WriteFileAtomically(file, bytes) ? Succeed() : Fail(kDHErrorParameter);
  });
}

namespace {
// The stream handle just supplies the login and channel number; the request itself goes over the
// login's command connection, not the stream's own.
LONG Sound(LONG handle, bool on) {
  auto ch = FindChannel(handle);
  if (!ch || ch->kind != Channel::Kind::Live) return Fail(kDHErrorBadHandle);
  devsim::BodyWriter w;
  w.I32(ch->channel).U32(on ? 1 : 0);
  return Call(ch->login, devsim::Msg::Sound, w.bytes()) ? Succeed() : 0;
}
}  // namespace

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(OpenSound)(LONG handle) {
  return Guard(__func__, [&] { return Sound(handle, true); });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(CloseSound)(LONG handle) {
  return Guard(__func__, [&] { return Sound(handle, false); });
}

// --- PTZ ---

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(PTZControl)(LONG login, LONG channel, LONG command, LONG value) {
  return Guard(__func__, [&] { return Ptz(login, channel, command, value, false); });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(PTZStopControl)(LONG login, LONG channel, LONG command,
                                                                      LONG value) {
  return Guard(__func__, [&] { return Ptz(login, channel, command, value, true); });
}

// --- Device recording ---

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(QueryRecord)(LONG login, void* buffer, LONG* length) {
  return Guard(__func__, [&]() -> LONG {
    if (!buffer || !length || *length <= 0) return Fail(kDHErrorParameter);
    std::string text;
    if (!RecordText(login, &text)) return 0;
    // A buffer that is too small is refused whole, with nothing copied and *length unchanged.
    if (static_cast<LONG>(text.size()) > *length) return Fail(kDHErrorBuffer);
    std::memcpy(buffer, text.data(), text.size());
    // The closing zero is added only if there is room: 16 channels fit a length of 16 without it,
    // a length of 17 has it at index 16.
    if (static_cast<LONG>(text.size()) < *length) static_cast<char*>(buffer)[text.size()] = 0;
    *length = static_cast<LONG>(text.size());
    return Succeed();
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SetupRecord)(LONG login, void* buffer, LONG length) {
  return Guard(__func__, [&]() -> LONG {
    if (!buffer || length < 0) return Fail(kDHErrorParameter);
    std::string now;
    if (!RecordText(login, &now)) return 0;
    const auto* want = static_cast<const char*>(buffer);
    // Characters beyond the device's channels are ignored, and channels beyond the caller's text
    // keep their state.
    const size_t n = std::min(now.size(), static_cast<size_t>(length));
    for (size_t ch = 0; ch < n; ++ch) {
      const char c = want[ch];
      // Checked as the loop goes, so a bad character at index 3 ends the call after channels 0 to
      // 2 may already have been switched.
      if (c < '0' || c > '9') return Fail(kDHErrorParameter);
      // Compares on and off alone: '2' for a channel that is already recording sends nothing,
      // while for an idle one it sends on with mode 2.
      if ((c != '0') == (now[ch] != '0')) continue;
      devsim::BodyWriter w;
      w.I32(static_cast<int32_t>(ch)).U32(c != '0' ? 1 : 0).U32(static_cast<uint32_t>(c - '0'));
      if (!Call(login, devsim::Msg::Record, w.bytes())) return 0;
    }
    return Succeed();
  });
}

// --- Talk ---

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(VoiceComStart)(LONG login_id, void* callback, intptr_t user) {
  return Guard(__func__, [&]() -> LONG {
    auto login = FindLogin(login_id);
    if (!login) return Fail(kDHErrorBadHandle);
    auto talk = std::make_shared<Talk>();
    talk->id = NextId();
    talk->login = login_id;
    // A null callback is allowed: the talk can still send, but received audio goes nowhere.
    if (callback) talk->slot.Set(TalkTarget{reinterpret_cast<TPluginVoiceCallback>(callback), user});
    devsim::BodyWriter w;
    // The codec is the one the device named in its login reply.
    w.U32(login->info.session).U32(login->info.talk_codec);
    std::weak_ptr<Talk> weak = talk;
    talk->conn = Attach(*login, devsim::Msg::TalkOpen, w.bytes(), [weak](devsim::Frame& f) {
      auto t = weak.lock();
      if (!t || f.type() != devsim::Msg::TalkData) return;
      t->slot.Invoke([&](const TalkTarget& target) {
        target.callback(t->id, f.body.data(), static_cast<LONG>(f.body.size()), 1, target.user);
      });
    });
    if (!talk->conn) return 0;
    auto& m = TheModule();
    std::lock_guard g(m.lock);
    // Entered after the connection is up. Until then SetVoiceComData would not find the talk,
    // though its callback may already run with this id.
    m.talks[talk->id] = talk;
    return Succeed(talk->id);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(VoiceComStop)(LONG handle) {
  return Guard(__func__, [&]() -> LONG {
    std::shared_ptr<Talk> talk;
    {
      auto& m = TheModule();
      std::lock_guard g(m.lock);
      auto it = m.talks.find(handle);
      if (it == m.talks.end()) return Fail(kDHErrorBadHandle);
      talk = it->second;
      m.talks.erase(it);
    }
    // The callback is removed before the connection is closed, with the talk already out of the
    // map and the lock released.
    talk->slot.Clear();
    talk->conn->Close();
    return Succeed();
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SetVoiceComVolume)(LONG handle, LONG) {
  // As with SetVolume, the level is ignored and only the handle is checked.
  auto& m = TheModule();
  std::lock_guard g(m.lock);
  return m.talks.count(handle) ? Succeed() : Fail(kDHErrorBadHandle);
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SetVoiceComData)(LONG handle, const BYTE* data, LONG length) {
  return Guard(__func__, [&]() -> LONG {
    // A raw-PCM make's talk data is the audio itself; the others' is one frame.
    const size_t skip = kRawTalk ? 0 : 8;
    // For a framed make, a 168-byte packet must state 160 at offset 6. The length test comes
    // before the header tests, so a packet shorter than eight bytes is refused without being read.
    if (!data || length < 0 ||
        (!kRawTalk && (length < 8 || std::memcmp(data, kTalkFrameHeader, sizeof kTalkFrameHeader) != 0 ||
                       compat::LoadLE16(data + 6) != length - 8)))
      return Fail(kDHErrorParameter);
    // Shared ownership is taken under the lock and the sending done outside it, so a VoiceComStop
    // on another thread cannot free the connection in the middle of a send.
    ConnPtr conn;
    {
      auto& m = TheModule();
      std::lock_guard g(m.lock);
      auto it = m.talks.find(handle);
      if (it == m.talks.end()) return Fail(kDHErrorBadHandle);
      conn = it->second->conn;
    }
    // The checks above guarantee that length is at least skip, so the subtraction cannot wrap.
    const std::span<const uint8_t> payload(data + skip, static_cast<size_t>(length) - skip);
    return conn->Send(devsim::Msg::TalkData, payload) ? Succeed() : Fail(kDHErrorNetwork);
  });
}

// --- Configuration and control ---

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(GetDVRConfig)(LONG login, LONG command, LONG channel,
                                                                    void* buffer, LONG* size) {
  return Guard(__func__, [&]() -> LONG {
    if (!buffer || !size || *size < 0) return Fail(kDHErrorParameter);
    devsim::BodyWriter w;
    // On entry *size is the room in the buffer and is sent along with the request; on success it
    // becomes the number of bytes received.
    w.U32(static_cast<uint32_t>(command)).I32(channel).U32(static_cast<uint32_t>(*size));
    devsim::Frame reply;
    if (!Call(login, devsim::Msg::GetConfig, w.bytes(), &reply)) return 0;
    std::vector<uint8_t> block;
    if (!dhreply::ReadConfigBlock(reply.body, &block)) return Fail(kDHErrorDevice);
    // The device's block may be larger than the room announced. It is then refused rather than
    // cut, and the buffer stays untouched.
    if (block.size() > static_cast<size_t>(*size)) return Fail(kDHErrorBuffer);
    std::memcpy(buffer, block.data(), block.size());
    *size = static_cast<LONG>(block.size());
    return Succeed();
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SetDVRConfig)(LONG login, LONG command, LONG channel,
                                                                    void* buffer, LONG size) {
  return Guard(__func__, [&]() -> LONG {
    // A null buffer is accepted with size 0, which sends an empty block.
    if ((!buffer && size > 0) || size < 0) return Fail(kDHErrorParameter);
    devsim::BodyWriter w;
    w.U32(static_cast<uint32_t>(command)).I32(channel);
    w.Blob(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), buffer ? static_cast<size_t>(size) : 0));
    return Call(login, devsim::Msg::SetConfig, w.bytes()) ? Succeed() : 0;
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(DeviceControl)(LONG login, LONG type, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    // Both of the interface's control codes restart the device.
    if (type != 0 && type != 1) return Fail(kDHErrorUnsupported);
    devsim::BodyWriter w;
    w.U32(static_cast<uint32_t>(devsim::DeviceAction::Reboot));
    return Call(login, devsim::Msg::DeviceControl, w.bytes()) ? Succeed() : 0;
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SetTimer)(LONG login, const SYSTEMTIME* time, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    if (!time) return Fail(kDHErrorParameter);
    uint8_t record[kClockRecord];
    // Day of the week and milliseconds are left out. Six fields of four bytes fill the 24-byte
    // record exactly; an hour of 13 is stored as 0D 00 00 00.
    const WORD fields[6] = {time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute, time->wSecond};
    for (int i = 0; i < 6; ++i) compat::StoreLE32(record + i * 4, fields[i]);
    // Goes through the configuration export, which records the error, so its result can be
    // returned as it is.
    return CORVEL_PLUGIN_EXPORT(SetDVRConfig)(login, kClockCommand, 0, record, sizeof record);
  });
}

// --- Alarms ---

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SetAlarmCallback)(TPluginAlarmCallback callback, intptr_t user) {
  // There is one alarm callback for the whole module, shared by all logins; the address and port
  // it receives tell which device raised the alarm.
  return Guard(__func__, [&]() -> LONG {
    if (callback) {
      TheModule().alarm.Set(AlarmTarget{callback, user});
    } else {
      TheModule().alarm.Clear();
    }
    return Succeed();
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(StartAlarm)(LONG login_id, intptr_t, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    auto login = FindLogin(login_id);
    if (!login) return Fail(kDHErrorBadHandle);
    auto& m = TheModule();
    {
      std::lock_guard g(m.lock);
      // A login has one alarm connection, so starting twice succeeds without opening another.
      if (login->alarm) return Succeed();
    }
    std::weak_ptr<Login> weak = login;
    // Runs without the lock because it waits for the network, which is why the login's alarm
    // pointer is checked again afterwards.
    auto conn = Attach(*login, devsim::Msg::AlarmOpen, SessionBody(*login), [weak](devsim::Frame& f) {
      LONG kind = 0;
      int flag = 0;
      auto l = weak.lock();
      if (!l || f.type() != devsim::Msg::Alarm || !dhreply::ReadAlarm(f.body, &kind, &flag)) return;
      BYTE flags[kFlagCount] = {};
      // Flag 3 sets flags[3] and leaves the other 31 at 0. A number outside 0 to 31 sets none, but
      // the callback is still called with the kind.
      if (flag >= 0 && flag < kFlagCount) flags[flag] = 1;
      TheModule().alarm.Invoke(
          [&](const AlarmTarget& t) { t.callback(kind, flags, kFlagCount, l->address.c_str(), l->port, t.user); });
    });
    if (!conn) return 0;
    ConnPtr extra;
    {
      std::lock_guard g(m.lock);
      if (login->alarm) {
        extra = conn;  // another thread subscribed meanwhile
      } else {
        login->alarm = conn;
      }
    }
    if (extra) extra->Close();
    return Succeed();
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(StopAlarm)(LONG login_id) {
  return Guard(__func__, [&]() -> LONG {
    auto login = FindLogin(login_id);
    if (!login) return Fail(kDHErrorBadHandle);
    ConnPtr alarm;
    {
      std::lock_guard g(TheModule().lock);
      // Moved out under the lock, so of two simultaneous stops one closes the connection and the
      // other finds nothing and gets a bad handle. StartAlarm can then subscribe anew.
      alarm = std::move(login->alarm);
    }
    if (!alarm) return Fail(kDHErrorBadHandle);
    alarm->Close();
    return Succeed();
  });
}
