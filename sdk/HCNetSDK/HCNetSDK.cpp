/*
 * Carries out the NET_DVR calls by sending request frames to a device and turning what comes back
 * into records, callbacks and window messages. NET_DVR_Init comes first, then a login, which owns
 * the command connection that Call uses. Previews, talks, alarm channels and playbacks get
 * connections of their own through Attach, whose reader threads deliver frames to the callbacks.
 * One Sdk object keeps these items in handle tables under a single lock; an item is taken out
 * under the lock and its connection is closed after the lock is released. Failures come back as
 * FALSE or -1, with the reason in a per-thread error code.
 */
#include "sdk/HCNetSDK/HCNetSDK.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/callback_slot.h"
#include "compat/library.h"
#include "compat/message.h"
#include "sdk/HCNetSDK/HcReplies.h"
#include "sdk/HCNetSDK/WidebandCoder.h"
#include "sdk/common/handles/HandleTable.h"
#include "sdk/common/wire/DevsimWire.h"
#include "sdk/encoder/g711.h"

namespace {

using namespace std::chrono_literals;
using devsim::BodyWriter;
using devsim::Frame;
using devsim::Msg;
using devsim::Status;

// The wait for a reply to a command, an opening request or a playback control. Logout passes a
// shorter one of its own.
constexpr std::chrono::milliseconds kRequestTimeout = 5000ms;
constexpr uint32_t kPtzProtocolCommand = 0xFFFF0001u;  // the simulator's PTZ protocol list
constexpr DWORD kSdkVersion = 0x04000001;              // 4.0 build 1

// Kept per thread, so a failure on a reader thread, such as an alarm channel that could not be
// opened again, does not overwrite the code an application thread is about to read.
thread_local LONG t_last_error = NET_DVR_NOERROR;

// Returns false so that a failing function can set the code and leave in one statement; in the
// BOOL exports the value converts to FALSE.
bool Fail(LONG code) {
  t_last_error = code;
  return false;
}
// The counterpart of Fail for functions that return a handle. It has to be -1, because 0 is a
// valid first handle.
LONG FailHandle(LONG code) {
  t_last_error = code;
  return -1;
}
BOOL Ok() {
  t_last_error = NET_DVR_NOERROR;
  return TRUE;
}

// Maps a reply's status to the SDK's error number. A status that leaves the switch without a
// return is reported as a receive error, the same code as Busy.
LONG ErrorOf(Status s) {
  switch (s) {
    case Status::Ok:
      return NET_DVR_NOERROR;
    case Status::BadLogin:
      return NET_DVR_PASSWORD_ERROR;
    case Status::NotSupported:
      return NET_DVR_NOSUPPORT;
    case Status::BadChannel:
      return NET_DVR_CHANNEL_ERROR;
    case Status::BadRequest:
      return NET_DVR_PARAMETER_ERROR;
    case Status::NotLoggedIn:
      return NET_DVR_USERNOTEXIST;
    case Status::Busy:
      return NET_DVR_NETWORK_RECV_ERROR;
    case Status::NoData:
      return NET_DVR_NODATA;
    case Status::MakeResult:  // not used by Hik devices
      break;
  }
  return NET_DVR_NETWORK_RECV_ERROR;
}

// Shared between the login table and the calls in progress, so a request that has already looked
// the login up keeps the record alive while another thread logs out.
struct Login {
  std::atomic<LONG> id{-1};         // known once registered; read by the close notice
  std::atomic<bool> ending{false};  // a logout or clean-up is closing it: no exception notice
  std::string address;
  uint16_t port = 0;
  devsim::DeviceInfo info;
  std::unique_ptr<devsim::Connection> conn;
};

// The function, its user pointer and the binding number travel as one value, so a call never mixes
// the function of one registration with the user pointer of another.
struct DataTarget {
  REALDATACALLBACK fn;
  void* user;
  uint64_t binding;
};

struct MessageTarget {
  MSGCallBack fn;
  void* user;
};

// One live preview. The reader thread works on this object through DeliverStreamFrame while
// application threads change the callback through Bind.
struct Stream {
  LONG id = -1;
  LONG login = -1;
  std::unique_ptr<devsim::Connection> conn;
  // The data callback: replacing or clearing it returns once no call of the old one runs
  // (at once from inside a call). binding numbers each callback set, so that each new one gets
  // the header before its first data.
  compat::CallbackSlot<DataTarget> data;
  std::atomic<uint64_t> bindings{0};
  // The reader thread's own: the stream header and the binding it was last given to.
  std::vector<uint8_t> header;
  // 0 stands for "given to nobody": Bind counts up before use, so real bindings start at 1 and
  // never equal it.
  uint64_t header_binding = 0;
  std::mutex draw_lock;
  DRAWFUN draw = nullptr;     // guarded by draw_lock; stored only
  void* draw_user = nullptr;  // guarded by draw_lock

  // Each non-null callback gets a fresh number, even if the same function is set again. After a
  // first Set (binding 1) a second one gets 2, which makes DeliverStreamFrame send the stored
  // header again before further data.
  void Bind(REALDATACALLBACK fn, void* user) {
    if (fn == nullptr) {
      data.Clear();
    } else {
      data.Set({fn, user, ++bindings});
    }
  }
};

// The callback and user pointer have no lock because they are written before Attach starts the
// reader thread and are not changed afterwards.
struct Talk {
  LONG id = -1;
  LONG login = -1;
  std::unique_ptr<devsim::Connection> conn;
  VOICEDATACALLBACK callback = nullptr;  // set before the connection starts
  void* user = nullptr;
};

// An alarm channel that the device broke is opened again once, on the broken connection's
// reader thread; the broken connection is kept until the channel is closed (a reader thread
// cannot end its own connection).
struct AlarmChannel {
  LONG id = -1;
  LONG login = -1;
  std::mutex lock;
  // Read by ReopenAlarm before and after it connects, so that a channel closed in the meantime
  // does not come back to life.
  bool closing = false;                                     // guarded by lock
  std::unique_ptr<devsim::Connection> conn;                 // guarded by lock once registered
  std::vector<std::unique_ptr<devsim::Connection>> broken;  // guarded by lock

  // Ends the channel: no reopening afterwards. Called outside the SDK lock.
  void Close() {
    // The connections are moved into locals under the lock and closed after it is released. A
    // reader thread inside ReopenAlarm may need this same lock, and closing while holding it could
    // leave the two waiting for each other.
    std::unique_ptr<devsim::Connection> current;
    std::vector<std::unique_ptr<devsim::Connection>> old;
    {
      std::lock_guard<std::mutex> g(lock);
      closing = true;
      current = std::move(conn);
      old.swap(broken);
    }
    if (current) current->Close();
    for (auto& c : old) c->Close();
  }
};

// The SDK's own player: PlayCtrl.dll, loaded by name on the first playback into a window. Its
// entries are nullptr when the library or an entry is missing; the playback then runs without
// pictures.
struct PlayCtrlApi {
  BOOL(COMPAT_STDCALL* GetPort)(LONG*) = nullptr;
  BOOL(COMPAT_STDCALL* FreePort)(LONG) = nullptr;
  BOOL(COMPAT_STDCALL* OpenStream)(LONG, const BYTE*, DWORD, DWORD) = nullptr;
  BOOL(COMPAT_STDCALL* Play)(LONG, HWND) = nullptr;
  BOOL(COMPAT_STDCALL* InputData)(LONG, const BYTE*, DWORD) = nullptr;
  BOOL(COMPAT_STDCALL* Stop)(LONG) = nullptr;
  BOOL(COMPAT_STDCALL* CloseStream)(LONG) = nullptr;
  // A partly filled table counts as unusable, since opening, feeding and closing a port need all
  // of these entries.
  bool ok() const { return GetPort && FreePort && OpenStream && Play && InputData && Stop && CloseStream; }
};

// The lambda runs once, on the first call, and its result is kept for the life of the process. A
// library that was missing then is therefore not looked for again.
const PlayCtrlApi& PlayCtrl() {
  static const PlayCtrlApi api = [] {
    PlayCtrlApi a;
    // Static, so the library stays loaded as long as the function pointers taken from it may be
    // called.
    static std::unique_ptr<compat::Library> lib = compat::Library::Load("PlayCtrl.dll");
    if (!lib) return a;
    const compat::EntryBinding table[] = {
        {"PlayM4_GetPort", reinterpret_cast<void**>(&a.GetPort), true},
        {"PlayM4_FreePort", reinterpret_cast<void**>(&a.FreePort), true},
        {"PlayM4_OpenStream", reinterpret_cast<void**>(&a.OpenStream), true},
        {"PlayM4_Play", reinterpret_cast<void**>(&a.Play), true},
        {"PlayM4_InputData", reinterpret_cast<void**>(&a.InputData), true},
        {"PlayM4_Stop", reinterpret_cast<void**>(&a.Stop), true},
        {"PlayM4_CloseStream", reinterpret_cast<void**>(&a.CloseStream), true},
    };
    std::vector<std::string> missing;
    // When the binding fails, an empty table is returned instead of the partly filled one, so ok()
    // is false and callers need no other check.
    if (!compat::BindEntries(*lib, table, &missing)) return PlayCtrlApi{};
    return a;
  }();
  return api;
}

// Draws a playback into its window through a port of the player: the stream header opens the
// port, each data block is offered to it (a few times while its buffer is full).
class PlaybackPicture {
 public:
  explicit PlaybackPicture(HWND hwnd) : hwnd_(hwnd) {}
  // The connection's reader thread.
  void OnFrame(const Frame& f) {
    const auto& api = PlayCtrl();
    // Held for the whole frame, so Close cannot give the port back while the player is being fed
    // from it.
    std::lock_guard<std::mutex> g(lock_);
    if (closed_ || !api.ok()) return;
    // Only a header that arrives while no port is open has an effect. If opening fails, port_
    // stays -1: data blocks are skipped and a later header tries again.
    if (f.type() == Msg::StreamHeader && port_ < 0) {
      LONG port = -1;
      if (!api.GetPort(&port)) return;
      if (!api.OpenStream(port, f.body.data(), static_cast<DWORD>(f.body.size()), 2u * 1024u * 1024u) ||
          !api.Play(port, hwnd_)) {
        // Undoes both steps whichever of the two calls failed, so that the port number is not
        // lost.
        api.CloseStream(port);
        api.FreePort(port);
        return;
      }
      port_ = port;
    } else if (f.type() == Msg::StreamData && port_ >= 0) {
      // At most 20 tries with a millisecond's sleep after each refusal; then the block is dropped.
      // The reader thread waits here meanwhile, which slows the intake of frames to the player's
      // pace for a short time only.
      for (int k = 0; k < 20 && !api.InputData(port_, f.body.data(), static_cast<DWORD>(f.body.size())); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // After the connection is closed: the port goes back.
  void Close() {
    const auto& api = PlayCtrl();
    std::lock_guard<std::mutex> g(lock_);
    // Set before the port is looked at, so that a frame handled later cannot open a new port on a
    // playback that has ended, even if no port was ever open.
    closed_ = true;
    if (port_ < 0) return;
    api.Stop(port_);
    api.CloseStream(port_);
    api.FreePort(port_);
    port_ = -1;
  }

 private:
  const HWND hwnd_;
  std::mutex lock_;
  bool closed_ = false;  // guarded by lock_
  LONG port_ = -1;       // guarded by lock_: the player's port, -1 before the header
};

// The data callback of a playback (NET_DVR_SetPlayDataCallBack_V40), as the reader thread calls it.
struct PlayDataTarget {
  PLAYDATACALLBACK_V40 callback;
  void* user;
};
// Held by shared pointer in the playback and by weak pointer in the connection's frame handler, so
// the handler can tell that the playback is gone.
struct PlayData {
  LONG id = -1;
  std::vector<uint8_t> header;  // the stream header once it came; reader thread only
  compat::CallbackSlot<PlayDataTarget> slot;
};

// One playback with its own connection. The picture drawing and the data callback are separate
// receivers of the same frames and either can be absent.
struct Playback {
  LONG id = -1;
  LONG login = -1;
  std::unique_ptr<devsim::Connection> conn;
  std::shared_ptr<PlaybackPicture> picture;  // nullptr without a window
  std::shared_ptr<PlayData> data = std::make_shared<PlayData>();
};

// The CloseItem overloads give the CloseHandle template one name for ending any kind of item; the
// argument's type selects the steps.
void CloseItem(Stream& s) {
  s.conn->Close();
}
void CloseItem(Talk& t) {
  t.conn->Close();
}
void CloseItem(AlarmChannel& a) {
  a.Close();
}
void CloseItem(Playback& p) {
  // Once the stop returns no data callback runs any more.
  p.data->slot.Clear();
  // The connection is closed before the picture, so that frames stop coming before the player's
  // port is given back.
  p.conn->Close();
  if (p.picture) p.picture->Close();
}

// The result of one search, handed out file by file.
struct Search {
  // The whole result is fetched by NET_DVR_FindFile_V30, so handing out files needs no connection.
  // The record names no login: it stays until NET_DVR_FindClose_V30 or NET_DVR_Cleanup.
  std::vector<devsim::RecordingInfo> files;
  size_t next = 0;
  bool reported_searching = false;
};

// The SDK's state. lock guards every field; it is never held while a connection is closed or a
// callback runs.
struct Sdk {
  std::mutex lock;
  bool initialised = false;
  // In force until NET_DVR_SetConnectTime changes it; each new connection reads it when it is
  // opened.
  std::chrono::milliseconds connect_timeout{3000};
  UINT message = 0;
  HWND window = nullptr;
  // The message (alarm) callback; its own synchronisation, never touched under lock.
  compat::CallbackSlot<MessageTarget> message_callback;
  // Handles start at 0: -1 is the failure handle.
  sdkhandles::HandleTable<Login> logins{0};
  sdkhandles::HandleTable<Stream> streams{0};
  sdkhandles::HandleTable<Talk> talks{0};
  sdkhandles::HandleTable<AlarmChannel> alarms{0};
  sdkhandles::HandleTable<Playback> playbacks{0};
  sdkhandles::HandleTable<Search> searches{0};
};

// Built on first use, which C++ makes thread-safe for a function-local static, so exports can be
// called from any thread without a set-up step for the object itself.
Sdk& TheSdk() {
  static Sdk sdk;
  return sdk;
}

// Posts a device event to the application's window. The target is copied under the lock and used
// after it; without a window, or with message number 0, the event is dropped.
void PostException(WPARAM code, LONG handle) {
  auto& sdk = TheSdk();
  HWND window = nullptr;
  UINT message = 0;
  {
    std::lock_guard<std::mutex> g(sdk.lock);
    window = sdk.window;
    message = sdk.message;
  }
  if (window && message) compat::PostMessage(window, message, code, handle);
}

// Null covers two cases, an unknown id and an SDK that is not initialised. The shared pointer
// returned keeps the login usable after the lock is released, even if a logout takes it from the
// table.
std::shared_ptr<Login> FindLogin(LONG id) {
  auto& sdk = TheSdk();
  std::lock_guard<std::mutex> g(sdk.lock);
  if (!sdk.initialised) return nullptr;
  return sdk.logins.Find(id);
}

template <class T>
std::shared_ptr<T> Take(sdkhandles::HandleTable<T>& table, LONG id) {
  // Looking up and removing are one step under the lock, so when two threads close the same handle
  // only one gets the item and the other gets null.
  auto& sdk = TheSdk();
  std::lock_guard<std::mutex> g(sdk.lock);
  return table.Take(id);
}

// Adds a handle whose connection is open; returns its id.
template <class T>
LONG Register(sdkhandles::HandleTable<T>& table, const std::shared_ptr<T>& item) {
  // The id was reserved with NextId before the connection was opened, because callbacks and close
  // notices already carry it. Only now does the handle become visible to other calls.
  auto& sdk = TheSdk();
  std::lock_guard<std::mutex> g(sdk.lock);
  table.Put(item->id, item);
  t_last_error = NET_DVR_NOERROR;
  return item->id;
}

// Removes a handle and ends its connection (outside the SDK lock).
template <class T>
BOOL CloseHandle(sdkhandles::HandleTable<T>& table, LONG id) {
  // Once taken, the item can no longer be found by other calls. A second close of the same handle
  // fails with a parameter error and does not touch the connection.
  auto item = Take(table, id);
  if (!item) return Fail(NET_DVR_PARAMETER_ERROR);
  CloseItem(*item);
  return Ok();
}

// Removes every handle the login opened; the caller holds the SDK lock.
template <class T>
std::vector<std::shared_ptr<T>> TakeAllOf(sdkhandles::HandleTable<T>& table, LONG login) {
  // Only removes and returns the items. Closing them is left to the caller, after it has released
  // the lock.
  return table.TakeIf([login](const T& item) { return item.login == login; });
}

// One request on the login's command connection; sets the last error on failure.
bool Call(LONG login_id, Msg type, const std::vector<uint8_t>& body, Frame* reply = nullptr) {
  // The login is held through a shared pointer and no SDK lock is taken during the request, so a
  // slow device does not block calls for other devices.
  auto login = FindLogin(login_id);
  if (!login) return Fail(TheSdk().initialised ? NET_DVR_USERNOTEXIST : NET_DVR_NOINIT);
  Frame r;
  // When no reply came, the state of the connection separates the two causes: still open means the
  // device stayed silent for the whole timeout, closed means the link is gone.
  if (!login->conn->Request(type, body, &r, kRequestTimeout))
    return Fail(login->conn->IsOpen() ? NET_DVR_NETWORK_RECV_TIMEOUT : NET_DVR_NETWORK_SEND_ERROR);
  if (r.status() != Status::Ok) return Fail(ErrorOf(r.status()));
  // The caller's frame is written only on success, so a failed call leaves it as it was.
  if (reply) *reply = std::move(r);
  t_last_error = NET_DVR_NOERROR;
  return true;
}

// Opens a connection to the login's device and sends its opening request.
std::unique_ptr<devsim::Connection> Attach(const Login& login, Msg type, const std::vector<uint8_t>& body,
                                           devsim::Connection::FrameFn on_frame,
                                           devsim::Connection::CloseFn on_closed) {
  // Copied out under the lock, since connecting may take as long as the timeout and must not hold
  // up other SDK calls.
  std::chrono::milliseconds timeout{};
  {
    auto& sdk = TheSdk();
    std::lock_guard<std::mutex> g(sdk.lock);
    timeout = sdk.connect_timeout;
  }
  std::string error;
  auto conn = devsim::Connection::Open(login.address, login.port, timeout, &error);
  if (!conn) {
    t_last_error = NET_DVR_NETWORK_FAIL_CONNECT;
    return nullptr;
  }
  // Starts the connection before the opening request goes out, so the handlers are in place for
  // the first frames of the new stream. Whatever they use, such as the item's id, must be set
  // before Attach is called.
  conn->Start(std::move(on_frame), std::move(on_closed));
  Frame reply;
  // On a failed or refused opening the unique pointer ends the connection on return. Callers only
  // have to pass the failure on, as the error code is already set.
  if (!conn->Request(type, body, &reply, kRequestTimeout)) {
    t_last_error = NET_DVR_NETWORK_RECV_TIMEOUT;
    return nullptr;
  }
  if (reply.status() != Status::Ok) {
    t_last_error = ErrorOf(reply.status());
    return nullptr;
  }
  return conn;
}

// Writes the file so that an old one is replaced only by a complete new one.
bool WriteWholeFile(const char* path, const std::vector<uint8_t>& bytes) {
  // The data first goes to a neighbour in the same directory, for example "a.jpg.part" for
  // "a.jpg", so that the rename below stays within one file system.
  const std::filesystem::path target(path);
  const std::filesystem::path part = target.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Buffered output may fail only when it is written out, so the flush is what detects a full
    // disk. It also catches a file that could not be opened, as the stream is then already in a
    // failed state.
    if (!out.flush()) {
      std::error_code ec;
      std::filesystem::remove(part, ec);
      return false;
    }
  }
  std::error_code ec;
  // Runs after the inner block has closed the stream. If it fails, the partial file is removed and
  // the old target is left alone.
  std::filesystem::rename(part, target, ec);
  if (ec) std::filesystem::remove(part, ec);
  return !ec;
}

devsim::WireTime ToWire(const NET_DVR_TIME& t) {
  return devsim::WireTime{t.dwYear, t.dwMonth, t.dwDay, t.dwHour, t.dwMinute, t.dwSecond};
}
NET_DVR_TIME FromWire(const devsim::WireTime& t) {
  return NET_DVR_TIME{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// Runs on the preview's reader thread. A header is stored even when no callback is set, so a
// callback bound in the middle of a stream still receives it first. Example: the header was given
// to binding 1, then the application sets a new callback with binding 2; the next data frame makes
// two calls, first NET_DVR_SYSHEAD with the stored header, then NET_DVR_STREAMDATA.
void DeliverStreamFrame(Stream& s, Frame& f) {
  if (f.type() == Msg::StreamHeader) {
    s.header = f.body;
    // Forgets who had the previous header, so a new one in the middle of a stream also goes to a
    // callback that already received the old one.
    s.header_binding = 0;
  }
  s.data.Invoke([&](const DataTarget& t) {
    // The number is compared inside Invoke, against the very target being called, so a callback
    // swapped in between frames cannot miss its header.
    if (!s.header.empty() && s.header_binding != t.binding) {
      s.header_binding = t.binding;
      t.fn(s.id, NET_DVR_SYSHEAD, s.header.data(), static_cast<DWORD>(s.header.size()), t.user);
    }
    if (f.type() == Msg::StreamData)
      t.fn(s.id, NET_DVR_STREAMDATA, f.body.data(), static_cast<DWORD>(f.body.size()), t.user);
  });
}

// Builds the record of who sent the alarm and passes both records to the message callback, on the
// alarm connection's reader thread. Both live on this stack, so a callback that needs them later
// must copy them.
void DeliverAlarm(const Login& login, LONG login_id, Frame& f) {
  NET_DVR_ALARMINFO_V30 info;
  if (!hcreply::ReadAlarm(f.body, &info)) return;  // the V30 record has no "alarm ended" form
  NET_DVR_ALARMER who{};
  who.byUserIDValid = who.bySerialValid = who.byLinkPortValid = who.byDeviceIPValid = 1;
  who.lUserID = login_id;
  // The record starts zeroed and each text is cut to a fixed limit (47, 31 and 127 bytes), so
  // bytes that are not copied stay zero.
  std::memcpy(who.sSerialNumber, login.info.serial.data(), std::min<size_t>(login.info.serial.size(), 47));
  std::memcpy(who.sDeviceName, login.info.name.data(), std::min<size_t>(login.info.name.size(), 31));
  who.wLinkPort = login.port;
  std::memcpy(who.sDeviceIP, login.address.data(), std::min<size_t>(login.address.size(), 127));
  TheSdk().message_callback.Invoke(
      [&](const MessageTarget& t) { t.fn(COMM_ALARM_V30, &who, reinterpret_cast<char*>(&info), sizeof info, t.user); });
}

}  // namespace

// Calling it again changes nothing: handles that are already open stay valid. There is no count,
// so one NET_DVR_Cleanup undoes any number of these calls.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_Init() {
  auto& sdk = TheSdk();
  std::lock_guard<std::mutex> g(sdk.lock);
  sdk.initialised = true;
  return Ok();
}

// Empties the tables in one locked step and then closes what was in them. Clearing initialised in
// the same step means that no lookup through FindLogin succeeds from then on.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_Cleanup() {
  auto& sdk = TheSdk();
  std::vector<std::shared_ptr<Login>> logins;
  std::vector<std::shared_ptr<Stream>> streams;
  std::vector<std::shared_ptr<Talk>> talks;
  std::vector<std::shared_ptr<AlarmChannel>> alarms;
  std::vector<std::shared_ptr<Playback>> playbacks;
  {
    std::lock_guard<std::mutex> g(sdk.lock);
    sdk.initialised = false;
    playbacks = sdk.playbacks.TakeAll();
    sdk.searches.TakeAll();
    logins = sdk.logins.TakeAll();
    streams = sdk.streams.TakeAll();
    talks = sdk.talks.TakeAll();
    alarms = sdk.alarms.TakeAll();
  }
  sdk.message_callback.Clear();
  // Closed outside the lock: a reader thread may be waiting for it in a close notice.
  for (auto& s : streams) s->conn->Close();
  for (auto& t : talks) t->conn->Close();
  for (auto& a : alarms) a->Close();
  for (auto& p : playbacks) p->conn->Close();
  for (auto& l : logins) {
    // Must be set before the close, or the login's close notice would report this deliberate end
    // as DVR_EXCEPTION_NET.
    l->ending = true;
    l->conn->Close();
  }
  return Ok();
}

// Chooses where PostException sends its events. A null window or message number 0 turns them off;
// later calls replace earlier ones.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetDVRMessage(UINT nMessage, HWND hWnd) {
  auto& sdk = TheSdk();
  std::lock_guard<std::mutex> g(sdk.lock);
  sdk.message = nMessage;
  sdk.window = hWnd;
  return Ok();
}

// One callback serves the alarms of all logins; the alarm record's lUserID tells them apart. A
// null function removes it.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetDVRMessageCallBack_V30(MSGCallBack fMessageCallBack, void* pUser) {
  try {
    if (fMessageCallBack == nullptr) {
      TheSdk().message_callback.Clear();
    } else {
      TheSdk().message_callback.Set({fMessageCallBack, pUser});
    }
    return Ok();
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetConnectTime(DWORD dwWaitTime, DWORD /*dwTryTimes*/) {
  auto& sdk = TheSdk();
  std::lock_guard<std::mutex> g(sdk.lock);
  // Milliseconds, kept between 10 and 600000 (ten minutes): 0 becomes 10. Connections that are
  // already open are not affected.
  sdk.connect_timeout = std::chrono::milliseconds(std::clamp<DWORD>(dwWaitTime, 10, 600000));
  return Ok();
}

// Reading does not clear the code, and it must be read on the thread whose call failed.
HCNETSDK_API DWORD COMPAT_STDCALL NET_DVR_GetLastError() {
  return static_cast<DWORD>(t_last_error);
}

// Returns string literals, which stay valid for the life of the process and must not be freed.
// Codes without a text of their own share the default.
HCNETSDK_API const char* COMPAT_STDCALL NET_DVR_GetErrorMsg(LONG lErrorNo) {
  switch (lErrorNo) {
    case NET_DVR_NOERROR:
      return "No error.";
    case NET_DVR_PASSWORD_ERROR:
      return "User name or password error.";
    case NET_DVR_NOINIT:
      return "The SDK is not initialised.";
    case NET_DVR_CHANNEL_ERROR:
      return "The channel number is wrong.";
    case NET_DVR_NETWORK_FAIL_CONNECT:
      return "Failed to connect to the device.";
    case NET_DVR_NETWORK_SEND_ERROR:
      return "Failed to send to the device.";
    case NET_DVR_NETWORK_RECV_ERROR:
      return "Failed to receive from the device.";
    case NET_DVR_NETWORK_RECV_TIMEOUT:
      return "The device did not answer in time.";
    case NET_DVR_PARAMETER_ERROR:
      return "A parameter is wrong.";
    case NET_DVR_NOSUPPORT:
      return "The device does not support this function.";
    case NET_DVR_CREATEFILE_ERROR:
      return "Failed to create the file.";
    case NET_DVR_NOENOUGH_BUF:
      return "The buffer is too small.";
    case NET_DVR_USERNOTEXIST:
      return "The user is not logged in.";
    case NET_DVR_NODATA:
      return "The device has no data for this request.";
    default:
      return "Unknown error.";
  }
}

HCNETSDK_API DWORD COMPAT_STDCALL NET_DVR_GetSDKVersion() {
  return kSdkVersion;
}

// Connects, starts the reader, sends the credentials and registers the login only when the device
// has accepted them and its description could be read. A failure at any step drops the local
// record and its connection, and no handle is used up.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_Login_V30(const char* sDVRIP, WORD wDVRPort, const char* sUserName,
                                                   const char* sPassword, NET_DVR_DEVICEINFO_V30* lpDeviceInfo) {
  try {
    auto& sdk = TheSdk();
    std::chrono::milliseconds timeout{};
    {
      std::lock_guard<std::mutex> g(sdk.lock);
      if (!sdk.initialised) return FailHandle(NET_DVR_NOINIT);
      timeout = sdk.connect_timeout;
    }
    if (!sDVRIP || !sUserName || !sPassword) return FailHandle(NET_DVR_PARAMETER_ERROR);
    auto login = std::make_shared<Login>();
    login->address = sDVRIP;
    login->port = wDVRPort;
    std::string error;
    login->conn = devsim::Connection::Open(login->address, wDVRPort, timeout, &error);
    if (!login->conn) return FailHandle(NET_DVR_NETWORK_FAIL_CONNECT);
    // The id is known only once registered; the close notice reads it from the record.
    std::weak_ptr<Login> weak = login;
    login->conn->Start([](Frame&) {},
                       [weak] {
                         auto l = weak.lock();
                         // An id still at -1 means that the login was never handed to the
                         // application, so a connection lost during the login is reported by the
                         // return value alone.
                         if (l && l->id >= 0 && !l->ending) PostException(DVR_EXCEPTION_NET, l->id);
                       });
    BodyWriter w;
    w.Str("hik").Str(sUserName).Str(sPassword);
    Frame reply;
    if (!login->conn->Request(Msg::Login, w.bytes(), &reply, kRequestTimeout))
      return FailHandle(NET_DVR_NETWORK_RECV_TIMEOUT);
    if (reply.status() != Status::Ok) return FailHandle(ErrorOf(reply.status()));
    if (!devsim::DecodeDeviceInfo(reply.body, &login->info)) return FailHandle(NET_DVR_NETWORK_RECV_ERROR);
    {
      // From here on other calls can find the login, and a broken connection is announced with
      // this id.
      std::lock_guard<std::mutex> g(sdk.lock);
      login->id = sdk.logins.Add(login);
    }
    // Optional for the caller. The record is filled in a zeroed local and copied in one go, so
    // fields the device does not supply read as zero.
    if (lpDeviceInfo) {
      NET_DVR_DEVICEINFO_V30 rec{};
      std::memcpy(rec.sSerialNumber, login->info.serial.data(), std::min<size_t>(login->info.serial.size(), 48));
      rec.byAlarmInPortNum = login->info.alarm_in;
      rec.byAlarmOutPortNum = login->info.alarm_out;
      rec.byDiskNum = login->info.disks;
      rec.byDVRType = static_cast<BYTE>(login->info.device_type);
      rec.byChanNum = login->info.analog_channels;
      rec.byStartChan = login->info.analog_start;
      rec.byAudioChanNum = 1;
      rec.byIPChanNum = login->info.ip_channels;
      rec.byTalkCodec = login->info.talk_codec;
      rec.byStartDChan = login->info.ip_start;
      *lpDeviceInfo = rec;
    }
    t_last_error = NET_DVR_NOERROR;
    return login->id;
  } catch (...) {
    return FailHandle(NET_DVR_PARAMETER_ERROR);
  }
}

// Taking the login out first makes further calls with its id fail. Then the items it opened are
// collected and closed, and the device is told last, on the command connection that is still open.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_Logout_V30(LONG lUserID) {
  try {
    auto login = Take(TheSdk().logins, lUserID);
    if (!login) return Fail(NET_DVR_USERNOTEXIST);
    // Set before any closing, as it silences the close notice and stops ReopenAlarm from opening
    // an alarm channel again.
    login->ending = true;
    // Everything the login opened goes with it.
    std::vector<std::shared_ptr<Stream>> streams;
    std::vector<std::shared_ptr<Talk>> talks;
    std::vector<std::shared_ptr<AlarmChannel>> alarms;
    std::vector<std::shared_ptr<Playback>> playbacks;
    {
      auto& sdk = TheSdk();
      std::lock_guard<std::mutex> g(sdk.lock);
      streams = TakeAllOf(sdk.streams, lUserID);
      talks = TakeAllOf(sdk.talks, lUserID);
      alarms = TakeAllOf(sdk.alarms, lUserID);
      playbacks = TakeAllOf(sdk.playbacks, lUserID);
    }
    for (auto& s : streams) s->conn->Close();
    for (auto& t : talks) t->conn->Close();
    for (auto& a : alarms) a->Close();
    for (auto& p : playbacks) p->conn->Close();
    Frame reply;
    // The result is ignored and the wait is only a second, so that a device that no longer answers
    // cannot keep the application from logging out.
    login->conn->Request(Msg::Logout, {}, &reply, 1000ms);  // a dead device still logs out here
    login->conn->Close();
    return Ok();
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}

// Fetches one configuration block as raw bytes. The buffer size goes to the device in the request
// and again to the reply reader; the block's own length comes back in lpBytesReturned, which may
// be null.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_GetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel, void* lpOutBuffer,
                                                      DWORD dwOutBufferSize, DWORD* lpBytesReturned) {
  try {
    if (!lpOutBuffer || dwOutBufferSize == 0) return Fail(NET_DVR_PARAMETER_ERROR);
    BodyWriter w;
    w.U32(dwCommand).I32(lChannel).U32(dwOutBufferSize);
    Frame reply;
    if (!Call(lUserID, Msg::GetConfig, w.bytes(), &reply)) return FALSE;
    std::vector<uint8_t> block;
    if (!hcreply::ReadConfigBlock(reply.body, dwOutBufferSize, &block)) return Fail(NET_DVR_NETWORK_RECV_ERROR);
    std::memcpy(lpOutBuffer, block.data(), block.size());
    if (lpBytesReturned) *lpBytesReturned = static_cast<DWORD>(block.size());
    return Ok();
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel,
                                                      const void* lpInBuffer, DWORD dwInBufferSize) {
  try {
    // A null buffer is accepted only with size 0 and is sent as an empty block.
    if (!lpInBuffer && dwInBufferSize > 0) return Fail(NET_DVR_PARAMETER_ERROR);
    BodyWriter w;
    w.U32(dwCommand).I32(lChannel).Blob(
        std::span<const uint8_t>(static_cast<const uint8_t*>(lpInBuffer), lpInBuffer ? dwInBufferSize : 0));
    return Call(lUserID, Msg::SetConfig, w.bytes()) ? TRUE : FALSE;
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}

// Takes no size, so the caller's buffer must hold a whole NET_DVR_WORKSTATE_V30. It is written
// once, at the end, and stays untouched when the request or the decoding fails.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_GetDVRWorkState(LONG lUserID, void* lpWorkState) {
  try {
    if (!lpWorkState) return Fail(NET_DVR_PARAMETER_ERROR);
    Frame reply;
    if (!Call(lUserID, Msg::WorkState, {}, &reply)) return FALSE;
    devsim::WorkState ws;
    if (!devsim::DecodeWorkState(reply.body, &ws)) return Fail(NET_DVR_NETWORK_RECV_ERROR);
    NET_DVR_WORKSTATE_V30 rec{};
    // The record has a fixed number of slots: disks beyond 16 and, below, channels beyond 64 are
    // left out, and unused slots stay zero.
    for (size_t i = 0; i < ws.disks.size() && i < 16; ++i) {
      rec.struHardDiskStatic[i].dwVolume = ws.disks[i].capacity_mb;
      rec.struHardDiskStatic[i].dwFreeSpace = ws.disks[i].free_mb;
      rec.struHardDiskStatic[i].dwHardDiskStatic = ws.disks[i].state;
    }
    // Entries follow the device's channel order: analogue channels, then IP channels.
    for (size_t i = 0; i < ws.channels.size() && i < 64; ++i) {
      rec.struChanStatic[i].byRecordStatic = ws.channels[i].recording;
      // The meaning is turned round here: the device says whether there is a signal, while the
      // record uses 0 for a signal and 1 for none.
      rec.struChanStatic[i].bySignalStatic = ws.channels[i].signal ? 0 : 1;
      rec.struChanStatic[i].dwBitRate = ws.channels[i].bitrate;
    }
    std::memcpy(lpWorkState, &rec, sizeof rec);
    return Ok();
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}

// Sent as an ordinary configuration request with a command number of its own and channel 0, since
// the list belongs to the device and not to a channel. The caller's buffer must hold a
// NET_DVR_PTZCFG.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_GetPTZProtocol(LONG lUserID, void* lpPtzCfg) {
  try {
    if (!lpPtzCfg) return Fail(NET_DVR_PARAMETER_ERROR);
    BodyWriter w;
    w.U32(kPtzProtocolCommand).I32(0).U32(hcreply::kPtzListBytes);
    Frame reply;
    if (!Call(lUserID, Msg::GetConfig, w.bytes(), &reply)) return FALSE;
    NET_DVR_PTZCFG cfg;
    if (!hcreply::ReadPtzProtocols(reply.body, &cfg)) return Fail(NET_DVR_NETWORK_RECV_ERROR);
    std::memcpy(lpPtzCfg, &cfg, sizeof cfg);
    return Ok();
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}

// Opens a live stream on a connection of its own. The callback is bound before the connection
// starts, so it sees the stream from its first frame; it may also be null and be set later with
// NET_DVR_SetRealDataCallBack.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_RealPlay_V30(LONG lUserID, const NET_DVR_CLIENTINFO* lpClientInfo,
                                                      REALDATACALLBACK fRealDataCallBack, void* pUser,
                                                      BOOL /*bBlocked*/) {
  try {
    if (!lpClientInfo) return FailHandle(NET_DVR_PARAMETER_ERROR);
    auto login = FindLogin(lUserID);
    if (!login) return FailHandle(NET_DVR_USERNOTEXIST);
    auto stream = std::make_shared<Stream>();
    stream->login = lUserID;
    stream->Bind(fRealDataCallBack, pUser);
    {
      // The id is reserved now because frames can reach the callback, which is given this id,
      // before Register puts the stream in the table.
      auto& sdk = TheSdk();
      std::lock_guard<std::mutex> g(sdk.lock);
      stream->id = sdk.streams.NextId();
    }
    // The top bit of lLinkMode selects the sub stream: 0x80000000 gives 1 and 0 gives 0. The cast
    // makes the test work on an unsigned value, as lLinkMode is signed.
    const uint32_t sub = (static_cast<uint32_t>(lpClientInfo->lLinkMode) & 0x80000000u) ? 1 : 0;
    BodyWriter w;
    w.U32(login->info.session).I32(lpClientInfo->lChannel).U32(sub);
    Stream* raw = stream.get();  // the connection lives inside the stream and ends before it
    const LONG id = stream->id;
    stream->conn = Attach(
        *login, Msg::StreamOpen, w.bytes(), [raw](Frame& f) { DeliverStreamFrame(*raw, f); },
        [id] { PostException(DVR_EXCEPTION_PREVIEW, id); });
    if (!stream->conn) return -1;
    return Register(TheSdk().streams, stream);
  } catch (...) {
    return FailHandle(NET_DVR_PARAMETER_ERROR);
  }
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_StopRealPlay(LONG lRealHandle) {
  return CloseHandle(TheSdk().streams, lRealHandle);
}

// The SDK lock is released before Bind, because replacing a callback may wait for a running call,
// and that call may itself use the SDK.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetRealDataCallBack(LONG lRealHandle, REALDATACALLBACK fRealDataCallBack,
                                                             void* pUser) {
  std::shared_ptr<Stream> stream;
  {
    auto& sdk = TheSdk();
    std::lock_guard<std::mutex> g(sdk.lock);
    stream = sdk.streams.Find(lRealHandle);
  }
  // Unbinding a stream that was just stopped is fine: nothing is bound any more.
  if (!stream) return fRealDataCallBack ? Fail(NET_DVR_PARAMETER_ERROR) : Ok();
  try {
    stream->Bind(fRealDataCallBack, pUser);
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
  return Ok();
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_RigisterDrawFun(LONG lRealHandle, DRAWFUN fDrawFun, void* pUser) {
  std::shared_ptr<Stream> stream;
  {
    auto& sdk = TheSdk();
    std::lock_guard<std::mutex> g(sdk.lock);
    stream = sdk.streams.Find(lRealHandle);
  }
  if (!stream) return Fail(NET_DVR_PARAMETER_ERROR);
  // A separate lock for this pair, so that the function and its user pointer always change
  // together.
  std::lock_guard<std::mutex> g(stream->draw_lock);
  stream->draw = fDrawFun;
  stream->draw_user = pUser;
  return Ok();
}

namespace {
// Asks the device for a key frame on one channel; sub chooses between the main stream (0) and the
// sub stream (1). The exceptions are caught here so that they do not leave through the exported
// functions.
BOOL KeyFrame(LONG login, LONG channel, int sub) {
  try {
    BodyWriter w;
    w.I32(channel).I32(sub);
    return Call(login, Msg::KeyFrame, w.bytes()) ? TRUE : FALSE;
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}

// A request whose body is a few 32-bit values.
BOOL Simple(LONG login, Msg type, std::initializer_list<uint32_t> values) {
  // Signed arguments arrive here already cast to uint32_t, which keeps their bits: channel -1
  // travels as 0xFFFFFFFF. The order of the values is the order in the request body.
  try {
    BodyWriter w;
    for (uint32_t v : values) w.U32(v);
    return Call(login, type, w.bytes()) ? TRUE : FALSE;
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}
}  // namespace

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_MakeKeyFrame(LONG lUserID, LONG lChannel) {
  return KeyFrame(lUserID, lChannel, 0);
}
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_MakeKeyFrameSub(LONG lUserID, LONG lChannel) {
  return KeyFrame(lUserID, lChannel, 1);
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_PTZControlWithSpeed_Other(LONG lUserID, LONG lChannel, DWORD dwPTZCommand,
                                                                   DWORD dwStop, DWORD dwSpeed) {
  // Checked before anything is sent: the stop flag must be 0 or 1 and the speed from 1 to 7, also
  // when stopping.
  if (dwStop > 1 || dwSpeed < 1 || dwSpeed > 7) return Fail(NET_DVR_PARAMETER_ERROR);
  return Simple(lUserID, Msg::Ptz, {static_cast<uint32_t>(lChannel), dwPTZCommand, dwStop, dwSpeed});
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_PTZPreset_Other(LONG lUserID, LONG lChannel, DWORD dwPTZPresetCmd,
                                                         DWORD dwPresetIndex) {
  // Only the three preset commands pass, and preset numbers start at 1. An upper limit is left to
  // the device.
  if ((dwPTZPresetCmd != SET_PRESET && dwPTZPresetCmd != CLE_PRESET && dwPTZPresetCmd != GOTO_PRESET) ||
      dwPresetIndex < 1)
    return Fail(NET_DVR_PARAMETER_ERROR);
  return Simple(lUserID, Msg::Preset, {static_cast<uint32_t>(lChannel), dwPTZPresetCmd, dwPresetIndex});
}

// The device takes the picture and the file is written here. It is touched only once a complete
// picture has been read from the reply, so a refused capture leaves an older file in place.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_CaptureJPEGPicture(LONG lUserID, LONG lChannel,
                                                            const NET_DVR_JPEGPARA* lpJpegPara,
                                                            const char* sPicFileName) {
  try {
    if (!lpJpegPara || !sPicFileName || !*sPicFileName) return Fail(NET_DVR_PARAMETER_ERROR);
    BodyWriter w;
    w.I32(lChannel).U32(lpJpegPara->wPicSize).U32(lpJpegPara->wPicQuality);
    Frame reply;
    if (!Call(lUserID, Msg::Capture, w.bytes(), &reply)) return FALSE;
    std::vector<uint8_t> jpeg;
    if (!hcreply::ReadPicture(reply.body, &jpeg)) return Fail(NET_DVR_NETWORK_RECV_ERROR);
    return WriteWholeFile(sPicFileName, jpeg) ? Ok() : Fail(NET_DVR_CREATEFILE_ERROR);
  } catch (...) {
    return Fail(NET_DVR_CREATEFILE_ERROR);
  }
}

// Opens a two-way audio connection: incoming blocks go to the callback on the reader thread and
// NET_DVR_VoiceComSendData sends the other way. The codec is the one the device named at login.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_StartVoiceCom_MR_V30(LONG lUserID, DWORD /*dwVoiceChan*/,
                                                              VOICEDATACALLBACK fVoiceDataCallBack, void* pUser) {
  try {
    auto login = FindLogin(lUserID);
    if (!login) return FailHandle(NET_DVR_USERNOTEXIST);
    auto talk = std::make_shared<Talk>();
    talk->login = lUserID;
    talk->callback = fVoiceDataCallBack;
    talk->user = pUser;
    {
      auto& sdk = TheSdk();
      std::lock_guard<std::mutex> g(sdk.lock);
      talk->id = sdk.talks.NextId();
    }
    const LONG id = talk->id;
    Talk* raw = talk.get();
    BodyWriter w;
    w.U32(login->info.session).U32(login->info.talk_codec);
    talk->conn = Attach(
        *login, Msg::TalkOpen, w.bytes(),
        [raw](Frame& f) {
          // Empty blocks and other frame types are skipped, and a talk without a callback can
          // still send.
          if (f.type() == Msg::TalkData && raw->callback && !f.body.empty())
            raw->callback(raw->id, reinterpret_cast<char*>(f.body.data()), static_cast<DWORD>(f.body.size()), 1,
                          raw->user);
        },
        [id] { PostException(DVR_EXCEPTION_AUDIOEXCHANGE, id); });
    if (!talk->conn) return -1;
    return Register(TheSdk().talks, talk);
  } catch (...) {
    return FailHandle(NET_DVR_PARAMETER_ERROR);
  }
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_StopVoiceCom(LONG lVoiceComHandle) {
  return CloseHandle(TheSdk().talks, lVoiceComHandle);
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_VoiceComSendData(LONG lVoiceComHandle, const char* pSendBuf, DWORD dwBufSize) {
  std::shared_ptr<Talk> talk;
  {
    auto& sdk = TheSdk();
    std::lock_guard<std::mutex> g(sdk.lock);
    talk = sdk.talks.Find(lVoiceComHandle);
  }
  // One call sends at most 65536 bytes; more is refused as a whole, not split.
  if (!talk || !pSendBuf || dwBufSize == 0 || dwBufSize > 65536) return Fail(NET_DVR_PARAMETER_ERROR);
  // Runs without the SDK lock. The shared pointer keeps the talk alive if another thread stops it
  // meanwhile, in which case the send can fail.
  if (!talk->conn->Send(Msg::TalkData, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pSendBuf), dwBufSize)))
    return Fail(NET_DVR_NETWORK_SEND_ERROR);
  return Ok();
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetVoiceComClientVolume(LONG lVoiceComHandle, WORD /*wVolume*/) {
  auto& sdk = TheSdk();
  std::lock_guard<std::mutex> g(sdk.lock);
  if (!sdk.talks.Contains(lVoiceComHandle)) return Fail(NET_DVR_PARAMETER_ERROR);
  return Ok();
}

// The handle is the coder object itself, not a table id. It is null when memory runs out and has
// to go back through the matching release function.
HCNETSDK_API void* COMPAT_STDCALL NET_DVR_InitG722Encoder() {
  return new (std::nothrow) hcnet::WidebandCoder();
}
HCNETSDK_API void* COMPAT_STDCALL NET_DVR_InitG722Decoder(int /*nBitrate*/) {
  return new (std::nothrow) hcnet::WidebandCoder();
}
// The buffers come without sizes, so both must be as large as the frames the coder works on. One
// coder serves one direction of one audio stream.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_EncodeG722Frame(void* pEncodeHandle, const BYTE* pInBuffer, BYTE* pOutBuffer) {
  if (!pEncodeHandle || !pInBuffer || !pOutBuffer) return Fail(NET_DVR_PARAMETER_ERROR);
  static_cast<hcnet::WidebandCoder*>(pEncodeHandle)->Encode(pInBuffer, pOutBuffer);
  return Ok();
}
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_DecodeG722Frame(void* pDecHandle, const BYTE* pInBuffer, BYTE* pOutBuffer) {
  if (!pDecHandle || !pInBuffer || !pOutBuffer) return Fail(NET_DVR_PARAMETER_ERROR);
  static_cast<hcnet::WidebandCoder*>(pDecHandle)->Decode(pInBuffer, pOutBuffer);
  return Ok();
}
// Releasing null does nothing; a released handle must not be used again.
HCNETSDK_API void COMPAT_STDCALL NET_DVR_ReleaseG722Encoder(void* pEncodeHandle) {
  delete static_cast<hcnet::WidebandCoder*>(pEncodeHandle);
}
HCNETSDK_API void COMPAT_STDCALL NET_DVR_ReleaseG722Decoder(void* pDecHandle) {
  delete static_cast<hcnet::WidebandCoder*>(pDecHandle);
}

// Type 1 is A-law and type 0 is µ-law. Each call handles a fixed block of 160, so the caller has
// to cut the audio to that size.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_EncodeG711Frame(DWORD dwType, const BYTE* pInBuffer, BYTE* pOutBuffer) {
  if (dwType > 1 || !pInBuffer || !pOutBuffer) return Fail(NET_DVR_PARAMETER_ERROR);
  g711::EncodeBlock(dwType == 1, pInBuffer, 160, pOutBuffer);
  return Ok();
}
// Each code becomes one 16-bit sample, so 160 bytes in give 320 bytes out, and pOutBuffer must
// have that room.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_DecodeG711Frame(DWORD dwType, const BYTE* pInBuffer, BYTE* pOutBuffer) {
  if (dwType > 1 || !pInBuffer || !pOutBuffer) return Fail(NET_DVR_PARAMETER_ERROR);
  g711::DecodeBlock(dwType == 1, pInBuffer, 160, pOutBuffer);
  return Ok();
}

namespace {

// Declared ahead because the two functions need each other: ReopenAlarm calls AttachAlarm, and the
// close handler made in AttachAlarm calls ReopenAlarm.
std::unique_ptr<devsim::Connection> AttachAlarm(const std::shared_ptr<Login>& login, LONG login_id,
                                                const std::weak_ptr<AlarmChannel>& channel, LONG alarm_id);

// The device broke an alarm channel: its exception, then one attempt to open it again on the
// same handle while the login lives (announced by DVR_EXCEPTION_ALARM_RECONNECT). Runs on the
// broken connection's reader thread.
void ReopenAlarm(LONG login_id, const std::weak_ptr<AlarmChannel>& channel, LONG alarm_id) {
  // Posted before the checks, so the application hears of the break even if the channel is not
  // opened again.
  PostException(DVR_EXCEPTION_ALARM, alarm_id);
  auto alarm = channel.lock();
  auto login = FindLogin(login_id);
  if (!alarm || !login || login->ending) return;
  {
    // The lock is held only for this look, not while connecting, so a close by the application
    // does not have to wait for the network.
    std::lock_guard<std::mutex> g(alarm->lock);
    if (alarm->closing) return;
  }
  PostException(DVR_EXCEPTION_ALARM_RECONNECT, alarm_id);
  auto fresh = AttachAlarm(login, login_id, channel, alarm_id);
  // A failed attempt ends here without another try. A successful one carries the same close
  // handler, so a later break again gets one attempt.
  if (!fresh) return;
  {
    // Checked a second time, since connecting may have taken seconds in which the channel was
    // closed. If it is still wanted, the old connection is set aside rather than destroyed,
    // because this code runs on its reader thread.
    std::lock_guard<std::mutex> g(alarm->lock);
    if (!alarm->closing) {
      if (alarm->conn) alarm->broken.push_back(std::move(alarm->conn));
      alarm->conn = std::move(fresh);
      return;
    }
  }
  fresh->Close();  // closed meanwhile: this thread is not the new connection's reader
}

// Serves both the first opening and the reopening, so both behave alike. The handlers keep ids and
// weak pointers only, and thus hold neither the login nor the channel alive.
std::unique_ptr<devsim::Connection> AttachAlarm(const std::shared_ptr<Login>& login, LONG login_id,
                                                const std::weak_ptr<AlarmChannel>& channel, LONG alarm_id) {
  BodyWriter w;
  w.U32(login->info.session);
  std::weak_ptr<Login> weak = login;
  return Attach(
      *login, Msg::AlarmOpen, w.bytes(),
      [weak, login_id](Frame& f) {
        auto l = weak.lock();
        // An alarm that arrives after the login is gone is dropped, since the sender's record is
        // filled from the login.
        if (l && f.type() == Msg::Alarm) DeliverAlarm(*l, login_id, f);
      },
      [login_id, channel, alarm_id] { ReopenAlarm(login_id, channel, alarm_id); });
}

}  // namespace

// Opens the channel on which the device reports alarms; they go to the callback set with
// NET_DVR_SetDVRMessageCallBack_V30, and alarms that arrive while none is set reach nobody.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_SetupAlarmChan_V30(LONG lUserID) {
  try {
    auto login = FindLogin(lUserID);
    if (!login) return FailHandle(NET_DVR_USERNOTEXIST);
    auto alarm = std::make_shared<AlarmChannel>();
    alarm->login = lUserID;
    {
      auto& sdk = TheSdk();
      std::lock_guard<std::mutex> g(sdk.lock);
      alarm->id = sdk.alarms.NextId();
    }
    auto conn = AttachAlarm(login, lUserID, alarm, alarm->id);
    if (!conn) return -1;
    {
      // The channel's own lock is needed even before registration, because the connection's reader
      // thread may already be in ReopenAlarm.
      std::lock_guard<std::mutex> g(alarm->lock);
      alarm->conn = std::move(conn);
    }
    return Register(TheSdk().alarms, alarm);
  } catch (...) {
    return FailHandle(NET_DVR_PARAMETER_ERROR);
  }
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_CloseAlarmChan_V30(LONG lAlarmHandle) {
  return CloseHandle(TheSdk().alarms, lAlarmHandle);
}

// Starting and stopping use the same request; the second value is 1 to start and 0 to stop, and a
// stop sends 0 as its record type.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_StartDVRRecord(LONG lUserID, LONG lChannel, LONG lRecordType) {
  return Simple(lUserID, Msg::Record, {static_cast<uint32_t>(lChannel), 1, static_cast<uint32_t>(lRecordType)});
}
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_StopDVRRecord(LONG lUserID, LONG lChannel) {
  return Simple(lUserID, Msg::Record, {static_cast<uint32_t>(lChannel), 0, 0});
}
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_RebootDVR(LONG lUserID) {
  return Simple(lUserID, Msg::DeviceControl, {static_cast<uint32_t>(devsim::DeviceAction::Reboot)});
}
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_RestoreConfig(LONG lUserID) {
  return Simple(lUserID, Msg::DeviceControl, {static_cast<uint32_t>(devsim::DeviceAction::Restore)});
}
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SaveConfig(LONG lUserID) {
  return Simple(lUserID, Msg::DeviceControl, {static_cast<uint32_t>(devsim::DeviceAction::Save)});
}

// Runs the search in one request and keeps the complete list under a new handle, which
// NET_DVR_FindNextFile_V30 then works through.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_FindFile_V30(LONG lUserID, const NET_DVR_FILECOND* pFindCond) {
  try {
    if (!pFindCond) return FailHandle(NET_DVR_PARAMETER_ERROR);
    BodyWriter w;
    w.I32(pFindCond->lChannel).U32(pFindCond->dwFileType);
    devsim::PutTime(w, ToWire(pFindCond->struStartTime));
    devsim::PutTime(w, ToWire(pFindCond->struStopTime));
    Frame reply;
    if (!Call(lUserID, Msg::FindFiles, w.bytes(), &reply)) return -1;
    auto search = std::make_shared<Search>();
    if (!hcreply::ReadRecordings(reply.body, pFindCond->lChannel, &search->files))
      return FailHandle(NET_DVR_NETWORK_RECV_ERROR);
    auto& sdk = TheSdk();
    std::lock_guard<std::mutex> g(sdk.lock);
    return sdk.searches.Add(search);
  } catch (...) {
    return FailHandle(NET_DVR_PARAMETER_ERROR);
  }
}

// Returns a state, not a success flag. With two files found, successive calls give
// NET_DVR_ISFINDING, NET_DVR_FILE_SUCCESS twice and then NET_DVR_NOMOREFILE each time. With none,
// NET_DVR_FILE_NOFIND follows the first answer.
HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_FindNextFile_V30(LONG lFindHandle, NET_DVR_FINDDATA_V30* lpFindData) {
  auto& sdk = TheSdk();
  // Held to the end of the function, because a search has no lock of its own and its position
  // changes here.
  std::lock_guard<std::mutex> g(sdk.lock);
  auto search = sdk.searches.Find(lFindHandle);
  if (!search || !lpFindData) return FailHandle(NET_DVR_PARAMETER_ERROR);
  Search& s = *search;
  // A device search takes a moment: the first answer says it is still running.
  if (!s.reported_searching) {
    s.reported_searching = true;
    return NET_DVR_ISFINDING;
  }
  if (s.next >= s.files.size()) return s.files.empty() ? NET_DVR_FILE_NOFIND : NET_DVR_NOMOREFILE;
  const auto& rec = s.files[s.next++];
  NET_DVR_FINDDATA_V30 out{};
  // Cut to leave at least one byte of the zeroed field, so the name always ends in a zero.
  std::memcpy(out.sFileName, rec.name.data(), std::min<size_t>(rec.name.size(), sizeof out.sFileName - 1));
  out.struStartTime = FromWire(rec.start);
  out.struStopTime = FromWire(rec.end);
  out.dwFileSize = rec.size;
  out.byFileType = static_cast<BYTE>(rec.type);
  *lpFindData = out;
  return NET_DVR_FILE_SUCCESS;
}

// A search has no connection, so dropping the record is all there is to do and it can happen under
// the lock.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_FindClose_V30(LONG lFindHandle) {
  auto& sdk = TheSdk();
  std::lock_guard<std::mutex> g(sdk.lock);
  if (!sdk.searches.Take(lFindHandle)) return Fail(NET_DVR_PARAMETER_ERROR);
  return Ok();
}

namespace {
// Common to both kinds of playback: mode 1 selects by file name and mode 2 by channel and time
// span. The fields the mode does not use are still sent, as zeros or an empty name, so the body
// has one layout.
LONG OpenPlayback(LONG login_id, uint32_t mode, const std::string& name, LONG channel, const NET_DVR_TIME& from,
                  const NET_DVR_TIME& to, HWND hwnd) {
  auto login = FindLogin(login_id);
  if (!login) return FailHandle(NET_DVR_USERNOTEXIST);
  auto playback = std::make_shared<Playback>();
  playback->login = login_id;
  {
    auto& sdk = TheSdk();
    std::lock_guard<std::mutex> g(sdk.lock);
    playback->id = sdk.playbacks.NextId();
  }
  BodyWriter w;
  w.U32(login->info.session).U32(mode).Str(name).I32(channel);
  devsim::PutTime(w, ToWire(from));
  devsim::PutTime(w, ToWire(to));
  // With a window, the pictures are drawn into it through the player; without, dropped.
  if (hwnd) playback->picture = std::make_shared<PlaybackPicture>(hwnd);
  // Empty when there is no window; locking it then gives null and the drawing step is skipped.
  std::weak_ptr<PlaybackPicture> picture = playback->picture;
  playback->data->id = playback->id;
  std::weak_ptr<PlayData> data = playback->data;
  playback->conn = Attach(
      *login, Msg::PlaybackOpen, w.bytes(),
      [picture, data](Frame& f) {
        // The picture gets the frame before the data callback does, on the same reader thread, so
        // a slow player also delays the callback.
        if (auto p = picture.lock()) p->OnFrame(f);
        auto d = data.lock();
        if (!d) return;
        if (f.type() == Msg::StreamHeader) d->header = f.body;
        // Only headers and data blocks go on to the application; other frames on this connection
        // stop here.
        if (f.type() != Msg::StreamHeader && f.type() != Msg::StreamData) return;
        const DWORD type = f.type() == Msg::StreamHeader ? NET_DVR_SYSHEAD : NET_DVR_STREAMDATA;
        d->slot.Invoke([&](const PlayDataTarget& t) {
          t.callback(d->id, type, f.body.data(), static_cast<DWORD>(f.body.size()), t.user);
        });
      },
      [] {});
  if (!playback->conn) return -1;
  return Register(TheSdk().playbacks, playback);
}

std::shared_ptr<Playback> FindPlayback(LONG id) {
  auto& sdk = TheSdk();
  std::lock_guard<std::mutex> g(sdk.lock);
  return sdk.playbacks.Find(id);
}

// One control request on the playback's connection.
bool PlaybackRequest(LONG id, devsim::PlaybackAction action, uint32_t value, const devsim::WireTime& time,
                     Frame* reply) {
  // The request goes over the playback's own connection, so it reaches the right playback without
  // naming it and does not queue behind commands of the login.
  auto playback = FindPlayback(id);
  if (!playback) return Fail(NET_DVR_PARAMETER_ERROR);
  BodyWriter w;
  w.U32(static_cast<uint32_t>(action)).U32(value);
  devsim::PutTime(w, time);
  Frame r;
  // Unlike Call, this reports a lost connection with the same timeout error as a silent device.
  if (!playback->conn->Request(Msg::PlaybackControl, w.bytes(), &r, kRequestTimeout))
    return Fail(NET_DVR_NETWORK_RECV_TIMEOUT);
  if (r.status() != Status::Ok) return Fail(ErrorOf(r.status()));
  if (reply) *reply = std::move(r);
  t_last_error = NET_DVR_NOERROR;
  return true;
}
}  // namespace

HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_PlayBackByName(LONG lUserID, const char* sPlayBackFileName, HWND hWnd) {
  try {
    if (!sPlayBackFileName) return FailHandle(NET_DVR_PARAMETER_ERROR);
    // The channel and both times are zero because the file name alone identifies the recording.
    return OpenPlayback(lUserID, 1, sPlayBackFileName, 0, NET_DVR_TIME{}, NET_DVR_TIME{}, hWnd);
  } catch (...) {
    return FailHandle(NET_DVR_PARAMETER_ERROR);
  }
}

HCNETSDK_API LONG COMPAT_STDCALL NET_DVR_PlayBackByTime(LONG lUserID, LONG lChannel, const NET_DVR_TIME* lpStartTime,
                                                        const NET_DVR_TIME* lpStopTime, HWND hWnd) {
  try {
    if (!lpStartTime || !lpStopTime) return FailHandle(NET_DVR_PARAMETER_ERROR);
    return OpenPlayback(lUserID, 2, "", lChannel, *lpStartTime, *lpStopTime, hWnd);
  } catch (...) {
    return FailHandle(NET_DVR_PARAMETER_ERROR);
  }
}

// Checks the code and its buffers, sends one control request and, for the two query codes, returns
// a 32-bit value. Codes outside the list are refused here and never reach the device.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_PlayBackControl_V40(LONG lPlayHandle, DWORD dwControlCode,
                                                             const void* lpInBuffer, DWORD dwInLen, void* lpOutBuffer,
                                                             DWORD* lpOutLen) {
  try {
    using devsim::PlaybackAction;
    uint32_t value = 0;
    devsim::WireTime time;
    switch (dwControlCode) {
      case NET_DVR_PLAYSTART:
      case NET_DVR_PLAYSTOP:
      case NET_DVR_PLAYPAUSE:
      case NET_DVR_PLAYRESTART:
      case NET_DVR_PLAYFAST:
      case NET_DVR_PLAYSLOW:
      case NET_DVR_PLAYFRAME:
      case NET_DVR_PLAYSTARTAUDIO:
      case NET_DVR_PLAYSTOPAUDIO:
      case NET_DVR_PLAYGETTOTALFRAME:
      case NET_DVR_PLAYGETTOTALTIME:
        break;
      case NET_DVR_PLAYAUDIOVOLUME:
        if (!lpInBuffer || dwInLen < 4) return Fail(NET_DVR_PARAMETER_ERROR);
        // Copied byte by byte, as the caller's buffer need not be aligned for a 32-bit value.
        std::memcpy(&value, lpInBuffer, 4);
        break;
      case NET_DVR_PLAYSETTIME:
        if (!lpInBuffer || dwInLen < sizeof(NET_DVR_TIME)) return Fail(NET_DVR_PARAMETER_ERROR);
        time = ToWire(*static_cast<const NET_DVR_TIME*>(lpInBuffer));
        break;
      default:
        return Fail(NET_DVR_PARAMETER_ERROR);
    }
    const bool wants_out = dwControlCode == NET_DVR_PLAYGETTOTALFRAME || dwControlCode == NET_DVR_PLAYGETTOTALTIME;
    // A query needs an output buffer. A length that is given must be at least 4, but a null
    // pointer or a length of 0 is taken as not stated: 2 is refused, 0 and 4 pass.
    if (wants_out && (!lpOutBuffer || (lpOutLen && *lpOutLen != 0 && *lpOutLen < 4)))
      return Fail(NET_DVR_PARAMETER_ERROR);
    Frame reply;
    // The control code is sent unchanged as the action's number, so the two sets of numbers have
    // to stay equal for the codes accepted above.
    if (!PlaybackRequest(lPlayHandle, static_cast<PlaybackAction>(dwControlCode), value, time, &reply)) return FALSE;
    if (wants_out) {
      uint32_t out = 0;
      if (!hcreply::ReadPlaybackValue(reply.body, &out)) return Fail(NET_DVR_NETWORK_RECV_ERROR);
      std::memcpy(lpOutBuffer, &out, 4);
      if (lpOutLen) *lpOutLen = 4;
    } else if (lpOutLen) {
      *lpOutLen = 0;
    }
    return Ok();
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}

// Asks the device for the playback's current time. The caller's record is written only after the
// reply has been read in full.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_GetPlayBackOsdTime(LONG lPlayHandle, NET_DVR_TIME* lpOsdTime) {
  try {
    if (!lpOsdTime) return Fail(NET_DVR_PARAMETER_ERROR);
    Frame reply;
    if (!PlaybackRequest(lPlayHandle, devsim::PlaybackAction::OsdTime, 0, {}, &reply)) return FALSE;
    devsim::WireTime t;
    if (!hcreply::ReadOsdTime(reply.body, &t)) return Fail(NET_DVR_NETWORK_RECV_ERROR);
    *lpOsdTime = FromWire(t);
    return Ok();
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}

// The device supplies the picture, so this also works for a playback without a window. As with a
// live capture, an existing file is replaced only by a complete one.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_PlayBackCaptureFile(LONG lPlayHandle, const char* sFileName) {
  try {
    if (!sFileName || !*sFileName) return Fail(NET_DVR_PARAMETER_ERROR);
    Frame reply;
    if (!PlaybackRequest(lPlayHandle, devsim::PlaybackAction::Capture, 0, {}, &reply)) return FALSE;
    std::vector<uint8_t> jpeg;
    if (!hcreply::ReadPicture(reply.body, &jpeg)) return Fail(NET_DVR_NETWORK_RECV_ERROR);
    return WriteWholeFile(sFileName, jpeg) ? Ok() : Fail(NET_DVR_CREATEFILE_ERROR);
  } catch (...) {
    return Fail(NET_DVR_CREATEFILE_ERROR);
  }
}

// Can be called while the playback runs: the slot is swapped without stopping the connection, and
// a null function ends the delivery while drawing into the window goes on.
HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_SetPlayDataCallBack_V40(LONG lPlayHandle,
                                                                 PLAYDATACALLBACK_V40 fPlayDataCallBack, void* pUser) {
  try {
    auto playback = FindPlayback(lPlayHandle);
    if (!playback) return Fail(NET_DVR_PARAMETER_ERROR);
    if (fPlayDataCallBack)
      playback->data->slot.Set(PlayDataTarget{fPlayDataCallBack, pUser});
    else
      playback->data->slot.Clear();
    return Ok();
  } catch (...) {
    return Fail(NET_DVR_PARAMETER_ERROR);
  }
}

HCNETSDK_API BOOL COMPAT_STDCALL NET_DVR_StopPlayBack(LONG lPlayHandle) {
  return CloseHandle(TheSdk().playbacks, lPlayHandle);
}
