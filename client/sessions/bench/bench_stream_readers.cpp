// One device stream shared by 1, 4 and 16 readers through the stream manager, side by side in
// one run. The simulator (the devsim program, its own process, so this process's CPU is the
// client's alone) plays a Hik NVR whose main stream is 1080p and sub stream 360p; the Hik SDK
// stand-in and session deliver it and TStreamMgr hands each block to every reader by pointer.
//   Relay   - readers without a player (relay readers, Mode 5) counting the bytes of the 1080p
//             main stream. Goal: 16 readers cost at most 1.1 x one reader in total.
//   Player  - readers with a PlayCtrl port each on the 360p sub stream, presenting into
//             headless surfaces (message windows whose loop takes every picture). Goal: each of
//             16 costs at most 1.1 x a lone reader.
// The run with one reader is the reference of its row. Printed: the client's CPU seconds per
// minute in total and per reader (getrusage, the median of five 3-second windows), the MB a
// reader got per second, the pictures a player presented per second, the client's CPU per MB of
// the device stream (on which the rows are compared with their goals), and the simulator's count
// of stream opens in each run (1).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/StreamMgr.h"
#include "client/sessions/bench/HeadlessSurfaces.h"
#include "compat/message.h"
#include "compat/video_surface.h"
#include "testbed/peers/DevsimProcess.h"
#include "testbed/peers/ReaderCost.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWarmUp = 2s;
// CPU is read over several windows and the median taken: a window where other work on the
// machine slowed this process down does not decide the figure.
constexpr auto kWindow = 3s;
constexpr int kWindows = 5;

// The simulated NVR: one camera, its main stream 1080p, its sub stream 360p, 25 frames a second.
constexpr const char* kConfig =
    "[control]\naddress = 127.0.0.1\nport = 0\n"
    "[device nvr]\nmake = hik\naddress = 127.0.0.2\nport = 0\nuser = admin 12345\n"
    "analog_channels = 1\nanalog_start = 1\nfps = 25\n"
    "main_clip = main1080.h264\nmain_size = 1920x1080\nsub_clip = main.h264\nsub_size = 640x360\n";

// Lines of the simulator's log equal to `line`.
int CountLog(const corvel::testbed::DevsimProcess& sim, const std::string& line) {
  std::istringstream log(sim.Control("log nvr"));
  int n = 0;
  for (std::string l; std::getline(log, l);) n += l == line;
  return n;
}

// A reader; in the relay row its callback counts the bytes it is handed.
class Reader : public TNetDVRDirect {
 public:
  std::atomic<int64_t> bytes{0};
};

// The bytes the session delivered, whatever reads them (the session's own data event).
std::atomic<int64_t> g_stream_bytes{0};

struct Figures {
  double cpu_total_per_min = 0;
  double stream_mb_per_s = 0;
  double cpu_per_stream_mb = 0;  // the whole client's CPU seconds per MB of the device stream
  double cpu_per_reader_per_min = 0;
  double mb_per_s_per_reader = 0;
  double pictures_per_s_per_reader = 0;
  int opens = 0;
};
std::map<std::pair<std::string, int>, Figures> g_results;

struct Bench {
  corvel::testbed::DevsimProcess sim;
  std::unique_ptr<THikNetDVR> session;
  std::string error;
};

std::unique_ptr<Bench> g_bench;  // made by the first benchmark that runs

Bench* TheBench() {
  if (!g_bench) {
    g_bench = std::make_unique<Bench>();
    Bench* x = g_bench.get();
    if (!x->sim.Start(kConfig, &x->error)) return x;
    const auto ep = x->sim.Device("nvr");
    if (!ep) {
      x->error = "the simulator named no device";
      return x;
    }
    THikNetDVR::Startup();
    x->session = std::make_unique<THikNetDVR>();
    x->session->SetHost(ep->address);
    x->session->Port = ep->port;
    x->session->UserName = "admin";
    x->session->Password = "12345";
    x->session->UseDataCallback = true;
    x->session->OnData = [](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int size) {
      g_stream_bytes.fetch_add(size, std::memory_order_relaxed);
    };
    x->session->SetActive(true);
    if (!x->session->Active) x->error = "the session did not log in";
  }
  return g_bench.get();
}

void Run(benchmark::State& state, const std::string& row, bool with_player) {
  Bench* b = TheBench();
  if (!b->error.empty()) {
    state.SkipWithError(b->error.c_str());
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const uint8_t sub = with_player ? 1 : 0;
  b->sim.Control("clear nvr");
  std::optional<platformbench::Surfaces> surfaces;
  if (with_player) surfaces.emplace(n, 320, 180);
  TStreamMgr mgr(nullptr);
  mgr.AddDevice(b->session.get())->AddChannel(0);
  mgr.SetActive(true);
  std::vector<Reader*> readers;
  for (int i = 0; i < n; ++i) {
    auto* r = new Reader;
    r->Host = b->session->Host;
    r->Port = static_cast<uint16_t>(b->session->Port);
    r->Channel = 0;
    r->Sub = sub;
    r->Attach(b->session.get(), i, with_player);
    if (with_player) {
      r->Window = surfaces->Window(i);
    } else {
      r->Mode = 5;
      r->OnRelayData = [r](TNetDVRDataBase*, const void*, int size) {
        r->bytes.fetch_add(size, std::memory_order_relaxed);
      };
    }
    mgr.AddReader(r);
    if (!mgr.OpenSubChannel(r, true, false)) state.SkipWithError("an open failed");
    readers.push_back(r);
  }
  std::this_thread::sleep_for(kWarmUp);
  int64_t bytes0 = 0;
  for (auto* r : readers) bytes0 += r->bytes;
  const int64_t taken0 = surfaces ? surfaces->Taken() : 0;
  // Each window's CPU seconds per second, and per MB the device stream delivered in it (a
  // loaded machine may slow the simulator's pace, and fewer bytes cost less).
  std::vector<double> rates, per_mb;
  const int64_t stream0 = g_stream_bytes;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int w = 0; w < kWindows; ++w) {
      const double cpu0 = corvel::testbed::SelfCpuSeconds();
      const int64_t s0 = g_stream_bytes;
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(kWindow);
      const double cpu = corvel::testbed::SelfCpuSeconds() - cpu0;
      const double mb = static_cast<double>(g_stream_bytes - s0) / 1e6;
      rates.push_back(cpu / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      if (mb > 0) per_mb.push_back(cpu / mb);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double cpu_rate = median(rates);
  int64_t bytes = -bytes0;
  for (auto* r : readers) bytes += r->bytes;
  const int64_t taken = surfaces ? surfaces->Taken() - taken0 : 0;

  for (auto* r : readers) mgr.RemoveReader(r);
  mgr.CloseSubChannel(readers.front());
  mgr.SetActive(false);
  for (auto* r : readers) mgr.ReleaseReader(r);  // inactive: freed at once
  Figures f;
  f.cpu_total_per_min = cpu_rate * 60;
  f.cpu_per_reader_per_min = f.cpu_total_per_min / n;
  f.stream_mb_per_s = static_cast<double>(g_stream_bytes - stream0) / seconds / 1e6;
  f.cpu_per_stream_mb = median(per_mb);
  f.mb_per_s_per_reader = static_cast<double>(bytes) / seconds / n / 1e6;
  f.pictures_per_s_per_reader = static_cast<double>(taken) / seconds / n;
  f.opens = CountLog(b->sim, "stream open ch=1 sub=" + std::to_string(sub));
  g_results[{row, n}] = f;
  state.counters["cpu_s_per_min"] = f.cpu_total_per_min;
  state.counters["cpu_s_per_min_per_reader"] = f.cpu_per_reader_per_min;
  if (with_player) {
    state.counters["pictures_per_s_per_reader"] = f.pictures_per_s_per_reader;
  } else {
    state.counters["MB_per_s_per_reader"] = f.mb_per_s_per_reader;
  }
  state.counters["stream_MB_per_s"] = f.stream_mb_per_s;
  state.counters["device_opens"] = f.opens;
}

void BM_Relay(benchmark::State& state) {
  Run(state, "Relay", false);
}
void BM_Player(benchmark::State& state) {
  Run(state, "Player", true);
}

BENCHMARK(BM_Relay)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Player)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The rows against their one-reader reference and goal. The ratio is taken on the CPU per MB of
// the device stream, so a run in which the simulator fell behind is not taken for a cheaper one.
void PrintTable() {
  bool heading = false;
  for (const char* row : {"Relay", "Player"}) {
    auto ref = g_results.find({row, 1});
    if (ref == g_results.end()) continue;
    if (!heading) {
      std::printf("\n%-7s %7s %10s %17s %10s %14s %7s %6s  %s\n", "row", "readers", "cpu s/min", "cpu s/min/reader",
                  "stream MB/s", "cpu ms/stream MB", "x ref", "opens", "goal");
      heading = true;
    }
    const bool relay = std::string(row) == "Relay";
    for (int n : {1, 4, 16}) {
      auto it = g_results.find({row, n});
      if (it == g_results.end()) continue;
      const Figures& f = it->second;
      // Relay readers compare the total, players each reader's share.
      const double ratio = relay ? f.cpu_per_stream_mb / ref->second.cpu_per_stream_mb
                                 : (f.cpu_per_stream_mb / n) / ref->second.cpu_per_stream_mb;
      std::printf("%-7s %7d %10.3f %17.3f %10.3f %14.2f %7.2f %6d  %s\n", row, n, f.cpu_total_per_min,
                  f.cpu_per_reader_per_min, f.stream_mb_per_s, f.cpu_per_stream_mb * 1000, ratio, f.opens,
                  n == 1  ? "reference"
                  : relay ? (ratio <= 1.1 ? "total <= 1.1 x ref: met" : "total <= 1.1 x ref: NOT met")
                          : (ratio <= 1.1 ? "each <= 1.1 x ref: met" : "each <= 1.1 x ref: NOT met"));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintTable();
  if (g_bench) {
    if (g_bench->session) {
      g_bench->session->SetActive(false);
      g_bench->session.reset();
      THikNetDVR::Cleanup();
    }
    g_bench.reset();  // ends the simulator
  }
  benchmark::Shutdown();
  return 0;
}
