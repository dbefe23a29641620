// bench_vireo_display: the CPU that showing live RTSP channels costs Vireo (decode through
// FFDecoder, conversion and drawing through D3DRender into windows' video surfaces), against
// FFmpeg decoding the same streams ("ffmpeg -rtsp_transport tcp -i URL -f null -", one child per
// channel). The streams come from rtsp-peer (GStreamer, 25 frames a second): 16 channels of
// 640 × 360 from four servers (four channels each, one Streamor session per server), each shown
// in a 320 × 180 window (a 4 × 4 split of 1280 × 720); and one 1920 × 1080 channel in a 1280 × 720
// window. Vireo runs at render formats 22 (32-bit through the renderer) and 26 (24-bit path).
// CPU is user plus system time over the same window length (this process for Vireo, the children
// for FFmpeg), each scenario after a warm-up, the readers one after the other on the same servers.
// The goal: Vireo at most 1.3 times FFmpeg's CPU. Pictures per second shows that every picture
// was decoded (400 for the 16 channels, 25 for the one).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/message.h"
#include "compat/paths.h"
#include "compat/video_surface.h"
#include "media/vireo/Vireo.h"
#include "testbed/peers/ReaderCost.h"
#include "testbed/peers/RtspPeer.h"

namespace {

using corvel::testbed::RtspPeer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = 4s;
constexpr auto kWindow = 10s;
constexpr int kSmallPeers = 4;
constexpr int kChannelsPerPeer = 4;

std::atomic<int> g_pictures{0};

void COMPAT_STDCALL OnFrame(int, int, int, int type, const void*, TFrameInfo* info) {
  if (type == 1 && info != nullptr && info->codec != 28) ++g_pictures;
}

struct Peers {
  std::vector<std::unique_ptr<RtspPeer>> small;
  std::unique_ptr<RtspPeer> large;
  bool ok = true;
};

std::unique_ptr<RtspPeer> StartPeer(int width, int height) {
  RtspPeer::Options options;
  options.in_band = true;
  options.extra = {"--width",   std::to_string(width),         "--height", std::to_string(height), "--fps", "25",
                   "--bitrate", width >= 1920 ? "4000" : "800"};
  auto peer = std::make_unique<RtspPeer>(compat::ProgramDir().string(), options);
  return peer->Start() ? std::move(peer) : nullptr;
}

Peers& ThePeers() {
  static Peers* peers = [] {
    auto* p = new Peers;
    for (int i = 0; i < kSmallPeers; ++i) {
      p->small.push_back(StartPeer(640, 360));
      p->ok = p->ok && p->small.back();
    }
    p->large = StartPeer(1920, 1080);
    p->ok = p->ok && p->large;
    return p;
  }();
  return *peers;
}

// The scenario's URLs, one per channel.
std::vector<std::string> Urls(bool hd) {
  Peers& p = ThePeers();
  if (hd) return {p.large->Url()};
  std::vector<std::string> urls;
  for (const auto& peer : p.small)
    for (int c = 0; c < kChannelsPerPeer; ++c) urls.push_back(peer->Url());
  return urls;
}

struct Result {
  double cpu = 0;
  double pictures = 0;  // a second
};
std::map<std::string, Result> g_results;

void Report(benchmark::State& state, const std::string& key, double cpu, double pictures) {
  const double window = std::chrono::duration<double>(kWindow).count();
  state.counters["cpu_s"] = cpu;
  state.counters["cores"] = cpu / window;
  if (pictures >= 0) state.counters["pictures_per_s"] = pictures / window;
  g_results[key] = Result{cpu, pictures / window};
}

void BM_Vireo(benchmark::State& state, int format, bool hd) {
  if (!ThePeers().ok) {
    state.SkipWithError("rtsp-peer did not start");
    return;
  }
  const std::vector<std::string> urls = Urls(hd);
  for (auto _ : state) {
    compat::MessageLoop loop;
    std::vector<HWND> windows;
    for (size_t i = 0; i < urls.size(); ++i) {
      HWND w = compat::CreateMessageWindow(loop, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
      compat::AttachSurface(w)->SetClientSize(hd ? 1280 : 320, hd ? 720 : 180);
      compat::ShowWindow(w, compat::SW_SHOW);
      windows.push_back(w);
    }
    Player_Init(format);
    Player_SetCallback(OnFrame);
    std::vector<int> handles;
    for (size_t i = 0; i < urls.size(); ++i) {
      const int h = Player_OpenStream(urls[i].c_str(), "", "", 0, 1, 0);
      Player_PlayStream(h, windows[i], 1);
      handles.push_back(h);
    }
    // The painter's part: take each window's picture, as a panel does when told.
    auto paint_until = [&](Clock::time_point until) {
      while (Clock::now() < until) {
        for (HWND w : windows)
          if (auto s = compat::GetSurface(w)) s->TakeLatest();
        loop.RunPending();
        std::this_thread::sleep_for(10ms);
      }
    };
    paint_until(Clock::now() + kWarmUp);
    const double cpu0 = corvel::testbed::SelfCpuSeconds();
    const int pictures0 = g_pictures;
    paint_until(Clock::now() + kWindow);
    const double cpu = corvel::testbed::SelfCpuSeconds() - cpu0;
    const int pictures = g_pictures - pictures0;
    for (int h : handles) Player_CloseStream(h);
    Player_Shutdown();
    for (HWND w : windows) {
      compat::DetachSurface(w);
      compat::DestroyWindow(w);
    }
    Report(state, std::string(hd ? "1080p" : "16x360p") + "/" + std::to_string(format), cpu, pictures);
  }
}

void BM_Ffmpeg(benchmark::State& state, bool hd) {
  if (!ThePeers().ok) {
    state.SkipWithError("rtsp-peer did not start");
    return;
  }
  const std::vector<std::string> urls = Urls(hd);
  for (auto _ : state) {
    std::vector<pid_t> children;
    for (const std::string& url : urls) children.push_back(corvel::testbed::StartFfmpegDecoder(url));
    std::this_thread::sleep_for(kWarmUp);
    auto cpu_of_all = [&] {
      double sum = 0;
      for (pid_t pid : children) sum += corvel::testbed::ProcessCpuSeconds(pid);
      return sum;
    };
    const double cpu0 = cpu_of_all();
    std::this_thread::sleep_for(kWindow);
    const double cpu = cpu_of_all() - cpu0;
    for (pid_t pid : children) corvel::testbed::StopProcess(pid);
    Report(state, std::string(hd ? "1080p" : "16x360p") + "/ffmpeg", cpu, -1);
  }
}

BENCHMARK_CAPTURE(BM_Vireo, 16x360p_format22, 22, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Vireo, 16x360p_format26, 26, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Ffmpeg, 16x360p, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Vireo, 1080p_format22, 22, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Vireo, 1080p_format26, 26, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Ffmpeg, 1080p, true)->Iterations(1)->Unit(benchmark::kSecond);

void PrintRatios() {
  bool header = false;
  for (const char* scenario : {"16x360p", "1080p"}) {
    auto ref = g_results.find(std::string(scenario) + "/ffmpeg");
    if (ref == g_results.end() || ref->second.cpu <= 0) continue;
    for (const char* format : {"22", "26"}) {
      auto it = g_results.find(std::string(scenario) + "/" + format);
      if (it == g_results.end()) continue;
      if (!header) {
        std::printf("\n%-9s %-7s %10s %10s %8s %12s\n", "streams", "format", "vireo_cpu", "ffmpeg_cpu", "ratio",
                    "pictures/s");
        header = true;
      }
      std::printf("%-9s %-7s %10.2f %10.2f %8.2f %12.1f   (goal: ratio <= 1.3)\n", scenario, format, it->second.cpu,
                  ref->second.cpu, it->second.cpu / ref->second.cpu, it->second.pictures);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
