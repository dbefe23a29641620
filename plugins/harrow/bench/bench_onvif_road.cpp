// bench_onvif_road: CPU seconds per GB of interleaved RTP through the whole ONVIF road (the
// simulator's ONVIF device hands out the stream address; Harrow, Vireo and Streamor bring every
// frame behind its HXVF header to a counting data callback), against FFmpeg's RTSP demuxer
// ("ffmpeg -rtsp_transport tcp -i URL -c copy -f null -") on the same stream of the same peer
// (rtsp-peer: 1280x720 snow at 40 Mbit/s, so that the bytes dominate). Road1 opens one channel,
// Road5 five channels of the one URL (one RTSP connection, five callbacks per frame). Bytes are
// what the kernel counted as received on the connection; CPU is user plus system time of this
// process (the simulator in it is idle while the stream runs). Goals: Road1 under 0.75 of
// FFmpeg, Road5 under 1.5 of Road1.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugins/harrow/Harrow.h"
#include "testbed/devsim/Simulator.h"
#include "testbed/peers/ReaderCost.h"
#include "testbed/peers/RtspPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace corvel::testbed;
constexpr auto kWarmUp = 3s;
constexpr auto kWindow = 10s;

std::string BinDir() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

RtspPeer* g_peer = nullptr;
RtspPeer& Peer() {
  if (g_peer == nullptr) {
    RtspPeer::Options o;
    o.extra = {"--width", "1280", "--height", "720", "--bitrate", "40000", "--pattern", "snow", "--key-int", "30"};
    g_peer = new RtspPeer(BinDir(), o);
    if (!g_peer->Start()) std::fprintf(stderr, "bench_onvif_road: %s\n", g_peer->error().c_str());
  }
  return *g_peer;
}

using Result = corvel::testbed::ReaderResult;
Result g_road1, g_road5, g_ffmpeg;

void Report(benchmark::State& state, double cpu, double bytes, Result& out) {
  out.ran = true;
  out.cpu_per_gb = bytes > 0 ? cpu / (bytes / 1e9) : 0;
  out.mbytes = bytes / 1e6;
  state.SetIterationTime(cpu);
  state.counters["cpu_s_per_GB"] = out.cpu_per_gb;
  state.counters["MB"] = out.mbytes;
}

std::atomic<uint64_t> g_delivered{0};
void COMPAT_STDCALL Count(LONG, LONG, const BYTE*, LONG length, intptr_t) {
  g_delivered += static_cast<uint64_t>(length);
}

void Road(benchmark::State& state, int channels, Result& out) {
  devsim::SimConfig config;
  devsim::DeviceConfig cam;
  cam.name = "cam";
  cam.make = "onvif";
  cam.address = "127.0.0.9";
  cam.port = 0;
  cam.users = {{"admin", "12345"}};
  cam.onvif.stream_uris = {Peer().Url(), Peer().Url()};
  config.devices.push_back(cam);
  devsim::Simulator sim(config);
  std::string error;
  if (!sim.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    Harrow_Startup(0, 0);
    const LONG login = Harrow_Login("127.0.0.9", "admin", "12345", sim.DeviceEndpoint("cam")->port, nullptr);
    std::vector<LONG> handles;
    for (int i = 0; i < channels; ++i) {
      const LONG h = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);
      Harrow_SetDataCallback(h, Count, 1);
      handles.push_back(h);
    }
    std::this_thread::sleep_for(kWarmUp);
    const double cpu0 = SelfCpuSeconds();
    const double bytes0 = ReceivedBytes(Peer().port());
    std::this_thread::sleep_for(kWindow);
    const double cpu1 = SelfCpuSeconds();
    const double bytes1 = ReceivedBytes(Peer().port());
    for (LONG h : handles) Harrow_CloseChannel(h);
    Harrow_Cleanup();
    Report(state, cpu1 - cpu0, bytes1 - bytes0, out);
    state.counters["delivered_MB_all"] = static_cast<double>(g_delivered.exchange(0)) / 1e6;
  }
}

void BM_Road1(benchmark::State& state) {
  Road(state, 1, g_road1);
}
void BM_Road5(benchmark::State& state) {
  Road(state, 5, g_road5);
}

void BM_FFmpeg(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = StartFfmpegReader(Peer().Url());
    if (pid < 0) {
      state.SkipWithError("ffmpeg could not be started");
      return;
    }
    std::this_thread::sleep_for(kWarmUp);
    const double cpu0 = ProcessCpuSeconds(pid);
    const double bytes0 = ReceivedBytes(Peer().port());
    std::this_thread::sleep_for(kWindow);
    const double cpu1 = ProcessCpuSeconds(pid);
    const double bytes1 = ReceivedBytes(Peer().port());
    StopProcess(pid);
    Report(state, cpu1 - cpu0, bytes1 - bytes0, g_ffmpeg);
  }
}

BENCHMARK(BM_Road1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Road5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (corvel::testbed::PrintReaderTable({{"Road1", &g_road1}, {"Road5", &g_road5}, {"FFmpeg", &g_ffmpeg}},
                                        static_cast<long long>(kWindow.count()))) {
    if (g_road1.ran && g_ffmpeg.ran && g_ffmpeg.cpu_per_gb > 0)
      std::printf("  Road1 / FFmpeg = %.2f (goal: under 0.75)\n", g_road1.cpu_per_gb / g_ffmpeg.cpu_per_gb);
    if (g_road1.ran && g_road5.ran && g_road1.cpu_per_gb > 0)
      std::printf("  Road5 / Road1 = %.2f (goal: under 1.5)\n", g_road5.cpu_per_gb / g_road1.cpu_per_gb);
  }
  if (g_peer != nullptr) g_peer->Stop();
  return 0;
}
