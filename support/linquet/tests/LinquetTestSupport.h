#pragma once
// Test helpers: an event recorder for LnqReadCallback, free loopback ports, and the sockets of
// this process found by their ports.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/linquet/Linquet.h"

namespace linquet::test {

struct Event {
  intptr_t connection = 0;
  int32_t code = -1;
  std::string data;
  std::thread::id thread;
};

class Recorder {
 public:
  static int32_t COMPAT_STDCALL Callback(intptr_t connection, int32_t code, const void* data, int32_t len,
                                         intptr_t user) {
    auto* self = reinterpret_cast<Recorder*>(user);
    std::lock_guard lock(self->lock_);
    self->events_.push_back({connection, code,
                             data == nullptr ? std::string() : std::string(static_cast<const char*>(data), len),
                             std::this_thread::get_id()});
    self->changed_.notify_all();
    return 0;
  }
  void Attach(intptr_t handle) { ASSERT_EQ(LnqSetReadBack(handle, &Callback, reinterpret_cast<intptr_t>(this)), 0); }

  // Waits (at most 5 s) until `count` events of the code have come; returns them all.
  std::vector<Event> Wait(int32_t code, size_t count) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return OfLocked(code).size() >= count; });
    return OfLocked(code);
  }
  std::vector<Event> Of(int32_t code) {
    std::lock_guard lock(lock_);
    return OfLocked(code);
  }
  std::vector<Event> All() {
    std::lock_guard lock(lock_);
    return events_;
  }

 private:
  std::vector<Event> OfLocked(int32_t code) const {
    std::vector<Event> found;
    for (const auto& e : events_)
      if (e.code == code) found.push_back(e);
    return found;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;  // guarded by lock_
};

// A port that was free for TCP and UDP a moment ago, picked at random below the kernel's
// ephemeral range. The library binds it again only after this returns; a port from that range
// could meanwhile go to any socket of the tests running in parallel that binds port 0 or
// connects, one below it only to a test that picks the same port in the same moment.
inline uint16_t FreePort() {
  namespace asio = boost::asio;
  int ephemeral_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  static std::mutex lock;
  static std::mt19937 random(std::random_device{}());  // guarded by lock
  std::uniform_int_distribution<int> pick(std::max(1024, ephemeral_low - 12000), std::max(1025, ephemeral_low - 1));
  asio::io_context context;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    uint16_t port = 0;
    {
      std::lock_guard hold(lock);
      port = static_cast<uint16_t>(pick(random));
    }
    boost::system::error_code tcp_ec;
    boost::system::error_code udp_ec;
    asio::ip::tcp::acceptor tcp(context);
    asio::ip::udp::socket udp(context);
    tcp.open(asio::ip::tcp::v4(), tcp_ec);
    if (!tcp_ec) tcp.bind({asio::ip::tcp::v4(), port}, tcp_ec);
    udp.open(asio::ip::udp::v4(), udp_ec);
    if (!udp_ec) udp.bind({asio::ip::udp::v4(), port}, udp_ec);
    if (!tcp_ec && !udp_ec) return port;
  }
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace linquet::test
