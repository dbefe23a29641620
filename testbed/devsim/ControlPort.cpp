/*
 * Answers a line-based text protocol that inspects and disturbs the simulated devices. ControlPort
 * listens and hands each accepted socket to a ControlConn, which reads a line, passes it to
 * RunControl and writes the answer before it reads the next. RunControl splits the line into words
 * and finds the command in one table, which supplies the word count to check, whether a device
 * must be looked up, and the handler. Handlers work on the device directly and return the answer
 * as text. Open must succeed before Start or Close is called.
 */
#include "testbed/devsim/ControlPort.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "compat/hex.h"
#include "sdk/common/wire/DevsimWire.h"
#include "testbed/devsim/DeviceServer.h"
#include "testbed/devsim/DhPersonality.h"
#include "testbed/devsim/SimulatorImpl.h"
#include "testbed/devsim/XmPersonality.h"

namespace devsim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// One connection of the control port: a line in, its answer and the "." line out, until the
// peer closes.
struct ControlConn : std::enable_shared_from_this<ControlConn> {
  ControlConn(Simulator::Impl& s, tcp::socket sock) : sim(s), socket(std::move(sock)) {}
  Simulator::Impl& sim;
  tcp::socket socket;
  asio::streambuf buf;
  // A member and not a local, because async_write only refers to the text, which must live until
  // the write's callback.
  std::string answer;
  void Read();
};

void ControlConn::Read() {
  // The pending operation holds this reference. When a callback returns without starting another
  // operation, the last reference goes and the connection is destroyed with its socket. The object
  // must therefore be owned by a shared_ptr before Read is called.
  auto self = shared_from_this();
  asio::async_read_until(socket, buf, '\n', [self](boost::system::error_code ec, size_t n) {
    if (ec) return;
    // n counts up to and including the newline. Bytes of a later line may already be in the
    // buffer; they are not consumed and wait for the next Read.
    std::string line(asio::buffers_begin(self->buf.data()),
                     asio::buffers_begin(self->buf.data()) + static_cast<std::ptrdiff_t>(n));
    self->buf.consume(n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    self->answer = RunControl(self->sim, line) + "\n.\n";
    asio::async_write(self->socket, asio::buffer(self->answer), [self](boost::system::error_code ec2, size_t) {
      // The next read starts only after the write is done, so answers keep the order of the
      // commands and the answer buffer is not replaced while it is being sent.
      if (!ec2) self->Read();
    });
  });
}

// Any run of white space separates words and there is no quoting, so a single argument, such as a
// tap's file path, cannot contain a space.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace

bool ControlPort::Open(const std::string& address, uint16_t port, std::string* why) {
  boost::system::error_code ec;
  acceptor_ = Listen(sim_.ioc, address, port, &ec);
  if (ec) {
    *why = "control: listen on " + address + ": " + ec.message();
    return false;
  }
  // Read back from the socket, because port 0 lets the system choose and the real number is known
  // only after binding.
  port_ = acceptor_->local_endpoint().port();
  return true;
}

void ControlPort::Start() {
  Accept();
}

// Closing aborts the waiting accept, whose callback then ends the accept loop. Connections already
// accepted are not touched here.
void ControlPort::Close() {
  boost::system::error_code ignored;
  acceptor_->close(ignored);
}

void ControlPort::Accept() {
  acceptor_->async_accept([this](boost::system::error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted) return;
    // Errors other than an abort do not end the loop: no connection is made, and the next accept
    // starts while the acceptor is open.
    if (!ec) std::make_shared<ControlConn>(sim_, std::move(sock))->Read();
    if (acceptor_->is_open()) Accept();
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
  // The least number of words: alarm has 4, for itself, device, kind and index, and its "off" is
  // an optional fifth. Handlers index w below this count without a check, so the number must cover
  // every word a handler reads unconditionally.
  size_t words;
  bool names_device;
  std::string (*run)(Simulator::Impl& sim, Device* device, const ControlWords& w);
};

// Declared ahead because the table names it while its body walks the table.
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
  // Held over both the count and the lines, so the number in the answer matches the lines that
  // follow it.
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
  // Only the exact word "off" clears the alarm; any other fifth word still raises it.
  const uint8_t on = w.size() >= 5 && w[4] == "off" ? 0 : 1;
  BodyWriter body;
  body.U32(kind).U32(index).U8(on);
  // Counts the alarm connections pushed to. With none open the answer is still "ok", with sent=0,
  // and the alarm is logged all the same.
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
  // An empty k means every kind of connection, but it is also what an unknown word leaves behind,
  // so the word itself must be "all" to get past here.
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
  // "*" becomes -1 and is stored as part of the key. A release must repeat the pair that was
  // stalled: "* 0" goes in as (-1, 0), and switching off "1 0" does not remove it.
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
    // Checked before the map is changed, so when either file cannot be opened the stream's entry
    // stays as it was. On success the new tap replaces an earlier one for the same channel and
    // sub.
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
  // For these devices the lookup uses the channel that StoredChannel returns; for the others it
  // uses the number as typed.
  if (d->is_xm) ch = xm::StoredChannel(c, ch);
  auto it = d->blocks.find({c, ch});
  if (it == d->blocks.end()) return "error no block";
  return "ok " + compat::HexEncode(it->second.data(), it->second.size());
}

// The device's channel counts from now on: later logins report them, streams and requests of
// the channels it gained are taken (a device that had cameras added between two logins).
std::string ControlChannels(Simulator::Impl& sim, Device* d, const ControlWords& w) {
  // -1 marks a number that could not be read, so a parse failure and a count out of range end in
  // the same usage answer, before anything on the device has changed.
  int analog = -1;
  int ip = -1;
  try {
    analog = std::stoi(w[2]);
    ip = std::stoi(w[3]);
  } catch (...) {
  }
  // The counts are stored in 8 bits; without the upper limit 256 would become 0.
  if (analog < 0 || analog > 255 || ip < 0 || ip > 255) return "error usage: channels <device> <analog> <ip>";
  d->cfg.analog_channels = static_cast<uint8_t>(analog);
  d->cfg.ip_channels = static_cast<uint8_t>(ip);
  // Worked out from the counts just stored and then used to seed the blocks below, so these steps
  // must keep their order.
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
  // "-" stands for an empty list, so the recording field has a value in every answer.
  return "ok sessions=" + std::to_string(d->sessions.size()) + " streams=" + std::to_string(streams) +
         " recording=" + (rec.empty() ? "-" : rec);
}

// One KEY=VALUE of a fault command into the fault; an unknown key or a bad number throws.
void SetFaultOption(const std::string& key, const std::string& value, BlockFault* fault) {
  if (key == "result") {
    fault->result = std::stoi(value);
  } else if (key == "write") {
    fault->write_result = std::stoi(value);
  } else if (key == "read") {
    fault->read_result = std::stoi(value);
  } else if (key == "short") {
    fault->short_size = static_cast<uint32_t>(std::stoul(value));
  } else if (key == "delay") {
    fault->delay_ms = static_cast<uint32_t>(std::stoul(value));
  } else {
    // Caught in ControlFault together with the exceptions of stoi and stoul, so an unknown key and
    // a bad number give the same usage answer.
    throw std::invalid_argument(key);
  }
}

std::string ControlFault(Simulator::Impl& sim, Device* d, const ControlWords& w) {
  // fault DEVICE COMMAND CHANNEL result=CODE short=BYTES delay=MS | clear
  uint32_t c = 0;
  int32_t ch = 0;
  // Filled from the options and stored only when all of them parse, so a bad option leaves an
  // earlier fault in place. The stored fault is replaced, not merged: "result=5" followed by a
  // second command with "delay=100" keeps only the delay.
  BlockFault fault;
  try {
    c = static_cast<uint32_t>(std::stoul(w[2]));
    ch = w[3] == "*" ? kAnyFaultChannel : std::stoi(w[3]);
    for (size_t i = 4; i < w.size(); ++i) {
      const auto eq = w[i].find('=');
      // A word without "=" is all key and has an empty value, which is how "clear" gets through;
      // "delay=100" splits into delay and 100.
      const std::string key = w[i].substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
      if (key == "clear") {
        // Removes the entry for exactly this command and channel. Clearing channel 1 does not
        // remove a fault set with "*", which has a key of its own.
        d->faults.erase({c, ch});
        sim.Write(*d, "fault cmd=" + w[2] + " ch=" + w[3] + " clear");
        return "ok";
      }
      SetFaultOption(key, value, &fault);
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
    // Reported through the same error code as a bad address, so one check below covers both.
    ec = asio::error::invalid_argument;
  }
  if (ec || !IsLoopbackAddress(w[2])) return "error usage: register <device> <loopback address> <port> <id> [text]";
  const std::string token = "reg-" + std::to_string(sim.next_token++);
  // Entered before the connection is started, so the token is already known when the listener
  // receives it.
  d->registration_tokens.insert(token);
  BodyWriter body;
  // The fields go out in the order id, text, address, port, token. Without a text the device's
  // address takes its place and is sent twice.
  body.Str(w[4]).Str(w.size() > 5 ? w[5] : d->cfg.address).Str(d->cfg.address).U16(d->bound_port).Str(token);
  // No object owns this exchange: the callbacks capture the socket and the bytes, which keeps both
  // alive until the last operation ends.
  auto socket = std::make_shared<tcp::socket>(sim.ioc);
  auto bytes = std::make_shared<std::vector<uint8_t>>(EncodeFrame(Msg::Register, Status::Ok, 1, body.bytes()));
  // Only started here. The command answers "ok" without waiting, so that answer does not tell
  // whether the listener was reached, and a failed connect ends silently.
  socket->async_connect(tcp::endpoint(ip, port), [socket, bytes](boost::system::error_code e) {
    if (e) return;
    asio::async_write(*socket, asio::buffer(*bytes), [socket, bytes](boost::system::error_code, size_t) {
      // The listener closes the connection once it has read the registration.
      auto sink = std::make_shared<std::array<uint8_t, 64>>();
      // The pending read holds the socket open. Letting go of it right after the write would close
      // the connection from this side.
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
  // Puts the words back together with single spaces, so a longer gap in the typed line is sent as
  // one space.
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

std::string RunControl(Simulator::Impl& sim, const std::string& line) {
  const auto w = Words(line);
  if (w.empty()) return "error empty command";
  for (const ControlCommand& c : kControlCommands) {
    if (w[0] != c.name) continue;
    // Tested before the device lookup. Each command that names a device asks for at least 2 words,
    // so w[1] exists when it is read below.
    if (w.size() < c.words) return std::string("error usage: ") + c.usage;
    Device* d = nullptr;
    if (c.names_device) {
      d = sim.FindDevice(w[1]);
      if (!d) return "error no device " + w[1];
    }
    return c.run(sim, d, w);
  }
  return "error unknown command " + w[0];
}

}  // namespace devsim
