// Live streams through the whole Hik road: the simulator on loopback, the SDK stand-in's reader
// threads, and THikNetDVR's data callback up to OnData. Reports the frames and bytes delivered
// per second of wall time with N streams open at once (the client shows up to 81).

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "client/sessions/HikNetDVRCore.h"
#include "testbed/devsim/Simulator.h"

namespace {

// Two NVRs: 64 channels, 1 and 16 channels; 100 frames a second per stream, the fastest the
// simulator paces.
std::string Config() {
  std::string text;
  for (const char* name : {"a", "b"}) {
    text += std::string("[device ") + name + "]\nmake = hik\naddress = 127.0.0.2\nport = 0\nuser = admin 12345\n" +
            "analog_channels = " + (std::string(name) == "a" ? "32" : "16") +
            "\nip_channels = " + (std::string(name) == "a" ? "32" : "1") +
            "\nfps = 100\nmain_clip = main.h264\nsub_clip = sub.h264\n";
  }
  return text;
}

void BM_LiveStreams(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  devsim::SimConfig config;
  std::string error;
  if (!devsim::ParseConfig(Config(), {CORVEL_FIXTURE_DIR}, &config, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  devsim::Simulator sim(config);
  if (!sim.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  THikNetDVR::Startup();
  std::atomic<int64_t> frames{0}, bytes{0};
  std::vector<std::unique_ptr<THikNetDVR>> sessions;
  for (const char* name : {"a", "b"}) {
    auto s = std::make_unique<THikNetDVR>();
    const auto ep = *sim.DeviceEndpoint(name);
    s->SetHost(ep.address);
    s->Port = ep.port;
    s->UserName = "admin";
    s->Password = "12345";
    s->UseDataCallback = true;
    s->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int size) {
      frames.fetch_add(1, std::memory_order_relaxed);
      bytes.fetch_add(size, std::memory_order_relaxed);
    };
    s->SetActive(true);
    sessions.push_back(std::move(s));
  }
  int opened = 0;
  for (int i = 0; i < streams; ++i) {
    THikNetDVR& s = *sessions[i < 64 ? 0 : 1];
    const int ch = i < 64 ? i : i - 64;
    if (s.GetChannel(ch) && s.GetChannel(ch)->OpenSubStream(0)) ++opened;
  }
  if (opened != streams) state.SkipWithError("not every stream opened");
  int64_t total_frames = 0, total_bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const int64_t f0 = frames.load(), b0 = bytes.load();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total_frames += frames.load() - f0;
    total_bytes += bytes.load() - b0;
  }
  state.counters["frames_per_s"] = static_cast<double>(total_frames) / seconds;
  state.counters["MB_per_s"] = static_cast<double>(total_bytes) / seconds / 1e6;
  state.counters["frames_per_s_per_stream"] = static_cast<double>(total_frames) / seconds / streams;
  sessions.clear();
  THikNetDVR::Cleanup();
}

BENCHMARK(BM_LiveStreams)->Arg(1)->Arg(16)->Arg(81)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
