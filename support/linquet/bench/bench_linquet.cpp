// Linquet against a plain Boost.Asio socket carrying the same bytes: a client sends framed
// messages of 64 B, 4 KiB and 65535 B (the largest body a frame holds) to a server on loopback.
// The plain socket writes the same header and body bytes with one gathered write per message and
// reads them in large pieces, counting bytes: the ceiling that the transport is measured against.
//
// The machine this runs on is shared and loaded, so wall time says as much about the other
// programs as about the transport. What is compared is what the transfer costs this process in
// CPU time (user plus system time of every thread: the sender, the receiver and the library's
// own), as bytes per CPU second:
//   - the two transports take turns in one run, chunk by chunk (the order turning each time), so
//     that both meet the same load; a repetition is kChunks chunks of each, over kPairs pairs of
//     fresh connections;
//   - the sending thread runs on one CPU and the receiving threads on another, the same two for
//     both transports (Linquet's threads start on the CPU of the thread that creates them);
//   - a chunk ends when the receiver has counted all of it, and the sender's wait for that blocks
//     (one wake-up per chunk for both), where a polling wait would burn the CPU it measures.
// Each size runs kRepetitions repetitions; the table gives the medians and the median of the
// repetitions' own ratios (goal: Linquet at least 0.9 times the plain socket at 4 KiB and above),
// and the wall-time rates beside them for reference.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/linquet/Linquet.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 5;
// Each repetition is this many chunks of each transport, taking turns, over kPairs pairs of
// connections one after the other.
constexpr int kChunks = 64;
constexpr int kPairs = 4;

// Bytes per repetition and transport: 256 MiB at 4 KiB and above, 32 MiB of the slow small messages.
int64_t RunBytes(size_t body_size) {
  return body_size < 1024 ? (int64_t{32} << 20) : (int64_t{256} << 20);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The two CPUs of a run: the sender's and the receivers'. The last two this process may use.
struct CpuPair {
  cpu_set_t all{};
  int sender = -1;
  int receiver = -1;

  CpuPair() {
    if (sched_getaffinity(0, sizeof all, &all) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &all)) continue;
      sender = receiver;
      receiver = cpu;
    }
  }
  // Moves the calling thread (and so the threads it starts from now on) to one CPU; -1: to all.
  void Pin(int cpu) const {
    if (cpu < 0 || sender < 0) {
      sched_setaffinity(0, sizeof all, &all);
      return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
};

uint16_t FreePort() {
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// What one transport's chunks cost, summed.
struct Cost {
  double cpu_seconds = 0;
  double wall_seconds = 0;
  int64_t bytes = 0;
};

// What the receiving side counted; reaching the target wakes the sender (one wake-up per chunk).
struct Counter {
  std::atomic<int64_t> count{0};
  std::atomic<int64_t> target{0};

  void Add(int64_t n) {
    if (count.fetch_add(n, std::memory_order_relaxed) + n >= target.load(std::memory_order_relaxed)) count.notify_one();
  }
  void AwaitTarget() {
    const int64_t want = target.load();
    for (int64_t seen = count.load(); seen < want; seen = count.load()) count.wait(seen);
  }
};

int32_t COMPAT_STDCALL OnEvent(intptr_t, int32_t event, const void*, int32_t, intptr_t user) {
  if (event == LNQ_EVENT_DATA) reinterpret_cast<Counter*>(user)->Add(1);
  return 0;
}

// Runs the send loop of one chunk and waits until the receiver has counted all of it (units:
// what the counter counts), adding the chunk's cost.
template <typename Send>
void Chunk(Counter& counter, int64_t units, int64_t bytes, Send send, Cost& cost) {
  counter.target.fetch_add(units);
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  send();
  counter.AwaitTarget();
  cost.cpu_seconds += CpuSeconds() - cpu;
  cost.wall_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  cost.bytes += bytes;
}

// A Linquet server and a client connected to it; the server's threads run on the receivers' CPU.
class LinquetPair {
 public:
  LinquetPair(const CpuPair& cpus, size_t body_size) : body_(body_size, 'L') {
    cpus.Pin(cpus.receiver);
    // Another program may take the port between the probe and the listen: then another one.
    for (int attempt = 0; attempt < 20 && server_ == 0; ++attempt) {
      port_ = FreePort();
      server_ = LnqCreate(port_, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
    }
    cpus.Pin(cpus.sender);
    if (server_ == 0) return;
    LnqSetReadBack(server_, &OnEvent, reinterpret_cast<intptr_t>(&counter_));
    client_ = LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP);
    connected_ = LnqConnect(client_, "127.0.0.1", port_) == 0;
  }
  ~LinquetPair() {
    LnqDestroy(client_);
    LnqDestroy(server_);
  }
  LinquetPair(const LinquetPair&) = delete;
  LinquetPair& operator=(const LinquetPair&) = delete;

  bool connected() const { return connected_; }
  void Run(int64_t messages, Cost& cost) {
    const auto length = static_cast<int32_t>(body_.size());
    Chunk(
        counter_, messages, messages * (length + 10),
        [&] {
          for (int64_t i = 0; i < messages; ++i) LnqWrite(client_, body_.data(), length);
        },
        cost);
  }

 private:
  const std::vector<char> body_;
  Counter counter_;
  uint16_t port_ = 0;
  intptr_t server_ = 0;
  intptr_t client_ = 0;
  bool connected_ = false;
};

// The plain socket pair; its reader runs on the receivers' CPU.
class PlainPair {
 public:
  PlainPair(const CpuPair& cpus, size_t body_size)
      : frame_(10 + body_size, 'P'), acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}), sender_(context_) {
    const char header[10] = {'\xAF', '\xBF', '\xFC', '\xFD', 1, 1, 0, 0, 0, 0};
    std::memcpy(frame_.data(), header, 10);
    sender_.connect(acceptor_.local_endpoint());
    receiver_ = acceptor_.accept();
    cpus.Pin(cpus.receiver);
    reader_ = std::thread([this] {
      std::vector<char> buffer(256 * 1024);
      boost::system::error_code ec;
      for (;;) {
        const size_t n = receiver_.read_some(asio::buffer(buffer), ec);
        if (ec) return;
        counter_.Add(static_cast<int64_t>(n));
      }
    });
    cpus.Pin(cpus.sender);
  }
  ~PlainPair() {
    boost::system::error_code ignored;
    sender_.shutdown(tcp::socket::shutdown_both, ignored);
    reader_.join();
  }
  PlainPair(const PlainPair&) = delete;
  PlainPair& operator=(const PlainPair&) = delete;

  void Run(int64_t messages, Cost& cost) {
    const int64_t bytes = messages * static_cast<int64_t>(frame_.size());
    Chunk(
        counter_, bytes, bytes,
        [&] {
          const std::array<asio::const_buffer, 2> pieces{asio::buffer(frame_.data(), 10),
                                                         asio::buffer(frame_.data() + 10, frame_.size() - 10)};
          for (int64_t i = 0; i < messages; ++i) asio::write(sender_, pieces);
        },
        cost);
  }

 private:
  std::vector<char> frame_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  tcp::socket sender_;
  tcp::socket receiver_{context_};
  Counter counter_;
  std::thread reader_;
};

// Per size: both transports' runs and the repetitions' ratios (the benchmark thread only).
struct SizeResult {
  std::vector<double> linquet_per_cpu, plain_per_cpu, linquet_wall, plain_wall, ratio_cpu, ratio_wall;
};
std::map<int64_t, SizeResult> g_results;
std::string g_load_before, g_load_after;
int g_sender_cpu = -1, g_receiver_cpu = -1;

void BM_LinquetBesidePlainAsio(benchmark::State& state) {
  const auto body_size = static_cast<size_t>(state.range(0));
  const CpuPair cpus;
  g_sender_cpu = cpus.sender;
  g_receiver_cpu = cpus.receiver;
  if (g_load_before.empty()) g_load_before = LoadAverage();
  SizeResult& result = g_results[state.range(0)];
  const int64_t messages = RunBytes(body_size) / kChunks / static_cast<int64_t>(body_size + 10);
  double cpu_total = 0;
  bool failed = false;
  for (auto _ : state) {
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
      Cost l;
      Cost p;
      // New connections every few chunks: what one connection's state (its buffers' growth, its
      // memory) does to its figures is shared out over several within each repetition.
      for (int pair = 0; pair < kPairs && !failed; ++pair) {
        LinquetPair linquet(cpus, body_size);
        PlainPair plain(cpus, body_size);
        if (!linquet.connected()) {
          failed = true;
          break;
        }
        for (int chunk = 0; chunk < kChunks / kPairs; ++chunk) {
          // The order turns with every chunk, so that neither side always comes first.
          if (chunk % 2 == 0) linquet.Run(messages, l);
          plain.Run(messages, p);
          if (chunk % 2 == 1) linquet.Run(messages, l);
        }
      }
      if (failed) {
        state.SkipWithError("Linquet could not connect");
        break;
      }
      const double l_cpu = static_cast<double>(l.bytes) / l.cpu_seconds;
      const double p_cpu = static_cast<double>(p.bytes) / p.cpu_seconds;
      const double l_wall = static_cast<double>(l.bytes) / l.wall_seconds;
      const double p_wall = static_cast<double>(p.bytes) / p.wall_seconds;
      result.linquet_per_cpu.push_back(l_cpu);
      result.plain_per_cpu.push_back(p_cpu);
      result.linquet_wall.push_back(l_wall);
      result.plain_wall.push_back(p_wall);
      result.ratio_cpu.push_back(l_cpu / p_cpu);
      result.ratio_wall.push_back(l_wall / p_wall);
      cpu_total += l.cpu_seconds + p.cpu_seconds;
    }
  }
  cpus.Pin(-1);
  g_load_after = LoadAverage();
  state.SetIterationTime(cpu_total);
  state.counters["linquet_MB_per_cpu_s"] = Median(result.linquet_per_cpu) / 1e6;
  state.counters["plain_MB_per_cpu_s"] = Median(result.plain_per_cpu) / 1e6;
  state.counters["ratio"] = Median(result.ratio_cpu);
}

BENCHMARK(BM_LinquetBesidePlainAsio)
    ->Arg(64)
    ->Arg(4096)
    ->Arg(65535)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Only sizes that ran in this run have a line.
  if (g_results.empty()) return 0;
  std::printf(
      "\nLinquet / plain Asio, bytes per CPU second of this process (sender on CPU %d, receivers on CPU %d;\n"
      "load average %s before, %s after), medians of %d interleaved repetitions\n"
      "(goal: at least 0.90 at 4 KiB and above):\n",
      g_sender_cpu, g_receiver_cpu, g_load_before.c_str(), g_load_after.c_str(), kRepetitions);
  for (const auto& [size, r] : g_results) {
    if (r.ratio_cpu.empty()) continue;
    std::printf("  %6lld B  %8.1f MB/cpu-s  %8.1f MB/cpu-s  %.2f  (repetitions:", static_cast<long long>(size),
                Median(r.linquet_per_cpu) / 1e6, Median(r.plain_per_cpu) / 1e6, Median(r.ratio_cpu));
    for (const double ratio : r.ratio_cpu) std::printf(" %.2f", ratio);
    std::printf(")\n");
  }
  std::printf("wall time, for reference (the load decides much of it):\n");
  for (const auto& [size, r] : g_results) {
    if (r.ratio_wall.empty()) continue;
    std::printf("  %6lld B  %8.1f MB/s  %8.1f MB/s  %.2f\n", static_cast<long long>(size), Median(r.linquet_wall) / 1e6,
                Median(r.plain_wall) / 1e6, Median(r.ratio_wall));
  }
  return 0;
}
