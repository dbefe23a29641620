/*
 * Plays the relay's server side for clients connected over Linquet and lets a test steer it with
 * text commands. Callback hands received messages to OnMessage, which decodes the frame, updates
 * the connection's Peer and sends any answer; stream parts go on to OnPart, which rebuilds blocks
 * and counts what breaks the format. Control runs one command line, and ControlPort carries such
 * lines over a loopback TCP socket, with ControlRequest as its calling side. Callbacks and
 * commands share the peers, streams, logins and log under lock_, which is released before anything
 * is written to a connection.
 */
#include "testbed/relaysrv/RelayServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>
#include <charconv>
#include <functional>
#include <sstream>

#include "support/linquet/Linquet.h"

namespace relaysrv {

namespace {

// Binds to port 0 so that the kernel picks a port, reads it back and closes the socket. Another
// process can take the port before it is used, so the caller must be ready to try again. 0 means
// failure.
uint16_t ProbeFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// Splits at any run of whitespace, so an argument cannot contain a space; a blank line gives no
// words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The whole text must be a decimal number within min and max: "12x", "+5" and a value too large
// for long all give nothing.
std::optional<long> Number(const std::string& text, long min, long max) {
  long v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < min || v > max) return std::nullopt;
  return v;
}

// Control checks a line against this table before it runs it. min_words is what lets a branch read
// its required words without a size test: 3 for open covers w[1] and w[2]. Optional words need
// their own test.
struct ControlCommand {
  const char* name;
  const char* usage;
  const char* does;
  size_t min_words;  // including the name
};

// The commands of Control, in the order help lists them (the README's table says the same).
constexpr ControlCommand kCommands[] = {
    {"help", "help", "lists the commands", 1},
    {"state", "state", "ok control=N streams=N logins=N heartbeats=N", 1},
    {"login", "login accept|refuse|silent", "how later logins are answered: one byte, two bytes, not at all", 2},
    {"logins", "logins", "every login so far: sid=S author=A count=N, then its cameras I<n> host=H vendor=V name=N", 1},
    {"open", "open CHANNEL SUB", "sends 30001 with OPEN 1 to the control connections", 3},
    {"close", "close CHANNEL SUB", "sends 30001 with OPEN 0", 3},
    {"time", "time YEAR MONTH DAY HOUR MINUTE SECOND [MS]", "sends 30009 (16 bytes; fields as given, unchecked)", 7},
    {"remote", "remote VALUE", "sends 30010 with the u16 value", 2},
    {"ptz", "ptz CAMERA STOP COMMAND SPEED [CAMERA STOP COMMAND SPEED ...]",
     "sends 30014 (12 bytes) for each group of four, back to back", 5},
    {"send", "send COMMAND HEX", "sends a frame of that command around the payload bytes (short payloads)", 2},
    {"raw", "raw HEX", "sends the bytes as one message body, as they are (malformed frames)", 2},
    {"stall", "stall CHANNEL SUB on|off", "stops (or resumes) reading that stream's connections", 4},
    {"streams", "streams", "one line a stream connection: ch sub n sid parts headers blocks bytes errors open file", 1},
    {"heartbeats", "heartbeats", "ok count=N", 1},
    {"log", "log", "what the server was told and did, oldest first", 1},
    {"clear", "clear", "empties the log", 1},
    {"drop", "drop", "closes every client connection; ok dropped=N", 1},
    {"files", "files on|off", "whether later stream connections write their blocks to files (counted either way)", 2},
    {"greet", "greet open CHANNEL SUB|off",
     "later logins that are answered get a 30001 with OPEN 1 on their connection right behind the answer", 2},
    {"flood", "flood COMMAND BYTES COUNT [CAMERAS]",
     "sends COUNT frames of BYTES payload bytes to the control connections, as fast as they take them; 30014 "
     "payloads start with a PTZ command of camera i % CAMERAS, command 21, speed i (i from 1)",
     4},
};

}  // namespace

RelayServer::RelayServer(uint16_t port, std::filesystem::path dir) : dir_(std::move(dir)) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  // A port of 0 gets up to 20 tries with a newly probed port each time, since a probed port may be
  // gone by the time LnqCreate wants it. A given port is tried once.
  for (int attempt = 0; attempt < 20 && handle_ == 0; ++attempt) {
    const uint16_t p = port != 0 ? port : ProbeFreePort();
    if (p == 0) continue;
    handle_ = LnqCreate(p, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
    if (handle_ != 0) port_ = p;
    if (port != 0) break;
  }
  // The callback gets this object's address back as its user value, so the object must stay where
  // it is for as long as the handle lives.
  if (handle_ != 0) LnqSetReadBack(handle_, &RelayServer::Callback, reinterpret_cast<intptr_t>(this));
}

RelayServer::~RelayServer() {
  {
    // Set under the lock so that a callback in WaitWhileStalled cannot test the flag, miss the
    // notification and then sleep on. Sleeping callbacks have to be released before the handle and
    // the members they use go away.
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  stall_changed_.notify_all();
  if (handle_ != 0) {
    LnqSetReadBack(handle_, nullptr, 0);
    LnqDestroy(handle_);
  }
}

int32_t RelayServer::Callback(intptr_t conn, int32_t event, const void* data, int32_t len, intptr_t user) {
  auto* self = reinterpret_cast<RelayServer*>(user);
  // No exception may unwind into the library that made the call; a message that throws is given
  // up.
  try {
    if (event == LNQ_EVENT_DATA) {
      // A negative length becomes 0, which DecodeFrame refuses, so it ends up in the log as a bad
      // frame.
      self->OnMessage(conn, static_cast<const uint8_t*>(data), len > 0 ? static_cast<size_t>(len) : 0);
    } else if (event == LNQ_EVENT_DISCONNECT) {
      std::lock_guard<std::mutex> g(self->lock_);
      const auto found = self->peers_.find(conn);
      if (found != self->peers_.end()) {
        // Peer::stream is the position in streams_ plus one, and 0 means no part has come yet. The
        // StreamInfo stays after the disconnect, marked closed, so its counts can still be read.
        if (found->second.stream != 0) {
          StreamInfo& s = self->streams_[found->second.stream - 1];
          s.open = false;
          self->AddLog("stream end ch=" + std::to_string(s.channel) + " sub=" + std::to_string(s.sub));
        } else if (found->second.role == Peer::kControl) {
          self->AddLog("control end");
        }
        // Erasing the Peer also closes its block file and discards a block still incomplete.
        self->peers_.erase(found);
      }
    }
  } catch (...) {
  }
  return 0;
}

// The caller must hold lock_. Locking here as well would deadlock, as a std::mutex cannot be taken
// twice by one thread.
void RelayServer::AddLog(const std::string& line) {
  log_.push_back(line);
}

// Called without lock_, so a slow write does not hold up other callbacks or Control.
void RelayServer::Reply(intptr_t conn, uint16_t command, const Bytes& payload) {
  const Bytes body = EncodeFrame(command, payload);
  LnqWriteTo(handle_, conn, body.data(), static_cast<int32_t>(body.size()));
}

// Keeps the callback from returning while the connection's stream is stalled, which is how reading
// is stopped. The wait releases lock_, so peers_ can change meanwhile and the connection is looked
// up afresh at each wake-up. A connection that is gone or has no stream does not wait.
void RelayServer::WaitWhileStalled(intptr_t conn) {
  std::unique_lock<std::mutex> g(lock_);
  stall_changed_.wait(g, [&] {
    if (stopping_) return true;
    const auto found = peers_.find(conn);
    if (found == peers_.end() || found->second.stream == 0) return true;
    return !streams_[found->second.stream - 1].stalled;
  });
}

void RelayServer::OnMessage(intptr_t conn, const uint8_t* body, size_t size) {
  const auto frame = DecodeFrame(body, size);
  if (!frame) {
    std::lock_guard<std::mutex> g(lock_);
    AddLog("bad frame size=" + std::to_string(size));
    return;
  }
  // Both point into body, which belongs to the caller, so nothing may keep them after this call
  // returns.
  const uint8_t* p = frame->payload.data();
  const size_t n = frame->payload.size();
  std::optional<std::pair<uint16_t, Bytes>> answer;
  std::optional<Bytes> greeting;  // a 30001 sent right behind the login's answer
  {
    std::lock_guard<std::mutex> g(lock_);
    // Creates the Peer at a connection's first well-formed frame. Until then the connection is in
    // no count and drop does not reach it.
    Peer& peer = peers_[conn];
    switch (frame->command) {
      case kLogin: {
        // The role is set before the login is read, so a connection whose login is unreadable
        // still receives server commands, though it gets no answer.
        peer.role = Peer::kControl;
        const auto login = DecodeLogin(p, n);
        if (!login) {
          AddLog("login unreadable size=" + std::to_string(n));
          break;
        }
        logins_.push_back(*login);
        AddLog("login sid=" + login->sid + " count=" + std::to_string(login->count) +
               " answer=" + std::to_string(login_answer_));
        // The answer is told by its length: accept sends one byte of value 1, refuse two of them,
        // and silent (0) sends nothing and so no greeting either.
        if (login_answer_ > 0) {
          answer.emplace(kLogin, Bytes(static_cast<size_t>(login_answer_), 1));
          if (greet_) {
            greeting.emplace(EncodeOpenStream(greet_->first, greet_->second, true));
            AddLog("greet open ch=" + std::to_string(greet_->first) + " sub=" + std::to_string(greet_->second));
          }
        }
        break;
      }
      case kLogout:
        AddLog("logout sid=" + DecodeSid(p, n).value_or("?"));
        answer.emplace(kLogout, Bytes{1});
        break;
      case kHeartbeat:
        heartbeats_++;
        break;
      case kStreamLogin:
        peer.role = Peer::kStream;
        peer.sid = DecodeSid(p, n).value_or("?");
        AddLog("stream login sid=" + peer.sid);
        answer.emplace(kStreamLogin, Bytes{1});
        break;
      // Handled after the lock is released, because OnPart and WaitWhileStalled take it
      // themselves. The case keeps stream data out of the default branch, which would log each
      // payload in hex.
      case kStreamData:
        break;
      // Whatever else the client sends is logged as its answer to a server command, payload in
      // hex, for the test to compare.
      default:
        AddLog("answer cmd=" + std::to_string(frame->command) + " data=" + ToHex(p, n));
        break;
    }
  }
  if (frame->command == kStreamData) {
    const auto part = DecodeStreamPart(p, n);
    if (part) {
      OnPart(conn, *part);
    } else {
      std::lock_guard<std::mutex> g(lock_);
      AddLog("bad part size=" + std::to_string(n));
    }
    // Comes after the part has been counted, so a stall takes effect once the part at hand is
    // done, even a malformed one.
    WaitWhileStalled(conn);
  }
  if (answer) Reply(conn, answer->first, answer->second);
  if (greeting) Reply(conn, kOpenStream, *greeting);
}

// The first part on a connection opens its stream; later parts are counted there even if they name
// another channel. Data is collected in the Peer's block until total_length is reached: a
// 5000-byte block arrives as 3896 bytes, which wait, and 1104 more, which complete it and get it
// written and counted.
void RelayServer::OnPart(intptr_t conn, const StreamPart& part) {
  std::lock_guard<std::mutex> g(lock_);
  Peer& peer = peers_[conn];
  if (peer.stream == 0) {
    StreamInfo s;
    s.channel = part.remote_channel;
    s.sub = part.stream_index;
    s.sid = peer.sid;
    s.number = static_cast<int>(streams_.size()) + 1;
    // The name is set even when files are off, so the streams command can list a file that was not
    // written.
    s.file = dir_ / ("stream-" + std::to_string(s.number) + "-ch" + std::to_string(s.channel) + "-sub" +
                     std::to_string(s.sub) + ".bin");
    // A stall asked for before the stream came applies to it.
    for (const StreamInfo& other : streams_)
      if (other.channel == s.channel && other.sub == s.sub && other.open) s.stalled = other.stalled;
    streams_.push_back(s);
    // Taken after the push_back, so it is the new entry's position plus one. Entries are not
    // removed from streams_, which keeps these positions valid.
    peer.stream = streams_.size();
    if (keep_files_) peer.file = std::make_unique<std::ofstream>(s.file, std::ios::binary | std::ios::trunc);
    AddLog("stream open ch=" + std::to_string(s.channel) + " sub=" + std::to_string(s.sub));
  }
  // The reference is taken after the push_back above, which may move the vector's elements.
  StreamInfo& s = streams_[peer.stream - 1];
  s.parts++;
  // A full part of 3896 bytes must carry flag 0, a shorter one flag 1.
  const bool short_ok = part.short_flag == (part.part_length < kMaxPartBytes ? 1 : 0);
  // A part that breaks several of these rules counts as one error, and its data is still used.
  if (!short_ok || !part.reserved_zero || part.remote_channel != s.channel || part.stream_index != s.sub ||
      part.kind > 1)
    s.errors++;
  Block& b = peer.block;
  if (b.bytes.empty() && part.data_size == part.total_length) {  // a whole block in one part
    if (peer.file) {
      peer.file->write(reinterpret_cast<const char*>(part.data), static_cast<std::streamsize>(part.data_size));
      // Flushed block by block so that a test can read the file while the stream is still open.
      peer.file->flush();
    }
    s.bytes += static_cast<int64_t>(part.data_size);
    (part.kind == 1 ? s.header_blocks : s.data_blocks)++;
    return;
  }
  // Empty bytes mean that no block is under way, so this part sets the total and kind the
  // following ones must repeat.
  if (b.bytes.empty()) {
    b.total = part.total_length;
    b.kind = part.kind;
  } else if (b.total != part.total_length || b.kind != part.kind) {
    // The announced total or kind changed in mid-block: the collected bytes are dropped and this
    // part starts a new block.
    s.errors++;
    b.bytes.clear();
    b.total = part.total_length;
    b.kind = part.kind;
  }
  b.bytes.insert(b.bytes.end(), part.data, part.data + part.data_size);
  // More bytes than announced: the block is dropped uncounted, and the next part starts afresh.
  if (b.bytes.size() > b.total) {
    s.errors++;
    b.bytes.clear();
  } else if (b.bytes.size() == b.total) {
    if (peer.file) {
      peer.file->write(reinterpret_cast<const char*>(b.bytes.data()), static_cast<std::streamsize>(b.bytes.size()));
      peer.file->flush();
    }
    s.bytes += static_cast<int64_t>(b.bytes.size());
    (b.kind == 1 ? s.header_blocks : s.data_blocks)++;
    b.bytes.clear();
  }
}

// Sends body as it stands to the control connections and returns how many writes reported success.
// The targets are copied under the lock and written to after it, so a connection may close in
// between.
int RelayServer::SendControl(const Bytes& body) {
  std::vector<intptr_t> targets;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [conn, peer] : peers_)
      if (peer.role == Peer::kControl) targets.push_back(conn);
  }
  int reached = 0;
  for (intptr_t conn : targets)
    if (LnqWriteTo(handle_, conn, body.data(), static_cast<int32_t>(body.size())) > 0) reached++;
  return reached;
}

// Returns a copy, as Log and Logins do, so the caller can go through it while callbacks change the
// original.
std::vector<RelayServer::StreamInfo> RelayServer::Streams() {
  std::lock_guard<std::mutex> g(lock_);
  return streams_;
}

std::vector<std::string> RelayServer::Log() {
  std::lock_guard<std::mutex> g(lock_);
  return log_;
}

int RelayServer::HeartbeatCount() {
  std::lock_guard<std::mutex> g(lock_);
  return heartbeats_;
}

std::vector<Login> RelayServer::Logins() {
  std::lock_guard<std::mutex> g(lock_);
  return logins_;
}

// Finds the command in the table, checks its word count and then runs the branch of that name;
// answers begin with "ok" or "error". Branches lock for themselves and not as a whole, because
// SendControl, Streams, Log and HeartbeatCount take lock_ too.
std::string RelayServer::Control(const std::string& line) {
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return "error empty command";
  const ControlCommand* c = nullptr;
  for (const ControlCommand& k : kCommands)
    if (w[0] == k.name) c = &k;
  if (c == nullptr) return "error unknown command " + w[0];
  if (w.size() < c->min_words) return std::string("error usage: ") + c->usage;
  const std::string usage = std::string("error usage: ") + c->usage;
  // Frames the payload, sends it and logs it afterwards with the number reached. With no control
  // connection the answer is "ok sent=0", not an error.
  auto sent = [&](uint16_t command, const Bytes& payload) {
    const int reached = SendControl(EncodeFrame(command, payload));
    std::lock_guard<std::mutex> g(lock_);
    AddLog("sent cmd=" + std::to_string(command) + " size=" + std::to_string(payload.size()) +
           " to=" + std::to_string(reached));
    return "ok sent=" + std::to_string(reached);
  };
  const std::string name = w[0];
  if (name == "help") {
    std::string out = "ok";
    for (const ControlCommand& k : kCommands) out += std::string("\n") + k.usage + " -- " + k.does;
    return out;
  }
  if (name == "state") {
    std::lock_guard<std::mutex> g(lock_);
    int control = 0;
    int streams = 0;
    for (const auto& [conn, peer] : peers_) {
      // Adds 0 or 1; a connection that has not logged in either way counts in neither sum.
      control += peer.role == Peer::kControl;
      streams += peer.role == Peer::kStream;
    }
    return "ok control=" + std::to_string(control) + " streams=" + std::to_string(streams) +
           " logins=" + std::to_string(logins_.size()) + " heartbeats=" + std::to_string(heartbeats_);
  }
  if (name == "login") {
    // The number kept is also the length of the answer OnMessage sends; -1 stands for an unknown
    // word.
    const int answer = w[1] == "accept" ? 1 : w[1] == "refuse" ? 2 : w[1] == "silent" ? 0 : -1;
    if (answer < 0) return usage;
    std::lock_guard<std::mutex> g(lock_);
    login_answer_ = answer;
    return "ok";
  }
  if (name == "logins") {
    std::lock_guard<std::mutex> g(lock_);
    std::string out = "ok count=" + std::to_string(logins_.size());
    for (const Login& l : logins_) {
      out += "\nsid=" + l.sid + " author=" + l.author + " count=" + std::to_string(l.count);
      for (size_t i = 0; i < l.entries.size(); ++i)
        out += "\nI" + std::to_string(i + 1) + " host=" + l.entries[i].host + " vendor=" + l.entries[i].vendor +
               " name=" + l.entries[i].name;
    }
    return out;
  }
  if (name == "open" || name == "close") {
    const auto ch = Number(w[1], 0, 0x7FFFFFFF);
    const auto sub = Number(w[2], 0, 1);
    if (!ch || !sub) return usage;
    return sent(kOpenStream, EncodeOpenStream(static_cast<int>(*ch), static_cast<int>(*sub), name == "open"));
  }
  if (name == "time") {
    // Holds year, month, day, hour, minute, second and milliseconds in that order; the last stays
    // 0 when the line leaves it out.
    uint16_t f[7] = {};
    for (size_t i = 1; i < 7; ++i) {
      const auto v = Number(w[i], 0, 65535);
      if (!v) return usage;
      f[i - 1] = static_cast<uint16_t>(*v);
    }
    if (w.size() > 7) {
      const auto ms = Number(w[7], 0, 65535);
      if (!ms) return usage;
      f[6] = static_cast<uint16_t>(*ms);
    }
    // The 0 after the month is the day of the week, which the command does not take: "time 2024 5
    // 17 8 30 0" sends 2024, 5, 0, 17, 8, 30, 0, 0.
    return sent(kSetTime, EncodeSetTime(WallTime{f[0], f[1], 0, f[2], f[3], f[4], f[5], f[6]}));
  }
  if (name == "remote") {
    const auto v = Number(w[1], 0, 65535);
    if (!v) return usage;
    return sent(kRemoteCommand, EncodeRemoteCommand(static_cast<uint16_t>(*v)));
  }
  if (name == "ptz") {
    // Several commands go back to back, read before any is sent: a burst.
    if ((w.size() - 1) % 4 != 0) return usage;
    std::vector<Bytes> burst;
    // Eight numbers make two commands. A bad number in any group returns before anything has been
    // sent.
    for (size_t at = 1; at < w.size(); at += 4) {
      const auto cam = Number(w[at], 0, 65535);
      const auto stop = Number(w[at + 1], 0, 255);
      const auto cmd = Number(w[at + 2], 0, 65535);
      const auto speed = Number(w[at + 3], 0, 65535);
      if (!cam || !stop || !cmd || !speed) return usage;
      burst.push_back(EncodePtz(static_cast<uint16_t>(*cam), static_cast<uint8_t>(*stop), static_cast<uint16_t>(*cmd),
                                static_cast<uint16_t>(*speed)));
    }
    std::string answer;
    // The answer is that of the last command. The table's minimum of five words ensures at least
    // one group, so it is not left empty.
    for (const Bytes& ptz : burst) answer = sent(kPtz, ptz);
    return answer;
  }
  if (name == "send") {
    const auto cmd = Number(w[1], 0, 65535);
    // Without HEX the payload is empty and the frame is its 4 header bytes; bad hex gives the
    // usage.
    const auto payload = w.size() > 2 ? FromHex(w[2]) : std::optional<Bytes>(Bytes{});
    if (!cmd || !payload) return usage;
    return sent(static_cast<uint16_t>(*cmd), *payload);
  }
  if (name == "raw") {
    const auto body = FromHex(w[1]);
    if (!body) return usage;
    // Skips EncodeFrame, so the command and length fields are whatever the test typed.
    const int reached = SendControl(*body);
    std::lock_guard<std::mutex> g(lock_);
    AddLog("sent raw size=" + std::to_string(body->size()) + " to=" + std::to_string(reached));
    return "ok sent=" + std::to_string(reached);
  }
  if (name == "stall") {
    const auto ch = Number(w[1], 0, 0x7FFFFFFF);
    const auto sub = Number(w[2], 0, 1);
    if (!ch || !sub || (w[3] != "on" && w[3] != "off")) return usage;
    int n = 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (StreamInfo& s : streams_)
        if (s.channel == static_cast<uint32_t>(*ch) && s.sub == static_cast<uint32_t>(*sub) && s.open) {
          // Several open connections may carry the same channel and sub; each is switched and
          // counted in the answer.
          s.stalled = w[3] == "on";
          n++;
        }
      AddLog("stall ch=" + w[1] + " sub=" + w[2] + " " + w[3]);
    }
    // Wakes the callbacks held in WaitWhileStalled; each tests its own stream again, so those of
    // other stalled streams go back to sleep.
    stall_changed_.notify_all();
    return "ok streams=" + std::to_string(n);
  }
  if (name == "streams") {
    std::string out = "ok";
    for (const StreamInfo& s : Streams())
      out += "\nch=" + std::to_string(s.channel) + " sub=" + std::to_string(s.sub) + " n=" + std::to_string(s.number) +
             " sid=" + s.sid + " parts=" + std::to_string(s.parts) + " headers=" + std::to_string(s.header_blocks) +
             " blocks=" + std::to_string(s.data_blocks) + " bytes=" + std::to_string(s.bytes) +
             " errors=" + std::to_string(s.errors) + " open=" + (s.open ? "1" : "0") + " file=" + s.file.string();
    return out;
  }
  if (name == "heartbeats") return "ok count=" + std::to_string(HeartbeatCount());
  if (name == "log") {
    std::string out = "ok";
    for (const std::string& l : Log()) out += "\n" + l;
    return out;
  }
  if (name == "clear") {
    std::lock_guard<std::mutex> g(lock_);
    log_.clear();
    return "ok";
  }
  if (name == "drop") {
    // The connections are closed after the lock is released, because the disconnect event takes
    // lock_ in Callback and would deadlock if it came from within the close.
    std::vector<intptr_t> conns;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (const auto& [conn, peer] : peers_) conns.push_back(conn);
    }
    for (intptr_t conn : conns) LnqCloseEx(handle_, conn);
    return "ok dropped=" + std::to_string(conns.size());
  }
  if (name == "greet") {
    std::lock_guard<std::mutex> g(lock_);
    if (w[1] == "off") {
      greet_.reset();
      return "ok";
    }
    // The table's two words are enough for "greet off" alone, so the longer form checks for
    // exactly four itself.
    const auto ch = w.size() == 4 && w[1] == "open" ? Number(w[2], 0, 0x7FFFFFFF) : std::nullopt;
    const auto sub = w.size() == 4 ? Number(w[3], 0, 1) : std::nullopt;
    if (!ch || !sub) return usage;
    greet_.emplace(static_cast<int>(*ch), static_cast<int>(*sub));
    return "ok";
  }
  if (name == "flood") {
    const auto cmd = Number(w[1], 0, 65535);
    const auto bytes = Number(w[2], 0, kMaxFloodPayload);
    const auto count = Number(w[3], 1, 1000000);
    // With CAMERAS left out, i % 1 makes every PTZ command go to camera 0.
    const auto cameras = w.size() > 4 ? Number(w[4], 1, 65535) : std::optional<long>(1);
    if (!cmd || !bytes || !count || !cameras) return usage;
    Bytes payload(static_cast<size_t>(*bytes), 0);
    int reached = 0;
    for (long i = 1; i <= *count; ++i) {
      // A PTZ command takes 12 bytes, so shorter payloads stay zeros. With CAMERAS 3 the cameras
      // run 1, 2, 0, 1; the speed is i in 16 bits and starts again from 0 at i = 65536.
      if (*cmd == kPtz && payload.size() >= 12) {
        const Bytes ptz = EncodePtz(static_cast<uint16_t>(i % *cameras), 0, 21, static_cast<uint16_t>(i));
        std::copy(ptz.begin(), ptz.end(), payload.begin());
      }
      // Keeps the most connections any single frame reached, not a sum over the frames. The log
      // gets one line for the whole flood.
      reached = std::max(reached, SendControl(EncodeFrame(static_cast<uint16_t>(*cmd), payload)));
    }
    std::lock_guard<std::mutex> g(lock_);
    AddLog("flood cmd=" + w[1] + " size=" + w[2] + " count=" + w[3] + " to=" + std::to_string(reached));
    return "ok sent=" + std::to_string(reached);
  }
  if (name == "files") {
    if (w[1] != "on" && w[1] != "off") return usage;
    std::lock_guard<std::mutex> g(lock_);
    keep_files_ = w[1] == "on";
    return "ok";
  }
  // A name in kCommands that has no branch above ends here, so a new command needs both.
  return "error unknown command " + name;
}

namespace {

// Reads and writes on the socket give up after 5 s (a peer that sends no line holds nobody).
void SetTimeouts(boost::asio::ip::tcp::socket& sock) {
  timeval tv{};
  tv.tv_sec = 5;
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// ioc stands before acceptor because the acceptor is built on it and must be destroyed first. stop
// is atomic since the destructor writes it while the accept thread reads it.
struct ControlPort::Impl {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor{ioc};
  std::atomic<bool> stop{false};
  std::thread thread;
};

// One command a connection: read a line, answer it, close.
ControlPort::ControlPort(RelayServer& server, uint16_t port) : impl_(std::make_unique<Impl>()) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  // These calls throw on failure, such as a port in use, and do so before the thread exists.
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Read back from the socket, since a port of 0 lets the kernel choose.
  port_ = impl_->acceptor.local_endpoint().port();
  // The thread uses server by reference, so the RelayServer must outlive this object. Connections
  // are served one after another: commands do not overlap here, and a long flood keeps the next
  // caller waiting.
  impl_->thread = std::thread([this, &server] {
    while (!impl_->stop) {
      boost::system::error_code ec;
      tcp::socket sock(impl_->ioc);
      impl_->acceptor.accept(sock, ec);
      // stop is tested again after the accept because the connection may be the destructor's own,
      // made to wake this thread.
      if (ec || impl_->stop) return;
      SetTimeouts(sock);
      asio::streambuf in;
      // A connection that closes before a full line came is dropped, and the loop goes on to the
      // next.
      if (asio::read_until(sock, in, '\n', ec) == 0 || ec) continue;
      std::istream is(&in);
      std::string line;
      std::getline(is, line);
      // Lets clients that end their lines with CR LF work too.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A line with a single dot ends the answer, as answers can have several lines. A failed
      // write is ignored, so a caller that left does not end the loop.
      asio::write(sock, asio::buffer(server.Control(line) + "\n.\n"), ec);
    }
  });
}

// stop must be set before the wake-up connection, or the thread would serve it and wait in accept
// again. The acceptor is closed after the join, when the thread no longer uses it.
ControlPort::~ControlPort() {
  impl_->stop = true;
  boost::system::error_code ec;
  boost::asio::ip::tcp::socket wake(impl_->ioc);
  wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);  // ends the accept
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->acceptor.close(ec);
}

// Sends one command to a ControlPort and returns its answer without the end mark. host is a
// numeric address, as no name is looked up. Nothing is returned when connecting or writing fails
// or the answer ends before its mark.
std::optional<std::string> ControlRequest(const std::string& host, uint16_t port, const std::string& line) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context ioc;
  tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.connect({asio::ip::make_address(host, ec), port}, ec);
  if (ec) return std::nullopt;
  SetTimeouts(sock);
  asio::write(sock, asio::buffer(line + "\n"), ec);
  if (ec) return std::nullopt;
  asio::streambuf in;
  asio::read_until(sock, in, "\n.\n", ec);
  if (ec) return std::nullopt;
  // read_until may leave bytes beyond the mark in the buffer, so the text is cut at the mark: "ok
  // sent=1\n.\n" gives "ok sent=1".
  std::string all(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
  return all.substr(0, all.find("\n.\n"));
}

}  // namespace relaysrv
