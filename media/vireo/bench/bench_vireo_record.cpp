// bench_vireo_record: the cost of Vireo's local recordings, side by side in one run.
// - Record16: 16 channels of 16 RTSP sources (rtsp-peer: 640 × 360 snow at 8 Mbit/s, one key frame
//   a second) recorded to MP4 files through the exports: CPU seconds (user plus system of this
//   process: Streamor's receive and parse, the dispatch into the channel queues, the recording
//   threads and their writes) per GB received, against 16 "ffmpeg -rtsp_transport tcp -i URL -c
//   copy -f mp4 FILE" children on the same peer (their CPU summed). Goal: under 0.5 of FFmpeg.
// - WriterAndLoop: the MP4 writer's throughput writing 512 MB of samples as a camera sends
//   them (a 128 KB key frame, then 24 frames of 16 KB) as fast as it can, against a plain loop
//   writing the same bytes in the same pieces (fwrite, unbuffered) into the same folder, the two
//   taking turns. Goal: at least 0.9 of the loop.
// Bytes received are what the kernel counted on the connections to the peer.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/vireo/Mp4Writer.h"
#include "media/vireo/Vireo.h"
#include "testbed/peers/ReaderCost.h"
#include "testbed/peers/RtspPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace corvel::testbed;
namespace fs = std::filesystem;
constexpr auto kWarmUp = 4s;
constexpr auto kWindow = 10s;
constexpr int kChannels = 16;
constexpr size_t kKeyBytes = 128 * 1024;
constexpr size_t kOtherBytes = 16 * 1024;
constexpr size_t kGroupBytes = kKeyBytes + 24 * kOtherBytes;  // one second of a 25 fps stream
constexpr size_t kGroups = (512u << 20) / kGroupBytes;
constexpr size_t kWriteBytes = kGroups * kGroupBytes;

std::string BinDir() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

fs::path OutDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("bench_vireo_record." + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

RtspPeer* g_peer = nullptr;
RtspPeer& Peer() {
  if (g_peer == nullptr) {
    RtspPeer::Options o;
    o.extra = {"--width", "640", "--height", "360", "--bitrate", "8000", "--pattern", "snow", "--key-int", "30"};
    g_peer = new RtspPeer(BinDir(), o);
    if (!g_peer->Start()) std::fprintf(stderr, "bench_vireo_record: %s\n", g_peer->error().c_str());
  }
  return *g_peer;
}

// 16 distinct URLs of the one peer (user info tells them apart): 16 sources, 16 connections.
std::string UrlOf(int i) {
  return "rtsp://r" + std::to_string(i) + ":x@127.0.0.1:" + std::to_string(Peer().port()) + "/test";
}

ReaderResult g_record, g_ffmpeg;
double g_writerMBs = 0, g_loopMBs = 0;

void Report(benchmark::State& state, double cpu, double bytes, ReaderResult& out) {
  out.ran = true;
  out.cpu_per_gb = bytes > 0 ? cpu / (bytes / 1e9) : 0;
  out.mbytes = bytes / 1e6;
  state.SetIterationTime(cpu);
  state.counters["cpu_s_per_GB"] = out.cpu_per_gb;
  state.counters["MB"] = out.mbytes;
}

void BM_Record16(benchmark::State& state) {
  for (auto _ : state) {
    Player_Init(23);
    std::vector<int> handles;
    for (int i = 0; i < kChannels; ++i) {
      const int h = Player_OpenStream(UrlOf(i).c_str(), "", "", 0, 1, i);
      handles.push_back(h);
      Player_RecordingToLocalFile(h, (OutDir() / ("vireo" + std::to_string(i) + ".mp4")).c_str());
    }
    std::this_thread::sleep_for(kWarmUp);
    const double cpu0 = SelfCpuSeconds();
    const double bytes0 = ReceivedBytes(Peer().port());
    std::this_thread::sleep_for(kWindow);
    const double cpu1 = SelfCpuSeconds();
    const double bytes1 = ReceivedBytes(Peer().port());
    for (int h : handles) Player_CloseStream(h);
    Player_Shutdown();
    Report(state, cpu1 - cpu0, bytes1 - bytes0, g_record);
    uintmax_t recorded = 0;
    for (int i = 0; i < kChannels; ++i) {
      std::error_code ec;
      const uintmax_t size = fs::file_size(OutDir() / ("vireo" + std::to_string(i) + ".mp4"), ec);
      recorded += ec ? 0 : size;
    }
    state.counters["recorded_MB_all"] = static_cast<double>(recorded) / 1e6;
  }
}

pid_t StartFfmpegRecorder(const std::string& url, const fs::path& file) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url.c_str(), "-c",
           "copy", "-f", "mp4", "-y", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void BM_FFmpeg16(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<pid_t> pids;
    for (int i = 0; i < kChannels; ++i)
      pids.push_back(StartFfmpegRecorder(UrlOf(i), OutDir() / ("ffmpeg" + std::to_string(i) + ".mp4")));
    std::this_thread::sleep_for(kWarmUp);
    auto cpu = [&] {
      double sum = 0;
      for (pid_t p : pids) sum += ProcessCpuSeconds(p);
      return sum;
    };
    const double cpu0 = cpu();
    const double bytes0 = ReceivedBytes(Peer().port());
    std::this_thread::sleep_for(kWindow);
    const double cpu1 = cpu();
    const double bytes1 = ReceivedBytes(Peer().port());
    for (pid_t p : pids) kill(p, SIGINT);  // ffmpeg completes its file on an interrupt
    for (pid_t p : pids) waitpid(p, nullptr, 0);
    Report(state, cpu1 - cpu0, bytes1 - bytes0, g_ffmpeg);
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One pass of the writer over kWriteBytes, in seconds.
double WriterPass(const std::vector<uint8_t>& sample) {
  const fs::path file = OutDir() / "writer.mp4";
  const auto start = std::chrono::steady_clock::now();
  vireo::TMp4Writer* w = nullptr;
  vireo::Mp4WriterCreate(&w);
  vireo::Mp4WriterSetVideo(w, 640, 360, 25);
  vireo::Mp4WriterOpen(w, file.c_str());
  for (size_t i = 0; i < kGroups * 25; ++i) {
    const bool key = i % 25 == 0;
    vireo::Mp4WriterAddSample(w, 1, sample.data(), key ? kKeyBytes : kOtherBytes, key ? 1 : 0, 25);
  }
  vireo::Mp4WriterFree(&w);
  const double s = Seconds(start);
  fs::remove(file);
  return s;
}

// One pass of the plain loop over the same bytes in the same pieces, in seconds.
double LoopPass(const std::vector<uint8_t>& sample) {
  const fs::path file = OutDir() / "loop.bin";
  const auto start = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(file.c_str(), "wb");
  std::setvbuf(f, nullptr, _IONBF, 0);
  for (size_t i = 0; i < kGroups * 25; ++i) std::fwrite(sample.data(), 1, i % 25 == 0 ? kKeyBytes : kOtherBytes, f);
  std::fclose(f);
  const double s = Seconds(start);
  fs::remove(file);
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The writer and the loop take turns (writer first in even rounds, loop first in odd ones), so
// both meet the same state of the page cache and of the disk's writeback, which the recordings
// before them leave behind and which fades during the rounds. The figures are the medians of the
// rounds; the ratio is the median of the rounds' own ratios.
constexpr int kWriteRounds = 5;
double g_writerRatio = 0;

void BM_WriterAndLoop(benchmark::State& state) {
  const std::vector<uint8_t> sample(kKeyBytes, 0x5A);
  for (auto _ : state) {
    std::vector<double> writer, loop, ratio;
    double total = 0;
    for (int round = 0; round < kWriteRounds; ++round) {
      double w = 0, l = 0;
      if (round % 2 == 0) {
        w = WriterPass(sample);
        l = LoopPass(sample);
      } else {
        l = LoopPass(sample);
        w = WriterPass(sample);
      }
      const double mb = static_cast<double>(kWriteBytes) / 1e6;
      writer.push_back(mb / w);
      loop.push_back(mb / l);
      ratio.push_back(l / w);
      total += w + l;
    }
    state.SetIterationTime(total);
    g_writerMBs = Median(writer);
    g_loopMBs = Median(loop);
    g_writerRatio = Median(ratio);
    state.counters["writer_MB_per_s"] = g_writerMBs;
    state.counters["loop_MB_per_s"] = g_loopMBs;
  }
}

BENCHMARK(BM_Record16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterAndLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (PrintReaderTable({{"Record16", &g_record}, {"FFmpeg16", &g_ffmpeg}}, static_cast<long long>(kWindow.count()))) {
    if (g_record.ran && g_ffmpeg.ran && g_ffmpeg.cpu_per_gb > 0)
      std::printf("  Record16 / FFmpeg16 = %.2f (goal: under 0.5)\n", g_record.cpu_per_gb / g_ffmpeg.cpu_per_gb);
  }
  if (g_writerMBs > 0 && g_loopMBs > 0)
    std::printf(
        "  Writer %.0f MB/s, plain write loop %.0f MB/s (medians of %d alternating rounds): %.2f (goal: at least "
        "0.9)\n",
        g_writerMBs, g_loopMBs, kWriteRounds, g_writerRatio);
  if (g_peer != nullptr) g_peer->Stop();
  std::error_code ec;
  fs::remove_all(OutDir(), ec);
  return 0;
}
