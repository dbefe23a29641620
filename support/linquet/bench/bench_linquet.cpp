// Linquet against a plain Boost.Asio socket carrying the same bytes, side by side: a client
// sends framed messages of 64 B, 4 KiB and 65535 B (the largest body a frame holds) to a server
// on loopback, and the run ends when the server has received every message. The plain socket
// writes the same header and body bytes with one gathered write per message and reads them in
// large pieces, counting bytes: the ceiling that the transport is measured against. Each size
// runs five times; the table at the end gives the ratio of the medians (goal: Linquet at least
// 0.9 times the plain socket at 4 KiB and above).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "Linquet.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 5;
// Batches of about 8 MiB per run, fixed so that every run is one measured call: 512 MiB at
// 4 KiB and above, where a run is short, 128 MiB of the slow small messages.
constexpr int kIterations = 64;
constexpr int kSmallIterations = 16;

// Bytes per second of every repetition, by transport and body size (the benchmark thread only).
std::map<std::pair<std::string, int64_t>, std::vector<double>> g_rates;

void Record(const char* transport, int64_t body_size, int64_t bytes, Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds > 0) g_rates[{transport, body_size}].push_back(static_cast<double>(bytes) / seconds);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

uint16_t FreePort() {
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

struct Counter {
  std::atomic<int64_t> messages{0};
};

int32_t COMPAT_STDCALL OnEvent(intptr_t, int32_t event, const void*, int32_t, intptr_t user) {
  if (event == LNQ_EVENT_DATA) reinterpret_cast<Counter*>(user)->messages.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Both transports wait for the end of a batch the same way, polling what the reader counted:
// a wait that sleeps would add the benchmark thread's own wake-up (long on a loaded machine) to
// one transport's figure only.
template <typename Done>
void AwaitBatch(Done done) {
  while (!done()) std::this_thread::yield();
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
  const auto start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) LnqWrite(client, body.data(), body_size);
    sent += batch;
    AwaitBatch([&] { return counter.messages.load(std::memory_order_relaxed) >= sent; });
  }
  Record("Linquet", body_size, sent * (body_size + 10), Clock::now() - start);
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
  const auto start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      const std::array<asio::const_buffer, 2> pieces{asio::buffer(frame.data(), 10),
                                                     asio::buffer(frame.data() + 10, body_size)};
      asio::write(sender, pieces);
    }
    sent += batch;
    AwaitBatch([&] { return received_bytes.load() >= sent * static_cast<int64_t>(frame.size()); });
  }
  Record("plain Asio", static_cast<int64_t>(body_size), sent * static_cast<int64_t>(frame.size()),
         Clock::now() - start);
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * static_cast<int64_t>(frame.size()));
  sender.shutdown(tcp::socket::shutdown_both);
  reader.join();
}

BENCHMARK(BM_Linquet)->Arg(64)->UseRealTime()->Iterations(kSmallIterations)->Repetitions(kRepetitions);
BENCHMARK(BM_Linquet)->Arg(4096)->Arg(65535)->UseRealTime()->Iterations(kIterations)->Repetitions(kRepetitions);
BENCHMARK(BM_PlainAsio)->Arg(64)->UseRealTime()->Iterations(kSmallIterations)->Repetitions(kRepetitions);
BENCHMARK(BM_PlainAsio)->Arg(4096)->Arg(65535)->UseRealTime()->Iterations(kIterations)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Only sizes that both transports ran in this run have a ratio.
  bool header = false;
  for (const int64_t size : {64, 4096, 65535}) {
    const auto linquet = g_rates.find({"Linquet", size});
    const auto plain = g_rates.find({"plain Asio", size});
    if (linquet == g_rates.end() || plain == g_rates.end()) continue;
    if (!header) {
      std::printf("\nLinquet / plain Asio, medians of the repetitions (goal: at least 0.90 at 4 KiB and above):\n");
      header = true;
    }
    const double a = Median(linquet->second);
    const double b = Median(plain->second);
    std::printf("  %6lld B  %8.1f MB/s  %8.1f MB/s  %.2f  (%zu and %zu runs)\n", static_cast<long long>(size), a / 1e6,
                b / 1e6, b > 0 ? a / b : 0.0, linquet->second.size(), plain->second.size());
  }
  return 0;
}
