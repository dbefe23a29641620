// The later plug-in makes' data paths, side by side with their references in one run:
// - RepackFrame over 1 GB of 1200-byte JB packets (frames of 30000 bytes) against memcpy of the
//   same pieces into one buffer; the counter allocs_per_packet counts the heap allocations made
//   while packets were fed.
// Run with --benchmark_repetitions=3 (medians): the machine is shared.
// - 16 live 1080p streams of LC, HX and DLK (IPC form) devices through their cores to a counting
//   OnData, against the same streams counted at the stand-ins' own data callbacks (the plug-ins
//   bound directly): the process's CPU seconds per GB delivered (cpu_s_per_gb). The simulator runs
//   as its own process.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCount.h"
#include "DevsimProcess.h"
#include "JB2HHCore.h"
#include "MakeCores.h"
#include "PluginDVRCore.h"
#include "compat/bytes.h"
#include "compat/library.h"
#include "compat/paths.h"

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

// Waits for the streams to run, then measures the window: CPU seconds per GB delivered.
void Measure(benchmark::State& state, const std::atomic<int64_t>& bytes) {
  std::this_thread::sleep_for(1s);
  const int64_t b0 = bytes;
  const double c0 = CpuSeconds();
  std::this_thread::sleep_for(kWindow);
  const double cpu = CpuSeconds() - c0;
  const int64_t delivered = bytes - b0;
  state.counters["mb"] = static_cast<double>(delivered) / 1e6;
  state.counters["cpu_s_per_gb"] = delivered > 0 ? cpu / (static_cast<double>(delivered) / 1e9) : 0;
}

void COMPAT_STDCALL CountAtPlugin(LONG, LONG type, const BYTE*, LONG size, intptr_t user) {
  if (type == 0 || type == 1 || type == 2) *reinterpret_cast<std::atomic<int64_t>*>(user) += size;
}

void BM_LiveStreams_Cores(benchmark::State& state) {
  auto& sim = Devices();
  for (auto _ : state) {
    std::atomic<int64_t> bytes{0};
    std::vector<std::unique_ptr<scoutel::TNetDVRBase>> sessions;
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
      for (int ch = 0; ch < m.streams; ++ch) s->OpenChannel(static_cast<uint8_t>(ch), 0, 0, nullptr);
      sessions.push_back(std::move(s));
    }
    Measure(state, bytes);
    sessions.clear();
    for (const Make& m : kMakes) scoutel::CoreOfMake(m.code)->Class->Cleanup();
  }
}
BENCHMARK(BM_LiveStreams_Cores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LiveStreams_Plugins(benchmark::State& state) {
  auto& sim = Devices();
  for (auto _ : state) {
    std::atomic<int64_t> bytes{0};
    struct Bound {
      std::unique_ptr<compat::Library> lib;
      std::string prefix;
      LONG login = 0;
      std::vector<LONG> streams;
      void* Entry(const char* name) const { return lib->Symbol((prefix + name).c_str()); }
    };
    std::vector<Bound> bound;
    for (const Make& m : kMakes) {
      Bound b;
      b.lib = compat::Library::Load((compat::ProgramDir() / m.file).string());
      b.prefix = m.prefix;
      reinterpret_cast<TPluginStartupFn>(b.Entry("Startup"))(0, 0);
      const auto at = *sim.Device(m.name);
      TPluginDeviceInfo info{};
      b.login =
          reinterpret_cast<TPluginLoginFn>(b.Entry("Login"))(at.address.c_str(), "admin", "admin123", at.port, &info);
      auto set = reinterpret_cast<TPluginSetDataCallbackFn>(b.Entry("SetDataCallback"));
      for (int ch = 0; ch < m.streams; ++ch) {
        if (m.login_callback) set(b.login, &CountAtPlugin, reinterpret_cast<intptr_t>(&bytes));
        const LONG h = reinterpret_cast<TPluginOpenChannelFn>(b.Entry("OpenChannel"))(b.login, ch, 0, 0, 0, 0);
        if (!m.login_callback) set(h, &CountAtPlugin, reinterpret_cast<intptr_t>(&bytes));
        b.streams.push_back(h);
      }
      bound.push_back(std::move(b));
    }
    Measure(state, bytes);
    for (Bound& b : bound) {
      for (LONG h : b.streams) reinterpret_cast<TPluginCloseChannelFn>(b.Entry("CloseChannel"))(h);
      reinterpret_cast<TPluginLogoutFn>(b.Entry("Logout"))(b.login);
      reinterpret_cast<TPluginCleanupFn>(b.Entry("Cleanup"))();
    }
  }
}
BENCHMARK(BM_LiveStreams_Plugins)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
