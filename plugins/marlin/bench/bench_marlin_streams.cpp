// 64 live sub streams of a simulated XM device into a counting callback, side by side in one run:
//   Marlin   - through the plug-in (Marlin_OpenChannel + Marlin_SetDataCallback);
//   NetSdk   - the same streams through libNetSDK's data callback alone;
//   SocatFloor - the same block sizes at the same pace over 64 loopback sockets, copied by socat
//                into /dev/null (the floor of receiving the bytes at all).
// The simulator runs as its own process (the devsim program), so this process's CPU time is the
// receiving side only; socat's is read from its finished processes. Reported: CPU seconds per GB
// delivered, MB/s, blocks/s, and operator-new calls per block on the receiving side.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "compat/paths.h"
#include "plugins/marlin/Marlin.h"
#include "sdk/NetSDK/NetSDK.h"
#include "sdk/common/media/MediaFormat.h"
#include "testbed/peers/DevsimProcess.h"
#include "testbed/peers/ReaderCost.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStreams = 64;
constexpr auto kWarmUp = 1500ms;
constexpr auto kWindow = 6s;
constexpr const char* kAddress = "127.0.0.9";

std::string Config() {
  return "[control]\naddress = 127.0.0.1\nport = 0\n[device xm]\nmake = xm\naddress = " + std::string(kAddress) +
         "\nport = 0\nuser = admin 123456\nanalog_channels = 64\nanalog_start = 0\nfps = 100\n"
         "main_clip = main.h264\nsub_clip = sub.h264\n";
}

using Counter = corvel::testbed::BlockCounter;

void COMPAT_STDCALL CountMarlin(LONG, LONG, const BYTE*, LONG length, intptr_t user) {
  reinterpret_cast<Counter*>(user)->Add(length);
}

int COMPAT_STDCALL CountSdk(LONG, const NETSDK_FRAME* frame, intptr_t user) {
  reinterpret_cast<Counter*>(user)->Add(frame->dwPacketSize);
  return 1;
}

void Measure(benchmark::State& state, const corvel::testbed::BlockCounter& counter) {
  for (const auto& [name, value] : corvel::testbed::MeasureWindow(counter, kWarmUp, kWindow))
    state.counters[name] = value;
}

void BM_Marlin(benchmark::State& state) {
  corvel::testbed::DevsimProcess sim;
  std::string error;
  if (!sim.Start(Config(), &error)) return state.SkipWithError(error.c_str());
  const uint16_t port = sim.Device("xm")->port;
  Marlin_Startup(0, 0);
  const LONG login = Marlin_Login(kAddress, "admin", "123456", port, nullptr);
  if (login <= 0) return state.SkipWithError("login");
  Counter counter;
  std::vector<LONG> handles;
  for (int ch = 0; ch < kStreams; ++ch) {
    const LONG h = Marlin_OpenChannel(login, ch, 0, 1, 0, 0);
    if (h <= 0) return state.SkipWithError("open");
    Marlin_SetDataCallback(h, CountMarlin, reinterpret_cast<intptr_t>(&counter));
    handles.push_back(h);
  }
  for (auto _ : state) Measure(state, counter);
  for (LONG h : handles) Marlin_CloseChannel(h);
  Marlin_Logout(login);
}

void BM_NetSdk(benchmark::State& state) {
  corvel::testbed::DevsimProcess sim;
  std::string error;
  if (!sim.Start(Config(), &error)) return state.SkipWithError(error.c_str());
  const uint16_t port = sim.Device("xm")->port;
  NetSdkInit(nullptr, 0);
  int err = 0;
  const LONG login = NetSdkLogin(kAddress, port, "admin", "123456", nullptr, &err, 0);
  if (login <= 0) return state.SkipWithError("login");
  Counter counter;
  std::vector<LONG> handles;
  for (int ch = 0; ch < kStreams; ++ch) {
    const NETSDK_CLIENTINFO client{ch, 1, 0, 0, 0};
    const LONG h = NetSdkRealPlay(login, &client);
    if (h <= 0) return state.SkipWithError("open");
    H264_DVR_SetRealDataCallBack_V2(h, CountSdk, reinterpret_cast<intptr_t>(&counter));
    handles.push_back(h);
  }
  for (auto _ : state) Measure(state, counter);
  for (LONG h : handles) NetSdkStopRealPlay(h, 0);
  NetSdkLogout(login);
  NetSdkCleanup();
}

void BM_SocatFloor(benchmark::State& state) {
  const std::vector<std::vector<std::vector<uint8_t>>> streams = {corvel::testbed::WireStreamBlocks(
      static_cast<int>(sdkmedia::Make::kXM), compat::ProgramDir() / ".." / "fixtures" / "sub.h264", 320, 180, 100)};
  if (streams[0].empty()) return state.SkipWithError("no clip");
  corvel::testbed::SocatFloor floor;
  std::string error;
  if (!floor.Start(kStreams, &error)) return state.SkipWithError(error.c_str());
  double cpu = 0;
  int64_t bytes = 0, blocks = 0;
  // 100 blocks a second on every connection, as the simulator paces them, for the window.
  for (auto _ : state) bytes = floor.Send(streams, 10ms, kWindow, &cpu, &blocks);
  const double seconds = std::chrono::duration<double>(kWindow).count();
  state.counters["cpu_s_per_GB"] = bytes > 0 ? cpu / (static_cast<double>(bytes) / 1e9) : 0;
  state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
  state.counters["blocks_per_s"] = static_cast<double>(blocks) / seconds;
}

BENCHMARK(BM_Marlin)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_NetSdk)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SocatFloor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
