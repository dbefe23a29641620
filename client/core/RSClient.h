#pragma once
// The relay platform client: TRSClient speaks the relay protocol (RelayWire.h) over one control
// connection, publishing a list of cameras (TRSChannel), and opens one stream connection
// (TRSStream, main and sub per camera) for each camera the server asks for. It knows nothing of
// devices: TRSCore (client/main) attaches the stream readers through OnStreamRequest and feeds
// SendStream.
//
// Threads:
// - the re-login thread (TReConnectThread, while Active): every 100 ms, a login attempt at most
//   every 5000 ms while not logged in, a heartbeat while logged in;
// - the control thread (the client's whole life): every server frame and every broken stream
//   connection is handed to it by the transport's reader threads, so that a stream's connect and
//   login, or a device's PTZ call, never stall the control connection; OnStreamRequest,
//   OnPTZRequest, OnRemoteCommand and OnTimeSet run on it (and OnStreamRequest also on the thread
//   that frees a channel);
// - one sender thread per stream (TStreamThread), which drains the stream's queue;
// - the device callback threads call SendStream.
//
// Server commands act only while logged in (the one-byte login answer came). The login's answer
// is judged on the transport's reader thread as it arrives, so a command the server sends right
// behind it is judged logged in; a command that arrives before is dropped there and never queued.
//
// The control thread's queue is bounded: the server's commands wait at most kMaxQueuedCommands
// and kMaxQueuedBytes together (a PTZ command keeps only its 12 bytes read); one that does not fit
// is dropped with a trace. Every command runs in its order of arrival, PTZ commands included:
// presets set, cleared and gone to, stops and every other command. The one merge is a
// continuous move (pan, tilt, iris, focus, zoom, started) right behind a waiting move of the same
// direction of the same camera: it takes that one's place with its own speed, so a server that
// repeats a move while the control thread is busy leaves one command waiting. A server that
// floods the control connection while the control thread is held by a slow task costs a bounded
// amount of memory.
//
// A switch-off (SetActive(false)) empties the queue of the server's commands: none of them runs
// under a later login, to another server or as another user.
//
// A remote reboot
// (30010 value 2) and a remote clock change (30009) act only when AllowRemoteReboot and
// AllowRemoteClock are set (off by default); a clock change with fields out of range sets
// nothing; each of these commands, done or refused, is written to the operation log.
//
// Locks: channels_lock_ guards Channels (shared pointers: a task that found a channel keeps it
// alive; the last holder frees it). The control thread's queue has its own lock. Host, Port, SID
// and AuthorID are one value (TRSSettings) behind their own lock: the re-login and control threads
// read a copy of it, so a settings page may set them at any time (they count from the next login
// and the next stream).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "client/core/RelaySocket.h"

namespace corvel::relay {

class TRSClient;
class TRSChannel;
class TRSStream;

using TStreamRequestEvent = std::function<bool(TRSClient* Sender, bool Open, TRSStream* Stream)>;
using TPTZRequestEvent = std::function<bool(TRSClient* Sender, const TRelayPTZ& PTZ)>;
using TRemoteCommandEvent = std::function<void(TRSClient* Sender, int Value)>;
using TTimeSetEvent = std::function<void(TRSClient* Sender)>;

// A stream's sender: waits on its queue until Wake or stop, then takes every queued block at
// once and sends them, each its own frame, in one gather write while the stream is open; with
// nothing queued it writes what the socket kept of a write from the device's thread. Wake is
// cheap when the sender is busy: it signals only a sender that waits.
//
// While the stream gathers (TRSClient::GatherMs), the device's thread writes the gathered parts
// itself once the oldest has waited GatherMs; the sender then waits with a limit of twice that and
// writes what is due when the device stops calling. A stream that queued nothing for a second
// waits without a limit again: an idle stream costs nothing. With gathering off, SendStream
// writes each call from the device's thread when nothing is queued before it, the sender is not
// writing and the socket takes it without waiting; the sender is woken only when that fails or
// the socket kept a tail of the write.
class TStreamThread {
 public:
  static constexpr int kGather = 256;  // frames per gather write at most

  explicit TStreamThread(TRSStream& Owner);
  ~TStreamThread();  // stop, join
  void Wake();
  // True while the sender waits with a time limit (a gathering stream that sent lately): it then
  // comes by itself for parts that waited too long, and needs no Wake for them.
  bool Timed() const { return timed_; }

 private:
  void Execute();

  TRSStream& owner_;
  std::mutex lock_;  // with changed_, the waits; the flags are atomic so Wake takes it only to notify
  std::condition_variable changed_;
  std::atomic<bool> work_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> idle_{false};  // waiting for work
  std::atomic<bool> timed_{false};
  std::thread thread_;
};

class TRSStream {
 public:
  TRSStream(TRSChannel* Channel, int Index);
  ~TRSStream();  // stops the sender, closes the connection
  TRSStream(const TRSStream&) = delete;
  TRSStream& operator=(const TRSStream&) = delete;

  // Only on a change: connects (starting the sender thread when there is none) or disconnects;
  // Open follows the socket. Control thread.
  void SetConnected(bool On);

  TNetSocket Socket;  // 2 reply waits, connect time-out 5000 ms
  const int Index;    // 0 main, 1 sub
  std::atomic<bool> WantConnected{false};
  // The reader feeding the stream, owned by whoever handles OnStreamRequest; set and cleared on
  // the control thread (or the thread freeing the channel) while ReaderAttached says so.
  void* Reader = nullptr;
  TRSChannel* const Channel;
  std::atomic<bool> Open{false};
  std::function<void(TRSStream* Sender)> OnError;
  // Set by the OnStreamRequest handler once it attached a reader. The client raises
  // OnStreamRequest(Open false) only for the one who clears it (exchange), so a close request, a
  // broken connection and freeing the channel release the reader once between them.
  std::atomic<bool> ReaderAttached{false};
  std::atomic<bool> HeaderSent{false};
  TMemMgrEx Queue{2048};
  std::unique_ptr<TStreamThread> Thread;  // created on the control thread, freed with the stream
  // Held by the sender from taking blocks out of the queue until they are written, and tried
  // by SendStream before it writes from the device's thread: a direct write never passes blocks
  // taken but not yet written, and the device's thread never waits for the sender.
  std::mutex SendOrder;
  // Blocks taken out of the queue that a write from the device's thread could not hand to the
  // socket; the sender writes them before the queue. Guarded by SendOrder.
  std::list<TMemBlock> Pending;
  // Steady-clock microseconds of the oldest part waiting in the queue (0: none), and of the last
  // part queued.
  std::atomic<int64_t> OldestQueuedUs{0};
  std::atomic<int64_t> LastQueuedUs{0};

  // Writes Pending and then every queued block, each its own frame, in gather writes; with
  // SendOrder held. Waiting (the sender) or not (the device's thread): a block the socket does
  // not take at once stays in Pending, in order, and the result is false.
  bool WriteQueued(bool Wait);

  // The transport's handle of the current connection (0 when none): a broken-connection notice
  // of an earlier connection is not taken for the current one.
  std::atomic<intptr_t> Connection{0};
};

class TRSChannel {
 public:
  explicit TRSChannel(TRSClient* Client);
  // Traces "Free RSChannel", closes both streams, releases their readers (OnStreamRequest with
  // Open false), frees them.
  ~TRSChannel();
  TRSChannel(const TRSChannel&) = delete;
  TRSChannel& operator=(const TRSChannel&) = delete;

  int32_t CameraIndex = 0;
  TRSClient* const Client;
  std::string Host;
  uint16_t Port = 0;
  std::array<std::unique_ptr<TRSStream>, 2> Streams;
  uint8_t Vendor = 0;
  std::atomic<uint32_t> RemoteChannel{0};
  std::string CameraName;
  int Number = 0;  // index in the login list
};

// What the client logs in with, set and read as one value.
struct TRSSettings {
  std::string Host = "127.0.0.1";
  uint16_t Port = kDefaultPort;
  std::string SID;
  std::string AuthorID;
};

class TRSClient {
 public:
  static constexpr size_t kMaxQueuedCommands = 64;
  static constexpr size_t kMaxQueuedBytes = 256 * 1024;

  TRSClient();
  ~TRSClient();  // off, channels freed, control thread joined
  TRSClient(const TRSClient&) = delete;
  TRSClient& operator=(const TRSClient&) = delete;

  std::shared_ptr<TRSChannel> AddChannel();
  void ClearChannels();
  std::shared_ptr<TRSChannel> GetChannel(int Index);
  int ChannelCount();
  // Connects the control connection and logs in; true when the one-byte answer came. A host
  // that does not resolve to an IPv4 address connects nowhere.
  bool Login();
  void Logout();
  void Disconnect();
  // Off joins the re-login thread, logs out (two requests of up to 3 s each) and closes the
  // control connection: it can take seconds, so callers on a UI thread run it on a worker (TRSCore
  // does).
  void SetActive(bool On);
  // Ends every wait of the control connection at once, now and later (the logout of a switch-off
  // in progress among them): for a program that closes and cannot wait for the server. The client
  // cannot log in again afterwards.
  void Abort();
  // Cuts Data into parts of at most 3896 bytes behind a part header and sends them: at once when
  // Immediate (a stream header), else without ever waiting: gathered (GatherMs), or with
  // gathering off written from the calling thread when nothing is queued before them, the sender
  // is not writing and the socket takes them without waiting (a tail it does not take goes out
  // first in the sender's next write), and otherwise through the stream's queue and sender.
  // Nothing unless the stream is open. The result is the last part's: sent, or queued without
  // dropping old blocks.
  bool SendStream(TRSStream* Stream, const void* Data, bool Immediate, int Size);
  // A stream gathers its parts for up to GatherMs (or kGatherBytes) and writes them in one gather
  // write, from the device's thread when it calls again and from the sender when it does not: a
  // few writes where there were many. 0 writes each call at once. Set while the client is off.
  std::atomic<int> GatherMs{40};
  static constexpr uint32_t kGatherBytes = 64 * 1024;

  // The payload of RS_LOGOUT and RS_STREAM_LOGIN: a ROOT document with the SID.
  static std::string SidXml(const std::string& SID);

  // Hands a task to the control thread (the client's own notices; not bounded).
  void Post(std::function<void()> Task);
  // The most server commands that waited for the control thread at once.
  size_t MostQueued();

  void SetSettings(TRSSettings Value);
  TRSSettings Settings();
  void SetHost(const std::string& Text);
  void SetPort(uint16_t Number);
  void SetSID(const std::string& Text);
  void SetAuthorID(const std::string& Text);

  TNetSocket Socket;  // direct mode, 1 reply wait, connect time-out 10000 ms
  std::atomic<bool> AllowRemoteReboot{false};
  std::atomic<bool> AllowRemoteClock{false};
  std::atomic<bool> Active{false};
  std::atomic<bool> LoggedIn{false};
  TStreamRequestEvent OnStreamRequest;
  TPTZRequestEvent OnPTZRequest;
  TRemoteCommandEvent OnRemoteCommand;
  TTimeSetEvent OnTimeSet;

  class TReConnectThread;

 private:
  // SendStream's write from the calling thread: false, with nothing sent, when the parts must be
  // queued; else true, with *Sent the write's result.
  bool SendNow(TRSStream* Stream, const uint8_t* Data, int Size, bool* Sent);
  // On the transport's reader thread: a server command, judged and queued (or dropped).
  void ServerFrame(uint16_t Command, const uint8_t* Payload, size_t Length);
  void RunPTZ(uint64_t Ticket);
  // Empties the queue of every server command (the client's own tasks stay).
  void DropServerCommands();
  // A dropped server command, traced at once and then at most once a second with the count.
  void TraceDrop(const std::string& Why);
  void HandleFrame(uint16_t Command, const std::vector<uint8_t>& Payload);
  void OpenStream(const uint8_t* Payload, size_t Size);
  void SetTime(const uint8_t* Payload, size_t Size);
  void RemoteCommand(const uint8_t* Payload, size_t Size);
  void StreamBroken(const std::weak_ptr<TRSChannel>& Channel, int Index, intptr_t Connection);
  void ControlLoop();

  std::mutex channels_lock_;
  std::vector<std::shared_ptr<TRSChannel>> channels_;  // guarded by channels_lock_
  std::unique_ptr<TReConnectThread> relogin_;          // the thread that switches on and off
  std::string address_;                                // the resolved host of the last login (control thread)
  std::mutex address_lock_;                            // guards address_

  std::mutex settings_lock_;
  TRSSettings settings_;  // guarded by settings_lock_

  // A login request waits for its answer: the reader thread sets LoggedIn from it.
  std::atomic<bool> login_pending_{false};

  // A task of the control thread: a server command (bounded, emptied at a switch-off) or one of
  // the client's own.
  struct TTask {
    std::function<void()> Run;
    bool Server = false;
    size_t Bytes = 0;  // of a server command's payload
  };
  std::mutex tasks_lock_;
  std::condition_variable tasks_changed_;
  std::deque<TTask> tasks_;  // guarded by tasks_lock_
  bool tasks_stop_ = false;  // guarded by tasks_lock_
  // Server commands waiting in tasks_ (PTZ included) and their payload bytes; each waiting PTZ
  // command by its ticket, and the ticket of each camera's newest waiting one; the most that
  // waited at once; drops not yet traced.
  size_t queued_commands_ = 0;                           // guarded by tasks_lock_
  size_t queued_bytes_ = 0;                              // guarded by tasks_lock_
  std::unordered_map<uint64_t, TRelayPTZ> ptz_;          // guarded by tasks_lock_
  std::unordered_map<uint32_t, uint64_t> ptz_last_;      // guarded by tasks_lock_
  uint64_t next_ptz_ = 1;                                // guarded by tasks_lock_
  size_t most_queued_ = 0;                               // guarded by tasks_lock_
  uint64_t untraced_drops_ = 0;                          // guarded by tasks_lock_
  std::chrono::steady_clock::time_point drop_traced_{};  // guarded by tasks_lock_
  std::thread control_;
};

// The re-login thread of the relay client (the stream manager's watchdog has a class of the
// same name in its own namespace).
class TRSClient::TReConnectThread {
 public:
  explicit TReConnectThread(TRSClient& Owner);
  ~TReConnectThread();  // stop, join

 private:
  void Execute();

  TRSClient& owner_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stop_ = false;  // guarded by lock_
  std::thread thread_;
};

}  // namespace corvel::relay
