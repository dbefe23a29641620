// Linquet against a plain Boost.Asio socket carrying the same bytes, side by side: a client
// sends framed messages of 64 B, 4 KiB and 65535 B (the largest body a frame holds) to a server
// on loopback, and the run ends when the server has received every message. The plain socket
// writes the same header and body bytes with one gathered write per message and reads them in
// large pieces, counting bytes: the ceiling that the transport is measured against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Linquet.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

uint16_t FreePort() {
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

struct Counter {
  std::atomic<int64_t> messages{0};
  std::atomic<int64_t> target{0};
  std::mutex lock;
  std::condition_variable done;
};

int32_t COMPAT_STDCALL OnEvent(intptr_t, int32_t event, const void*, int32_t, intptr_t user) {
  if (event != LNQ_EVENT_DATA) return 0;
  auto* counter = reinterpret_cast<Counter*>(user);
  const int64_t now = counter->messages.fetch_add(1) + 1;
  if (now != counter->target.load()) return 0;
  std::lock_guard lock(counter->lock);
  counter->done.notify_all();
  return 0;
}

// Messages per iteration: about 8 MiB, and never fewer than 128 messages, so that the one wait
// for the last message (and a small last segment held back by the system) does not dominate.
int Batch(size_t body_size) {
  return static_cast<int>(std::max<size_t>(128, (8u << 20) / (body_size + 10)));
}

void BM_Linquet(benchmark::State& state) {
  const auto body_size = static_cast<int32_t>(state.range(0));
  const std::vector<char> body(static_cast<size_t>(body_size), 'L');
  Counter counter;
  const uint16_t port = FreePort();
  const intptr_t server = LnqCreate(port, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
  LnqSetReadBack(server, &OnEvent, reinterpret_cast<intptr_t>(&counter));
  const intptr_t client = LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP);
  if (LnqConnect(client, "127.0.0.1", port) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const int batch = Batch(static_cast<size_t>(body_size));
  int64_t sent = 0;
  for (auto _ : state) {
    counter.target = sent + batch;
    for (int i = 0; i < batch; ++i) LnqWrite(client, body.data(), body_size);
    sent += batch;
    std::unique_lock lock(counter.lock);
    counter.done.wait(lock, [&] { return counter.messages.load() >= sent; });
  }
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * (body_size + 10));
  LnqDestroy(client);
  LnqDestroy(server);
}

void BM_PlainAsio(benchmark::State& state) {
  const auto body_size = static_cast<size_t>(state.range(0));
  std::vector<char> frame(10 + body_size, 'P');
  const char header[10] = {'\xAF', '\xBF', '\xFC', '\xFD', 1, 1, 0, 0, 0, 0};
  std::memcpy(frame.data(), header, 10);
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket sender(context);
  sender.connect(acceptor.local_endpoint());
  tcp::socket receiver = acceptor.accept();
  std::atomic<int64_t> received_bytes{0};
  std::thread reader([&] {
    std::vector<char> buffer(256 * 1024);
    boost::system::error_code ec;
    for (;;) {
      const size_t n = receiver.read_some(asio::buffer(buffer), ec);
      if (ec) return;
      received_bytes += static_cast<int64_t>(n);
    }
  });
  const int batch = Batch(body_size);
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      const std::array<asio::const_buffer, 2> pieces{asio::buffer(frame.data(), 10),
                                                     asio::buffer(frame.data() + 10, body_size)};
      asio::write(sender, pieces);
    }
    sent += batch;
    while (received_bytes.load() < sent * static_cast<int64_t>(frame.size())) std::this_thread::yield();
  }
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * static_cast<int64_t>(frame.size()));
  sender.shutdown(tcp::socket::shutdown_both);
  reader.join();
}

BENCHMARK(BM_Linquet)->Arg(64)->Arg(4096)->Arg(65535)->UseRealTime();
BENCHMARK(BM_PlainAsio)->Arg(64)->Arg(4096)->Arg(65535)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
