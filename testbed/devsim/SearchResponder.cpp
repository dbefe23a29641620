#include "testbed/devsim/SearchResponder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "compat/bytes.h"
#include "sdk/common/wire/DhSearchWire.h"
#include "sdk/common/wire/SadpWire.h"
#include "testbed/devsim/DhPersonality.h"
#include "testbed/devsim/SimulatorImpl.h"
#include "testbed/devsim/XmPersonality.h"

namespace devsim {

namespace asio = boost::asio;

namespace {

// A text field of a datagram: up to its first NUL, at most room bytes.
std::string Text(const uint8_t* at, size_t room) {
  return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), room));
}

// The MAC text of an XM network block.
std::string XmMacOf(const uint8_t* block) {
  return Text(block + 109, 32);
}

uint32_t NewNonce() {
  return static_cast<uint32_t>(std::random_device{}());
}

}  // namespace

// Every datagram the responder answers; the first whose magic and least size fit answers.
const SearchResponder::Route SearchResponder::kRoutes[] = {
    {sadp_wire::kInquiry, 4, &SearchResponder::HikInquiry},
    {sadp_wire::kModify, sadp_wire::kModifySize, &SearchResponder::HikModify},
    {dh_search_wire::kProbe, 4, &SearchResponder::DhProbe},
    {dh_search_wire::kModify, dh_search_wire::kModifySize, &SearchResponder::DhModify},
    {"XMSR", 4, &SearchResponder::XmProbe},
    {"XMNS", 12 + 144, &SearchResponder::XmNetSet},
};

bool SearchResponder::Open(const std::string& address, uint16_t port, std::string* why) {
  boost::system::error_code ec;
  socket_ = std::make_unique<asio::ip::udp::socket>(sim_.ioc);
  const asio::ip::udp::endpoint ep(asio::ip::make_address(address, ec), port);
  if (!ec) socket_->open(ep.protocol(), ec);
  if (!ec) socket_->bind(ep, ec);
  if (ec) {
    *why = "search: bind on " + address + ": " + ec.message();
    return false;
  }
  port_ = socket_->local_endpoint().port();
  return true;
}

void SearchResponder::Start() {
  Receive();
}

void SearchResponder::Close() {
  boost::system::error_code ignored;
  if (socket_) socket_->close(ignored);
}

void SearchResponder::Receive() {
  socket_->async_receive_from(asio::buffer(in_), peer_, [this](boost::system::error_code ec, size_t n) {
    // A datagram that was already in when Stop closed the socket ends here too: a receive on
    // the closed socket fails at once, and asking again would never end.
    if (ec == asio::error::operation_aborted || !socket_->is_open()) return;
    if (!ec && n >= 4) Answer(n);
    Receive();
  });
}

void SearchResponder::Answer(size_t n) {
  for (const Route& r : kRoutes) {
    if (std::memcmp(in_.data(), r.magic, 4) != 0) continue;
    if (n >= r.min_size) (this->*r.answer)(in_.data(), n);
    return;
  }
}

void SearchResponder::Send(std::vector<uint8_t> bytes) {
  boost::system::error_code ignored;
  socket_->send_to(asio::buffer(bytes), peer_, 0, ignored);
}

void SearchResponder::HikInquiry(const uint8_t*, size_t) {
  for (auto& d : sim_.devices)
    if (d->cfg.make == "hik") AnswerInquiry(*d, peer_);
}

// A Hik device's answers to one inquiry: its record once per configured repeat and MAC, as late as
// configured (the answers of a late inquiry carry the settings of when they leave).
void SearchResponder::AnswerInquiry(Device& d, const asio::ip::udp::endpoint& peer) {
  auto send_all = [this, &d, peer] {
    if (!socket_ || !socket_->is_open()) return;
    for (uint32_t r = 0; r < d.cfg.sadp.repeat; ++r) {
      for (const std::string* mac : {&d.hiknet.mac, &d.cfg.sadp.mac2}) {
        if (mac->empty()) continue;
        boost::system::error_code ignored;
        socket_->send_to(asio::buffer(HikSearchAnswer(d, *mac)), peer, 0, ignored);
      }
    }
  };
  if (d.cfg.sadp.delay_ms == 0) return send_all();
  auto t = std::make_shared<asio::steady_timer>(sim_.ioc, std::chrono::milliseconds(d.cfg.sadp.delay_ms));
  t->async_wait([t, send_all](boost::system::error_code ec) {
    if (!ec) send_all();
  });
}

// A Hik device's answer to an inquiry: its 500-byte record after the nonce a modify must use.
std::vector<uint8_t> SearchResponder::HikSearchAnswer(Device& d, const std::string& mac) {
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
  sim_.Write(d, "search answered");
  return out;
}

// A modify: applied only when the digest matches a configured password of the device over its
// current nonce; a new nonce follows every attempt.
void SearchResponder::HikModify(const uint8_t* in, size_t) {
  using namespace sadp_wire;
  const std::string mac = Text(in + 4, 20);
  const std::string digest = Text(in + 24, 64);
  const uint32_t nonce = compat::LoadLE32(in + 88);
  int32_t result = 0;
  uint32_t error = kErrorNoDevice;
  uint32_t next_nonce = 0;
  auto it = std::find_if(sim_.devices.begin(), sim_.devices.end(), [&](const std::unique_ptr<Device>& d) {
    return d->cfg.make == "hik" && (d->hiknet.mac == mac || d->cfg.sadp.mac2 == mac);
  });
  if (it != sim_.devices.end()) {
    Device& d = **it;
    bool allowed = false;
    for (const auto& [user, password] : d.cfg.users)
      if (nonce == d.hiknet.nonce && Digest(nonce, password) == digest) allowed = true;
    d.hiknet.nonce = NewNonce();
    next_nonce = d.hiknet.nonce;
    if (!allowed) {
      error = kErrorPassword;
      sim_.Write(d, "sadp modify refused mac=" + mac);
    } else if (ApplyHikModify(d, mac, in + 92, &error)) {
      result = 1;
      error = 0;
    }
  }
  std::vector<uint8_t> out(kModifyAnswerSize, 0);
  std::memcpy(out.data(), kModifyAnswer, 4);
  compat::StoreLE32(out.data() + 4, static_cast<uint32_t>(result));
  compat::StoreLE32(out.data() + 8, error);
  compat::StoreLE32(out.data() + 12, next_nonce);
  Send(std::move(out));
}

// The device moves its listener first: a modify it cannot serve at is refused whole.
bool SearchResponder::ApplyHikModify(Device& d, const std::string& mac, const uint8_t* par, uint32_t* error) {
  using namespace sadp_wire;
  const std::string ip = Text(par + kParIP, kParIPLen);
  const uint16_t port = static_cast<uint16_t>(par[kParPort] | (par[kParPort + 1] << 8));
  std::string why;
  if (!sim_.ServeAt(d, ip, port == 0 ? d.bound_port : port, &why)) {
    *error = kErrorBadParam;
    sim_.Write(d, "sadp modify refused mac=" + mac + " " + why);
    return false;
  }
  auto& h = d.hiknet;
  h.ip = ip;
  h.mask = Text(par + kParMask, kParIPLen);
  h.gateway = Text(par + kParGateway, kParIPLen);
  h.ipv6 = Text(par + kParIPv6, kParIPv6Len);
  h.ipv6_gateway = Text(par + kParIPv6Gateway, kParIPv6Len);
  if (port != 0) h.port = port;
  h.prefix = par[kParPrefix];
  h.dhcp = par[kParDhcp];
  h.http_port = static_cast<uint16_t>(par[kParHttpPort] | (par[kParHttpPort + 1] << 8));
  sim_.Write(d, "sadp modify mac=" + mac + " ip=" + h.ip + " mask=" + h.mask + " gateway=" + h.gateway +
                    " port=" + std::to_string(h.port) + " ipv6=" + h.ipv6 + " ipv6gw=" + h.ipv6_gateway +
                    " prefix=" + std::to_string(h.prefix) + " dhcp=" + std::to_string(h.dhcp) +
                    " http=" + std::to_string(h.http_port));
  return true;
}

namespace {

// The later makes' plug-ins name their make behind a DH datagram: only its devices answer. A
// datagram without one is the DH plug-in's (which the TA make's shares).
bool DhAsked(const uint8_t* in, size_t n, size_t at, const Device& d) {
  if (n > at) return Text(in + at, n - at) == d.cfg.make;
  return d.cfg.make == dh::kMake || d.cfg.make == dh::kTAMake;
}

}  // namespace

// A DH probe gets every DH device's answer and then the end mark (dh_search_wire).
void SearchResponder::DhProbe(const uint8_t* in, size_t n) {
  using namespace dh_search_wire;
  std::vector<std::vector<uint8_t>> out;
  for (auto& d : sim_.devices)
    if (d->is_dh && DhAsked(in, n, 4, *d)) out.push_back(DhProbeAnswer(*d));
  out.emplace_back(kEnd, kEnd + 4);
  for (auto& answer : out) Send(std::move(answer));
}

std::vector<uint8_t> SearchResponder::DhProbeAnswer(Device& d) {
  using namespace dh_search_wire;
  std::vector<uint8_t> answer(kAnswer, kAnswer + 4);
  answer.resize(8);
  compat::StoreLE32(answer.data() + 4, d.dh_nonce);
  const auto rec = dh::SearchRecord(d.cfg, d.blocks[{2, 0}]);
  answer.insert(answer.end(), rec.begin(), rec.end());
  sim_.Write(d, "search answered");
  return answer;
}

// A DH modify is applied by the device with that MAC when its digest matches one of its users'
// passwords over the device's nonce.
void SearchResponder::DhModify(const uint8_t* in, size_t n) {
  using namespace dh_search_wire;
  const std::string mac = Text(in + kModifyRecord + kRecMac, kRecMacLen);
  int32_t result = kNoDevice;
  for (auto& d : sim_.devices) {
    if (!d->is_dh || !DhAsked(in, n, kModifySize, *d) || dh::MacText(d->cfg) != mac) continue;
    result = ApplyDhModify(*d, in);
    break;
  }
  std::vector<uint8_t> answer(kModifyAnswer, kModifyAnswer + 4);
  answer.resize(8);
  compat::StoreLE32(answer.data() + 4, static_cast<uint32_t>(result));
  Send(std::move(answer));
}

int32_t SearchResponder::ApplyDhModify(Device& d, const uint8_t* in) {
  using namespace dh_search_wire;
  const uint32_t nonce = compat::LoadLE32(in + 4);
  const std::string user = Text(in + kModifyUser, kUserSize), digest = Text(in + kModifyDigest, kDigestSize);
  const uint8_t* rec = in + kModifyRecord;
  bool allowed = false;
  for (const auto& [name, password] : d.cfg.users)
    allowed = allowed || (name == user && nonce == d.dh_nonce && sadp_wire::Digest(nonce, password) == digest);
  d.dh_nonce = NewNonce();
  if (!allowed) {
    sim_.Write(d, "netset refused mac=" + Text(rec + kRecMac, kRecMacLen));
    return kRefused;
  }
  sim_.Write(d, dh::ApplySearchRecord(rec, &d.blocks[{2, 0}]));
  // The later makes' devices also move their wire listener to the new address and port.
  if (d.cfg.make != dh::kMake && d.cfg.make != dh::kTAMake) {
    std::string why;
    if (!sim_.ServeAt(d, Text(rec + kRecIP, kRecIPLen), compat::LoadLE16(rec + kRecPort), &why)) sim_.Write(d, why);
  }
  return kApplied;
}

// An XM probe is answered by every XM device with its 400-byte search record ("XMSA" + record;
// search_answers times) and then an end mark ("XMSE"), in rounds: a device that answers twice
// does so after every other device answered once.
void SearchResponder::XmProbe(const uint8_t*, size_t) {
  uint32_t rounds = 0;
  for (auto& d : sim_.devices)
    if (d->is_xm) rounds = std::max(rounds, d->cfg.search_answers);
  for (uint32_t round = 0; round < rounds; ++round) {
    for (auto& d : sim_.devices) {
      if (!d->is_xm || round >= d->cfg.search_answers) continue;
      std::vector<uint8_t> out = {'X', 'M', 'S', 'A'};
      const auto rec = xm::SearchRecord(d->blocks[{20, 0}], d->bound_port);
      out.insert(out.end(), rec.begin(), rec.end());
      Send(std::move(out));
      sim_.Write(*d, "search answered");
    }
  }
  Send({'X', 'M', 'S', 'E'});
}

// An XM network block sent over the net ("XMNS", u32 block, i32 channel, 144 bytes) re-addresses
// the device whose MAC text it carries and is answered "XMNA" with i32 1, or -11307 when no
// device has that MAC.
void SearchResponder::XmNetSet(const uint8_t* in, size_t) {
  const uint8_t* block = in + 12;
  const std::string mac = XmMacOf(block);
  int32_t result = -11307;
  for (auto& d : sim_.devices) {
    auto& net = d->blocks[{20, 0}];
    if (!d->is_xm || net.size() < 144 || XmMacOf(net.data()) != mac) continue;
    net.assign(block, block + 144);
    d->blocks[{20, -1}] = net;
    char line[96];
    std::snprintf(line, sizeof line, "netset mac=%s ip=%d.%d.%d.%d port=%u", mac.c_str(), block[64], block[65],
                  block[66], block[67], compat::LoadLE32(block + 80));
    sim_.Write(*d, line);
    result = 1;
    break;
  }
  std::vector<uint8_t> out = {'X', 'M', 'N', 'A', 0, 0, 0, 0};
  compat::StoreLE32(out.data() + 4, static_cast<uint32_t>(result));
  Send(std::move(out));
}

}  // namespace devsim
