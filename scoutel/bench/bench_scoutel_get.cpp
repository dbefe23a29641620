// The device dialog's Get (load the library, bind ScoutelGetProp, call it, free the library) on
// 16-channel Hik, DH and XM devices, side by side with each make's bare sequence called directly:
// the SDK's or plug-in's login, the same channel-name reads (and for Hik the same 30 ms pauses),
// logout. The dialog passes SdkKeep 100: the client runs the Hik SDK and holds the plug-ins of its
// own sessions, so here the benchmark does; the Keep0 rows are the Get with SdkKeep 0 in a host
// without that state, which loads, starts and stops the SDK or plug-in in every call. The simulator runs as its own
// process. Each benchmark runs 200 cycles and reports the median of one cycle in milliseconds (median_ms).
// The Side rows run the Get and the bare sequence alternately in one loop (200 of each, 10 for
// Hik, whose cycle holds its pauses, in the host state of the Get rows), so that a change in the load of the machine
// meets both alike; they report both medians and their ratio (get_over_bare), the figure the goal is about, and the
// medians of the Get's load, call and free (open_us, call_us, close_us). The Floor rows are the system's part of that
// ratio: the bare sequence inside the load and free of a library that links what the discovery library links and holds
// no code (floor_over_bare).

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/library.h"
#include "compat/paths.h"
#include "plugins/common/PluginInterface.h"
#include "scoutel/Scoutel.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "testbed/peers/DevsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using GetPropFn = decltype(&ScoutelGetProp);
constexpr int kCycles = 200;
constexpr int kHikAlternateCycles = 10;
constexpr int kChannels = 16;

std::string DeviceSection(const char* name, const char* make, const char* address, const char* user,
                          const char* channels) {
  return std::string("[device ") + name + "]\nmake = " + make + "\naddress = " + address +
         "\nport = 0\nuser = " + user + "\ndevice_type = 3\n" + channels +
         "alarm_in = 4\nalarm_out = 2\nmain_clip = main.h264\n" +
         "main_size = 640x360\nsub_clip = sub.h264\nsub_size = 320x180\n";
}

// Started on first use; stopped (killed) when the program ends.
corvel::testbed::DevsimProcess& Devices() {
  static const std::unique_ptr<corvel::testbed::DevsimProcess> sim = [] {
    auto p = std::make_unique<corvel::testbed::DevsimProcess>();
    const std::string config =
        "[control]\naddress = 127.0.0.1\nport = 0\n" +
        DeviceSection("hik", "hik", "127.0.0.2", "admin 12345", "analog_channels = 16\nanalog_start = 1\n") +
        DeviceSection("dh", "dh", "127.0.0.4", "admin admin123", "analog_channels = 16\nanalog_start = 0\n") +
        DeviceSection("xm", "xm", "127.0.0.3", "admin 123456", "analog_channels = 16\nanalog_start = 0\n");
    std::string error;
    if (!p->Start(config, &error)) {
      std::fprintf(stderr, "devsim: %s\n", error.c_str());
      std::exit(1);
    }
    return p;
  }();
  return *sim;
}

struct Target {
  const char* device;
  BYTE make;
  const char* password;
};
constexpr Target kHik{"hik", 0, "12345"}, kDh{"dh", 1, "admin123"}, kXm{"xm", 18, "123456"};

double Median(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Runs one cycle; when it succeeds, its milliseconds go into `into`.
template <class Cycle>
bool Timed(std::vector<double>& into, const Cycle& cycle) {
  const auto start = Clock::now();
  if (!cycle()) return false;
  into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return true;
}

// Runs the cycle kCycles times inside the benchmark loop; the median goes to the counters.
template <class Cycle>
void Measure(benchmark::State& state, Cycle cycle) {
  std::vector<double> ms;
  for (auto _ : state) {
    if (!Timed(ms, cycle)) {
      state.SkipWithError("the cycle failed");
      return;
    }
  }
  state.counters["median_ms"] = Median(ms);
}

double Micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// What one Get spent loading the library, in the call and freeing it (microseconds).
struct GetPhases {
  std::vector<double> open_us, call_us, close_us;
};

// One Get as the dialog makes it: load the library (its imports bound at their first call, as the
// dialog loads it), bind, call, free.
bool GetOnce(const std::string& library, const Target& target, const corvel::testbed::Endpoint& at, BYTE keep,
             GetPhases* phases = nullptr) {
  const auto t0 = Clock::now();
  void* lib = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return false;
  const auto t1 = Clock::now();
  auto get = reinterpret_cast<GetPropFn>(dlsym(lib, "ScoutelGetProp"));
  TDeviceProps props{};
  props.SdkKeep = keep;
  const bool ok = get && get(target.make, at.address.c_str(), "admin", target.password, at.port, &props) == 0 &&
                  props.ChannelCount == kChannels;
  const auto t2 = Clock::now();
  dlclose(lib);
  if (phases) {
    phases->open_us.push_back(Micros(t0, t1));
    phases->call_us.push_back(Micros(t1, t2));
    phases->close_us.push_back(Micros(t2, Clock::now()));
  }
  return ok;
}

// The host's state around the Get rows. A host that keeps its SDK state has started the Hik SDK
// and holds the plug-ins it uses loaded and started, as the client does for its own sessions.
class GetHost {
 public:
  GetHost(const Target& target, BYTE keep) : host_sdk_(keep == kScoutelKeepSdk && target.make == 0) {
    if (host_sdk_) NET_DVR_Init();
    // The client links the text-encoding library the discovery library uses, so a Get there never
    // maps it anew.
    if (keep == kScoutelKeepSdk) encoder_ = compat::Library::Load((compat::ProgramDir() / "libencoder.so").string());
    if (keep == kScoutelKeepSdk && target.make != 0) {
      prefix_ = target.make == 1 ? "NVR_" : "Marlin_";
      plugin_ = compat::Library::Load(
          (compat::ProgramDir() / (target.make == 1 ? "libDHPlugin.so" : "libMarlin.so")).string());
      if (plugin_) plugin_->Entry<TPluginStartupFn>((prefix_ + "Startup").c_str())(0, 0);
    }
  }
  ~GetHost() {
    if (host_sdk_) NET_DVR_Cleanup();
    if (plugin_) plugin_->Entry<TPluginCleanupFn>((prefix_ + "Cleanup").c_str())();
  }
  GetHost(const GetHost&) = delete;
  GetHost& operator=(const GetHost&) = delete;

 private:
  const bool host_sdk_;
  std::unique_ptr<compat::Library> encoder_;
  std::unique_ptr<compat::Library> plugin_;
  std::string prefix_;
};

std::string LibraryPath() {
  return (compat::ProgramDir() / "libScoutel.so").string();
}

void GetCycle(benchmark::State& state, const Target& target, BYTE keep) {
  const auto at = *Devices().Device(target.device);
  const std::string library = LibraryPath();
  const GetHost host(target, keep);
  Measure(state, [&] { return GetOnce(library, target, at, keep); });
}

// The Hik SDK started (as the client keeps it) and the Hik bare sequence called directly: login,
// the same name reads as the Get's with its 30 ms pauses, logout.
class BareHikSequence {
 public:
  BareHikSequence() { NET_DVR_Init(); }
  ~BareHikSequence() { NET_DVR_Cleanup(); }
  BareHikSequence(const BareHikSequence&) = delete;
  BareHikSequence& operator=(const BareHikSequence&) = delete;

  bool Loaded() const { return true; }
  bool Run(const Target& target, const corvel::testbed::Endpoint& at) const {
    NET_DVR_DEVICEINFO_V30 info{};
    const LONG login = NET_DVR_Login_V30(at.address.c_str(), at.port, "admin", target.password, &info);
    if (login < 0) return false;
    for (int i = 0; i < info.byChanNum; ++i) {
      DWORD returned = 0;
      NET_DVR_GetDVRConfig(login, 6179, info.byStartChan + i, names_.data(), 77640, &returned);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    NET_DVR_Logout_V30(login);
    return info.byChanNum == kChannels;
  }

 private:
  mutable std::vector<uint8_t> names_ = std::vector<uint8_t>(77640);
};

void BareHik(benchmark::State& state) {
  const auto at = *Devices().Device("hik");
  const BareHikSequence bare;
  Measure(state, [&] { return bare.Run(kHik, at); });
}

// A make's plug-in, loaded and started, and its bare sequence called directly.
class BarePluginSequence {
 public:
  BarePluginSequence(const char* file, const char* prefix, const Target& target)
      : lib_(compat::Library::Load((compat::ProgramDir() / file).string())), by_config_(target.make == 1) {
    if (!lib_) return;
    const std::string p = prefix;
    cleanup_ = lib_->Entry<TPluginCleanupFn>((p + "Cleanup").c_str());
    login_ = lib_->Entry<TPluginLoginFn>((p + "Login").c_str());
    logout_ = lib_->Entry<TPluginLogoutFn>((p + "Logout").c_str());
    config_ = lib_->Entry<TPluginGetDVRConfigFn>((p + "GetDVRConfig").c_str());
    name_ = lib_->Entry<TPluginGetChannelNameFn>((p + "GetChannelName").c_str());
    lib_->Entry<TPluginStartupFn>((p + "Startup").c_str())(0, 0);
  }
  ~BarePluginSequence() {
    if (lib_) cleanup_();
  }
  BarePluginSequence(const BarePluginSequence&) = delete;
  BarePluginSequence& operator=(const BarePluginSequence&) = delete;

  bool Loaded() const { return lib_ != nullptr; }
  // Login, the same name reads as the Get's, logout.
  bool Run(const Target& target, const corvel::testbed::Endpoint& at) const {
    TPluginDeviceInfo info{};
    const LONG login = login_(at.address.c_str(), "admin", target.password, at.port, &info);
    if (login <= 0) return false;
    for (int i = 0; i < info.ChannelCount; ++i) {
      char record[341] = {};
      LONG length = 340;
      if (by_config_)
        config_(login, 3, i, record, &length);
      else
        name_(login, i, record, &length);
    }
    logout_(login);
    return info.ChannelCount == kChannels;
  }

 private:
  std::unique_ptr<compat::Library> lib_;
  const bool by_config_;
  TPluginCleanupFn cleanup_ = nullptr;
  TPluginLoginFn login_ = nullptr;
  TPluginLogoutFn logout_ = nullptr;
  TPluginGetDVRConfigFn config_ = nullptr;
  TPluginGetChannelNameFn name_ = nullptr;
};

void BarePlugin(benchmark::State& state, const char* file, const char* prefix, const Target& target) {
  const auto at = *Devices().Device(target.device);
  const BarePluginSequence bare(file, prefix, target);
  if (!bare.Loaded()) {
    state.SkipWithError("no plug-in");
    return;
  }
  Measure(state, [&] { return bare.Run(target, at); });
}

// The bare sequence and another cycle alternately, each timed on its own, in the host state of
// the Get rows: the text-encoding library held, the plug-in loaded and started (here by the bare
// sequence's load). Reports both medians and their ratio (kind_ms, kind_over_bare).
template <class Sequence, class Other>
void AlternateWith(benchmark::State& state, const Sequence& bare, const Target& target, const std::string& kind,
                   const Other& other) {
  const auto at = *Devices().Device(target.device);
  const auto encoder = compat::Library::Load((compat::ProgramDir() / "libencoder.so").string());
  if (!bare.Loaded()) {
    state.SkipWithError("no plug-in");
    return;
  }
  std::vector<double> bare_ms, other_ms;
  for (auto _ : state) {
    if (!Timed(bare_ms, [&] { return bare.Run(target, at); }) || !Timed(other_ms, [&] { return other(bare, at); })) {
      state.SkipWithError("the cycle failed");
      return;
    }
  }
  const double bare_median = Median(bare_ms), other_median = Median(other_ms);
  state.counters["bare_ms"] = bare_median;
  state.counters[kind + "_ms"] = other_median;
  state.counters[kind + "_over_bare"] = bare_median > 0 ? other_median / bare_median : 0;
}

// The make's bare sequence: the Hik SDK's, or the plug-in's (file, prefix).
template <class Other>
void Alternate(benchmark::State& state, const char* file, const char* prefix, const Target& target,
               const std::string& kind, const Other& other) {
  if (target.make == 0) {
    const BareHikSequence bare;
    AlternateWith(state, bare, target, kind, other);
    return;
  }
  const BarePluginSequence bare(file, prefix, target);
  AlternateWith(state, bare, target, kind, other);
}

// The Get (SdkKeep 100) and the bare sequence alternately; with the medians of the Get's load,
// call and free (open_us, call_us, close_us).
void SideBySide(benchmark::State& state, const char* file, const char* prefix, const Target& target) {
  const std::string library = LibraryPath();
  GetPhases phases;
  Alternate(state, file, prefix, target, "get",
            [&](const auto&, const auto& at) { return GetOnce(library, target, at, kScoutelKeepSdk, &phases); });
  state.counters["open_us"] = Median(phases.open_us);
  state.counters["call_us"] = Median(phases.call_us);
  state.counters["close_us"] = Median(phases.close_us);
}

// The system's part of the Get: the bare sequence alternately with the same sequence inside the
// load and free of a library that links what the discovery library links and holds no code, with
// the medians of that load and free (open_us, close_us).
void Floor(benchmark::State& state, const char* file, const char* prefix, const Target& target) {
  const std::string floor = (compat::ProgramDir() / "libscoutel_bench_floor.so").string();
  std::vector<double> open_us, close_us;
  Alternate(state, file, prefix, target, "floor", [&](const auto& bare, const auto& at) {
    const auto t0 = Clock::now();
    void* lib = dlopen(floor.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!lib) return false;
    open_us.push_back(Micros(t0, Clock::now()));
    const bool ok = bare.Run(target, at);
    const auto t1 = Clock::now();
    dlclose(lib);
    close_us.push_back(Micros(t1, Clock::now()));
    return ok;
  });
  state.counters["open_us"] = Median(open_us);
  state.counters["close_us"] = Median(close_us);
}

void BM_Get_Hik(benchmark::State& state) {
  GetCycle(state, kHik, kScoutelKeepSdk);
}
void BM_Get_Hik_Keep0(benchmark::State& state) {
  GetCycle(state, kHik, 0);
}
void BM_Bare_Hik(benchmark::State& state) {
  BareHik(state);
}
void BM_Get_DH(benchmark::State& state) {
  GetCycle(state, kDh, kScoutelKeepSdk);
}
void BM_Get_DH_Keep0(benchmark::State& state) {
  GetCycle(state, kDh, 0);
}
void BM_Bare_DH(benchmark::State& state) {
  BarePlugin(state, "libDHPlugin.so", "NVR_", kDh);
}
void BM_Get_XM(benchmark::State& state) {
  GetCycle(state, kXm, kScoutelKeepSdk);
}
void BM_Get_XM_Keep0(benchmark::State& state) {
  GetCycle(state, kXm, 0);
}
void BM_Bare_XM(benchmark::State& state) {
  BarePlugin(state, "libMarlin.so", "Marlin_", kXm);
}
void BM_Side_Hik(benchmark::State& state) {
  SideBySide(state, nullptr, nullptr, kHik);
}
void BM_Floor_Hik(benchmark::State& state) {
  Floor(state, nullptr, nullptr, kHik);
}
void BM_Side_DH(benchmark::State& state) {
  SideBySide(state, "libDHPlugin.so", "NVR_", kDh);
}
void BM_Side_XM(benchmark::State& state) {
  SideBySide(state, "libMarlin.so", "Marlin_", kXm);
}
void BM_Floor_DH(benchmark::State& state) {
  Floor(state, "libDHPlugin.so", "NVR_", kDh);
}
void BM_Floor_XM(benchmark::State& state) {
  Floor(state, "libMarlin.so", "Marlin_", kXm);
}

BENCHMARK(BM_Bare_Hik)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_Hik)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_Hik_Keep0)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_DH)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_DH)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_DH_Keep0)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_XM)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_XM)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_XM_Keep0)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
// A Hik cycle is some 0.5 s (its pauses): fewer of them.
BENCHMARK(BM_Side_Hik)->Iterations(kHikAlternateCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Hik)->Iterations(kHikAlternateCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side_DH)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side_XM)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_DH)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_XM)->Iterations(kCycles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
