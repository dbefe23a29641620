// The device dialog's Get (load the library, bind ScoutelGetProp, call it, free the library) on
// 16-channel Hik, DH and XM devices, side by side with each make's bare sequence called directly:
// the SDK's or plug-in's login, the same channel-name reads (and for Hik the same 30 ms pauses),
// logout. The dialog passes SdkKeep 100: the client runs the Hik SDK and holds the plug-ins of its
// own sessions, so here the benchmark does; the Keep0 rows are the Get with SdkKeep 0 in a host
// without that state, which loads, starts and stops the SDK or plug-in in every call. The simulator runs as its own
// process. Each benchmark runs 200 cycles and reports the median of one cycle in milliseconds (median_ms).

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

#include "DevsimProcess.h"
#include "HCNetSDK.h"
#include "PluginInterface.h"
#include "Scoutel.h"
#include "compat/library.h"
#include "compat/paths.h"

namespace {

using Clock = std::chrono::steady_clock;
using GetPropFn = decltype(&ScoutelGetProp);
constexpr int kCycles = 200;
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

// Runs the cycle kCycles times inside the benchmark loop; the median goes to the counters.
template <class Cycle>
void Measure(benchmark::State& state, Cycle cycle) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!cycle()) {
      state.SkipWithError("the cycle failed");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
}

void GetCycle(benchmark::State& state, const Target& target, BYTE keep) {
  const auto at = *Devices().Device(target.device);
  const std::string library = (compat::ProgramDir() / "libScoutel.so").string();
  // A host that keeps its SDK state has started the Hik SDK and holds the plug-ins it uses loaded
  // and started, as the client does for its own sessions.
  const bool host_sdk = keep == kScoutelKeepSdk && target.make == 0;
  if (host_sdk) NET_DVR_Init();
  // The client links the text-encoding library the discovery library uses, so a Get there never
  // maps it anew.
  std::unique_ptr<compat::Library> host_encoder;
  if (keep == kScoutelKeepSdk) host_encoder = compat::Library::Load((compat::ProgramDir() / "libencoder.so").string());
  std::unique_ptr<compat::Library> host_plugin;
  std::string prefix;
  if (keep == kScoutelKeepSdk && target.make != 0) {
    prefix = target.make == 1 ? "NVR_" : "Marlin_";
    host_plugin =
        compat::Library::Load((compat::ProgramDir() / (target.make == 1 ? "libDHPlugin.so" : "libMarlin.so")).string());
    if (host_plugin) host_plugin->Entry<TPluginStartupFn>((prefix + "Startup").c_str())(0, 0);
  }
  Measure(state, [&] {
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    auto get = reinterpret_cast<GetPropFn>(dlsym(lib, "ScoutelGetProp"));
    TDeviceProps props{};
    props.SdkKeep = keep;
    const bool ok = get && get(target.make, at.address.c_str(), "admin", target.password, at.port, &props) == 0 &&
                    props.ChannelCount == kChannels;
    dlclose(lib);
    return ok;
  });
  if (host_sdk) NET_DVR_Cleanup();
  if (host_plugin) host_plugin->Entry<TPluginCleanupFn>((prefix + "Cleanup").c_str())();
}

void BareHik(benchmark::State& state) {
  const auto at = *Devices().Device("hik");
  NET_DVR_Init();
  std::vector<uint8_t> names(77640);
  Measure(state, [&] {
    NET_DVR_DEVICEINFO_V30 info{};
    const LONG login = NET_DVR_Login_V30(at.address.c_str(), at.port, "admin", "12345", &info);
    if (login < 0) return false;
    for (int i = 0; i < info.byChanNum; ++i) {
      DWORD returned = 0;
      NET_DVR_GetDVRConfig(login, 6179, info.byStartChan + i, names.data(), 77640, &returned);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    NET_DVR_Logout_V30(login);
    return info.byChanNum == kChannels;
  });
  NET_DVR_Cleanup();
}

void BarePlugin(benchmark::State& state, const char* file, const char* prefix, const Target& target) {
  const auto at = *Devices().Device(target.device);
  auto lib = compat::Library::Load((compat::ProgramDir() / file).string());
  if (!lib) {
    state.SkipWithError("no plug-in");
    return;
  }
  const std::string p = prefix;
  const auto startup = lib->Entry<TPluginStartupFn>((p + "Startup").c_str());
  const auto cleanup = lib->Entry<TPluginCleanupFn>((p + "Cleanup").c_str());
  const auto login_fn = lib->Entry<TPluginLoginFn>((p + "Login").c_str());
  const auto logout = lib->Entry<TPluginLogoutFn>((p + "Logout").c_str());
  const auto config = lib->Entry<TPluginGetDVRConfigFn>((p + "GetDVRConfig").c_str());
  const auto name = lib->Entry<TPluginGetChannelNameFn>((p + "GetChannelName").c_str());
  const bool by_config = target.make == 1;
  startup(0, 0);
  Measure(state, [&] {
    TPluginDeviceInfo info{};
    const LONG login = login_fn(at.address.c_str(), "admin", target.password, at.port, &info);
    if (login <= 0) return false;
    for (int i = 0; i < info.ChannelCount; ++i) {
      char record[341] = {};
      LONG length = 340;
      if (by_config)
        config(login, 3, i, record, &length);
      else
        name(login, i, record, &length);
    }
    logout(login);
    return info.ChannelCount == kChannels;
  });
  cleanup();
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

BENCHMARK(BM_Bare_Hik)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_Hik)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_Hik_Keep0)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_DH)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_DH)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_DH_Keep0)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_XM)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_XM)->Iterations(kCycles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_XM_Keep0)->Iterations(kCycles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
