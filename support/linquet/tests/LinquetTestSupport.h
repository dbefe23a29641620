#pragma once
// Test helpers: an event recorder for LnqReadCallback, free loopback ports, and the sockets of
// this process found by their ports.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Linquet.h"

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

// A loopback port that was free a moment ago.
inline uint16_t FreePort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace linquet::test
