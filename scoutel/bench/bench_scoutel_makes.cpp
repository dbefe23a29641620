// The later plug-in makes' data paths, side by side with their references in one run:
// - RepackFrame over 1 GB of 1200-byte JB packets (frames of 30000 bytes) against memcpy of the
//   same pieces into one buffer; the counter allocs_per_packet counts the heap allocations made
//   while packets were fed. The machine is shared: --benchmark_filter='Repack|Memcpy'
//   --benchmark_repetitions=3 gives medians.
// - 16 live 1080p streams of LC, HX and DLK (IPC form) devices through their cores to a counting
//   OnData, against the same streams counted at the stand-ins' own data callbacks (the plug-ins
//   bound directly): the process's CPU seconds per GB delivered (cpu_s_per_gb) over an 8 s window.
//   The simulator runs as its own process. A window holds only some 0.2 s of CPU, so one run of
//   each moves by 10 % and more with the machine. Two rows measure both in one process, in eight
//   pairs of windows that take turns at which of the two goes first: Side runs them one after the
//   other; Together runs both sets of streams at once, opened stream by stream in turn, and charges
//   each with the CPU of its own threads, so that a burst of the machine's load meets both in the
//   same window. What goes first still costs a little more, whichever it is: pair_ratio_geomean,
//   over as many pairs of either order, is the figure the goal is about (pair_ratio_cores_first
//   and pair_ratio_plugins_first show the two orders).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compat/bytes.h"
#include "compat/library.h"
#include "compat/paths.h"
#include "scoutel/lib/JB2HHCore.h"
#include "scoutel/lib/MakeCores.h"
#include "scoutel/lib/PluginDVRCore.h"
#include "testbed/peers/AllocationCount.h"
#include "testbed/peers/DevsimProcess.h"

namespace {

using namespace std::chrono_literals;
constexpr size_t kPiece = 1200, kFramePayload = 30000, kFramesPerRound = 280;  // 8.4 MB a round
constexpr int64_t kGigabyte = int64_t{1} << 30;

// One round of JB packets: kFramesPerRound frames, each in 25 pieces of 1200.
struct Packets {
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;
  size_t payload = 0;
  Packets() {
    for (size_t f = 0; f < kFramesPerRound; ++f)
      for (size_t at = 0; at < kFramePayload; at += kPiece) {
        starts.push_back(bytes.size());
        const size_t begin = bytes.size();
        bytes.resize(begin + 20 + kPiece, static_cast<uint8_t>(f));
        std::memset(bytes.data() + begin, 0, 20);
        compat::StoreLE16(bytes.data() + begin, at == 0 ? 1 : 0);
        compat::StoreLE16(bytes.data() + begin + 2, kPiece);
        compat::StoreLE32(bytes.data() + begin + 8, kFramePayload);
        payload += kPiece;
      }
  }
};
const Packets& ThePackets() {
  static const Packets packets;
  return packets;
}
int64_t Rounds() {
  return kGigabyte / static_cast<int64_t>(ThePackets().payload) + 1;
}

void BM_RepackFrame(benchmark::State& state) {
  const Packets& p = ThePackets();
  scoutel::TJB2HHCore repackager;
  // One untimed round first, as for memcpy: both start with the packets and the buffer warm.
  for (size_t start : p.starts) {
    int length = 0;
    const uint8_t* frame = nullptr;
    repackager.RepackFrame(p.bytes.data() + start, 20 + kPiece, length, frame);
  }
  int64_t frames = 0, packets = 0, allocations = 0;
  for (auto _ : state) {
    const int64_t before = corvel::testbed::AllocationCount();
    for (size_t start : p.starts) {
      int length = 0;
      const uint8_t* frame = nullptr;
      repackager.RepackFrame(p.bytes.data() + start, 20 + kPiece, length, frame);
      if (length > 0) {
        ++frames;
        benchmark::DoNotOptimize(frame[length - 1]);
      }
    }
    allocations += corvel::testbed::AllocationCount() - before;
    packets += static_cast<int64_t>(p.starts.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.payload));
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["allocs_per_packet"] = static_cast<double>(allocations) / static_cast<double>(packets);
}
BENCHMARK(BM_RepackFrame)->Iterations(Rounds())->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyPieces(benchmark::State& state) {
  const Packets& p = ThePackets();
  auto buffer = std::make_unique<uint8_t[]>(scoutel::TJB2HHCore::kFrameBufferBytes);
  std::memcpy(buffer.get(), p.bytes.data(), scoutel::TJB2HHCore::kFrameBufferBytes);
  for (auto _ : state) {
    size_t at = 0;
    for (size_t start : p.starts) {
      const uint8_t* packet = p.bytes.data() + start;
      if (compat::LoadLE16(packet) != 0) at = 0;
      std::memcpy(buffer.get() + at, packet + 20, kPiece);
      at += kPiece;
      benchmark::DoNotOptimize(buffer[at - 1]);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.payload));
}
BENCHMARK(BM_MemcpyPieces)->Iterations(Rounds())->Unit(benchmark::kMillisecond)->UseRealTime();

// --- live streams ---

struct Make {
  const char* name;
  const char* file;
  const char* prefix;
  uint8_t code;
  int streams;
  bool login_callback;  // the callback goes on the login before the open
};
constexpr Make kMakes[] = {{"lc", "libLCPlugin.so", "LAN_", 3, 6, false},
                           {"hx", "libHXPlugin.so", "HXIPC_", 10, 5, true},
                           {"dlk", "libDLKPlugin.so", "DLK_", 20, 5, false}};

corvel::testbed::DevsimProcess& Devices() {
  static const std::unique_ptr<corvel::testbed::DevsimProcess> sim = [] {
    auto p = std::make_unique<corvel::testbed::DevsimProcess>();
    std::string config = "[control]\naddress = 127.0.0.1\nport = 0\n";
    int n = 2;
    for (const Make& m : kMakes)
      config += std::string("[device ") + m.name + "]\nmake = " + m.name + "\naddress = 127.0.3." +
                std::to_string(n++) +
                "\nport = 0\nuser = admin admin123\nanalog_channels = 6\nanalog_start = 0\n"
                "main_clip = main1080.h264\nmain_size = 1920x1080\nsub_clip = sub.h264\nsub_size = 320x180\n";
    std::string error;
    if (!p->Start(config, &error)) {
      std::fprintf(stderr, "devsim: %s\n", error.c_str());
      std::exit(1);
    }
    return p;
  }();
  return *sim;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

constexpr auto kWindow = 8s;
constexpr int kSidePairs = 8;

struct Window {
  double cpu_s_per_gb = 0;
  double mb = 0;
};

double CpuPerGb(double cpu_s, int64_t bytes) {
  return bytes > 0 ? cpu_s / (static_cast<double>(bytes) / 1e9) : 0;
}

// Waits for the streams to run, then measures the window: CPU seconds per GB delivered.
Window Measure(const std::atomic<int64_t>& bytes) {
  std::this_thread::sleep_for(1s);
  const int64_t b0 = bytes;
  const double c0 = CpuSeconds();
  std::this_thread::sleep_for(kWindow);
  const double cpu = CpuSeconds() - c0;
  const int64_t delivered = bytes - b0;
  Window w;
  w.mb = static_cast<double>(delivered) / 1e6;
  w.cpu_s_per_gb = CpuPerGb(cpu, delivered);
  return w;
}

void Report(benchmark::State& state, const Window& w) {
  state.counters["mb"] = w.mb;
  state.counters["cpu_s_per_gb"] = w.cpu_s_per_gb;
}

void COMPAT_STDCALL CountAtPlugin(LONG, LONG type, const BYTE*, LONG size, intptr_t user) {
  if (type == 0 || type == 1 || type == 2) *reinterpret_cast<std::atomic<int64_t>*>(user) += size;
}

// The 16 streams through the cores, counted at OnData; closed and cleaned up when it goes. The
// constructor logs in to each make; Open opens a make's channel.
class CoreStreams {
 public:
  explicit CoreStreams(std::atomic<int64_t>& bytes) {
    auto& sim = Devices();
    for (const Make& m : kMakes) {
      const scoutel::TNetDVRClass* cls = scoutel::CoreOfMake(m.code)->Class;
      cls->Startup(false);
      auto s = cls->Create();
      const auto at = *sim.Device(m.name);
      s->Host = at.address;
      s->Port = at.port;
      s->UserName = "admin";
      s->Password = "admin123";
      s->UseDataCallback = true;
      s->OnData = [&bytes](scoutel::TNetDVRBase*, scoutel::TDVRChannel*, uint8_t, const void*, int size) {
        bytes += size;
      };
      s->SetActive(true);
      sessions_.push_back(std::move(s));
    }
  }
  ~CoreStreams() {
    sessions_.clear();
    for (const Make& m : kMakes) scoutel::CoreOfMake(m.code)->Class->Cleanup();
  }
  CoreStreams(const CoreStreams&) = delete;
  CoreStreams& operator=(const CoreStreams&) = delete;

  void Open(size_t make, int channel) { sessions_[make]->OpenChannel(static_cast<uint8_t>(channel), 0, 0, nullptr); }

 private:
  std::vector<std::unique_ptr<scoutel::TNetDVRBase>> sessions_;
};

// The same 16 streams with the plug-ins bound directly, counted at their data callbacks.
class PluginStreams {
 public:
  explicit PluginStreams(std::atomic<int64_t>& bytes) : bytes_(bytes) {
    auto& sim = Devices();
    for (const Make& m : kMakes) {
      Bound b;
      b.lib = compat::Library::Load((compat::ProgramDir() / m.file).string());
      b.prefix = m.prefix;
      reinterpret_cast<TPluginStartupFn>(b.Entry("Startup"))(0, 0);
      const auto at = *sim.Device(m.name);
      TPluginDeviceInfo info{};
      b.login =
          reinterpret_cast<TPluginLoginFn>(b.Entry("Login"))(at.address.c_str(), "admin", "admin123", at.port, &info);
      bound_.push_back(std::move(b));
    }
  }
  ~PluginStreams() {
    for (Bound& b : bound_) {
      for (LONG h : b.streams) reinterpret_cast<TPluginCloseChannelFn>(b.Entry("CloseChannel"))(h);
      reinterpret_cast<TPluginLogoutFn>(b.Entry("Logout"))(b.login);
      reinterpret_cast<TPluginCleanupFn>(b.Entry("Cleanup"))();
    }
  }
  PluginStreams(const PluginStreams&) = delete;
  PluginStreams& operator=(const PluginStreams&) = delete;

  void Open(size_t make, int channel) {
    Bound& b = bound_[make];
    const bool on_login = kMakes[make].login_callback;
    auto set = reinterpret_cast<TPluginSetDataCallbackFn>(b.Entry("SetDataCallback"));
    const auto user = reinterpret_cast<intptr_t>(&bytes_);
    if (on_login) set(b.login, &CountAtPlugin, user);
    const LONG h = reinterpret_cast<TPluginOpenChannelFn>(b.Entry("OpenChannel"))(b.login, channel, 0, 0, 0, 0);
    if (!on_login) set(h, &CountAtPlugin, user);
    b.streams.push_back(h);
  }

 private:
  struct Bound {
    std::unique_ptr<compat::Library> lib;
    std::string prefix;
    LONG login = 0;
    std::vector<LONG> streams;
    void* Entry(const char* name) const { return lib->Symbol((prefix + name).c_str()); }
  };
  std::atomic<int64_t>& bytes_;
  std::vector<Bound> bound_;
};

template <class Streams>
void OpenAll(Streams& streams) {
  for (size_t make = 0; make < std::size(kMakes); ++make)
    for (int ch = 0; ch < kMakes[make].streams; ++ch) streams.Open(make, ch);
}

template <class Streams>
Window Run() {
  std::atomic<int64_t> bytes{0};
  Streams streams(bytes);
  OpenAll(streams);
  return Measure(bytes);
}

void BM_LiveStreams_Cores(benchmark::State& state) {
  for (auto _ : state) Report(state, Run<CoreStreams>());
}
BENCHMARK(BM_LiveStreams_Cores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LiveStreams_Plugins(benchmark::State& state) {
  for (auto _ : state) Report(state, Run<PluginStreams>());
}
BENCHMARK(BM_LiveStreams_Plugins)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The windows of the Side and Together rows, a pair at a time; the pairs take turns at which of the
// two goes first (pairs_.size() even: the cores).
class Pairs {
 public:
  bool CoresFirst() const { return pairs_.size() % 2 == 0; }
  void Add(double core, double plugin) {
    const double ratio = plugin > 0 ? core / plugin : 0;
    (CoresFirst() ? cores_first_ : plugins_first_).push_back(ratio);
    cores_.push_back(core);
    plugins_.push_back(plugin);
    pairs_.push_back(ratio);
  }
  // Both medians and their ratio; the pairs' own ratios: their geometric mean (each order as
  // often: what one order gives the other, the other takes back), median and range.
  void Report(benchmark::State& state) const {
    const double core = Median(cores_), plugin = Median(plugins_);
    state.counters["cores_cpu_s_per_gb"] = core;
    state.counters["plugins_cpu_s_per_gb"] = plugin;
    state.counters["cores_over_plugins"] = plugin > 0 ? core / plugin : 0;
    double logs = 0;
    for (double r : pairs_) logs += std::log(r > 0 ? r : 1);
    state.counters["pair_ratio_geomean"] = pairs_.empty() ? 0 : std::exp(logs / static_cast<double>(pairs_.size()));
    state.counters["pair_ratio_median"] = Median(pairs_);
    state.counters["pair_ratio_cores_first"] = Median(cores_first_);
    state.counters["pair_ratio_plugins_first"] = Median(plugins_first_);
    state.counters["pair_ratio_min"] = pairs_.empty() ? 0 : *std::min_element(pairs_.begin(), pairs_.end());
    state.counters["pair_ratio_max"] = pairs_.empty() ? 0 : *std::max_element(pairs_.begin(), pairs_.end());
  }

 private:
  std::vector<double> cores_, plugins_, pairs_, cores_first_, plugins_first_;
};

// Both, window by window in one process, so that a change in the machine's load meets both
// alike (over a pair's 20 s, not within a window).
void BM_LiveStreams_Side(benchmark::State& state) {
  Pairs pairs;
  for (auto _ : state) {
    Window c, p;
    if (pairs.CoresFirst()) {
      c = Run<CoreStreams>();
      p = Run<PluginStreams>();
    } else {
      p = Run<PluginStreams>();
      c = Run<CoreStreams>();
    }
    pairs.Add(c.cpu_s_per_gb, p.cpu_s_per_gb);
  }
  pairs.Report(state);
}
BENCHMARK(BM_LiveStreams_Side)->Iterations(kSidePairs)->Unit(benchmark::kSecond)->UseRealTime();

// The threads of this process (each stream runs on a thread of its plug-in's connection).
std::vector<pid_t> Tasks() {
  std::vector<pid_t> tasks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    tasks.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  std::sort(tasks.begin(), tasks.end());
  return tasks;
}

std::vector<pid_t> NewTasks(const std::vector<pid_t>& before) {
  std::vector<pid_t> now = Tasks(), added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
  return added;
}

// The CPU time of the threads so far, in seconds (the scheduler's own count, in nanoseconds).
double CpuSeconds(const std::vector<pid_t>& tasks) {
  int64_t ns = 0;
  for (pid_t t : tasks) {
    std::ifstream in("/proc/self/task/" + std::to_string(t) + "/schedstat");
    int64_t run = 0;
    if (in >> run) ns += run;
  }
  return static_cast<double>(ns) / 1e9;
}

// Both sets of streams at once, each counted where its own row counts, each charged with the CPU
// of the threads that came with it (its plug-ins' connections, where the cores' callbacks run
// too): the machine's load meets both in the same window. The two start in turn in either order.
void BM_LiveStreams_Together(benchmark::State& state) {
  Pairs pairs;
  for (auto _ : state) {
    std::atomic<int64_t> core_bytes{0}, plugin_bytes{0};
    std::optional<CoreStreams> core_streams;
    std::optional<PluginStreams> plugin_streams;
    std::vector<pid_t> core_tasks, plugin_tasks;
    // Every connection brings its thread along with it: a step's new threads are its set's.
    const auto tracked = [](std::vector<pid_t>& tasks, const auto& step) {
      const std::vector<pid_t> before = Tasks();
      step();
      const std::vector<pid_t> added = NewTasks(before);
      tasks.insert(tasks.end(), added.begin(), added.end());
    };
    const bool cores_first = pairs.CoresFirst();
    const auto both = [&](const auto& core_step, const auto& plugin_step) {
      if (cores_first) tracked(core_tasks, core_step);
      tracked(plugin_tasks, plugin_step);
      if (!cores_first) tracked(core_tasks, core_step);
    };
    both([&] { core_streams.emplace(core_bytes); }, [&] { plugin_streams.emplace(plugin_bytes); });
    // Stream by stream in turn: the simulator's frames for the two sets go out interleaved.
    for (size_t make = 0; make < std::size(kMakes); ++make)
      for (int ch = 0; ch < kMakes[make].streams; ++ch)
        both([&] { core_streams->Open(make, ch); }, [&] { plugin_streams->Open(make, ch); });
    std::this_thread::sleep_for(1s);
    const int64_t cb0 = core_bytes, pb0 = plugin_bytes;
    const double cc0 = CpuSeconds(core_tasks), pc0 = CpuSeconds(plugin_tasks);
    std::this_thread::sleep_for(kWindow);
    const double core_cpu = CpuSeconds(core_tasks) - cc0, plugin_cpu = CpuSeconds(plugin_tasks) - pc0;
    const int64_t core_delivered = core_bytes - cb0, plugin_delivered = plugin_bytes - pb0;
    // The cores' Cleanup ends the stand-ins' logins too (one plug-in module); their close then
    // meets handles already ended, which the plug-ins refuse.
    core_streams.reset();
    plugin_streams.reset();
    pairs.Add(CpuPerGb(core_cpu, core_delivered), CpuPerGb(plugin_cpu, plugin_delivered));
  }
  pairs.Report(state);
}
BENCHMARK(BM_LiveStreams_Together)->Iterations(kSidePairs)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
