#include "testbed/devsim/DeviceServer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <span>

#include "compat/bytes.h"
#include "compat/hex.h"
#include "testbed/devsim/DhPersonality.h"
#include "testbed/devsim/SimulatorImpl.h"
#include "testbed/devsim/XmPersonality.h"

namespace devsim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Commands at and above this value are the stand-ins' own requests for data that their SDK
// fetches by a dedicated call rather than by a configuration command.
constexpr uint32_t kPtzProtocolCommand = 0xFFFF0001u;
constexpr uint32_t kMaxConfigBlock = 1u << 20;
constexpr size_t kStreamBacklogFrames = 8;  // a slower reader delays its stream instead of losing data
// An XM device's block that restarts it when written empty.
constexpr uint32_t kXmRestartBlock = 47;
// A save's result code "saved, reboot needed": the block is kept, and reads answer as usual.
constexpr int32_t kSavedRebootNeeded = -11401;

// Which handler answers a message type on a connection of one kind.
struct Route {
  Msg type;
  ServerConn::Handler handle;
};

// A new connection, once its session is known: the opens that make it a channel.
constexpr Route kOpenRoutes[] = {
    {Msg::StreamOpen, &ServerConn::OpenStream}, {Msg::PlaybackOpen, &ServerConn::OpenPlayback},
    {Msg::SerialOpen, &ServerConn::OpenSerial}, {Msg::TalkOpen, &ServerConn::OpenTalk},
    {Msg::AlarmOpen, &ServerConn::OpenAlarm},   {Msg::TextOpen, &ServerConn::OpenText},
};

// A command connection's requests.
constexpr Route kCommandRoutes[] = {
    {Msg::Logout, &ServerConn::Logout},
    {Msg::KeepAlive, &ServerConn::KeepAlive},
    {Msg::FindFiles, &ServerConn::FindFiles},
    {Msg::FindLog, &ServerConn::FindLog},
    {Msg::GetConfig, &ServerConn::GetConfig},
    {Msg::SetConfig, &ServerConn::SetConfig},
    {Msg::WorkState, &ServerConn::GetWorkState},
    {Msg::Ptz, &ServerConn::Ptz},
    {Msg::Preset, &ServerConn::Preset},
    {Msg::Capture, &ServerConn::Capture},
    {Msg::Record, &ServerConn::Record},
    {Msg::DeviceControl, &ServerConn::DeviceControl},
    {Msg::Sound, &ServerConn::Sound},
    {Msg::KeyFrame, &ServerConn::KeyFrame},
};

// Runs the route's handler of the frame's type; a type without one is a bad request.
void Dispatch(ServerConn& c, std::span<const Route> routes, const Frame& f, BodyReader& r) {
  for (const Route& route : routes)
    if (route.type == f.type()) return (c.*route.handle)(f, r);
  c.Reply(f, Status::BadRequest);
}

std::vector<uint8_t> MakeResult(int32_t code) {
  BodyWriter w;
  w.I32(code);
  return w.bytes();
}

// A rebooting device drops every connection once its answer is out.
void RebootConnections(Device& d) {
  d.ForEachConn([](ServerConn& c) {
    if (c.write_queue.empty()) {
      c.Close();
    } else {
      c.close_after_write = true;
    }
  });
  d.recording.clear();
}

DeviceInfo InfoOf(const DeviceConfig& cfg, uint32_t session) {
  DeviceInfo info;
  info.session = session;
  info.device_type = cfg.device_type;
  info.serial = cfg.serial;
  info.name = cfg.name;
  info.analog_channels = cfg.analog_channels;
  info.analog_start = cfg.analog_start;
  info.ip_channels = cfg.ip_channels;
  info.ip_start = cfg.ip_start;
  info.alarm_in = cfg.alarm_in;
  info.alarm_out = cfg.alarm_out;
  info.disks = cfg.disks;
  info.talk_codec = cfg.talk_codec;
  return info;
}

// Appends the stream's data block to its tap file and the file's index.
void WriteTap(Device::Tap& tap, const std::vector<uint8_t>& block) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  tap.data.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  tap.data.flush();
  tap.index << tap.offset << ' ' << block.size() << ' ' << ms << '\n' << std::flush;
  tap.offset += block.size();
}

// The device's recordings of the channel and type (255: any) in the span from..to (seconds since
// 1970), at most limit of them; *more says whether another followed. An XM device counts a file
// that ends at the start of the span in, so a continuation from the last file's end time returns
// that file again.
std::vector<const RecordingInfo*> FindRecordings(const Device& d, int32_t ch, uint32_t rtype, int64_t from, int64_t to,
                                                 size_t limit, bool* more) {
  auto matches = [&](const RecordingInfo& rec) {
    const int64_t end = TimeToSeconds(rec.end);
    return rec.channel == ch && (rtype == 255 || rec.type == rtype) && (end > from || (d.is_xm && end == from)) &&
           TimeToSeconds(rec.start) <= to;
  };
  std::vector<const RecordingInfo*> hits;
  for (const auto& rec : d.cfg.recordings) {
    if (!matches(rec)) continue;
    if (hits.size() == limit) {
      *more = true;
      break;
    }
    hits.push_back(&rec);
  }
  return hits;
}

}  // namespace

// ---- The connection ----

void ServerConn::ReadHeader() {
  auto self = shared_from_this();
  asio::async_read(socket, asio::buffer(header_bytes), [self](boost::system::error_code ec, size_t) {
    if (ec || !DecodeHeader(self->header_bytes.data(), &self->incoming.header)) return self->Close();
    self->incoming.body.resize(self->incoming.header.length);
    asio::async_read(self->socket, asio::buffer(self->incoming.body), [self](boost::system::error_code ec2, size_t) {
      if (ec2) return self->Close();
      Frame f = std::move(self->incoming);
      self->incoming = Frame{};
      self->Handle(f);
      if (!self->closed) self->ReadHeader();
    });
  });
}

void ServerConn::Write(std::vector<uint8_t> bytes) {
  if (closed) return;
  write_queue.push_back(std::move(bytes));
  if (write_queue.size() == 1) WriteNext();
}

void ServerConn::WriteNext() {
  auto self = shared_from_this();
  asio::async_write(socket, asio::buffer(write_queue.front()), [self](boost::system::error_code ec, size_t) {
    if (ec) return self->Close();
    self->write_queue.pop_front();
    if (!self->write_queue.empty()) {
      self->WriteNext();
    } else if (self->close_after_write) {
      self->Close();
    }
  });
}

void ServerConn::ReplyAfter(const Frame& req, uint32_t delay_ms, Status status, std::vector<uint8_t> body) {
  if (delay_ms == 0) return Reply(req, status, body);
  auto self = shared_from_this();
  auto t = std::make_shared<asio::steady_timer>(socket.get_executor(), std::chrono::milliseconds(delay_ms));
  t->async_wait([self, t, status, seq = req.header.seq, type = req.type(), body = std::move(body)](
                    boost::system::error_code) { self->Write(EncodeFrame(type, status, seq, body)); });
}

void ServerConn::Log(const std::string& line) {
  sim->Write(*dev, line);
}

void ServerConn::Close() {
  if (closed) return;
  closed = true;
  boost::system::error_code ignored;
  timer.cancel();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  // The log line of the channel that ends (a command connection: of its session).
  static constexpr std::pair<ConnKind, const char*> kCloseLines[] = {
      {ConnKind::Talk, "talk close"},         {ConnKind::Alarm, "alarm close"},
      {ConnKind::Text, "text close"},         {ConnKind::Playback, "playback close"},
      {ConnKind::Download, "download close"}, {ConnKind::Serial, "serial close"},
  };
  if (kind == ConnKind::Stream) Log("stream close ch=" + std::to_string(channel) + " sub=" + std::to_string(sub));
  if (kind == ConnKind::Command && dev->sessions.erase(session)) Log("session end");
  for (const auto& [k, line] : kCloseLines)
    if (kind == k) Log(line);
  std::erase_if(dev->conns, [this](const std::weak_ptr<ServerConn>& w) {
    auto c = w.lock();
    return !c || c.get() == this;
  });
}

void ServerConn::Tick() {
  if (closed || !clip) return;
  const bool running = kind != ConnKind::Playback || (playing && !paused && position_s < recording_seconds);
  if (running && !dev->IsStalled(channel, sub) && write_queue.size() < kStreamBacklogFrames) {
    if (kind == ConnKind::Playback)
      position_s = std::min<double>(static_cast<double>(recording_seconds),
                                    position_s + std::ldexp(1.0 / dev->cfg.fps, speed_exponent));
    const auto [off, len] = clip->frames[frame_index];
    sdkmedia::FrameInfo info = picture;
    info.key = clip->keys[frame_index];
    info.timestamp_ms = static_cast<uint32_t>(frames_sent * 1000 / static_cast<uint64_t>(std::max(1, info.fps)));
    ++frames_sent;
    // Each data block is one frame in the make's format (PROTOCOL.md, Media formats).
    const auto block = sdkmedia::EncodeFrame(dev->media, info, std::span<const uint8_t>(clip->bytes.data() + off, len));
    if (kind == ConnKind::Stream)
      if (auto t = dev->taps.find({channel, sub}); t != dev->taps.end()) WriteTap(*t->second, block);
    Push(Msg::StreamData, block);
    frame_index = (frame_index + 1) % clip->frames.size();
  }
  timer.expires_after(frame_interval);
  auto self = shared_from_this();
  timer.async_wait([self](boost::system::error_code ec) {
    if (!ec) self->Tick();
  });
}

void ServerConn::Handle(const Frame& f) {
  BodyReader r(f.body);
  switch (kind) {
    case ConnKind::New:
      return HandleNew(f, r);
    case ConnKind::Talk:
      if (f.type() != Msg::TalkData) return;
      Log("talk data bytes=" + std::to_string(f.body.size()));
      // The device answers with what it heard, so a client receives real coded audio back.
      return Push(Msg::TalkData, f.body);
    case ConnKind::Serial:
      if (f.type() != Msg::SerialData) return;
      Log("serial data bytes=" + std::to_string(f.body.size()));
      return Push(Msg::SerialData, f.body);  // the device's serial line echoes
    case ConnKind::Playback:
      return HandlePlayback(f, r);
    case ConnKind::Command:
      return Dispatch(*this, kCommandRoutes, f, r);
    default:
      return;  // streams and alarm channels take no requests
  }
}

// ---- A new connection: the login, or an open under a session ----

void ServerConn::HandleNew(const Frame& f, BodyReader& r) {
  if (f.type() == Msg::Login) return Login(f, r);
  const uint32_t sess = r.U32();
  if (!r.ok()) return Reply(f, Status::BadRequest);
  if (!dev->sessions.count(sess)) return Reply(f, Status::NotLoggedIn);
  session = sess;
  Dispatch(*this, kOpenRoutes, f, r);
}

void ServerConn::Login(const Frame& f, BodyReader& r) {
  auto& d = *dev;
  const std::string make = r.Str();
  const std::string user = r.Str();
  const std::string password = r.Str();
  // XM logins say how they reach the device (0 TCP, 1 UDP, 7 peer-to-peer).
  const bool has_socket_type = !r.AtEnd();
  const uint32_t socket_type = has_socket_type ? r.U32() : 0;
  if (!r.ok()) return Reply(f, Status::BadRequest);
  // `fault DEVICE 1 * delay=MS` holds every login's answer (accepted or refused) that long.
  const BlockFault* fault = FaultOf(static_cast<uint32_t>(Msg::Login), kAnyFaultChannel);
  const uint32_t delay = fault != nullptr ? fault->delay_ms : 0;
  bool known = false;
  for (const auto& [u, p] : d.cfg.users) known = known || (u == user && p == password);
  // The listener a device dialled logs in with the token the device gave it, once.
  if (!known && user == "#register") known = d.registration_tokens.erase(password) > 0;
  if (!known || make != d.cfg.make) {
    Log("login user=" + user + " refused");
    return ReplyAfter(f, delay, Status::BadLogin, {});
  }
  kind = ConnKind::Command;
  session = sim->next_session++;
  d.sessions[session] = user;
  Log("login user=" + user + " session=" + std::to_string(session) +
      (has_socket_type ? " socket=" + std::to_string(socket_type) : std::string()));
  ReplyAfter(f, delay, Status::Ok, EncodeDeviceInfo(InfoOf(d.cfg, session)));
}

void ServerConn::OpenStream(const Frame& f, BodyReader& r) {
  auto& d = *dev;
  const int ch = r.I32();
  const int s = static_cast<int>(r.U32());
  if (!r.ok() || s < 0 || s > 1) return Reply(f, Status::BadRequest);
  if (!d.HasChannel(ch)) return Reply(f, Status::BadChannel);
  auto c = s == 0 ? d.main_clip : d.sub_clip;
  if (!c) return Reply(f, Status::NoData);
  const std::string at = "ch=" + std::to_string(ch) + " sub=" + std::to_string(s);
  // A fault on the StreamOpen command refuses the open with its result, or holds the answer.
  const auto fault = d.faults.find({static_cast<uint32_t>(Msg::StreamOpen), ch});
  if (fault != d.faults.end() && fault->second.result) {
    Log("stream refused " + at);
    return Reply(f, Status::MakeResult, MakeResult(*fault->second.result));
  }
  if (fault != d.faults.end() && fault->second.delay_ms > 0) {
    Log("stream held " + at + " ms=" + std::to_string(fault->second.delay_ms));
    auto self = shared_from_this();
    auto t =
        std::make_shared<asio::steady_timer>(socket.get_executor(), std::chrono::milliseconds(fault->second.delay_ms));
    t->async_wait([self, t, f, ch, s, c](boost::system::error_code) { self->AnswerStreamOpen(f, ch, s, c); });
    return;
  }
  AnswerStreamOpen(f, ch, s, std::move(c));
}

void ServerConn::AnswerStreamOpen(const Frame& f, int ch, int s, std::shared_ptr<const Clip> c) {
  if (closed) return;
  kind = ConnKind::Stream;
  channel = ch;
  sub = s;
  clip = std::move(c);
  frame_interval = std::chrono::milliseconds(1000 / dev->cfg.fps);
  Log("stream open ch=" + std::to_string(ch) + " sub=" + std::to_string(s));
  Reply(f, Status::Ok);
  SendStreamHeader(s == 0 ? dev->cfg.main_stream : dev->cfg.sub_stream);
  Tick();
}

// The stream header of the picture the frames carry, and the frames' announced size and rate.
void ServerConn::SendStreamHeader(const StreamConfig& sc) {
  StreamHeaderInfo h;
  h.width = sc.width;
  h.height = sc.height;
  h.fps = dev->cfg.fps;
  picture = sdkmedia::FrameInfo{false, 0, sc.width, sc.height, dev->cfg.fps};
  Push(Msg::StreamHeader, EncodeStreamHeader(h));
}

// Mode 1 plays a file by name, 2 a channel's time span, 3 downloads a file.
void ServerConn::OpenPlayback(const Frame& f, BodyReader& r) {
  auto& d = *dev;
  const uint32_t mode = r.U32();
  const std::string name = r.Str();
  const int32_t ch = r.I32();
  const WireTime from = GetTime(r);
  const WireTime to = GetTime(r);
  if (!r.ok() || mode < 1 || mode > 3) return Reply(f, Status::BadRequest);
  if (mode == 3) return SendDownload(f, name);
  const RecordingInfo* found = nullptr;
  int64_t begin_s = 0;
  if (mode == 1) {
    Log("playback open name=" + name);
    for (const auto& rec : d.cfg.recordings)
      if (rec.name == name) found = &rec;
    if (found) begin_s = TimeToSeconds(found->start);
  } else {
    Log("playback open ch=" + std::to_string(ch) + " from=" + std::to_string(TimeToSeconds(from)));
    if (!d.HasChannel(ch)) return Reply(f, Status::BadChannel);
    const int64_t a = TimeToSeconds(from), b = TimeToSeconds(to);
    if (a < 0 || b < a) return Reply(f, Status::BadRequest);
    auto it = std::find_if(d.cfg.recordings.begin(), d.cfg.recordings.end(), [&](const RecordingInfo& rec) {
      return rec.channel == ch && TimeToSeconds(rec.end) > a && TimeToSeconds(rec.start) <= b;
    });
    if (it != d.cfg.recordings.end()) found = &*it;
    if (found) begin_s = std::max(a, TimeToSeconds(found->start));
  }
  if (!found || !d.main_clip) return Reply(f, Status::NoData);
  StartPlayback(f, *found, begin_s);
}

// A download: the device's file of the recording is its main clip's file, sent whole.
void ServerConn::SendDownload(const Frame& f, const std::string& name) {
  auto& d = *dev;
  Log("download name=" + name);
  bool known = false;
  for (const auto& rec : d.cfg.recordings) known = known || rec.name == name;
  if (!known || d.raw_main_clip.empty()) return Reply(f, Status::NoData);
  kind = ConnKind::Download;
  BodyWriter w;
  w.U32(static_cast<uint32_t>(d.raw_main_clip.size())).U32(0);
  Reply(f, Status::Ok, w.bytes());
  Push(Msg::StreamHeader, w.bytes());  // the length again, ahead of the pieces
  constexpr size_t kPiece = 16384;
  for (size_t off = 0; off < d.raw_main_clip.size(); off += kPiece)
    Push(Msg::StreamData,
         std::span<const uint8_t>(d.raw_main_clip.data() + off, std::min(kPiece, d.raw_main_clip.size() - off)));
}

// Makes the connection a playback of the recording from begin_s (seconds since 1970), stopped
// until its start action.
void ServerConn::StartPlayback(const Frame& f, const RecordingInfo& found, int64_t begin_s) {
  auto& d = *dev;
  kind = ConnKind::Playback;
  recording = found;
  channel = found.channel;
  sub = 0;
  clip = d.main_clip;
  frame_interval = std::chrono::milliseconds(1000 / d.cfg.fps);
  recording_start_s = TimeToSeconds(found.start);
  recording_seconds = TimeToSeconds(found.end) - recording_start_s;
  position_s = static_cast<double>(begin_s - recording_start_s);
  BodyWriter w;
  w.U32(static_cast<uint32_t>(recording_seconds)).U32(static_cast<uint32_t>(recording_seconds * d.cfg.fps));
  Reply(f, Status::Ok, w.bytes());
  SendStreamHeader(d.cfg.main_stream);
  Tick();
}

void ServerConn::OpenSerial(const Frame& f, BodyReader& r) {
  const uint32_t port = r.U32();
  const uint32_t baud = r.U32();
  if (!r.ok()) return Reply(f, Status::BadRequest);
  kind = ConnKind::Serial;
  Log("serial open port=" + std::to_string(port) + " baud=" + std::to_string(baud));
  Reply(f, Status::Ok);
}

void ServerConn::OpenTalk(const Frame& f, BodyReader& r) {
  const uint32_t codec = r.U32();
  if (!r.ok()) return Reply(f, Status::BadRequest);
  kind = ConnKind::Talk;
  Log("talk open codec=" + std::to_string(codec));
  // `fault DEVICE 40 * delay=MS` holds the answer that long.
  const BlockFault* fault = FaultOf(static_cast<uint32_t>(Msg::TalkOpen), kAnyFaultChannel);
  ReplyAfter(f, fault != nullptr ? fault->delay_ms : 0, Status::Ok, {});
}

void ServerConn::OpenAlarm(const Frame& f, BodyReader&) {
  kind = ConnKind::Alarm;
  Log("alarm open");
  Reply(f, Status::Ok);
}

// An XM device's text data stream (vehicle devices): lines from the control port's "text".
void ServerConn::OpenText(const Frame& f, BodyReader&) {
  if (!dev->is_xm) return Reply(f, Status::NotSupported);
  kind = ConnKind::Text;
  Log("text open");
  Reply(f, Status::Ok);
}

// ---- A command connection's requests ----

void ServerConn::Logout(const Frame& f, BodyReader&) {
  Log("logout");
  dev->sessions.erase(session);
  const uint32_t mine = session;
  dev->ForEachConn([&](ServerConn& c) {
    if (&c != this && c.session == mine) c.Close();
  });
  kind = ConnKind::New;
  close_after_write = true;
  Reply(f, Status::Ok);
}

void ServerConn::KeepAlive(const Frame& f, BodyReader&) {
  Reply(f, Status::Ok);
}

void ServerConn::FindFiles(const Frame& f, BodyReader& r) {
  auto& d = *dev;
  const int32_t ch = r.I32();
  const uint32_t rtype = r.U32();
  const int64_t from = TimeToSeconds(GetTime(r));
  const int64_t to = TimeToSeconds(GetTime(r));
  // A page limit makes it a paged search: at most that many records (and the device's own
  // page size), then whether more follow.
  const bool paged = !r.AtEnd();
  const uint32_t max_count = paged ? r.U32() : 0;
  if (!r.ok()) return Reply(f, Status::BadRequest);
  Log("find ch=" + std::to_string(ch) + " type=" + std::to_string(rtype));
  if (!d.HasChannel(ch)) return Reply(f, Status::BadChannel);
  const size_t limit = paged ? std::min<size_t>(max_count, d.cfg.find_page) : SIZE_MAX;
  bool more = false;
  const auto hits = FindRecordings(d, ch, rtype, from, to, limit, &more);
  BodyWriter w;
  w.U32(static_cast<uint32_t>(hits.size()));
  for (const auto* rec : hits) {
    w.Str(rec->name);
    PutTime(w, rec->start);
    PutTime(w, rec->end);
    w.U32(rec->size).U32(rec->type);
  }
  if (paged) w.U32(more ? 1 : 0);
  Reply(f, Status::Ok, w.bytes());
}

// The device log after a position, of a category (0 all) and a time span, a page at most.
void ServerConn::FindLog(const Frame& f, BodyReader& r) {
  auto& d = *dev;
  const uint32_t category = r.U32();
  const uint32_t position = r.U32();
  const WireTime from = GetTime(r), to = GetTime(r);
  const uint32_t limit = r.U32();
  if (!r.ok()) return Reply(f, Status::BadRequest);
  Log("findlog type=" + std::to_string(category) + " after=" + std::to_string(position));
  std::vector<uint32_t> hits;
  for (uint32_t i = position; i < d.device_log.size() && hits.size() < std::min<uint32_t>(limit, 1024); ++i) {
    const auto& rec = d.device_log[i];
    const int64_t t = TimeToSeconds(rec.time);
    if ((category == 0 || static_cast<uint32_t>(xm::LogCategory(rec.type)) == category) && t >= TimeToSeconds(from) &&
        t <= TimeToSeconds(to))
      hits.push_back(i);
  }
  BodyWriter w;
  w.U32(static_cast<uint32_t>(hits.size()));
  for (uint32_t i : hits) {
    w.Str(d.device_log[i].type).Str(d.device_log[i].text);
    PutTime(w, d.device_log[i].time);
    w.U32(i + 1);  // positions count from 1: a search goes on after the last one it got
  }
  Reply(f, Status::Ok, w.bytes());
}

const BlockFault* ServerConn::FaultOf(uint32_t cmd, int32_t ch) const {
  auto it = dev->faults.find({cmd, ch});
  // A fault set on channel "*" holds for every channel without one of its own.
  if (it == dev->faults.end()) it = dev->faults.find({cmd, kAnyFaultChannel});
  return it == dev->faults.end() ? nullptr : &it->second;
}

// XM blocks are kept per channel, alarm input or -1 (all channels) alike.
bool ServerConn::BlockChannelOk(int ch) const {
  return dev->is_xm ? ch >= -1 && ch < 64 : ch == 0 || dev->HasChannel(ch);
}

void ServerConn::GetConfig(const Frame& f, BodyReader& r) {
  auto& d = *dev;
  const uint32_t cmd = r.U32();
  const int32_t asked_ch = r.I32();
  const int32_t ch = d.is_xm ? xm::StoredChannel(cmd, asked_ch) : asked_ch;
  const uint32_t size = r.U32();
  if (!r.ok() || size > kMaxConfigBlock) return Reply(f, Status::BadRequest);
  Log("get cmd=" + std::to_string(cmd) + " ch=" + std::to_string(asked_ch) + " size=" + std::to_string(size));
  if (d.cfg.unsupported.count(cmd)) return Reply(f, Status::NotSupported);
  if (!BlockChannelOk(ch)) return Reply(f, Status::BadChannel);
  const BlockFault* fault = FaultOf(cmd, asked_ch);
  BodyWriter w;
  w.Blob(ReadBlock(cmd, ch, size, fault));
  const uint32_t delay = fault ? fault->delay_ms : 0;
  if (fault && fault->read_result) return ReplyAfter(f, delay, Status::MakeResult, MakeResult(*fault->read_result));
  if (fault && fault->result && *fault->result != kSavedRebootNeeded)
    return ReplyAfter(f, delay, Status::MakeResult, MakeResult(*fault->result));
  ReplyAfter(f, delay, Status::Ok, std::move(w.bytes()));
}

// The block as a read answers it: XM and DH devices answer with their block's own size, whatever
// the caller's buffer holds; a short fault cuts it.
std::vector<uint8_t> ServerConn::ReadBlock(uint32_t cmd, int32_t ch, uint32_t size, const BlockFault* fault) {
  auto& d = *dev;
  const auto own_size = d.is_xm ? xm::BlockSize(cmd) : d.is_dh ? dh::BlockSize(cmd) : std::nullopt;
  std::vector<uint8_t> out(fault && fault->short_size ? *fault->short_size : own_size.value_or(size), 0);
  if (cmd == kPtzProtocolCommand) {
    const char* names[] = {"PELCO-D", "PELCO-P", "SIM-PTZ"};
    if (out.size() >= 4) compat::StoreLE32(out.data(), 3);
    for (size_t i = 0; i < 3 && 8 + (i + 1) * 24 <= out.size(); ++i)
      std::memcpy(out.data() + 8 + i * 24, names[i], std::strlen(names[i]));
  } else if (d.is_xm && cmd == xm::kPackedLogBlock) {
    // The packed log as the log stands now: the zip's own size, up to what was asked.
    auto zip = xm::PackedLog(d.device_log);
    if (zip.size() > size) zip.resize(size);
    out = zip;
    d.blocks[{cmd, ch}] = std::move(zip);
  } else if (auto it = d.blocks.find({cmd, ch}); it != d.blocks.end()) {
    std::memcpy(out.data(), it->second.data(), std::min(out.size(), it->second.size()));
  }
  return out;
}

void ServerConn::SetConfig(const Frame& f, BodyReader& r) {
  auto& d = *dev;
  const uint32_t cmd = r.U32();
  const int32_t asked_ch = r.I32();
  const int32_t ch = d.is_xm ? xm::StoredChannel(cmd, asked_ch) : asked_ch;
  auto bytes = r.Blob();
  if (!r.ok() || bytes.size() > kMaxConfigBlock) return Reply(f, Status::BadRequest);
  const size_t shown = std::min<size_t>(bytes.size(), 64);
  Log("set cmd=" + std::to_string(cmd) + " ch=" + std::to_string(asked_ch) + " size=" + std::to_string(bytes.size()) +
      " data=" + compat::HexEncode(bytes.data(), shown));
  if (d.cfg.unsupported.count(cmd)) return Reply(f, Status::NotSupported);
  if (!BlockChannelOk(ch)) return Reply(f, Status::BadChannel);
  if (const BlockFault* fault = FaultOf(cmd, asked_ch)) return SetWithFault(f, *fault, cmd, ch, std::move(bytes));
  if (d.is_xm && XmSetCommand(f, cmd, bytes)) return;
  auto alias = d.set_aliases.find(cmd);
  const uint32_t key = alias != d.set_aliases.end() ? alias->second : cmd;
  if (d.cfg.make == "hik" && cmd == 201 && bytes.size() >= 36) {
    for (uint32_t name_cmd : {6179u, 104u}) {
      auto& b = d.blocks[{name_cmd, ch}];
      if (b.size() < 36) b.resize(36, 0);
      std::memcpy(b.data() + 4, bytes.data() + 4, 32);
    }
  }
  if (d.is_dh) {
    const std::string line = dh::AfterWrite(cmd, ch, bytes, &d.blocks);
    if (!line.empty()) Log(line);
  }
  if (d.is_xm) xm::AfterWrite(cmd, ch, bytes, &d.blocks);
  d.blocks[{key, ch}] = std::move(bytes);
  Reply(f, Status::Ok);
}

// A write to a block with a fault: "saved, reboot needed" and no result keep the block, other
// codes keep nothing.
void ServerConn::SetWithFault(const Frame& f, const BlockFault& fault, uint32_t cmd, int32_t ch,
                              std::vector<uint8_t> bytes) {
  const auto result = fault.write_result ? fault.write_result : fault.result;
  const bool keep = !result || *result == kSavedRebootNeeded;
  if (keep && dev->is_xm) xm::AfterWrite(cmd, ch, bytes, &dev->blocks);
  if (keep) dev->blocks[{cmd, ch}] = std::move(bytes);
  if (result) return ReplyAfter(f, fault.delay_ms, Status::MakeResult, MakeResult(*result));
  ReplyAfter(f, fault.delay_ms, Status::Ok, {});
}

// The XM writes that are commands rather than blocks: disk commands, the restart block, the user
// store. True when the write was one (and is answered).
bool ServerConn::XmSetCommand(const Frame& f, uint32_t cmd, const std::vector<uint8_t>& bytes) {
  auto answer = [&](int32_t result) {
    if (result != 0) return Reply(f, Status::MakeResult, MakeResult(result));
    Reply(f, Status::Ok);
  };
  std::string line;
  if (const auto result = xm::DiskCommand(cmd, bytes, &dev->blocks, &line)) {
    Log(line + " result=" + std::to_string(*result));
    answer(*result);
    return true;
  }
  // An empty block 47 restarts an XM device, as the device control's reboot does.
  if (cmd == kXmRestartBlock && bytes.empty()) {
    Log("reboot");
    Reply(f, Status::Ok);
    RebootConnections(*dev);
    return true;
  }
  if (const auto result = xm::UserCommand(cmd, bytes, &dev->blocks)) {
    Log("users cmd=" + std::to_string(cmd) + " result=" + std::to_string(*result));
    answer(*result);
    return true;
  }
  return false;
}

void ServerConn::GetWorkState(const Frame& f, BodyReader&) {
  auto& d = *dev;
  Log("workstate");
  WorkState ws;
  for (int i = 0; i < d.cfg.disks; ++i) ws.disks.push_back({d.cfg.disk_capacity_mb, d.cfg.disk_capacity_mb / 2, 0});
  for (int ch : d.channel_numbers)
    ws.channels.push_back({static_cast<uint16_t>(ch), static_cast<uint8_t>(d.recording.count(ch) ? 1 : 0), 1, 1024});
  Reply(f, Status::Ok, EncodeWorkState(ws));
}

void ServerConn::Ptz(const Frame& f, BodyReader& r) {
  const int32_t ch = r.I32();
  const uint32_t cmd = r.U32();
  const uint32_t stop = r.U32();
  const uint32_t speed = r.U32();
  // XM commands carry two more parameters.
  const bool has_more = !r.AtEnd();
  const uint32_t p2 = has_more ? r.U32() : 0;
  const uint32_t p3 = has_more ? r.U32() : 0;
  // The extended commands of the later plug-ins carry a fourth.
  const bool has_p4 = has_more && !r.AtEnd();
  const uint32_t p4 = has_p4 ? r.U32() : 0;
  if (!r.ok()) return Reply(f, Status::BadRequest);
  Log("ptz ch=" + std::to_string(ch) + " cmd=" + std::to_string(cmd) + " stop=" + std::to_string(stop) + " speed=" +
      std::to_string(speed) + (has_more ? " p2=" + std::to_string(p2) + " p3=" + std::to_string(p3) : std::string()) +
      (has_p4 ? " p4=" + std::to_string(p4) : std::string()));
  Reply(f, dev->HasChannel(ch) ? Status::Ok : Status::BadChannel);
}

void ServerConn::Preset(const Frame& f, BodyReader& r) {
  const int32_t ch = r.I32();
  const uint32_t cmd = r.U32();
  const uint32_t index = r.U32();
  if (!r.ok()) return Reply(f, Status::BadRequest);
  Log("preset ch=" + std::to_string(ch) + " cmd=" + std::to_string(cmd) + " index=" + std::to_string(index));
  Reply(f, dev->HasChannel(ch) ? Status::Ok : Status::BadChannel);
}

void ServerConn::Capture(const Frame& f, BodyReader& r) {
  const int32_t ch = r.I32();
  const uint32_t size = r.U32();
  const uint32_t quality = r.U32();
  if (!r.ok()) return Reply(f, Status::BadRequest);
  Log("capture ch=" + std::to_string(ch) + " size=" + std::to_string(size) + " quality=" + std::to_string(quality));
  if (!dev->HasChannel(ch)) return Reply(f, Status::BadChannel);
  ReplyPicture(f);
}

// The device's snapshot, or no data when it has none.
void ServerConn::ReplyPicture(const Frame& f) {
  if (dev->jpeg.empty()) return Reply(f, Status::NoData);
  BodyWriter w;
  w.Blob(dev->jpeg);
  Reply(f, Status::Ok, w.bytes());
}

void ServerConn::Record(const Frame& f, BodyReader& r) {
  const int32_t ch = r.I32();
  const uint32_t start = r.U32();
  const uint32_t rtype = r.U32();
  if (!r.ok()) return Reply(f, Status::BadRequest);
  Log("record ch=" + std::to_string(ch) + (start ? " start type=" + std::to_string(rtype) : std::string(" stop")));
  if (!dev->HasChannel(ch)) return Reply(f, Status::BadChannel);
  if (start) {
    dev->recording.insert(ch);
  } else {
    dev->recording.erase(ch);
  }
  Reply(f, Status::Ok);
}

void ServerConn::DeviceControl(const Frame& f, BodyReader& r) {
  const auto action = static_cast<DeviceAction>(r.U32());
  if (!r.ok()) return Reply(f, Status::BadRequest);
  switch (action) {
    case DeviceAction::Reboot:
      Log("reboot");
      Reply(f, Status::Ok);
      return RebootConnections(*dev);
    case DeviceAction::Restore:
      Log("restore");
      SeedMake(*dev);
      return Reply(f, Status::Ok);
    case DeviceAction::Save:
      Log("save");
      return Reply(f, Status::Ok);
    case DeviceAction::ClearLog:
      Log("clear log");
      dev->device_log.clear();
      return Reply(f, Status::Ok);
  }
  Reply(f, Status::BadRequest);
}

void ServerConn::Sound(const Frame& f, BodyReader& r) {
  const int32_t ch = r.I32();
  const uint32_t on = r.U32();
  if (!r.ok()) return Reply(f, Status::BadRequest);
  Log("sound ch=" + std::to_string(ch) + (on ? " on" : " off"));
  Reply(f, dev->HasChannel(ch) ? Status::Ok : Status::BadChannel);
}

void ServerConn::KeyFrame(const Frame& f, BodyReader& r) {
  const int32_t ch = r.I32();
  const int32_t s = r.I32();
  if (!r.ok()) return Reply(f, Status::BadRequest);
  Log("keyframe ch=" + std::to_string(ch) + " sub=" + std::to_string(s));
  if (!dev->HasChannel(ch)) return Reply(f, Status::BadChannel);
  // As a camera answers: the stream's next frame is a key frame (its clip goes back to the
  // first one, which carries the parameter sets).
  dev->ForEachConn([&](ServerConn& c) {
    if (c.kind == ConnKind::Stream && c.channel == ch && c.sub == s && c.clip) c.frame_index = c.clip->first_key;
  });
  Reply(f, Status::Ok);
}

// ---- A playback connection's requests ----

void ServerConn::HandlePlayback(const Frame& f, BodyReader& r) {
  if (f.type() != Msg::PlaybackControl) return Reply(f, Status::BadRequest);
  const auto action = static_cast<PlaybackAction>(r.U32());
  const uint32_t value = r.U32();
  const WireTime t = GetTime(r);
  if (!r.ok()) return Reply(f, Status::BadRequest);
  // The picture time is asked for many times a second: it is not logged.
  if (action != PlaybackAction::OsdTime)
    Log("playback action=" + std::to_string(static_cast<uint32_t>(action)) + " value=" + std::to_string(value) +
        (action == PlaybackAction::Seek ? " at=" + std::to_string(TimeToSeconds(t)) : std::string()));
  if (action == PlaybackAction::Capture) return ReplyPicture(f);
  uint32_t out = 0;
  WireTime out_time;
  if (!MovePlayback(action, value)) {
    const Status status = QueryPlayback(action, t, &out, &out_time);
    if (status != Status::Ok) return Reply(f, status);
  }
  BodyWriter w;
  w.U32(out);
  PutTime(w, out_time);
  Reply(f, Status::Ok, w.bytes());
}

// The actions that move the playback: true when the action was one of them.
bool ServerConn::MovePlayback(PlaybackAction action, uint32_t value) {
  switch (action) {
    case PlaybackAction::Start:
      playing = true;
      return true;
    case PlaybackAction::Stop:
      playing = false;
      return true;
    case PlaybackAction::Pause:
      paused = true;
      return true;
    case PlaybackAction::Resume:
      paused = false;
      return true;
    case PlaybackAction::Fast:
      speed_exponent = std::min(speed_exponent + 1, 4);
      return true;
    case PlaybackAction::Slow:
      speed_exponent = std::max(speed_exponent - 1, -4);
      return true;
    case PlaybackAction::Rate:
      speed_exponent = std::clamp(static_cast<int32_t>(value), -4, 4);
      return true;
    case PlaybackAction::Step:
      position_s = std::min<double>(static_cast<double>(recording_seconds), position_s + 1.0 / dev->cfg.fps);
      return true;
    default:
      return false;
  }
}

// The other actions: what they answer (in *out or *out_time), or the status of their refusal.
Status ServerConn::QueryPlayback(PlaybackAction action, const WireTime& t, uint32_t* out, WireTime* out_time) {
  switch (action) {
    case PlaybackAction::SoundOn:
    case PlaybackAction::SoundOff:
    case PlaybackAction::Volume:
      return Status::Ok;
    case PlaybackAction::TotalFrames:
      *out = static_cast<uint32_t>(recording_seconds * dev->cfg.fps);
      return Status::Ok;
    case PlaybackAction::TotalSeconds:
      *out = static_cast<uint32_t>(recording_seconds);
      return Status::Ok;
    case PlaybackAction::Seek: {
      const int64_t at = TimeToSeconds(t);
      if (at < recording_start_s || at > recording_start_s + recording_seconds) return Status::BadRequest;
      position_s = static_cast<double>(at - recording_start_s);
      return Status::Ok;
    }
    case PlaybackAction::OsdTime:
      if (!dev->cfg.playback_osd) return Status::NoData;
      *out_time = SecondsToTime(recording_start_s + static_cast<int64_t>(position_s));
      return Status::Ok;
    default:
      return Status::BadRequest;
  }
}

// ---- The listener ----

void Simulator::Impl::Accept(Device& d) {
  d.acceptor->async_accept([this, &d](boost::system::error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      boost::system::error_code ignored;
      sock.set_option(tcp::no_delay(true), ignored);
      auto c = std::make_shared<ServerConn>(this, &d, std::move(sock));
      d.conns.push_back(c);
      c->Start();
    }
    // A closed acceptor (Stop) fails every accept at once: asking again would never end.
    if (d.acceptor && d.acceptor->is_open()) Accept(d);
  });
}

bool Simulator::Impl::ServeAt(Device& d, const std::string& address, uint16_t port, std::string* why) {
  if (address == d.cfg.address && port == d.bound_port) return true;
  if (!IsLoopbackAddress(address)) {
    Write(d, "sadp listener stays at " + d.cfg.address + ":" + std::to_string(d.bound_port));
    return true;
  }
  boost::system::error_code ec;
  auto moved = Listen(ioc, address, port, &ec);
  if (ec) {
    *why = "listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  d.acceptor = std::move(moved);  // the old one closes; its pending accept ends aborted
  {
    std::lock_guard<std::mutex> g(d.endpoint_lock);
    d.cfg.address = address;
    d.bound_port = d.acceptor->local_endpoint().port();
  }
  Accept(d);
  Write(d, "sadp listen " + address + ":" + std::to_string(d.bound_port));
  return true;
}

}  // namespace devsim
