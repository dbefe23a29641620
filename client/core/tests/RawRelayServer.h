#pragma once
// A bare Linquet server for the relay client's tests: it keeps every message body it gets, raw,
// and lets a test answer them (or send anything) itself.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/linquet/Linquet.h"
#include "tests/support/FreePort.h"

namespace corvel::relay::test {

using namespace std::chrono_literals;

// A Linquet server that keeps every message body it gets and lets a case answer them.
class RawRelayServer {
 public:
  using Answer = std::function<void(RawRelayServer& s, intptr_t conn, const std::string& body)>;
  RawRelayServer() {
    // The port was free a moment ago; another test process may have taken it since: try again.
    for (int attempt = 0; attempt < 20 && handle == 0; ++attempt) {
      port = static_cast<uint16_t>(corvel::test::FreeLoopbackPort());
      handle = LnqCreate(port, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
    }
    LnqSetReadBack(handle, &RawRelayServer::Callback, reinterpret_cast<intptr_t>(this));
  }
  ~RawRelayServer() { LnqDestroy(handle); }
  static int32_t Callback(intptr_t conn, int32_t event, const void* data, int32_t len, intptr_t user) {
    auto* self = reinterpret_cast<RawRelayServer*>(user);
    if (event != LNQ_EVENT_DATA) return 0;
    const std::string body(static_cast<const char*>(data), static_cast<size_t>(len));
    Answer answer;
    {
      std::lock_guard<std::mutex> g(self->lock);
      if (self->bodies.empty()) self->first = conn;
      self->bodies.push_back(body);
      answer = self->answer;
    }
    self->changed.notify_all();
    if (answer) answer(*self, conn, body);
    return 0;
  }
  void Reply(intptr_t conn, const std::string& body) {
    LnqWriteTo(handle, conn, body.data(), static_cast<int>(body.size()));
  }
  bool WaitBodies(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, 5s, [&] { return bodies.size() >= n; });
  }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> g(lock);
    return bodies;
  }

  uint16_t port = 0;
  intptr_t handle = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> bodies;  // guarded by lock
  Answer answer;                    // set before the client connects

  // Sends a body to the connection that sent the first message.
  void SendToFirst(const std::string& body) {
    intptr_t conn = 0;
    {
      std::lock_guard<std::mutex> g(lock);
      conn = first;
    }
    Reply(conn, body);
  }
  intptr_t first = 0;  // guarded by lock
};

}  // namespace corvel::relay::test
