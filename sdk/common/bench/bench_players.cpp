// The player engine's cost against FFmpeg's, side by side in one run:
// - 64 ports fed the simulator's 360p clip at 25 frames a second through InputData, each
//   presenting to its own 240 x 135 surface (a painter thread takes every picture), against 64
//   threads decoding the same stream with libavcodec at the same pace and presenting nothing.
//   Counters: CPU seconds per second of video for all 64 streams, and the ratio (goal <= 1.3).
// - one 1080p stream the same way, port against libavcodec;
// - the time from a frame's last InputData to its presentation (p50, p99), over the 64 ports.
// bench/run Ports runs it; a run takes about a minute.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "compat/message.h"
#include "compat/video_surface.h"
#include "sdk/common/player/PlayerEngine.h"
#include "sdk/common/tests/PlayerTesting.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The clip's frames in the Hik format with time stamps running on across loops.
std::vector<std::vector<uint8_t>> Frames(const sdktest::Clip& clip, int count) {
  std::vector<std::vector<uint8_t>> out;
  for (int k = 0; k < count; ++k) {
    const size_t u = static_cast<size_t>(k) % clip.units.size();
    sdkmedia::FrameInfo info{clip.keys[u], static_cast<uint32_t>(k * 40), clip.width, clip.height, 25};
    out.push_back(sdkmedia::EncodeFrame(sdkmedia::Make::kHik, info, clip.units[u]));
  }
  return out;
}

// Windows with surfaces on a painter thread that takes every picture, as a video panel does.
class Painter {
 public:
  explicit Painter(int count, int w, int h) {
    std::atomic<bool> ready{false};
    thread_ = std::thread([&, count, w, h] {
      pthread_setname_np(pthread_self(), "painter");
      compat::MessageLoop loop;
      loop_ = &loop;
      for (int k = 0; k < count; ++k) {
        HWND hwnd = compat::CreateMessageWindow(loop, [](HWND wnd, UINT msg, WPARAM, LPARAM) -> LRESULT {
          if (msg == compat::WM_VIDEO_PICTURE)
            if (auto s = compat::GetSurface(wnd)) s->TakeLatest();
          return 0;
        });
        compat::AttachSurface(hwnd)->SetClientSize(w, h);
        windows_.push_back(hwnd);
      }
      ready = true;
      loop.Run();
      for (HWND hwnd : windows_) {
        compat::DetachSurface(hwnd);
        compat::DestroyWindow(hwnd);
      }
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Painter() {
    loop_->Quit();
    thread_.join();
  }
  HWND Window(int k) const { return windows_[static_cast<size_t>(k)]; }

 private:
  std::thread thread_;
  compat::MessageLoop* loop_ = nullptr;
  std::vector<HWND> windows_;
};

// Feeds `streams` ports one frame each every 40 ms for `frames` frames; CPU seconds used.
double RunPorts(const sdktest::Clip& clip, int streams, int frames, std::vector<double>* latencies_ms) {
  sdkplayer::Engine engine(sdkmedia::Make::kHik, streams + 1);
  Painter painter(streams, 240, 135);
  const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kHik, {clip.width, clip.height, 25});
  const auto data = Frames(clip, frames);
  std::vector<std::shared_ptr<sdkplayer::Port>> ports;
  for (int k = 0; k < streams; ++k) {
    auto p = engine.Get(k);
    p->OpenStream(header, 2097152);
    p->Play(painter.Window(k));
    ports.push_back(p);
  }
  std::vector<int64_t> seen(static_cast<size_t>(streams), 0);
  const double cpu0 = ProcessCpuSeconds();
  auto next = Clock::now();
  for (int f = 0; f < frames; ++f) {
    for (int k = 0; k < streams; ++k) ports[static_cast<size_t>(k)]->InputData(data[static_cast<size_t>(f)]);
    next += std::chrono::milliseconds(40);
    std::this_thread::sleep_until(next);
    if (latencies_ms) {
      for (int k = 0; k < streams; ++k) {
        int64_t in = 0, out = 0;
        ports[static_cast<size_t>(k)]->LastLatency(&in, &out);
        if (in != 0 && in != seen[static_cast<size_t>(k)]) {
          seen[static_cast<size_t>(k)] = in;
          latencies_ms->push_back(double(out - in) / 1e6);
        }
      }
    }
  }
  const double cpu = ProcessCpuSeconds() - cpu0;
  for (auto& p : ports) p->CloseStream();
  return cpu;
}

// The same pace through plain libavcodec: one thread and one decoder per stream.
double RunFFmpeg(const sdktest::Clip& clip, int streams, int frames) {
  const double cpu0 = ProcessCpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int k = 0; k < streams; ++k) {
    threads.emplace_back([&] {
      pthread_setname_np(pthread_self(), "ffmpeg-ref");  // apart from the ports' threads in a profile
      const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
      AVCodecContext* ctx = avcodec_alloc_context3(codec);
      ctx->thread_count = 1;
      ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
      avcodec_open2(ctx, codec, nullptr);
      AVPacket* pkt = av_packet_alloc();
      AVFrame* pic = av_frame_alloc();
      auto next = start;
      for (int f = 0; f < frames; ++f) {
        const auto& u = clip.units[static_cast<size_t>(f) % clip.units.size()];
        av_new_packet(pkt, static_cast<int>(u.size()));
        std::memcpy(pkt->data, u.data(), u.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, pic) == 0) av_frame_unref(pic);
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
      }
      av_frame_free(&pic);
      av_packet_free(&pkt);
      avcodec_free_context(&ctx);
    });
  }
  for (auto& t : threads) t.join();
  return ProcessCpuSeconds() - cpu0;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * double(v.size() - 1))];
}

// The machine is shared: the load changes while a benchmark runs. So the two sides take turns
// in rounds (ports, FFmpeg, FFmpeg, ports, ...), and each side's CPU time is summed over its
// rounds; the machine's load average at the start is printed with the figures.
struct Sides {
  double ports = 0;
  double ffmpeg = 0;
};

Sides TakeTurns(const sdktest::Clip& clip, int streams, int frames, int rounds, std::vector<double>* latencies_ms) {
  Sides cpu;
  for (int r = 0; r < rounds; ++r) {
    const bool ports_first = r % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == ports_first)
        cpu.ports += RunPorts(clip, streams, frames, latencies_ms);
      else
        cpu.ffmpeg += RunFFmpeg(clip, streams, frames);
    }
  }
  return cpu;
}

double LoadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

void BM_Ports64At360p(benchmark::State& state) {
  const auto clip = sdktest::LoadClip("main.h264");
  constexpr int kStreams = 64, kFrames = 125, kRounds = 4;  // 5 s of video per stream and round
  for (auto _ : state) {
    state.counters["load_average"] = LoadAverage();
    std::vector<double> latencies;
    const Sides cpu = TakeTurns(clip, kStreams, kFrames, kRounds, &latencies);
    const double seconds = kRounds * kFrames / 25.0;
    state.counters["ports_cpu_per_s"] = cpu.ports / seconds;
    state.counters["ffmpeg_cpu_per_s"] = cpu.ffmpeg / seconds;
    state.counters["ratio"] = cpu.ports / cpu.ffmpeg;
    state.counters["latency_p50_ms"] = Percentile(latencies, 0.5);
    state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
  }
}
BENCHMARK(BM_Ports64At360p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OnePortAt1080p(benchmark::State& state) {
  const auto dir = sdktest::TempDir();
  const auto clip = sdktest::MakeClip(dir / "hd.h264", 1920, 1080, 4);
  constexpr int kFrames = 100, kRounds = 2;
  for (auto _ : state) {
    state.counters["load_average"] = LoadAverage();
    const Sides cpu = TakeTurns(clip, 1, kFrames, kRounds, nullptr);
    const double seconds = kRounds * kFrames / 25.0;
    state.counters["port_cpu_per_s"] = cpu.ports / seconds;
    state.counters["ffmpeg_cpu_per_s"] = cpu.ffmpeg / seconds;
    state.counters["ratio"] = cpu.ports / cpu.ffmpeg;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OnePortAt1080p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
