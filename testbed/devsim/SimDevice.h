#pragma once
// One simulated device's state: its configuration, listener, clips, sessions, connections and
// stored configuration blocks, and what a test set on it (faults, stalls, taps). Everything but
// the endpoint and the log is touched on the network thread only.

#include <climits>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>

#include "sdk/common/media/MediaFormat.h"
#include "testbed/devsim/Clips.h"
#include "testbed/devsim/DeviceWeb.h"
#include "testbed/devsim/DevsimConfig.h"
#include "testbed/devsim/OnvifDevice.h"

namespace devsim {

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

struct ServerConn;

struct Device {
  DeviceConfig cfg;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;  // the wire protocol's; none for an ONVIF device
  std::unique_ptr<OnvifDevice> onvif;                        // make = onvif: its SOAP services and discovery
  std::unique_ptr<DeviceWeb> web;                            // with web.port: its start page and cabinets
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
  // fn gets every open connection (DeviceServer.h makes ServerConn complete).
  template <class Fn>
  void ForEachConn(Fn fn) {
    auto copy = conns;  // fn may close connections, which edits the list
    for (auto& w : copy)
      if (auto c = w.lock()) fn(*c);
  }
};

// Records the make's own layout of the blocks that carry what the configuration names, so a
// read of them answers like the device would (at start, and again on a restore).
void SeedMake(Device& d);
// The name blocks of every channel that has none yet (a Hik device's), named as configured or
// "Camera NN".
void SeedChannelNames(Device& d);

}  // namespace devsim
