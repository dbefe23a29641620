#include "client/core/RSClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "client/base/PureAPI.h"
#include "client/core/LogCore.h"
#include "client/core/MemXml.h"
#include "compat/clock.h"
#include "compat/debug.h"
#include "plugins/common/PtzCodes.h"

namespace corvel::relay {

namespace {

using Clock = std::chrono::steady_clock;

// A gathering stream's sender waits with a time limit until the stream queued nothing this long.
constexpr int64_t kQuietUs = 1000000;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The gathered parts are to be written: enough bytes, or the oldest waited Gather ms.
bool GatherDue(TRSStream& Stream, int Gather, int64_t Now) {
  const int64_t oldest = Stream.OldestQueuedUs;
  return Stream.Queue.Bytes() >= TRSClient::kGatherBytes || (oldest != 0 && Now - oldest >= int64_t{Gather} * 1000);
}

// Sub types of the operation log.
constexpr uint8_t kLogNet = 1;
constexpr uint8_t kLogSyncTime = 5;
constexpr const char* kLogUser = "platform";

std::string Format(const char* format, const std::string& a, long b) {
  char text[512];
  std::snprintf(text, sizeof text, format, a.c_str(), b);
  return text;
}

std::string TimeText(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

void WriteLog(uint8_t sub_type, const std::string& text) {
  compat::OutputDebugString(text);
  if (OperationLog != nullptr) WriteOperationLog(OperationLog, sub_type, text, kLogUser);
}

}  // namespace

// --- TStreamThread ---

TStreamThread::TStreamThread(TRSStream& Owner) : owner_(Owner) {
  thread_ = std::thread([this] { Execute(); });
}

TStreamThread::~TStreamThread() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TStreamThread::Wake() {
  work_ = true;
  // Notify only a thread that waits for work: it sets idle_ under lock_ before it checks work_,
  // so either it sees work_ or this sees idle_. Passing through lock_ then means the thread is
  // inside its wait or has yet to check work_, so the notice, given after the lock is released
  // (the woken thread does not then block on it at once), is never lost.
  if (idle_) {
    { std::lock_guard<std::mutex> g(lock_); }
    changed_.notify_one();
  }
}

void TStreamThread::Execute() {
  for (;;) {
    bool asked = false;
    int gather = 0;
    {
      std::unique_lock<std::mutex> g(lock_);
      gather = owner_.Channel->Client->GatherMs;
      const bool timed = gather > 0 && (owner_.Queue.Count() > 0 || NowUs() - owner_.LastQueuedUs < kQuietUs);
      idle_ = true;
      timed_ = timed;
      const auto ready = [&] { return work_ || stop_; };
      if (timed)
        changed_.wait_for(g, std::chrono::milliseconds(2 * gather), ready);
      else
        changed_.wait(g, ready);
      idle_ = false;
      timed_ = false;
      if (stop_) return;
      asked = work_.exchange(false);
    }
    std::lock_guard<std::mutex> order(owner_.SendOrder);
    // Come by itself: only what waited long enough; the device's thread writes the rest.
    if (!asked && !GatherDue(owner_, gather, NowUs())) continue;
    if (owner_.Pending.empty() && owner_.Queue.Count() == 0) {
      // Woken for the tail of a direct write the socket kept (every write sends it first).
      if (asked && owner_.Open && !stop_) owner_.Socket.Flush();
      continue;
    }
    owner_.WriteQueued(true);
  }
}

// --- TRSStream ---

TRSStream::TRSStream(TRSChannel* Owner, int StreamIndex) : Index(StreamIndex), Channel(Owner) {
  Socket.OnState = [this](TNetSocket*, intptr_t conn, int event) {
    if (event == 1) Connection = conn;
    if (event == 2 || event == 3) {
      Open = false;
      if (OnError) OnError(this);
    }
  };
}

TRSStream::~TRSStream() {
  Socket.Client.Detach();  // its events use the members below
  Thread.reset();
  Socket.SetConnected(false);
  for (const TMemBlock& block : Pending) Queue.Release(block);
}

bool TRSStream::WriteQueued(bool Wait) {
  OldestQueuedUs = 0;
  std::list<TMemBlock> taken;
  taken.splice(taken.end(), Pending);
  Queue.TakeAll(&taken);
  const void* frames[TStreamThread::kGather];
  int32_t sizes[TStreamThread::kGather];
  bool all = true;
  auto next = taken.begin();
  while (next != taken.end()) {
    const auto first = next;
    int count = 0;
    for (; next != taken.end() && count < TStreamThread::kGather; ++next, ++count) {
      frames[count] = next->Data;
      sizes[count] = next->Size;
    }
    if (!Open) continue;  // dropped, as a closed stream's blocks are
    if (Wait) {
      Socket.SendFrames(frames, sizes, count);
      continue;
    }
    int32_t kept = 0;
    const int result = Socket.TrySendFrames(frames, sizes, count, &kept);
    if (result == TNetSocket::kSendWouldWait) {
      Pending.splice(Pending.end(), taken, first, taken.end());
      all = false;
      break;
    }
    if (kept > 0 && next != taken.end()) {
      // The socket holds a tail: what follows waits for the sender, which writes the tail first.
      Pending.splice(Pending.end(), taken, next, taken.end());
      all = false;
      break;
    }
    if (kept > 0) all = false;
  }
  for (const TMemBlock& block : taken) Queue.Release(block);
  return all;
}

void TRSStream::SetConnected(bool On) {
  if (On == WantConnected) return;
  WantConnected = On;
  if (On && !Thread) Thread = std::make_unique<TStreamThread>(*this);
  Socket.SetConnected(On);
  Open = Socket.State == 2 && Socket.Connected;
}

// --- TRSChannel ---

TRSChannel::TRSChannel(TRSClient* Owner) : Client(Owner) {
  for (int i = 0; i < 2; ++i) Streams[i] = std::make_unique<TRSStream>(this, i);
}

TRSChannel::~TRSChannel() {
  compat::OutputDebugString("Free RSChannel " + std::to_string(CameraIndex));
  for (auto& s : Streams) {
    s->Socket.Client.Detach();  // no broken-connection notice from here on
    s->Socket.SetConnected(false);
    s->Open = false;
    if (Client->OnStreamRequest && s->ReaderAttached.exchange(false)) Client->OnStreamRequest(Client, false, s.get());
    s.reset();
  }
}

// --- TRSClient::TReConnectThread ---

TRSClient::TReConnectThread::TReConnectThread(TRSClient& Owner) : owner_(Owner) {
  thread_ = std::thread([this] { Execute(); });
}

TRSClient::TReConnectThread::~TReConnectThread() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TRSClient::TReConnectThread::Execute() {
  auto last = Clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> g(lock_);
      if (changed_.wait_for(g, std::chrono::milliseconds(100), [&] { return stop_; })) return;
    }
    if (owner_.Active && !owner_.LoggedIn && Clock::now() - last > std::chrono::milliseconds(5000)) {
      owner_.Login();
      last = Clock::now();
    }
    if (owner_.LoggedIn) owner_.Socket.Send(RS_HEARTBEAT, nullptr, 0);
  }
}

// --- TRSClient ---

TRSClient::TRSClient() {
  Socket.Retries = 1;
  Socket.SetTimeout(10000);
  Socket.Port = kDefaultPort;
  Socket.OnState = [this](TNetSocket*, intptr_t, int event) {
    if (event == 2 || event == 3) LoggedIn = false;
  };
  // Frames come on the transport's reader thread, in their order on the wire: the login's answer
  // is taken here, before the socket hands it to the waiting request, so every frame behind it is
  // judged by it.
  Socket.OnReply = [this](TNetSocket*, intptr_t, uint16_t command, const uint8_t* payload, size_t length) {
    if (command == RS_LOGIN) {
      if (login_pending_) LoggedIn = length == 1;
      return;
    }
    if (command != RS_OPEN_STREAM && command != RS_SET_TIME && command != RS_REMOTE_COMMAND && command != RS_PTZ)
      return;  // answers to our own requests, matched by the socket
    ServerFrame(command, payload, length);
  };
  control_ = std::thread([this] { ControlLoop(); });
}

void TRSClient::TraceDrop(const std::string& Why) {
  // Traced at once, then at most once a second with the count since: a flood does not flood the
  // trace as well.
  std::lock_guard<std::mutex> g(tasks_lock_);
  ++untraced_drops_;
  const auto now = Clock::now();
  if (now - drop_traced_ < std::chrono::seconds(1)) return;
  compat::TraceWarning("relay: " + Why + " (" + std::to_string(untraced_drops_) + " dropped)");
  untraced_drops_ = 0;
  drop_traced_ = now;
}

namespace {

// A waiting command that a newer one of its camera may take the place of: a continuous move
// (started, not stopped) of the same direction. Anything else keeps its place and its turn.
bool Merges(const TRelayPTZ& Waiting, const TRelayPTZ& Newer) {
  return !Waiting.Stop && !Newer.Stop && Waiting.Command == Newer.Command &&
         ptzcodes::IsContinuousCode(Waiting.Command);
}

}  // namespace

void TRSClient::ServerFrame(uint16_t Command, const uint8_t* Payload, size_t Length) {
  TRelayPTZ ptz;
  const bool is_ptz = Command == RS_PTZ;
  if (is_ptz) {
    if (!ParsePTZ(Payload, Length, &ptz)) {
      compat::OutputDebugString("relay: PTZ of " + std::to_string(Length) + " bytes ignored");
      return;
    }
    // A camera outside the login list is ignored here, before it takes a place in the queue.
    if (ptz.Camera >= static_cast<uint32_t>(ChannelCount())) return;
  }
  // The only payload a PTZ command keeps is its parsed record.
  const size_t bytes = is_ptz ? 0 : Length;
  std::unique_lock<std::mutex> g(tasks_lock_);
  if (tasks_stop_) return;
  // Judged under the queue's lock: a switch-off clears LoggedIn before it empties the queue, so
  // a command is either emptied with the queue or refused here.
  if (!LoggedIn) {
    g.unlock();
    TraceDrop("command " + std::to_string(Command) + " before login ignored");
    return;
  }
  if (is_ptz) {
    const auto last = ptz_last_.find(ptz.Camera);
    if (last != ptz_last_.end()) {
      TRelayPTZ& waiting = ptz_.at(last->second);
      if (Merges(waiting, ptz)) {
        waiting = ptz;
        return;
      }
    }
  }
  if (queued_commands_ >= kMaxQueuedCommands || queued_bytes_ + bytes > kMaxQueuedBytes) {
    const std::string why = "control queue full (" + std::to_string(queued_commands_) + " commands, " +
                            std::to_string(queued_bytes_) + " bytes); command " + std::to_string(Command) + " dropped";
    g.unlock();
    TraceDrop(why);
    return;
  }
  ++queued_commands_;
  queued_bytes_ += bytes;
  most_queued_ = std::max(most_queued_, queued_commands_);
  TTask task;
  task.Server = true;
  task.Bytes = bytes;
  if (is_ptz) {
    const uint64_t ticket = next_ptz_++;
    ptz_.emplace(ticket, ptz);
    ptz_last_[ptz.Camera] = ticket;
    task.Run = [this, ticket] { RunPTZ(ticket); };
  } else {
    task.Run = [this, Command, copy = std::vector<uint8_t>(Payload, Payload + Length)] { HandleFrame(Command, copy); };
  }
  tasks_.push_back(std::move(task));
  g.unlock();
  tasks_changed_.notify_one();
}

void TRSClient::RunPTZ(uint64_t Ticket) {
  TRelayPTZ ptz;
  {
    std::lock_guard<std::mutex> g(tasks_lock_);
    const auto found = ptz_.find(Ticket);
    if (found == ptz_.end()) return;  // emptied by a switch-off
    ptz = found->second;
    ptz_.erase(found);
    // From now on a newer move of this camera is a command of its own.
    const auto last = ptz_last_.find(ptz.Camera);
    if (last != ptz_last_.end() && last->second == Ticket) ptz_last_.erase(last);
  }
  if (!LoggedIn) return;
  if (OnPTZRequest) OnPTZRequest(this, ptz);
}

void TRSClient::DropServerCommands() {
  size_t dropped = 0;
  {
    std::lock_guard<std::mutex> g(tasks_lock_);
    const size_t before = tasks_.size();
    std::erase_if(tasks_, [](const TTask& t) { return t.Server; });
    dropped = before - tasks_.size();
    ptz_.clear();
    ptz_last_.clear();
    queued_commands_ = 0;
    queued_bytes_ = 0;
  }
  if (dropped > 0)
    compat::TraceWarning("relay: switched off; " + std::to_string(dropped) + " waiting commands dropped");
}

size_t TRSClient::MostQueued() {
  std::lock_guard<std::mutex> g(tasks_lock_);
  return most_queued_;
}

void TRSClient::SetSettings(TRSSettings Value) {
  std::lock_guard<std::mutex> g(settings_lock_);
  settings_ = std::move(Value);
}

TRSSettings TRSClient::Settings() {
  std::lock_guard<std::mutex> g(settings_lock_);
  return settings_;
}

void TRSClient::SetHost(const std::string& Text) {
  std::lock_guard<std::mutex> g(settings_lock_);
  settings_.Host = Text;
}

void TRSClient::SetPort(uint16_t Number) {
  std::lock_guard<std::mutex> g(settings_lock_);
  settings_.Port = Number;
}

void TRSClient::SetSID(const std::string& Text) {
  std::lock_guard<std::mutex> g(settings_lock_);
  settings_.SID = Text;
}

void TRSClient::SetAuthorID(const std::string& Text) {
  std::lock_guard<std::mutex> g(settings_lock_);
  settings_.AuthorID = Text;
}

TRSClient::~TRSClient() {
  SetActive(false);
  Socket.Client.Detach();  // no frame is posted after this
  Socket.SetConnected(false);
  {
    std::lock_guard<std::mutex> g(tasks_lock_);
    tasks_stop_ = true;
  }
  tasks_changed_.notify_all();
  if (control_.joinable()) control_.join();
  ClearChannels();
}

void TRSClient::Post(std::function<void()> Task) {
  {
    std::lock_guard<std::mutex> g(tasks_lock_);
    if (tasks_stop_) return;
    tasks_.push_back(TTask{std::move(Task), false, 0});
  }
  tasks_changed_.notify_one();
}

void TRSClient::ControlLoop() {
  for (;;) {
    TTask task;
    {
      std::unique_lock<std::mutex> g(tasks_lock_);
      tasks_changed_.wait(g, [&] { return tasks_stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      if (task.Server) {
        --queued_commands_;
        queued_bytes_ -= task.Bytes;
      }
    }
    try {
      task.Run();
    } catch (...) {
      compat::TraceError("relay: a control task threw; dropped");
    }
  }
}

std::shared_ptr<TRSChannel> TRSClient::AddChannel() {
  auto c = std::make_shared<TRSChannel>(this);
  std::weak_ptr<TRSChannel> weak = c;
  for (auto& s : c->Streams) {
    const int index = s->Index;
    s->OnError = [this, weak, index](TRSStream* stream) {
      const intptr_t conn = stream->Connection;
      Post([this, weak, index, conn] { StreamBroken(weak, index, conn); });
    };
  }
  std::lock_guard<std::mutex> g(channels_lock_);
  c->Number = static_cast<int>(channels_.size());
  channels_.push_back(c);
  return c;
}

void TRSClient::ClearChannels() {
  std::vector<std::shared_ptr<TRSChannel>> gone;
  {
    std::lock_guard<std::mutex> g(channels_lock_);
    gone.swap(channels_);
  }
  gone.clear();  // each channel is freed here unless a control task still holds it
}

std::shared_ptr<TRSChannel> TRSClient::GetChannel(int Index) {
  std::lock_guard<std::mutex> g(channels_lock_);
  if (Index < 0 || Index >= static_cast<int>(channels_.size())) return nullptr;
  return channels_[static_cast<size_t>(Index)];
}

int TRSClient::ChannelCount() {
  std::lock_guard<std::mutex> g(channels_lock_);
  return static_cast<int>(channels_.size());
}

std::string TRSClient::SidXml(const std::string& SID) {
  TMemXml xml;
  xml.Root().append_attribute("SID") = SID.c_str();
  xml.SaveToStream();
  return std::string(xml.GetBuffer(), xml.GetSize());
}

bool TRSClient::Login() {
  const TRSSettings settings = Settings();
  const std::optional<std::string> address = ResolveHostIP(settings.Host);
  if (!address) {
    compat::TraceWarning("relay: login: the host " + settings.Host + " does not resolve; not connecting");
    LoggedIn = false;
    return false;
  }
  {
    std::lock_guard<std::mutex> g(address_lock_);
    address_ = *address;
  }
  Socket.SetConnected(false);
  Socket.Host = *address;
  Socket.Port = settings.Port;
  Socket.SetConnected(true);
  LoggedIn = false;
  if (!Socket.Connected) return false;

  std::vector<std::shared_ptr<TRSChannel>> channels;
  {
    std::lock_guard<std::mutex> g(channels_lock_);
    channels = channels_;
  }
  TMemXml xml;
  pugi::xml_node root = xml.Root();
  root.append_attribute("COUNT") = static_cast<int>(channels.size());
  root.append_attribute("SID") = settings.SID.c_str();
  root.append_attribute("AuthorID") = settings.AuthorID.c_str();
  for (size_t i = 0; i < channels.size(); ++i) {
    pugi::xml_node n = root.append_child(("I" + std::to_string(i + 1)).c_str());
    n.append_attribute("HOST") = channels[i]->Host.c_str();
    n.append_attribute("VENDOR") = static_cast<int>(channels[i]->Vendor);
    n.append_attribute("CAMERNAME") = channels[i]->CameraName.c_str();
  }
  xml.SaveToStream();
  std::vector<uint8_t> reply;
  // The answer sets LoggedIn on the reader thread as it arrives (OnReply); what is left here is a
  // login that got no answer, or lost its connection meanwhile.
  login_pending_ = true;
  const int result = Socket.Request(RS_LOGIN, xml.GetBuffer(), xml.GetSize(), &reply);
  login_pending_ = false;
  compat::OutputDebugString(Format("QVT login %s, chan=%d", settings.Host, static_cast<long>(channels.size())));
  if (result == RS_SEND_FAILED) compat::TraceError("relay: login: the login was not sent");
  if (result != RS_REPLIED || reply.size() != 1) LoggedIn = false;
  return LoggedIn;
}

void TRSClient::Logout() {
  if (!Socket.Connected) return;
  const std::string xml = SidXml(Settings().SID);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<uint8_t> reply;
    if (Socket.Request(RS_LOGOUT, xml.data(), xml.size(), &reply) == RS_REPLIED && reply.size() == 1) break;
  }
}

void TRSClient::Disconnect() {
  Socket.SetConnected(false);
  LoggedIn = false;
}

void TRSClient::SetActive(bool On) {
  if (On == Active) return;
  if (On) {
    Active = true;
    relogin_ = std::make_unique<TReConnectThread>(*this);
    return;
  }
  relogin_.reset();
  Active = false;
  Logout();
  Disconnect();
  // What the server asked of this session is not done for the next one (another server or user).
  DropServerCommands();
}

void TRSClient::Abort() {
  Socket.Commands.Close();
}

namespace {

// The frame head and part header of a part of Part bytes of a block of Size bytes; their size.
size_t WritePartFront(const TRSStream& Stream, uint8_t* Out, uint32_t Remote, int Part, bool Immediate, int Size) {
  const TRelayStreamPart header = MakeStreamPart(Remote, static_cast<uint32_t>(Stream.Index),
                                                 static_cast<uint32_t>(Part), Immediate, static_cast<uint32_t>(Size));
  const size_t head = Stream.Socket.HeadSize();
  Stream.Socket.WriteHead(Out, RS_STREAM_DATA, static_cast<uint16_t>(sizeof header + static_cast<size_t>(Part)));
  std::memcpy(Out + head, &header, sizeof header);
  return head + sizeof header;
}

constexpr size_t kFrontMax = kProxyPrefix + kFrameHead + sizeof(TRelayStreamPart);

}  // namespace

bool TRSClient::SendNow(TRSStream* Stream, const uint8_t* Data, int Size, bool* Sent) {
  const int parts = (Size + static_cast<int>(kPartData) - 1) / static_cast<int>(kPartData);
  if (parts > TStreamThread::kGather) return false;
  std::unique_lock<std::mutex> order(Stream->SendOrder, std::try_to_lock);
  // The sender is writing, or blocks wait before these: they go behind them.
  if (!order.owns_lock() || Stream->Queue.Count() > 0) return false;
  const uint32_t remote = Stream->Channel->RemoteChannel;
  // One buffer per calling thread, not per stream: it stays in the cache while one device thread
  // feeds many streams.
  thread_local std::vector<uint8_t> frames;
  frames.resize(std::max(frames.size(), static_cast<size_t>(parts) * (kFrontMax + kPartData)));
  const void* datas[TStreamThread::kGather];
  int32_t sizes[TStreamThread::kGather];
  size_t used = 0;
  for (int i = 0, at = 0; at < Size; ++i) {
    const int part = std::min<int>(static_cast<int>(kPartData), Size - at);
    uint8_t* frame = frames.data() + used;
    const size_t front = WritePartFront(*Stream, frame, remote, part, false, Size);
    std::memcpy(frame + front, Data + at, static_cast<size_t>(part));
    datas[i] = frame;
    sizes[i] = static_cast<int32_t>(front + static_cast<size_t>(part));
    used += static_cast<size_t>(sizes[i]);
    at += part;
  }
  int32_t kept = 0;
  const int result = Stream->Socket.TrySendFrames(datas, sizes, parts, &kept);
  if (result == TNetSocket::kSendWouldWait) return false;
  *Sent = result == RS_SENT;
  if (kept > 0 && Stream->Thread) Stream->Thread->Wake();  // the sender writes the tail
  return true;
}

bool TRSClient::SendStream(TRSStream* Stream, const void* Data, bool Immediate, int Size) {
  if (Stream == nullptr || !Stream->Open || Size <= 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(Data);
  bool ok = false;
  const int gather = GatherMs;
  if (!Immediate && gather <= 0 && SendNow(Stream, bytes, Size, &ok)) return ok;
  const uint32_t remote = Stream->Channel->RemoteChannel;
  for (int at = 0; at < Size;) {
    const int part = std::min<int>(static_cast<int>(kPartData), Size - at);
    uint8_t front[kFrontMax];
    const size_t front_size = WritePartFront(*Stream, front, remote, part, Immediate, Size);
    if (Immediate) {
      uint8_t frame[kFrontMax + kPartData];
      std::memcpy(frame, front, front_size);
      std::memcpy(frame + front_size, bytes + at, static_cast<size_t>(part));
      ok = Stream->Socket.SendFrame(frame, front_size + static_cast<size_t>(part)) == RS_SENT;
    } else {
      ok = Stream->Queue.Push(front, static_cast<int>(front_size), bytes + at, part, 0);
    }
    at += part;
  }
  if (Immediate || !Stream->Thread) return ok;
  if (gather <= 0) {
    // Once for the whole call: the sender then takes every part in one write.
    Stream->Thread->Wake();
    return ok;
  }
  const int64_t now = NowUs();
  Stream->LastQueuedUs = now;
  int64_t expected = 0;
  Stream->OldestQueuedUs.compare_exchange_strong(expected, now);
  if (GatherDue(*Stream, gather, now)) {
    std::unique_lock<std::mutex> order(Stream->SendOrder, std::try_to_lock);
    // The sender is writing (it takes these too), or the socket left some to it.
    if (!order.owns_lock() || !Stream->WriteQueued(false)) Stream->Thread->Wake();
  } else if (!Stream->Thread->Timed()) {
    // A sender that waits without a limit (the stream was quiet) writes these and then comes by
    // itself.
    Stream->Thread->Wake();
  }
  return ok;
}

void TRSClient::StreamBroken(const std::weak_ptr<TRSChannel>& Channel, int Index, intptr_t Connection) {
  const auto channel = Channel.lock();
  if (!channel) return;
  TRSStream* stream = channel->Streams[static_cast<size_t>(Index)].get();
  // A later connection is up, or this one was closed on purpose (and released there).
  if (stream->Connection != Connection || stream->Open || !stream->WantConnected) return;
  compat::TraceError("Channel Stream Error " + std::to_string(channel->CameraIndex) +
                     ", stream=" + std::to_string(Index));
  stream->WantConnected = false;
  if (OnStreamRequest && stream->ReaderAttached.exchange(false)) OnStreamRequest(this, false, stream);
}

void TRSClient::HandleFrame(uint16_t Command, const std::vector<uint8_t>& Payload) {
  if (!LoggedIn) {
    compat::OutputDebugString("relay: command " + std::to_string(Command) + " before login ignored");
    return;
  }
  const uint8_t* p = Payload.data();
  const size_t n = Payload.size();
  switch (Command) {
    case RS_OPEN_STREAM:
      OpenStream(p, n);
      break;
    case RS_SET_TIME:
      SetTime(p, n);
      break;
    case RS_REMOTE_COMMAND:
      RemoteCommand(p, n);
      break;
    default:
      break;
  }
}

void TRSClient::OpenStream(const uint8_t* Payload, size_t Size) {
  int index = 0;
  int sub = 1;
  bool open = false;
  TMemXml xml;
  if (xml.LoadFromBuffer(Payload, Size)) {
    const pugi::xml_node root = xml.Root();
    index = root.attribute("CHANNEL").as_int(0);
    sub = root.attribute("SUB").as_int(0);
    open = root.attribute("OPEN").as_int(0) == 1;
  } else {
    compat::TraceError("xml data error.");
  }
  const auto channel = GetChannel(index);
  if (!channel || sub < 0 || sub > 1) return;
  compat::OutputDebugString(Format("Openstream Host=%s, chan=%d", channel->Host, index));
  TRSStream* s = channel->Streams[static_cast<size_t>(sub)].get();
  const bool was = s->Open;
  if (open) {
    channel->RemoteChannel = static_cast<uint32_t>(index);
    const TRSSettings settings = Settings();
    {
      std::lock_guard<std::mutex> g(address_lock_);
      s->Socket.Host = address_;
    }
    s->Socket.Port = settings.Port;
    if (!was) {
      s->SetConnected(false);
      s->SetConnected(true);
    }
    if (s->Open) {
      const std::string sid = SidXml(settings.SID);
      std::vector<uint8_t> reply;
      s->Socket.Request(RS_STREAM_LOGIN, sid.data(), sid.size(), &reply);
    }
  } else {
    s->SetConnected(false);
  }
  char text[256];
  std::snprintf(text, sizeof text, "OpenStream Host=%s, Port=%d, Chan=%d, Sub=%d, open=%d", channel->Host.c_str(),
                channel->Port, index, sub, open ? 1 : 0);
  compat::OutputDebugString(text);
  if (s->Open == was) {
    compat::OutputDebugString("OpenStream state not change " + std::to_string(index));
    return;
  }
  // A close releases the reader only if nothing else did (the reader is released once).
  if (OnStreamRequest && (open || s->ReaderAttached.exchange(false))) OnStreamRequest(this, open, s);
  compat::OutputDebugString(std::string("OpenStream OK") + (text + 10));
}

void TRSClient::SetTime(const uint8_t* Payload, size_t Size) {
  SYSTEMTIME t{};
  if (!ParseSetTime(Payload, Size, &t)) {
    compat::OutputDebugString("relay: clock change of " + std::to_string(Size) + " bytes ignored");
    return;
  }
  bool set = false;
  if (!AllowRemoteClock) {
    WriteLog(kLogSyncTime, "Relay platform clock change to " + TimeText(t) + " refused: off in the settings");
  } else if (!compat::IsValidSystemTime(t)) {
    WriteLog(kLogSyncTime, "Relay platform clock change refused: not a valid time");
  } else {
    std::string error;
    set = compat::SetLocalTime(t, &error);
    WriteLog(kLogSyncTime, set ? "Relay platform set the clock to " + TimeText(t)
                               : "Relay platform clock change to " + TimeText(t) + " failed: " + error);
  }
  const uint8_t answer = kSetTimeAnswer;
  Socket.Send(RS_SET_TIME, &answer, 1);
  if (set && OnTimeSet) OnTimeSet(this);
}

void TRSClient::RemoteCommand(const uint8_t* Payload, size_t Size) {
  uint16_t value = 0;
  if (!ParseRemoteCommand(Payload, Size, &value)) {
    compat::OutputDebugString("relay: remote command of " + std::to_string(Size) + " bytes ignored");
    return;
  }
  const uint8_t answer = 1;
  Socket.Send(RS_REMOTE_COMMAND, &answer, 1);
  if (value == 2) {
    if (!AllowRemoteReboot) {
      WriteLog(kLogNet, "Relay platform reboot of the computer refused: off in the settings");
      return;
    }
    WriteLog(kLogNet, "Relay platform reboot of the computer");
    if (OnRemoteCommand) OnRemoteCommand(this, 2);
    return;
  }
  WriteLog(kLogNet, "Relay platform restart of the client");
  if (OnRemoteCommand) OnRemoteCommand(this, 1);
}

}  // namespace corvel::relay
