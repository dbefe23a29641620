#include "Simulator.h"

#include "DeviceWeb.h"
#include "OnvifDevice.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>

#include "DhPersonality.h"
#include "XmPersonality.h"
#include "compat/bytes.h"
#include "compat/hex.h"
#include "media/MediaFormat.h"
#include "wire/DevsimWire.h"
#include "wire/DhSearchWire.h"
#include "wire/SadpWire.h"

namespace devsim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Commands at and above this value are the stand-ins' own requests for data that their SDK
// fetches by a dedicated call rather than by a configuration command.
constexpr uint32_t kPtzProtocolCommand = 0xFFFF0001u;
constexpr uint32_t kMaxConfigBlock = 1u << 20;
constexpr size_t kStreamBacklogFrames = 8;  // a slower reader delays its stream instead of losing data

struct Clip {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> frames;  // offset, length: one access unit each
  std::vector<bool> keys;                         // per access unit: holds an IDR picture
  size_t first_key = 0;                           // the first access unit with an IDR picture
};

// True when the access unit holds an IDR slice (NAL unit type 5).
bool HasIdr(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 3 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 5) return true;
  return false;
}

// Splits an Annex B stream at its access-unit delimiters (00 00 00 01 09); a clip without them
// is cut into 4096-byte pieces, so the stream still carries every byte.
std::shared_ptr<const Clip> LoadClip(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "open clip " + file.string() + ": cannot read";
    return nullptr;
  }
  auto clip = std::make_shared<Clip>();
  clip->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto& b = clip->bytes;
  if (b.empty()) {
    *error = "clip " + file.string() + " is empty";
    return nullptr;
  }
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1 && (b[i + 4] & 0x1F) == 9) starts.push_back(i);
  if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
  if (starts.size() == 1) {
    starts.clear();
    for (size_t i = 0; i < b.size(); i += 4096) starts.push_back(i);
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
    clip->frames.emplace_back(starts[k], end - starts[k]);
    clip->keys.push_back(HasIdr(b.data() + starts[k], end - starts[k]));
  }
  const auto key = std::find(clip->keys.begin(), clip->keys.end(), true);
  clip->first_key = key == clip->keys.end() ? 0 : static_cast<size_t>(key - clip->keys.begin());
  return clip;
}

// The channel of a fault that holds for every channel of its block ("*").
constexpr int32_t kAnyFaultChannel = INT32_MIN;

// A configuration fault a test sets on a block (control command "fault"): the make's result
// code instead of the answer, a shorter answer, or a late one.
struct BlockFault {
  std::optional<int32_t> result;
  std::optional<int32_t> write_result;  // for writes only
  std::optional<int32_t> read_result;   // for reads only: writes answer and keep as usual
  std::optional<uint32_t> short_size;
  uint32_t delay_ms = 0;
};

std::unique_ptr<tcp::acceptor> Listen(asio::io_context& ioc, const std::string& address, uint16_t port,
                                      boost::system::error_code* ec) {
  auto a = std::make_unique<tcp::acceptor>(ioc);
  const auto ip = asio::ip::make_address(address, *ec);
  if (*ec) return a;
  const tcp::endpoint ep(ip, port);
  a->open(ep.protocol(), *ec);
  if (!*ec) a->set_option(tcp::acceptor::reuse_address(true), *ec);
  if (!*ec) a->bind(ep, *ec);
  if (!*ec) a->listen(asio::socket_base::max_listen_connections, *ec);
  return a;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  return compat::HexEncode(bytes.data(), bytes.size());
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace

enum class ConnKind { New, Command, Stream, Talk, Alarm, Playback, Download, Serial, Text };

struct Device;

struct ServerConn : std::enable_shared_from_this<ServerConn> {
  ServerConn(Simulator::Impl* s, Device* d, tcp::socket sock)
      : sim(s), dev(d), socket(std::move(sock)), timer(socket.get_executor()) {}
  Simulator::Impl* sim;
  Device* dev;
  tcp::socket socket;
  asio::steady_timer timer;
  std::array<uint8_t, kFrameHeaderSize> header_bytes{};
  Frame incoming;
  std::deque<std::vector<uint8_t>> write_queue;
  bool closed = false;
  bool close_after_write = false;
  ConnKind kind = ConnKind::New;
  uint32_t session = 0;
  int channel = 0;
  int sub = 0;
  std::shared_ptr<const Clip> clip;
  size_t frame_index = 0;
  uint64_t frames_sent = 0;     // time stamps of the stream's frames count from its first
  sdkmedia::FrameInfo picture;  // size and rate the stream's frames announce
  std::chrono::milliseconds frame_interval{40};
  // Playback: the file, where in it the picture is (seconds from its start) and how it runs.
  RecordingInfo recording;
  int64_t recording_start_s = 0;
  int64_t recording_seconds = 0;
  double position_s = 0;
  bool playing = false;
  bool paused = false;
  int speed_exponent = 0;  // the rate is 2^speed_exponent

  void Start() { ReadHeader(); }

  void ReadHeader() {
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

  void Write(std::vector<uint8_t> bytes) {
    if (closed) return;
    write_queue.push_back(std::move(bytes));
    if (write_queue.size() == 1) WriteNext();
  }

  void WriteNext() {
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

  void Reply(const Frame& req, Status status, std::span<const uint8_t> body = {}) {
    Write(EncodeFrame(req.type(), status, req.header.seq, body));
  }
  void Push(Msg type, std::span<const uint8_t> body) { Write(EncodeFrame(type, Status::Ok, 0, body)); }

  void Handle(Frame& f);
  void HandlePlayback(const Frame& f, BodyReader& r);
  void Close();
  void Tick();
  // Makes the connection a stream of the clip: the reply, the stream header, then the frames.
  void AnswerStreamOpen(const Frame& f, int ch, int s, std::shared_ptr<const Clip> c);
};

struct Device {
  DeviceConfig cfg;
  std::unique_ptr<tcp::acceptor> acceptor;  // the wire protocol's; none for an ONVIF device
  std::unique_ptr<OnvifDevice> onvif;       // make = onvif: its SOAP services and discovery
  std::unique_ptr<DeviceWeb> web;           // with web.port: its start page and cabinets
  uint16_t bound_port = 0;
  // cfg.address and bound_port are where the device serves; a LAN-search modify moves them on the
  // network thread, under endpoint_lock, which DeviceEndpoint takes from other threads.
  mutable std::mutex endpoint_lock;
  std::shared_ptr<const Clip> main_clip;
  std::shared_ptr<const Clip> sub_clip;
  std::vector<uint8_t> jpeg;
  // The fields below are touched on the network thread only.
  std::map<uint32_t, std::string> sessions;  // session id -> user
  std::vector<std::weak_ptr<ServerConn>> conns;
  std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>> blocks;
  std::map<uint32_t, uint32_t> set_aliases;  // a write command -> the read command of the same record
  std::set<int> recording;
  std::set<std::pair<int, int>> stalled;  // (channel, sub); -1 matches every value
  // Streams whose sent data blocks are copied to a file (control command `tap`): the blocks one
  // after another, and beside it FILE.idx with one line "offset size milliseconds" a block (the
  // system clock's milliseconds since 1970 when the block was queued to the socket).
  struct Tap {
    std::ofstream data;
    std::ofstream index;
    uint64_t offset = 0;
  };
  std::map<std::pair<int, int>, std::shared_ptr<Tap>> taps;   // (channel, sub)
  std::map<std::pair<uint32_t, int32_t>, BlockFault> faults;  // (command, channel)
  std::vector<DeviceLogRecord> device_log;                    // its own log (log search, packed log)
  std::vector<uint8_t> raw_main_clip;                         // the file a download of any recording delivers
  bool is_xm = false;
  bool is_dh = false;
  sdkmedia::Make media = sdkmedia::Make::kHik;  // the make of its stream frames
  uint32_t dh_nonce = 0;                        // a DH device's LAN-search nonce (a new one after each modify)
  // A Hik device's LAN-search identity and network settings (the search answers and modifies
  // edit them on the network thread).
  struct HikNet {
    std::string mac, ip, mask = "255.255.255.0", gateway = "127.0.0.254", ipv6 = "fe80::1", ipv6_gateway = "fe80::fe";
    uint16_t port = 0, http_port = 80;
    uint8_t prefix = 64, dhcp = 0;
    uint32_t nonce = 0;
  } hiknet;
  std::set<std::string> registration_tokens;  // one login each, by a listener the device dialled
  std::vector<int> channel_numbers;

  mutable std::mutex log_lock;
  std::vector<std::string> log;  // guarded by log_lock

  bool HasChannel(int ch) const {
    for (int c : channel_numbers)
      if (c == ch) return true;
    return false;
  }
  bool IsStalled(int ch, int sub) const {
    for (const auto& [c, s] : stalled)
      if ((c == -1 || c == ch) && (s == -1 || s == sub)) return true;
    return false;
  }
  template <class Fn>
  void ForEachConn(Fn fn) {
    auto copy = conns;  // fn may close connections, which edits the list
    for (auto& w : copy)
      if (auto c = w.lock()) fn(*c);
  }
};

struct Simulator::Impl {
  SimConfig config;
  asio::io_context ioc;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::vector<std::unique_ptr<Device>> devices;
  std::unique_ptr<tcp::acceptor> control_acceptor;
  std::unique_ptr<asio::ip::udp::socket> search_socket;
  std::array<uint8_t, 2048> search_in{};
  asio::ip::udp::endpoint search_peer;
  uint16_t search_port = 0;
  uint32_t next_token = 1;
  void ReceiveSearch();
  void AnswerInquiry(Device& d, const asio::ip::udp::endpoint& peer);
  std::vector<uint8_t> HikSearchAnswer(Device& d, const std::string& mac);
  std::vector<uint8_t> HikModify(const uint8_t* in);
  std::vector<std::vector<uint8_t>> DhSearch(const uint8_t* in, size_t n);
  bool ServeAt(Device& d, const std::string& address, uint16_t port, std::string* why);
  uint16_t control_port = 0;
  uint32_t next_session = 1001;
  std::mutex sink_lock;
  LogSink sink;  // guarded by sink_lock

  Device* FindDevice(const std::string& name) {
    for (auto& d : devices)
      if (d->cfg.name == name) return d.get();
    return nullptr;
  }

  void Write(Device& d, const std::string& line) {
    {
      std::lock_guard<std::mutex> g(d.log_lock);
      d.log.push_back(line);
    }
    LogSink s;
    {
      std::lock_guard<std::mutex> g(sink_lock);
      s = sink;
    }
    if (s) s(d.cfg.name, line);
  }

  void SeedMake(Device& d);
  void Accept(Device& d);
  void AcceptControl();
  std::string RunControl(const std::string& line);
};

namespace {

// An XM device's block that restarts it when written empty.
constexpr uint32_t kXmRestartBlock = 47;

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

// The name blocks of every channel that has none yet (a Hik device's), named as configured or
// "Camera NN".
void SeedChannelNames(Device& d) {
  auto put_name = [&](uint32_t cmd, int ch, const std::string& name) {
    auto& b = d.blocks[{cmd, ch}];
    if (b.size() < 36) b.resize(36, 0);
    std::memset(b.data() + 4, 0, 32);
    std::memcpy(b.data() + 4, name.data(), std::min<size_t>(name.size(), 32));
  };
  for (int ch : d.channel_numbers) {
    auto it = d.cfg.channel_names.find(ch);
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Camera %02d", ch);
    const std::string name = it != d.cfg.channel_names.end() ? it->second : fallback;
    for (uint32_t cmd : {6179u, 104u, 200u})
      if (!d.blocks.count({cmd, ch})) put_name(cmd, ch, name);
  }
}

}  // namespace

// Records the make's own layout of the blocks that carry what the configuration names, so a
// read of them answers like the device would.
void Simulator::Impl::SeedMake(Device& d) {
  d.blocks = d.cfg.blocks;
  d.device_log = d.cfg.device_log;
  if (d.is_xm) return xm::SeedBlocks(d.cfg, d.bound_port, &d.blocks);
  if (d.is_dh) return dh::SeedBlocks(d.cfg, d.bound_port, d.channel_numbers, &d.blocks);
  if (d.cfg.make != "hik") return;
  d.set_aliases = {{201, 200}, {103, 102}, {107, 106}, {125, 124}};
  SeedChannelNames(d);
  if (!d.cfg.blocks.count({1058, 0})) d.blocks[{1058, 0}] = {d.cfg.talk_codec, 0, 0, 0, 0, 0, 0, 0};
  if (!d.cfg.blocks.count({100, 0})) {
    auto& b = d.blocks[{100, 0}];
    b.assign(132, 0);
    compat::StoreLE32(b.data(), 132);
    b[122] = d.cfg.disks;
  }
}

void ServerConn::Close() {
  if (closed) return;
  closed = true;
  boost::system::error_code ignored;
  timer.cancel();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  auto* impl = sim;
  switch (kind) {
    case ConnKind::Stream:
      impl->Write(*dev, "stream close ch=" + std::to_string(channel) + " sub=" + std::to_string(sub));
      break;
    case ConnKind::Talk:
      impl->Write(*dev, "talk close");
      break;
    case ConnKind::Alarm:
      impl->Write(*dev, "alarm close");
      break;
    case ConnKind::Text:
      impl->Write(*dev, "text close");
      break;
    case ConnKind::Playback:
      impl->Write(*dev, "playback close");
      break;
    case ConnKind::Download:
      impl->Write(*dev, "download close");
      break;
    case ConnKind::Serial:
      impl->Write(*dev, "serial close");
      break;
    case ConnKind::Command:
      if (dev->sessions.erase(session)) impl->Write(*dev, "session end");
      break;
    case ConnKind::New:
      break;
  }
  auto& list = dev->conns;
  std::erase_if(list, [this](const std::weak_ptr<ServerConn>& w) {
    auto c = w.lock();
    return !c || c.get() == this;
  });
}

void ServerConn::AnswerStreamOpen(const Frame& f, int ch, int s, std::shared_ptr<const Clip> c) {
  if (closed) return;
  auto& d = *dev;
  auto log = [&](const std::string& line) { sim->Write(d, line); };
  kind = ConnKind::Stream;
  channel = ch;
  sub = s;
  clip = std::move(c);
  frame_interval = std::chrono::milliseconds(1000 / d.cfg.fps);
  log("stream open ch=" + std::to_string(ch) + " sub=" + std::to_string(s));
  Reply(f, Status::Ok);
  StreamHeaderInfo h;
  const auto& sc = s == 0 ? d.cfg.main_stream : d.cfg.sub_stream;
  h.width = sc.width;
  h.height = sc.height;
  h.fps = d.cfg.fps;
  picture = sdkmedia::FrameInfo{false, 0, sc.width, sc.height, d.cfg.fps};
  Push(Msg::StreamHeader, EncodeStreamHeader(h));
  Tick();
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
    if (kind == ConnKind::Stream) {
      if (auto t = dev->taps.find({channel, sub}); t != dev->taps.end()) {
        auto& tap = *t->second;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        tap.data.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        tap.data.flush();
        tap.index << tap.offset << ' ' << block.size() << ' ' << ms << '\n' << std::flush;
        tap.offset += block.size();
      }
    }
    Push(Msg::StreamData, block);
    frame_index = (frame_index + 1) % clip->frames.size();
  }
  timer.expires_after(frame_interval);
  auto self = shared_from_this();
  timer.async_wait([self](boost::system::error_code ec) {
    if (!ec) self->Tick();
  });
}

void ServerConn::Handle(Frame& f) {
  auto& d = *dev;
  auto* impl = sim;
  BodyReader r(f.body);
  const auto type = f.type();
  auto log = [&](const std::string& line) { impl->Write(d, line); };

  if (kind == ConnKind::New) {
    if (type == Msg::Login) {
      const std::string make = r.Str();
      const std::string user = r.Str();
      const std::string password = r.Str();
      // XM logins say how they reach the device (0 TCP, 1 UDP, 7 peer-to-peer).
      const bool has_socket_type = !r.AtEnd();
      const uint32_t socket_type = has_socket_type ? r.U32() : 0;
      if (!r.ok()) return Reply(f, Status::BadRequest);
      bool known = false;
      for (const auto& [u, p] : d.cfg.users) known = known || (u == user && p == password);
      // The listener a device dialled logs in with the token the device gave it, once.
      if (!known && user == "#register") known = d.registration_tokens.erase(password) > 0;
      if (!known || make != d.cfg.make) {
        log("login user=" + user + " refused");
        return Reply(f, Status::BadLogin);
      }
      kind = ConnKind::Command;
      session = impl->next_session++;
      d.sessions[session] = user;
      DeviceInfo info;
      info.session = session;
      info.device_type = d.cfg.device_type;
      info.serial = d.cfg.serial;
      info.name = d.cfg.name;
      info.analog_channels = d.cfg.analog_channels;
      info.analog_start = d.cfg.analog_start;
      info.ip_channels = d.cfg.ip_channels;
      info.ip_start = d.cfg.ip_start;
      info.alarm_in = d.cfg.alarm_in;
      info.alarm_out = d.cfg.alarm_out;
      info.disks = d.cfg.disks;
      info.talk_codec = d.cfg.talk_codec;
      log("login user=" + user + " session=" + std::to_string(session) +
          (has_socket_type ? " socket=" + std::to_string(socket_type) : std::string()));
      return Reply(f, Status::Ok, EncodeDeviceInfo(info));
    }
    const uint32_t sess = r.U32();
    if (!r.ok()) return Reply(f, Status::BadRequest);
    if (!d.sessions.count(sess)) return Reply(f, Status::NotLoggedIn);
    session = sess;
    if (type == Msg::StreamOpen) {
      const int ch = r.I32();
      const int s = static_cast<int>(r.U32());
      if (!r.ok() || s < 0 || s > 1) return Reply(f, Status::BadRequest);
      if (!d.HasChannel(ch)) return Reply(f, Status::BadChannel);
      auto c = s == 0 ? d.main_clip : d.sub_clip;
      if (!c) return Reply(f, Status::NoData);
      // A fault on the StreamOpen command refuses the open with its result, or holds the answer.
      const auto fault = d.faults.find({static_cast<uint32_t>(Msg::StreamOpen), ch});
      if (fault != d.faults.end() && fault->second.result) {
        log("stream refused ch=" + std::to_string(ch) + " sub=" + std::to_string(s));
        BodyWriter w;
        w.I32(*fault->second.result);
        return Reply(f, Status::MakeResult, w.bytes());
      }
      if (fault != d.faults.end() && fault->second.delay_ms > 0) {
        log("stream held ch=" + std::to_string(ch) + " sub=" + std::to_string(s) +
            " ms=" + std::to_string(fault->second.delay_ms));
        auto self = shared_from_this();
        auto t = std::make_shared<asio::steady_timer>(socket.get_executor(),
                                                      std::chrono::milliseconds(fault->second.delay_ms));
        t->async_wait([self, t, f, ch, s, c](boost::system::error_code) { self->AnswerStreamOpen(f, ch, s, c); });
        return;
      }
      return AnswerStreamOpen(f, ch, s, std::move(c));
    }
    if (type == Msg::PlaybackOpen) {
      const uint32_t mode = r.U32();
      const std::string name = r.Str();
      const int32_t ch = r.I32();
      const WireTime from = GetTime(r);
      const WireTime to = GetTime(r);
      if (!r.ok() || mode < 1 || mode > 3) return Reply(f, Status::BadRequest);
      if (mode == 3) {
        // A download: the device's file of the recording is its main clip's file, sent whole.
        log("download name=" + name);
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
        return;
      }
      const RecordingInfo* found = nullptr;
      int64_t begin_s = 0;
      if (mode == 1) {
        log("playback open name=" + name);
        for (const auto& rec : d.cfg.recordings)
          if (rec.name == name) found = &rec;
        if (found) begin_s = TimeToSeconds(found->start);
      } else {
        log("playback open ch=" + std::to_string(ch) + " from=" + std::to_string(TimeToSeconds(from)));
        if (!d.HasChannel(ch)) return Reply(f, Status::BadChannel);
        const int64_t a = TimeToSeconds(from), b = TimeToSeconds(to);
        if (a < 0 || b < a) return Reply(f, Status::BadRequest);
        for (const auto& rec : d.cfg.recordings) {
          if (rec.channel == ch && TimeToSeconds(rec.end) > a && TimeToSeconds(rec.start) <= b) {
            found = &rec;
            break;
          }
        }
        if (found) begin_s = std::max(a, TimeToSeconds(found->start));
      }
      if (!found || !d.main_clip) return Reply(f, Status::NoData);
      kind = ConnKind::Playback;
      recording = *found;
      channel = found->channel;
      sub = 0;
      clip = d.main_clip;
      frame_interval = std::chrono::milliseconds(1000 / d.cfg.fps);
      recording_start_s = TimeToSeconds(found->start);
      recording_seconds = TimeToSeconds(found->end) - recording_start_s;
      position_s = static_cast<double>(begin_s - recording_start_s);
      BodyWriter w;
      w.U32(static_cast<uint32_t>(recording_seconds)).U32(static_cast<uint32_t>(recording_seconds * d.cfg.fps));
      Reply(f, Status::Ok, w.bytes());
      StreamHeaderInfo h;
      h.width = d.cfg.main_stream.width;
      h.height = d.cfg.main_stream.height;
      h.fps = d.cfg.fps;
      picture = sdkmedia::FrameInfo{false, 0, d.cfg.main_stream.width, d.cfg.main_stream.height, d.cfg.fps};
      Push(Msg::StreamHeader, EncodeStreamHeader(h));
      return Tick();
    }
    if (type == Msg::SerialOpen) {
      const uint32_t port = r.U32();
      const uint32_t baud = r.U32();
      if (!r.ok()) return Reply(f, Status::BadRequest);
      kind = ConnKind::Serial;
      log("serial open port=" + std::to_string(port) + " baud=" + std::to_string(baud));
      return Reply(f, Status::Ok);
    }
    if (type == Msg::TalkOpen) {
      const uint32_t codec = r.U32();
      if (!r.ok()) return Reply(f, Status::BadRequest);
      kind = ConnKind::Talk;
      log("talk open codec=" + std::to_string(codec));
      return Reply(f, Status::Ok);
    }
    if (type == Msg::AlarmOpen) {
      kind = ConnKind::Alarm;
      log("alarm open");
      return Reply(f, Status::Ok);
    }
    if (type == Msg::TextOpen) {
      // An XM device's text data stream (vehicle devices): lines from the control port's "text".
      if (!d.is_xm) return Reply(f, Status::NotSupported);
      kind = ConnKind::Text;
      log("text open");
      return Reply(f, Status::Ok);
    }
    return Reply(f, Status::BadRequest);
  }

  if (kind == ConnKind::Talk) {
    if (type != Msg::TalkData) return;
    log("talk data bytes=" + std::to_string(f.body.size()));
    // The device answers with what it heard, so a client receives real coded audio back.
    return Push(Msg::TalkData, f.body);
  }
  if (kind == ConnKind::Serial) {
    if (type != Msg::SerialData) return;
    log("serial data bytes=" + std::to_string(f.body.size()));
    return Push(Msg::SerialData, f.body);  // the device's serial line echoes
  }
  if (kind == ConnKind::Playback) return HandlePlayback(f, r);
  if (kind != ConnKind::Command) return;  // streams and alarm channels take no requests

  auto channel_ok = [&](int ch) { return ch == 0 || d.HasChannel(ch); };
  // XM blocks are kept per channel, alarm input or -1 (all channels) alike.
  auto block_channel_ok = [&](int ch) { return d.is_xm ? ch >= -1 && ch < 64 : channel_ok(ch); };
  auto fault_of = [&](uint32_t cmd, int32_t ch) -> const BlockFault* {
    auto it = d.faults.find({cmd, ch});
    // A fault set on channel "*" holds for every channel without one of its own.
    if (it == d.faults.end()) it = d.faults.find({cmd, kAnyFaultChannel});
    return it == d.faults.end() ? nullptr : &it->second;
  };
  // A reply that a fault holds back for a while.
  auto reply_later = [&](uint32_t delay_ms, Status status, std::vector<uint8_t> body) {
    auto self = shared_from_this();
    auto t = std::make_shared<asio::steady_timer>(socket.get_executor(), std::chrono::milliseconds(delay_ms));
    t->async_wait([self, t, status, seq = f.header.seq, type, body = std::move(body)](boost::system::error_code) {
      self->Write(EncodeFrame(type, status, seq, body));
    });
  };
  auto make_result = [](int32_t code) {
    BodyWriter w;
    w.I32(code);
    return w.bytes();
  };
  switch (type) {
    case Msg::Logout: {
      log("logout");
      d.sessions.erase(session);
      const uint32_t mine = session;
      d.ForEachConn([&](ServerConn& c) {
        if (&c != this && c.session == mine) c.Close();
      });
      kind = ConnKind::New;
      close_after_write = true;
      return Reply(f, Status::Ok);
    }
    case Msg::KeepAlive:
      return Reply(f, Status::Ok);
    case Msg::FindFiles: {
      const int32_t ch = r.I32();
      const uint32_t rtype = r.U32();
      const int64_t from = TimeToSeconds(GetTime(r));
      const int64_t to = TimeToSeconds(GetTime(r));
      // A page limit makes it a paged search: at most that many records (and the device's own
      // page size), then whether more follow.
      const bool paged = !r.AtEnd();
      const uint32_t max_count = paged ? r.U32() : 0;
      if (!r.ok()) return Reply(f, Status::BadRequest);
      log("find ch=" + std::to_string(ch) + " type=" + std::to_string(rtype));
      if (!d.HasChannel(ch)) return Reply(f, Status::BadChannel);
      BodyWriter w;
      std::vector<const RecordingInfo*> hits;
      bool more = false;
      const size_t limit = paged ? std::min<size_t>(max_count, d.cfg.find_page) : SIZE_MAX;
      for (const auto& rec : d.cfg.recordings) {
        // An XM device counts a file that ends at the start of the span in, so a continuation
        // from the last file's end time returns that file again.
        const int64_t end = TimeToSeconds(rec.end);
        if (rec.channel == ch && (rtype == 255 || rec.type == rtype) && (end > from || (d.is_xm && end == from)) &&
            TimeToSeconds(rec.start) <= to) {
          if (hits.size() == limit) {
            more = true;
            break;
          }
          hits.push_back(&rec);
        }
      }
      w.U32(static_cast<uint32_t>(hits.size()));
      for (const auto* rec : hits) {
        w.Str(rec->name);
        PutTime(w, rec->start);
        PutTime(w, rec->end);
        w.U32(rec->size).U32(rec->type);
      }
      if (paged) w.U32(more ? 1 : 0);
      return Reply(f, Status::Ok, w.bytes());
    }
    case Msg::FindLog: {
      // The device log after a position, of a category (0 all) and a time span, a page at most.
      const uint32_t category = r.U32();
      const uint32_t position = r.U32();
      const WireTime from = GetTime(r), to = GetTime(r);
      const uint32_t limit = r.U32();
      if (!r.ok()) return Reply(f, Status::BadRequest);
      log("findlog type=" + std::to_string(category) + " after=" + std::to_string(position));
      BodyWriter w;
      std::vector<uint32_t> hits;
      for (uint32_t i = position; i < d.device_log.size() && hits.size() < std::min<uint32_t>(limit, 1024); ++i) {
        const auto& rec = d.device_log[i];
        const int64_t t = TimeToSeconds(rec.time);
        if ((category == 0 || static_cast<uint32_t>(xm::LogCategory(rec.type)) == category) &&
            t >= TimeToSeconds(from) && t <= TimeToSeconds(to))
          hits.push_back(i);
      }
      w.U32(static_cast<uint32_t>(hits.size()));
      for (uint32_t i : hits) {
        w.Str(d.device_log[i].type).Str(d.device_log[i].text);
        PutTime(w, d.device_log[i].time);
        w.U32(i + 1);  // positions count from 1: a search goes on after the last one it got
      }
      return Reply(f, Status::Ok, w.bytes());
    }
    case Msg::GetConfig: {
      const uint32_t cmd = r.U32();
      const int32_t asked_ch = r.I32();
      const int32_t ch = d.is_xm ? xm::StoredChannel(cmd, asked_ch) : asked_ch;
      const uint32_t size = r.U32();
      if (!r.ok() || size > kMaxConfigBlock) return Reply(f, Status::BadRequest);
      log("get cmd=" + std::to_string(cmd) + " ch=" + std::to_string(asked_ch) + " size=" + std::to_string(size));
      if (d.cfg.unsupported.count(cmd)) return Reply(f, Status::NotSupported);
      if (!block_channel_ok(ch)) return Reply(f, Status::BadChannel);
      const BlockFault* fault = fault_of(cmd, asked_ch);
      // XM and DH devices answer with their block's own size, whatever the caller's buffer holds.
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
      BodyWriter w;
      w.Blob(out);
      if (fault && fault->read_result) {
        if (fault->delay_ms) return reply_later(fault->delay_ms, Status::MakeResult, make_result(*fault->read_result));
        return Reply(f, Status::MakeResult, make_result(*fault->read_result));
      }
      // -11401 is a save's answer: reads of that block answer as usual.
      if (fault && fault->result && *fault->result != -11401) {
        if (fault->delay_ms) return reply_later(fault->delay_ms, Status::MakeResult, make_result(*fault->result));
        return Reply(f, Status::MakeResult, make_result(*fault->result));
      }
      if (fault && fault->delay_ms) return reply_later(fault->delay_ms, Status::Ok, std::move(w.bytes()));
      return Reply(f, Status::Ok, w.bytes());
    }
    case Msg::SetConfig: {
      const uint32_t cmd = r.U32();
      const int32_t asked_ch = r.I32();
      const int32_t ch = d.is_xm ? xm::StoredChannel(cmd, asked_ch) : asked_ch;
      auto bytes = r.Blob();
      if (!r.ok() || bytes.size() > kMaxConfigBlock) return Reply(f, Status::BadRequest);
      log("set cmd=" + std::to_string(cmd) + " ch=" + std::to_string(asked_ch) +
          " size=" + std::to_string(bytes.size()) +
          " data=" + Hex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64))));
      if (d.cfg.unsupported.count(cmd)) return Reply(f, Status::NotSupported);
      if (!block_channel_ok(ch)) return Reply(f, Status::BadChannel);
      if (const BlockFault* fault = fault_of(cmd, asked_ch)) {
        const auto result = fault->write_result ? fault->write_result : fault->result;
        // -11401 is "saved, reboot needed": the block is kept. Other codes keep nothing.
        const bool keep = !result || *result == -11401;
        if (keep && d.is_xm) xm::AfterWrite(cmd, ch, bytes, &d.blocks);
        if (keep) d.blocks[{cmd, ch}] = std::move(bytes);
        if (result) {
          if (fault->delay_ms) return reply_later(fault->delay_ms, Status::MakeResult, make_result(*result));
          return Reply(f, Status::MakeResult, make_result(*result));
        }
        if (fault->delay_ms) return reply_later(fault->delay_ms, Status::Ok, {});
        return Reply(f, Status::Ok);
      }
      if (d.is_xm) {
        std::string line;
        if (const auto result = xm::DiskCommand(cmd, bytes, &d.blocks, &line)) {
          log(line + " result=" + std::to_string(*result));
          if (*result != 0) return Reply(f, Status::MakeResult, make_result(*result));
          return Reply(f, Status::Ok);
        }
        // An empty block 47 restarts an XM device, as the device control's reboot does.
        if (cmd == kXmRestartBlock && bytes.empty()) {
          log("reboot");
          Reply(f, Status::Ok);
          RebootConnections(d);
          return;
        }
        if (const auto result = xm::UserCommand(cmd, bytes, &d.blocks)) {
          log("users cmd=" + std::to_string(cmd) + " result=" + std::to_string(*result));
          if (*result != 0) return Reply(f, Status::MakeResult, make_result(*result));
          return Reply(f, Status::Ok);
        }
      }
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
        if (!line.empty()) log(line);
      }
      if (d.is_xm) xm::AfterWrite(cmd, ch, bytes, &d.blocks);
      d.blocks[{key, ch}] = std::move(bytes);
      return Reply(f, Status::Ok);
    }
    case Msg::WorkState: {
      log("workstate");
      WorkState ws;
      for (int i = 0; i < d.cfg.disks; ++i) ws.disks.push_back({d.cfg.disk_capacity_mb, d.cfg.disk_capacity_mb / 2, 0});
      for (int ch : d.channel_numbers)
        ws.channels.push_back(
            {static_cast<uint16_t>(ch), static_cast<uint8_t>(d.recording.count(ch) ? 1 : 0), 1, 1024});
      return Reply(f, Status::Ok, EncodeWorkState(ws));
    }
    case Msg::Ptz: {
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
      log("ptz ch=" + std::to_string(ch) + " cmd=" + std::to_string(cmd) + " stop=" + std::to_string(stop) +
          " speed=" + std::to_string(speed) +
          (has_more ? " p2=" + std::to_string(p2) + " p3=" + std::to_string(p3) : std::string()) +
          (has_p4 ? " p4=" + std::to_string(p4) : std::string()));
      return Reply(f, d.HasChannel(ch) ? Status::Ok : Status::BadChannel);
    }
    case Msg::Preset: {
      const int32_t ch = r.I32();
      const uint32_t cmd = r.U32();
      const uint32_t index = r.U32();
      if (!r.ok()) return Reply(f, Status::BadRequest);
      log("preset ch=" + std::to_string(ch) + " cmd=" + std::to_string(cmd) + " index=" + std::to_string(index));
      return Reply(f, d.HasChannel(ch) ? Status::Ok : Status::BadChannel);
    }
    case Msg::Capture: {
      const int32_t ch = r.I32();
      const uint32_t size = r.U32();
      const uint32_t quality = r.U32();
      if (!r.ok()) return Reply(f, Status::BadRequest);
      log("capture ch=" + std::to_string(ch) + " size=" + std::to_string(size) + " quality=" + std::to_string(quality));
      if (!d.HasChannel(ch)) return Reply(f, Status::BadChannel);
      if (d.jpeg.empty()) return Reply(f, Status::NoData);
      BodyWriter w;
      w.Blob(d.jpeg);
      return Reply(f, Status::Ok, w.bytes());
    }
    case Msg::Record: {
      const int32_t ch = r.I32();
      const uint32_t start = r.U32();
      const uint32_t rtype = r.U32();
      if (!r.ok()) return Reply(f, Status::BadRequest);
      log("record ch=" + std::to_string(ch) + (start ? " start type=" + std::to_string(rtype) : std::string(" stop")));
      if (!d.HasChannel(ch)) return Reply(f, Status::BadChannel);
      if (start) {
        d.recording.insert(ch);
      } else {
        d.recording.erase(ch);
      }
      return Reply(f, Status::Ok);
    }
    case Msg::DeviceControl: {
      const auto action = static_cast<DeviceAction>(r.U32());
      if (!r.ok()) return Reply(f, Status::BadRequest);
      if (action == DeviceAction::Reboot) {
        log("reboot");
        Reply(f, Status::Ok);
        RebootConnections(d);
        return;
      }
      if (action == DeviceAction::Restore) {
        log("restore");
        impl->SeedMake(d);
        return Reply(f, Status::Ok);
      }
      if (action == DeviceAction::Save) {
        log("save");
        return Reply(f, Status::Ok);
      }
      if (action == DeviceAction::ClearLog) {
        log("clear log");
        d.device_log.clear();
        return Reply(f, Status::Ok);
      }
      return Reply(f, Status::BadRequest);
    }
    case Msg::Sound: {
      const int32_t ch = r.I32();
      const uint32_t on = r.U32();
      if (!r.ok()) return Reply(f, Status::BadRequest);
      log("sound ch=" + std::to_string(ch) + (on ? " on" : " off"));
      return Reply(f, d.HasChannel(ch) ? Status::Ok : Status::BadChannel);
    }
    case Msg::KeyFrame: {
      const int32_t ch = r.I32();
      const int32_t s = r.I32();
      if (!r.ok()) return Reply(f, Status::BadRequest);
      log("keyframe ch=" + std::to_string(ch) + " sub=" + std::to_string(s));
      if (!d.HasChannel(ch)) return Reply(f, Status::BadChannel);
      // As a camera answers: the stream's next frame is a key frame (its clip goes back to the
      // first one, which carries the parameter sets).
      d.ForEachConn([&](ServerConn& c) {
        if (c.kind == ConnKind::Stream && c.channel == ch && c.sub == s && c.clip) c.frame_index = c.clip->first_key;
      });
      return Reply(f, Status::Ok);
    }
    default:
      return Reply(f, Status::BadRequest);
  }
}

void ServerConn::HandlePlayback(const Frame& f, BodyReader& r) {
  auto& d = *dev;
  if (f.type() != Msg::PlaybackControl) return Reply(f, Status::BadRequest);
  const auto action = static_cast<PlaybackAction>(r.U32());
  const uint32_t value = r.U32();
  const WireTime t = GetTime(r);
  if (!r.ok()) return Reply(f, Status::BadRequest);
  // The picture time is asked for many times a second: it is not logged.
  if (action != PlaybackAction::OsdTime)
    sim->Write(d, "playback action=" + std::to_string(static_cast<uint32_t>(action)) +
                      " value=" + std::to_string(value) +
                      (action == PlaybackAction::Seek ? " at=" + std::to_string(TimeToSeconds(t)) : std::string()));
  uint32_t out = 0;
  WireTime out_time;
  switch (action) {
    case PlaybackAction::Start:
      playing = true;
      break;
    case PlaybackAction::Stop:
      playing = false;
      break;
    case PlaybackAction::Pause:
      paused = true;
      break;
    case PlaybackAction::Resume:
      paused = false;
      break;
    case PlaybackAction::Fast:
      speed_exponent = std::min(speed_exponent + 1, 4);
      break;
    case PlaybackAction::Slow:
      speed_exponent = std::max(speed_exponent - 1, -4);
      break;
    case PlaybackAction::Rate:
      speed_exponent = std::clamp(static_cast<int32_t>(value), -4, 4);
      break;
    case PlaybackAction::Step:
      position_s = std::min<double>(static_cast<double>(recording_seconds), position_s + 1.0 / d.cfg.fps);
      break;
    case PlaybackAction::SoundOn:
    case PlaybackAction::SoundOff:
    case PlaybackAction::Volume:
      break;
    case PlaybackAction::TotalFrames:
      out = static_cast<uint32_t>(recording_seconds * d.cfg.fps);
      break;
    case PlaybackAction::TotalSeconds:
      out = static_cast<uint32_t>(recording_seconds);
      break;
    case PlaybackAction::Seek: {
      const int64_t at = TimeToSeconds(t);
      if (at < recording_start_s || at > recording_start_s + recording_seconds) return Reply(f, Status::BadRequest);
      position_s = static_cast<double>(at - recording_start_s);
      break;
    }
    case PlaybackAction::OsdTime:
      if (!d.cfg.playback_osd) return Reply(f, Status::NoData);
      out_time = SecondsToTime(recording_start_s + static_cast<int64_t>(position_s));
      break;
    case PlaybackAction::Capture: {
      if (d.jpeg.empty()) return Reply(f, Status::NoData);
      BodyWriter w;
      w.Blob(d.jpeg);
      return Reply(f, Status::Ok, w.bytes());
    }
    default:
      return Reply(f, Status::BadRequest);
  }
  BodyWriter w;
  w.U32(out);
  PutTime(w, out_time);
  Reply(f, Status::Ok, w.bytes());
}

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

// A Hik device's answers to one inquiry: its record once per configured repeat and MAC, as late as
// configured (the answers of a late inquiry carry the settings of when they leave).
void Simulator::Impl::AnswerInquiry(Device& d, const asio::ip::udp::endpoint& peer) {
  auto send_all = [this, &d, peer] {
    if (!search_socket || !search_socket->is_open()) return;
    for (uint32_t r = 0; r < d.cfg.sadp.repeat; ++r) {
      for (const std::string* mac : {&d.hiknet.mac, &d.cfg.sadp.mac2}) {
        if (mac->empty()) continue;
        boost::system::error_code ignored;
        search_socket->send_to(asio::buffer(HikSearchAnswer(d, *mac)), peer, 0, ignored);
      }
    }
  };
  if (d.cfg.sadp.delay_ms == 0) return send_all();
  auto t = std::make_shared<asio::steady_timer>(ioc, std::chrono::milliseconds(d.cfg.sadp.delay_ms));
  t->async_wait([t, send_all](boost::system::error_code ec) {
    if (!ec) send_all();
  });
}

// Moves the device's wire listener to address:port (a modify that re-addressed it). An address
// outside loopback is not served here: the listener stays and the line says so.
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

// A Hik device's answer to an inquiry: its 500-byte record after the nonce a modify must use.
std::vector<uint8_t> Simulator::Impl::HikSearchAnswer(Device& d, const std::string& mac) {
  using namespace sadp_wire;
  std::vector<uint8_t> out(kAnswerSize, 0);
  std::memcpy(out.data(), kAnswer, 4);
  compat::StoreLE32(out.data() + 4, d.hiknet.nonce);
  uint8_t* rec = out.data() + 8;
  auto put = [](uint8_t* at, const std::string& text, size_t room) {
    std::memcpy(at, text.data(), std::min(text.size(), room - 1));
  };
  put(rec + kRecSerial, d.cfg.serial.empty() ? "DS-SIM-" + d.cfg.name : d.cfg.serial, kRecSerialLen);
  put(rec + kRecMac, mac, kRecMacLen);
  put(rec + kRecIP, d.hiknet.ip, kRecIPLen);
  put(rec + kRecMask, d.hiknet.mask, kRecIPLen);
  compat::StoreLE32(rec + kRecPort, d.hiknet.port);
  put(rec + kRecGateway, d.hiknet.gateway, kRecIPLen);
  put(rec + kRecIPv6, d.hiknet.ipv6, kRecIPv6Len);
  put(rec + kRecIPv6Gateway, d.hiknet.ipv6_gateway, kRecIPv6Len);
  rec[kRecPrefix] = d.hiknet.prefix;
  rec[kRecDhcp] = d.hiknet.dhcp;
  rec[kRecHttpPort] = static_cast<uint8_t>(d.hiknet.http_port);
  rec[kRecHttpPort + 1] = static_cast<uint8_t>(d.hiknet.http_port >> 8);
  Write(d, "search answered");
  return out;
}

// A modify: applied only when the digest matches a configured password of the device over its
// current nonce; a new nonce follows every attempt.
std::vector<uint8_t> Simulator::Impl::HikModify(const uint8_t* in) {
  using namespace sadp_wire;
  auto text = [](const uint8_t* at, size_t room) {
    return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), room));
  };
  const std::string mac = text(in + 4, 20);
  const std::string digest = text(in + 24, 64);
  const uint32_t nonce = compat::LoadLE32(in + 88);
  const uint8_t* par = in + 92;
  int32_t result = 0;
  uint32_t error = kErrorNoDevice;
  uint32_t next_nonce = 0;
  for (auto& d : devices) {
    if (d->cfg.make != "hik" || (d->hiknet.mac != mac && d->cfg.sadp.mac2 != mac)) continue;
    bool allowed = false;
    for (const auto& [user, password] : d->cfg.users)
      if (nonce == d->hiknet.nonce && Digest(nonce, password) == digest) allowed = true;
    d->hiknet.nonce = static_cast<uint32_t>(std::random_device{}());
    next_nonce = d->hiknet.nonce;
    if (!allowed) {
      error = kErrorPassword;
      Write(*d, "sadp modify refused mac=" + mac);
      break;
    }
    // The device moves its listener first: a modify it cannot serve at is refused whole.
    const std::string ip = text(par + kParIP, kParIPLen);
    const uint16_t port = static_cast<uint16_t>(par[kParPort] | (par[kParPort + 1] << 8));
    std::string why;
    if (!ServeAt(*d, ip, port == 0 ? d->bound_port : port, &why)) {
      error = kErrorBadParam;
      Write(*d, "sadp modify refused mac=" + mac + " " + why);
      break;
    }
    auto& h = d->hiknet;
    h.ip = ip;
    h.mask = text(par + kParMask, kParIPLen);
    h.gateway = text(par + kParGateway, kParIPLen);
    h.ipv6 = text(par + kParIPv6, kParIPv6Len);
    h.ipv6_gateway = text(par + kParIPv6Gateway, kParIPv6Len);
    if (port != 0) h.port = port;
    h.prefix = par[kParPrefix];
    h.dhcp = par[kParDhcp];
    h.http_port = static_cast<uint16_t>(par[kParHttpPort] | (par[kParHttpPort + 1] << 8));
    Write(*d, "sadp modify mac=" + mac + " ip=" + h.ip + " mask=" + h.mask + " gateway=" + h.gateway +
                  " port=" + std::to_string(h.port) + " ipv6=" + h.ipv6 + " ipv6gw=" + h.ipv6_gateway +
                  " prefix=" + std::to_string(h.prefix) + " dhcp=" + std::to_string(h.dhcp) +
                  " http=" + std::to_string(h.http_port));
    result = 1;
    error = 0;
    break;
  }
  std::vector<uint8_t> out(kModifyAnswerSize, 0);
  std::memcpy(out.data(), kModifyAnswer, 4);
  compat::StoreLE32(out.data() + 4, static_cast<uint32_t>(result));
  compat::StoreLE32(out.data() + 8, error);
  compat::StoreLE32(out.data() + 12, next_nonce);
  return out;
}

// A DH search datagram: a probe gets every DH device's answer and the end mark; a modify is
// applied by the device with that MAC when its digest matches one of its users' passwords over
// the device's nonce (dh_search_wire).
std::vector<std::vector<uint8_t>> Simulator::Impl::DhSearch(const uint8_t* in, size_t n) {
  using namespace dh_search_wire;
  std::vector<std::vector<uint8_t>> out;
  auto text = [](const uint8_t* at, size_t room) {
    return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), room));
  };
  // The later makes' plug-ins name their make behind the datagram: only its devices answer. A
  // datagram without one is the DH plug-in's (which the TA make's shares).
  auto asked = [&](size_t at, const Device& d) {
    if (n > at) return text(in + at, n - at) == d.cfg.make;
    return d.cfg.make == dh::kMake || d.cfg.make == dh::kTAMake;
  };
  if (std::memcmp(in, kProbe, 4) == 0) {
    for (auto& d : devices) {
      if (!d->is_dh || !asked(4, *d)) continue;
      std::vector<uint8_t> answer(kAnswer, kAnswer + 4);
      answer.resize(8);
      compat::StoreLE32(answer.data() + 4, d->dh_nonce);
      const auto rec = dh::SearchRecord(d->cfg, d->blocks[{2, 0}]);
      answer.insert(answer.end(), rec.begin(), rec.end());
      out.push_back(std::move(answer));
      Write(*d, "search answered");
    }
    out.emplace_back(kEnd, kEnd + 4);
    return out;
  }
  if (n < kModifySize) return out;
  const uint32_t nonce = compat::LoadLE32(in + 4);
  const std::string user = text(in + kModifyUser, kUserSize), digest = text(in + kModifyDigest, kDigestSize);
  const uint8_t* rec = in + kModifyRecord;
  const std::string mac = text(rec + kRecMac, kRecMacLen);
  int32_t result = kNoDevice;
  for (auto& d : devices) {
    if (!d->is_dh || !asked(kModifySize, *d) || dh::MacText(d->cfg) != mac) continue;
    bool allowed = false;
    for (const auto& [name, password] : d->cfg.users)
      allowed = allowed || (name == user && nonce == d->dh_nonce && sadp_wire::Digest(nonce, password) == digest);
    d->dh_nonce = static_cast<uint32_t>(std::random_device{}());
    if (allowed) {
      Write(*d, dh::ApplySearchRecord(rec, &d->blocks[{2, 0}]));
      result = kApplied;
      // The later makes' devices also move their wire listener to the new address and port.
      if (d->cfg.make != dh::kMake && d->cfg.make != dh::kTAMake) {
        std::string why;
        if (!ServeAt(*d, text(rec + kRecIP, kRecIPLen), compat::LoadLE16(rec + kRecPort), &why)) Write(*d, why);
      }
    } else {
      Write(*d, "netset refused mac=" + mac);
      result = kRefused;
    }
    break;
  }
  std::vector<uint8_t> answer(kModifyAnswer, kModifyAnswer + 4);
  answer.resize(8);
  compat::StoreLE32(answer.data() + 4, static_cast<uint32_t>(result));
  out.push_back(std::move(answer));
  return out;
}

// LAN search: a probe ("XMSR") is answered by every XM device with its 400-byte search record
// ("XMSA" + record; search_answers times) and then an end mark ("XMSE"); a network block sent over the net ("XMNS",
// u32 block, i32 channel, 144 bytes) re-addresses the device whose MAC text it carries and is
// answered "XMNA" with i32 1, or -11307 when no device has that MAC.
void Simulator::Impl::ReceiveSearch() {
  search_socket->async_receive_from(
      asio::buffer(search_in), search_peer, [this](boost::system::error_code ec, size_t n) {
        // A datagram that was already in when Stop closed the socket ends here too: a receive on
        // the closed socket fails at once, and asking again would never end.
        if (ec == asio::error::operation_aborted || !search_socket->is_open()) return;
        if (!ec && n >= 4) {
          const std::string magic(reinterpret_cast<const char*>(search_in.data()), 4);
          auto send = [this](std::vector<uint8_t> bytes) {
            boost::system::error_code ignored;
            search_socket->send_to(asio::buffer(bytes), search_peer, 0, ignored);
          };
          auto mac_of = [](const uint8_t* block) {
            const char* text = reinterpret_cast<const char*>(block + 109);
            return std::string(text, strnlen(text, 32));
          };
          if (magic == std::string(sadp_wire::kInquiry, 4)) {
            for (auto& d : devices)
              if (d->cfg.make == "hik") AnswerInquiry(*d, search_peer);
          } else if (magic == std::string(sadp_wire::kModify, 4) && n >= sadp_wire::kModifySize) {
            send(HikModify(search_in.data()));
          } else if (magic == std::string(dh_search_wire::kProbe, 4) ||
                     magic == std::string(dh_search_wire::kModify, 4)) {
            for (auto& answer : DhSearch(search_in.data(), n)) send(std::move(answer));
          } else if (magic == "XMSR") {
            // In rounds: a device that answers twice does so after every other device answered once.
            uint32_t rounds = 0;
            for (auto& d : devices)
              if (d->is_xm) rounds = std::max(rounds, d->cfg.search_answers);
            for (uint32_t round = 0; round < rounds; ++round) {
              for (auto& d : devices) {
                if (!d->is_xm || round >= d->cfg.search_answers) continue;
                std::vector<uint8_t> out = {'X', 'M', 'S', 'A'};
                const auto rec = xm::SearchRecord(d->blocks[{20, 0}], d->bound_port);
                out.insert(out.end(), rec.begin(), rec.end());
                send(std::move(out));
                Write(*d, "search answered");
              }
            }
            send({'X', 'M', 'S', 'E'});
          } else if (magic == "XMNS" && n >= 12 + 144) {
            const uint8_t* block = search_in.data() + 12;
            const std::string mac = mac_of(block);
            int32_t result = -11307;
            for (auto& d : devices) {
              auto& net = d->blocks[{20, 0}];
              if (!d->is_xm || net.size() < 144 || mac_of(net.data()) != mac) continue;
              net.assign(block, block + 144);
              d->blocks[{20, -1}] = net;
              char line[96];
              std::snprintf(line, sizeof line, "netset mac=%s ip=%d.%d.%d.%d port=%u", mac.c_str(), block[64],
                            block[65], block[66], block[67], compat::LoadLE32(block + 80));
              Write(*d, line);
              result = 1;
              break;
            }
            std::vector<uint8_t> out = {'X', 'M', 'N', 'A', 0, 0, 0, 0};
            compat::StoreLE32(out.data() + 4, static_cast<uint32_t>(result));
            send(std::move(out));
          }
        }
        ReceiveSearch();
      });
}

namespace {
struct ControlConn : std::enable_shared_from_this<ControlConn> {
  ControlConn(Simulator::Impl* s, tcp::socket sock) : sim(s), socket(std::move(sock)) {}
  Simulator::Impl* sim;
  tcp::socket socket;
  asio::streambuf buf;
  std::string answer;
  void Read();
};
}  // namespace

void ControlConn::Read() {
  auto self = shared_from_this();
  asio::async_read_until(socket, buf, '\n', [self](boost::system::error_code ec, size_t n) {
    if (ec) return;
    std::string line(asio::buffers_begin(self->buf.data()),
                     asio::buffers_begin(self->buf.data()) + static_cast<std::ptrdiff_t>(n));
    self->buf.consume(n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    self->answer = self->sim->RunControl(line) + "\n.\n";
    asio::async_write(self->socket, asio::buffer(self->answer), [self](boost::system::error_code ec2, size_t) {
      if (!ec2) self->Read();
    });
  });
}

void Simulator::Impl::AcceptControl() {
  control_acceptor->async_accept([this](boost::system::error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) std::make_shared<ControlConn>(this, std::move(sock))->Read();
    if (control_acceptor->is_open()) AcceptControl();
  });
}

namespace {

using ControlWords = std::vector<std::string>;

// One command of the control port. `words` counts the command itself; a command that names a
// device gets it found before it runs (device is null for the others).
struct ControlCommand {
  const char* name;
  const char* usage;
  const char* does;
  size_t words;
  bool names_device;
  std::string (*run)(Simulator::Impl& sim, Device* device, const ControlWords& w);
};

std::string ControlHelp(Simulator::Impl&, Device*, const ControlWords&);

std::string ControlOnvif(Simulator::Impl&, Device* d, const ControlWords& w) {
  if (!d->onvif) return "error " + d->cfg.name + " is not an ONVIF device";
  return d->onvif->Control(w);
}

std::string ControlWeb(Simulator::Impl&, Device* d, const ControlWords& w) {
  if (!d->web) return "error " + d->cfg.name + " has no web port";
  return d->web->Control(w);
}

std::string ControlDevices(Simulator::Impl& sim, Device*, const ControlWords&) {
  std::string out = "ok " + std::to_string(sim.devices.size());
  for (auto& d : sim.devices)
    out += "\n" + d->cfg.name + " " + d->cfg.make + " " + d->cfg.address + " " + std::to_string(d->bound_port);
  return out;
}

std::string ControlLog(Simulator::Impl&, Device* d, const ControlWords&) {
  std::lock_guard<std::mutex> g(d->log_lock);
  std::string out = "ok " + std::to_string(d->log.size());
  for (const auto& l : d->log) out += "\n" + l;
  return out;
}

std::string ControlClear(Simulator::Impl&, Device* d, const ControlWords&) {
  std::lock_guard<std::mutex> g(d->log_lock);
  d->log.clear();
  return "ok";
}

std::string ControlAlarm(Simulator::Impl& sim, Device* d, const ControlWords& w) {
  uint32_t kind = 0;
  uint32_t index = 0;
  try {
    kind = static_cast<uint32_t>(std::stoul(w[2]));
    index = static_cast<uint32_t>(std::stoul(w[3]));
  } catch (...) {
    return "error usage: alarm <device> <kind> <index> [off]";
  }
  const uint8_t on = w.size() >= 5 && w[4] == "off" ? 0 : 1;
  BodyWriter body;
  body.U32(kind).U32(index).U8(on);
  int sent = 0;
  d->ForEachConn([&](ServerConn& c) {
    if (c.kind == ConnKind::Alarm) {
      c.Push(Msg::Alarm, body.bytes());
      ++sent;
    }
  });
  sim.Write(*d, "alarm raised kind=" + std::to_string(kind) + " index=" + std::to_string(index) + (on ? "" : " off"));
  return "ok sent=" + std::to_string(sent);
}

std::string ControlDrop(Simulator::Impl& sim, Device* d, const ControlWords& w) {
  const std::string& what = w[2];
  std::optional<ConnKind> k;
  if (what == "login") k = ConnKind::Command;
  if (what == "stream") k = ConnKind::Stream;
  if (what == "talk") k = ConnKind::Talk;
  if (what == "alarm") k = ConnKind::Alarm;
  if (!k && what != "all") return "error usage: drop <device> login|stream|alarm|talk|all";
  int dropped = 0;
  d->ForEachConn([&](ServerConn& c) {
    if (!k || c.kind == *k) {
      c.Close();
      ++dropped;
    }
  });
  sim.Write(*d, "dropped " + what + " count=" + std::to_string(dropped));
  return "ok dropped=" + std::to_string(dropped);
}

std::string ControlStall(Simulator::Impl& sim, Device* d, const ControlWords& w) {
  auto parse = [](const std::string& s) { return s == "*" ? -1 : std::atoi(s.c_str()); };
  const std::pair<int, int> key{parse(w[2]), parse(w[3])};
  if (w[4] == "on") {
    d->stalled.insert(key);
  } else {
    d->stalled.erase(key);
  }
  sim.Write(*d, "stall ch=" + w[2] + " sub=" + w[3] + " " + w[4]);
  return "ok";
}

std::string ControlTap(Simulator::Impl& sim, Device* d, const ControlWords& w) {
  const std::pair<int, int> key{std::atoi(w[2].c_str()), std::atoi(w[3].c_str())};
  if (w[4] == "off") {
    d->taps.erase(key);
  } else {
    auto tap = std::make_shared<Device::Tap>();
    tap->data.open(w[4], std::ios::binary | std::ios::trunc);
    tap->index.open(w[4] + ".idx", std::ios::trunc);
    if (!tap->data || !tap->index) return "error cannot write " + w[4];
    d->taps[key] = std::move(tap);
  }
  sim.Write(*d, "tap ch=" + w[2] + " sub=" + w[3] + (w[4] == "off" ? " off" : " on"));
  return "ok";
}

std::string ControlConfig(Simulator::Impl&, Device* d, const ControlWords& w) {
  uint32_t c = 0;
  int32_t ch = 0;
  try {
    c = static_cast<uint32_t>(std::stoul(w[2]));
    ch = std::stoi(w[3]);
  } catch (...) {
    return "error usage: config <device> <command> <channel>";
  }
  if (d->is_xm) ch = xm::StoredChannel(c, ch);
  auto it = d->blocks.find({c, ch});
  if (it == d->blocks.end()) return "error no block";
  return "ok " + Hex(it->second);
}

// The device's channel counts from now on: later logins report them, streams and requests of
// the channels it gained are taken (a device that had cameras added between two logins).
std::string ControlChannels(Simulator::Impl& sim, Device* d, const ControlWords& w) {
  int analog = -1;
  int ip = -1;
  try {
    analog = std::stoi(w[2]);
    ip = std::stoi(w[3]);
  } catch (...) {
  }
  if (analog < 0 || analog > 255 || ip < 0 || ip > 255) return "error usage: channels <device> <analog> <ip>";
  d->cfg.analog_channels = static_cast<uint8_t>(analog);
  d->cfg.ip_channels = static_cast<uint8_t>(ip);
  d->channel_numbers = d->cfg.ChannelNumbers();
  if (d->cfg.make == "hik") SeedChannelNames(*d);
  if (d->is_dh) dh::SeedBlocks(d->cfg, d->bound_port, d->channel_numbers, &d->blocks);
  sim.Write(*d, "channels analog=" + std::to_string(analog) + " ip=" + std::to_string(ip));
  return "ok";
}

std::string ControlState(Simulator::Impl&, Device* d, const ControlWords&) {
  std::string rec;
  for (int ch : d->recording) rec += (rec.empty() ? "" : ",") + std::to_string(ch);
  int streams = 0;
  d->ForEachConn([&](ServerConn& c) { streams += c.kind == ConnKind::Stream ? 1 : 0; });
  return "ok sessions=" + std::to_string(d->sessions.size()) + " streams=" + std::to_string(streams) +
         " recording=" + (rec.empty() ? "-" : rec);
}

std::string ControlFault(Simulator::Impl& sim, Device* d, const ControlWords& w) {
  // fault DEVICE COMMAND CHANNEL result=CODE short=BYTES delay=MS | clear
  uint32_t c = 0;
  int32_t ch = 0;
  BlockFault fault;
  try {
    c = static_cast<uint32_t>(std::stoul(w[2]));
    ch = w[3] == "*" ? kAnyFaultChannel : std::stoi(w[3]);
    for (size_t i = 4; i < w.size(); ++i) {
      const auto eq = w[i].find('=');
      const std::string key = w[i].substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
      if (key == "clear") {
        d->faults.erase({c, ch});
        sim.Write(*d, "fault cmd=" + w[2] + " ch=" + w[3] + " clear");
        return "ok";
      }
      if (key == "result") {
        fault.result = std::stoi(value);
      } else if (key == "write") {
        fault.write_result = std::stoi(value);
      } else if (key == "read") {
        fault.read_result = std::stoi(value);
      } else if (key == "short") {
        fault.short_size = static_cast<uint32_t>(std::stoul(value));
      } else if (key == "delay") {
        fault.delay_ms = static_cast<uint32_t>(std::stoul(value));
      } else {
        throw std::invalid_argument(key);
      }
    }
  } catch (...) {
    return "error usage: fault <device> <command> <channel> "
           "result=CODE|write=CODE|read=CODE|short=BYTES|delay=MS|clear";
  }
  d->faults[{c, ch}] = fault;
  sim.Write(*d, "fault cmd=" + w[2] + " ch=" + w[3]);
  return "ok";
}

// register DEVICE ADDRESS PORT ID [TEXT]: the device dials in to a registration listener on
// loopback and hands it a one-time token for its login.
std::string ControlRegister(Simulator::Impl& sim, Device* d, const ControlWords& w) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(w[2], ec);
  uint16_t port = 0;
  try {
    port = static_cast<uint16_t>(std::stoul(w[3]));
  } catch (...) {
    ec = asio::error::invalid_argument;
  }
  if (ec || !IsLoopbackAddress(w[2])) return "error usage: register <device> <loopback address> <port> <id> [text]";
  const std::string token = "reg-" + std::to_string(sim.next_token++);
  d->registration_tokens.insert(token);
  BodyWriter body;
  body.Str(w[4]).Str(w.size() > 5 ? w[5] : d->cfg.address).Str(d->cfg.address).U16(d->bound_port).Str(token);
  auto socket = std::make_shared<tcp::socket>(sim.ioc);
  auto bytes = std::make_shared<std::vector<uint8_t>>(EncodeFrame(Msg::Register, Status::Ok, 1, body.bytes()));
  socket->async_connect(tcp::endpoint(ip, port), [socket, bytes](boost::system::error_code e) {
    if (e) return;
    asio::async_write(*socket, asio::buffer(*bytes), [socket, bytes](boost::system::error_code, size_t) {
      // The listener closes the connection once it has read the registration.
      auto sink = std::make_shared<std::array<uint8_t, 64>>();
      socket->async_read_some(asio::buffer(*sink), [socket, sink](boost::system::error_code, size_t) {});
    });
  });
  sim.Write(*d, "register to=" + w[2] + ":" + w[3] + " id=" + w[4]);
  return "ok";
}

// recordings DEVICE: the device's files in search order, with the bytes a download of each
// gives (the main clip's file as it lies on disk).
std::string ControlRecordings(Simulator::Impl&, Device* d, const ControlWords&) {
  std::string out = "ok " + std::to_string(d->cfg.recordings.size());
  for (const auto& rec : d->cfg.recordings)
    out += "\n" + rec.name + " ch=" + std::to_string(rec.channel) +
           " start=" + std::to_string(TimeToSeconds(rec.start)) + " end=" + std::to_string(TimeToSeconds(rec.end)) +
           " bytes=" + std::to_string(d->raw_main_clip.size());
  return out;
}

std::string ControlText(Simulator::Impl& sim, Device* d, const ControlWords& w) {
  std::string line;
  for (size_t i = 2; i < w.size(); ++i) line += (i > 2 ? " " : "") + w[i];
  BodyWriter body;
  body.Str(line);
  int sent = 0;
  d->ForEachConn([&](ServerConn& c) {
    if (c.kind == ConnKind::Text) {
      c.Push(Msg::TextData, body.bytes());
      ++sent;
    }
  });
  sim.Write(*d, "text sent bytes=" + std::to_string(line.size()));
  return "ok sent=" + std::to_string(sent);
}

// Every command of the control port: what runs it, what `help` shows, and how many words it
// needs. A new command is one line here (and its line in PROTOCOL.md).
const ControlCommand kControlCommands[] = {
    {"help", "help", "lists the commands", 1, false, ControlHelp},
    {"devices", "devices", "lists name make address port, one device a line", 1, false, ControlDevices},
    {"log", "log <device>", "what the device was told, oldest first", 2, true, ControlLog},
    {"clear", "clear <device>", "empties the log", 2, true, ControlClear},
    {"alarm", "alarm <device> <kind> <index> [off]", "pushes an alarm to every alarm connection", 4, true,
     ControlAlarm},
    {"text", "text <device> <line...>", "pushes a line to every text stream of the device", 3, true, ControlText},
    {"drop", "drop <device> login|stream|alarm|talk|all", "closes those connections from the device's side", 3, true,
     ControlDrop},
    {"stall", "stall <device> <channel|*> <sub|*> on|off", "holds or releases the stream's frames", 5, true,
     ControlStall},
    {"tap", "tap <device> <channel> <sub> <file>|off",
     "copies the stream's sent data blocks to the file, with file.idx: offset size milliseconds a block", 5, true,
     ControlTap},
    {"config", "config <device> <command> <channel>", "the stored block as hexadecimal", 4, true, ControlConfig},
    {"state", "state <device>", "sessions, streams and recording channels", 2, true, ControlState},
    {"register", "register <device> <address> <port> <id> [text]", "dials in to a registration listener", 5, true,
     ControlRegister},
    {"fault", "fault <device> <command> <channel> result=CODE|write=CODE|read=CODE|short=BYTES|delay=MS|clear",
     "makes the block's reads or writes answer a result code, short or late", 5, true, ControlFault},
    {"channels", "channels <device> <analog> <ip>", "the channel counts that later logins report", 4, true,
     ControlChannels},
    {"recordings", "recordings <device>", "the device's files, each with the bytes its download gives", 2, true,
     ControlRecordings},
    {"onvif", "onvif <device> state|fault <op|*> <status|off>|stall <op|*> <ms|off>|skew <s>",
     "an ONVIF device: PTZ velocities, presets, reboots and clock; injected faults and stalls", 3, true, ControlOnvif},
    {"web", "web <device> short kiosk|client|off... | error on|off | missing clsid|version|off...",
     "the web port: cabinets served short, an error page for every page, tokens left off the start page", 4, true,
     ControlWeb},
};

std::string ControlHelp(Simulator::Impl&, Device*, const ControlWords&) {
  std::string out = "ok " + std::to_string(std::size(kControlCommands));
  for (const ControlCommand& c : kControlCommands) out += "\n" + std::string(c.usage) + " -- " + c.does;
  return out;
}

}  // namespace

std::string Simulator::Impl::RunControl(const std::string& line) {
  const auto w = Words(line);
  if (w.empty()) return "error empty command";
  for (const ControlCommand& c : kControlCommands) {
    if (w[0] != c.name) continue;
    if (w.size() < c.words) return std::string("error usage: ") + c.usage;
    Device* d = nullptr;
    if (c.names_device) {
      d = FindDevice(w[1]);
      if (!d) return "error no device " + w[1];
    }
    return c.run(*this, d, w);
  }
  return "error unknown command " + w[0];
}

Simulator::Simulator(SimConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
}

Simulator::~Simulator() {
  Stop();
}

bool Simulator::Start(std::string* error) {
  auto& im = *impl_;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    im.devices.clear();
    im.control_acceptor.reset();
    return false;
  };
  for (const auto& cfg : im.config.devices) {
    auto d = std::make_unique<Device>();
    d->cfg = cfg;
    d->channel_numbers = cfg.ChannelNumbers();
    std::string why;
    if (!cfg.main_stream.clip.empty() && !(d->main_clip = LoadClip(cfg.main_stream.clip, &why)))
      return fail("device " + cfg.name + ": " + why);
    if (!cfg.sub_stream.clip.empty() && !(d->sub_clip = LoadClip(cfg.sub_stream.clip, &why)))
      return fail("device " + cfg.name + ": " + why);
    d->is_xm = cfg.make == xm::kMake;
    d->is_dh = dh::IsDhShape(cfg.make);
    d->media = d->is_xm ? sdkmedia::Make::kXM : d->is_dh ? sdkmedia::Make::kDH : sdkmedia::Make::kHik;
    d->dh_nonce = static_cast<uint32_t>(std::random_device{}());
    if (d->main_clip) d->raw_main_clip = d->main_clip->bytes;
    if (!cfg.snapshot.empty()) {
      std::ifstream in(cfg.snapshot, std::ios::binary);
      if (!in) return fail("device " + cfg.name + ": open snapshot " + cfg.snapshot.string() + ": cannot read");
      d->jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!IsLoopbackAddress(cfg.address))
      return fail("device " + cfg.name + ": address " + cfg.address + " is not loopback");
    if (cfg.make == "onvif") {
      Device* raw = d.get();
      d->onvif = std::make_unique<OnvifDevice>(cfg, [&im, raw](const std::string& line) { im.Write(*raw, line); });
      if (!d->onvif->Start(&why)) return fail("device " + cfg.name + ": " + why);
      d->bound_port = d->onvif->port();
      im.devices.push_back(std::move(d));
      continue;
    }
    if (cfg.web.port >= 0) {
      Device* raw = d.get();
      d->web = std::make_unique<DeviceWeb>(cfg, [&im, raw](const std::string& line) { im.Write(*raw, line); });
      if (!d->web->Start(&why)) return fail("device " + cfg.name + ": " + why);
    }
    boost::system::error_code ec;
    d->acceptor = Listen(im.ioc, cfg.address, cfg.port, &ec);
    if (ec)
      return fail("device " + cfg.name + ": listen on " + cfg.address + ":" + std::to_string(cfg.port) + ": " +
                  ec.message());
    d->bound_port = d->acceptor->local_endpoint().port();
    if (cfg.make == "hik") {
      char mac[24];
      std::snprintf(mac, sizeof mac, "44-19-b6-00-%02x-%02x",
                    static_cast<unsigned>((im.devices.size() + 1) >> 8) & 0xFF,
                    static_cast<unsigned>(im.devices.size() + 1) & 0xFF);
      d->hiknet.mac = mac;
      d->hiknet.ip = cfg.address;
      d->hiknet.port = d->bound_port;
      d->hiknet.nonce = static_cast<uint32_t>(std::random_device{}());
    }
    im.SeedMake(*d);
    im.devices.push_back(std::move(d));
  }
  boost::system::error_code ec;
  im.control_acceptor = Listen(im.ioc, im.config.control_address, im.config.control_port, &ec);
  if (ec) return fail("control: listen on " + im.config.control_address + ": " + ec.message());
  im.control_port = im.control_acceptor->local_endpoint().port();
  if (im.config.search_port >= 0) {
    im.search_socket = std::make_unique<asio::ip::udp::socket>(im.ioc);
    const asio::ip::udp::endpoint ep(asio::ip::make_address(im.config.control_address, ec),
                                     static_cast<uint16_t>(im.config.search_port));
    if (!ec) im.search_socket->open(ep.protocol(), ec);
    if (!ec) im.search_socket->bind(ep, ec);
    if (ec) return fail("search: bind on " + im.config.control_address + ": " + ec.message());
    im.search_port = im.search_socket->local_endpoint().port();
    im.ReceiveSearch();
  }
  for (auto& d : im.devices)
    if (d->acceptor) im.Accept(*d);
  im.AcceptControl();
  im.work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(im.ioc.get_executor());
  im.thread = std::thread([&im] { im.ioc.run(); });
  return true;
}

void Simulator::Stop() {
  auto& im = *impl_;
  if (!im.thread.joinable()) return;
  asio::post(im.ioc, [&im] {
    boost::system::error_code ignored;
    for (auto& d : im.devices) {
      if (d->acceptor) d->acceptor->close(ignored);
      d->ForEachConn([](ServerConn& c) { c.Close(); });
    }
    im.control_acceptor->close(ignored);
    if (im.search_socket) im.search_socket->close(ignored);
    im.work.reset();
    im.ioc.stop();
  });
  im.thread.join();
  for (auto& d : im.devices) {
    if (d->onvif) d->onvif->Stop();
    if (d->web) d->web->Stop();
  }
  // Every socket is closed: the cancelled operations finish and release their connections.
  im.ioc.restart();
  im.ioc.poll();
}

std::optional<Simulator::Endpoint> Simulator::DeviceEndpoint(const std::string& device) const {
  for (auto& d : impl_->devices)
    if (d->cfg.name == device) {
      std::lock_guard<std::mutex> g(d->endpoint_lock);
      return Endpoint{d->cfg.address, d->bound_port};
    }
  return std::nullopt;
}

std::optional<Simulator::Endpoint> Simulator::WebEndpoint(const std::string& device) const {
  for (auto& d : impl_->devices)
    if (d->cfg.name == device && d->web) return Endpoint{d->cfg.address, d->web->port()};
  return std::nullopt;
}

Simulator::Endpoint Simulator::SearchEndpoint() const {
  return Endpoint{impl_->config.control_address, impl_->search_port};
}

Simulator::Endpoint Simulator::ControlEndpoint() const {
  return Endpoint{impl_->config.control_address, impl_->control_port};
}

std::string Simulator::Control(const std::string& line) {
  auto& im = *impl_;
  if (!im.thread.joinable()) return "error not running";
  std::promise<std::string> answer;
  auto result = answer.get_future();
  asio::post(im.ioc, [&] { answer.set_value(im.RunControl(line)); });
  return result.get();
}

std::vector<std::string> Simulator::Log(const std::string& device) const {
  for (auto& d : impl_->devices)
    if (d->cfg.name == device) {
      std::lock_guard<std::mutex> g(d->log_lock);
      return d->log;
    }
  return {};
}

void Simulator::SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> g(impl_->sink_lock);
  impl_->sink = std::move(sink);
}

}  // namespace devsim
