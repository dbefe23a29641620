// bench_streamor: CPU seconds per GB of interleaved RTP received from one live RTSP stream
// (rtsp-peer: 1280x720 snow at 40 Mbit/s, so that the bytes dominate), measured over the same
// window for
//   - Streamor (this process: receive, parse and depacketise threads; frames reach a counting
//     callback; frame_MB_all counts the frame bytes of the whole run, warm-up included),
//   - FFmpeg's RTSP demuxer ("ffmpeg -rtsp_transport tcp -i URL -c copy -f null -", a child),
//   - the floor: the same session's bytes read by a plain recv loop in 4096-byte reads after the
//     same handshake, parsing nothing (what receiving the stream costs at all),
//   - memcpy of the same number of bytes in 4096-byte reads.
// Bytes are what the kernel counted as received on each reader's connection (ss -ti); CPU is
// user plus system time. The goals: Streamor under half of FFmpeg's CPU, and within 1.5 times
// the floor's.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/streamor/Streamor.h"
#include "media/streamor/rtsp_response.h"
#include "media/streamor/tiny_rtsp.h"
#include "media/streamor/tiny_tcp.h"
#include "testbed/peers/ReaderCost.h"
#include "testbed/peers/RtspPeer.h"

namespace {

using namespace std::chrono_literals;
using streamor::BaseUrl;
using streamor::ControlUrl;
using streamor::FindSdpMedia;
using streamor::ParseRtspResponse;
using streamor::ParseStatus;
using streamor::RtspResponse;
using streamor::RtspUrl;
using streamor::SessionId;
using streamor::tiny_rtsp;
using streamor::tiny_tcp;
constexpr auto kWarmUp = 3s;
constexpr auto kWindow = 10s;

struct Sample {
  double cpu_seconds = 0;
  double bytes = 0;
};

std::string BinDir() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

// The peer starts with the first benchmark that reads from it; a run whose filter selects only
// memcpy (or nothing) starts none.
corvel::testbed::RtspPeer* g_peer = nullptr;

corvel::testbed::RtspPeer& Peer() {
  if (g_peer == nullptr) {
    corvel::testbed::RtspPeer::Options o;
    o.extra = {"--width", "1280", "--height", "720", "--bitrate", "40000", "--pattern", "snow", "--key-int", "30"};
    g_peer = new corvel::testbed::RtspPeer(BinDir(), o);
    if (!g_peer->Start()) std::fprintf(stderr, "bench_streamor: %s\n", g_peer->error().c_str());
  }
  return *g_peer;
}

Sample Measure(pid_t pid, bool self) {
  return {self ? corvel::testbed::SelfCpuSeconds() : corvel::testbed::ProcessCpuSeconds(pid),
          corvel::testbed::ReceivedBytes(Peer().port())};
}

using Result = corvel::testbed::ReaderResult;
Result g_streamor, g_ffmpeg, g_floor, g_memcpy;

void Report(benchmark::State& state, const Sample& a, const Sample& b, Result& out) {
  const double bytes = b.bytes - a.bytes;
  const double cpu = b.cpu_seconds - a.cpu_seconds;
  out.ran = true;
  out.cpu_per_gb = bytes > 0 ? cpu / (bytes / 1e9) : 0;
  out.mbytes = bytes / 1e6;
  state.SetIterationTime(cpu);
  state.counters["cpu_s_per_GB"] = out.cpu_per_gb;
  state.counters["MB"] = out.mbytes;
  state.counters["cpu_s"] = cpu;
}

std::atomic<uint64_t> g_frame_bytes{0};

int COMPAT_STDCALL CountFrame(int, int, int, const void*, TFrameInfo* info) {
  g_frame_bytes += info->dataLength;
  return 0;
}

void BM_Streamor(benchmark::State& state) {
  for (auto _ : state) {
    int handle = 0;
    Smr_Init(&handle);
    Smr_SetCallback(handle, 0, 0, &CountFrame);
    Smr_OpenStream(handle, Peer().Url().c_str(), 0, 0, nullptr, nullptr);
    std::this_thread::sleep_for(kWarmUp);
    const Sample a = Measure(getpid(), true);
    std::this_thread::sleep_for(kWindow);
    const Sample b = Measure(getpid(), true);
    Smr_Deinit(&handle);
    Report(state, a, b, g_streamor);
    state.counters["frame_MB_all"] = static_cast<double>(g_frame_bytes.load()) / 1e6;
  }
}

void BM_FFmpeg(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = corvel::testbed::StartFfmpegReader(Peer().Url());
    if (pid <= 0) {
      state.SkipWithError("ffmpeg could not be started");
      return;
    }
    std::this_thread::sleep_for(kWarmUp);
    const Sample a = Measure(pid, false);
    std::this_thread::sleep_for(kWindow);
    const Sample b = Measure(pid, false);
    corvel::testbed::StopProcess(pid);
    Report(state, a, b, g_ffmpeg);
  }
}

// The floor: the same session's bytes read by a plain recv loop (the reads Streamor makes, at
// most tiny_tcp::kReadSize bytes each) after the same RTSP handshake, on one thread of this
// process, parsing nothing.
class FloorSession {
 public:
  // Connects and plays: false with the failed step in error().
  bool Play(const std::string& url) {
    RtspUrl parts;
    if (tiny_rtsp::ParseUrl(url, parts) != 0) return Fail("url");
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(parts.port)));
    inet_pton(AF_INET, parts.host.c_str(), &address.sin_addr);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fail("connect");
    RtspResponse response;
    if (!Request("OPTIONS " + parts.url, "", response)) return Fail("OPTIONS");
    if (!Request("DESCRIBE " + parts.url, "Accept: application/sdp\r\n", response)) return Fail("DESCRIBE");
    const std::string base = BaseUrl(parts.url, response.Header("Content-Base"), response.Header("Content-Location"));
    const std::string setup = ControlUrl(base, FindSdpMedia(response.body, "video").control);
    if (!Request("SETUP " + setup, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", response))
      return Fail("SETUP");
    const std::string session(SessionId(response.Header("Session")));
    if (!Request("PLAY " + base, "Session: " + session + "\r\nRange: npt=0.000-\r\n", response)) return Fail("PLAY");
    return true;
  }

  // Reads until stop is set; what came after the PLAY answer is not looked at.
  void ReadUntil(const std::atomic<bool>& stop) {
    char buffer[tiny_tcp::kReadSize];
    while (!stop.load(std::memory_order_relaxed)) {
      if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
    }
  }

  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~FloorSession() { Close(); }
  const std::string& error() const { return error_; }

 private:
  bool Fail(const char* step) {
    error_ = std::string("floor session: ") + step + " failed";
    return false;
  }

  // One request and its answer (200 only). Bytes after the answer stay in pending_.
  bool Request(const std::string& line, const std::string& headers, RtspResponse& response) {
    const std::string text =
        line + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq_++) + "\r\nUser-Agent: floor\r\n" + headers + "\r\n";
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return false;
    answer_.clear();
    for (;;) {
      if (!pending_.empty() && pending_[0] == '$') {
        // Interleaved data ahead of the answer (after PLAY): skip whole packets.
        const size_t size = pending_.size() < 4
                                ? 0
                                : 4 + ((static_cast<uint8_t>(pending_[2]) << 8) | static_cast<uint8_t>(pending_[3]));
        if (size != 0 && pending_.size() >= size) {
          pending_.erase(0, size);
          continue;
        }
      } else if (!pending_.empty()) {
        const ParseStatus status = ParseRtspResponse(pending_, response);
        if (status == ParseStatus::kMalformed) return false;
        if (status == ParseStatus::kComplete) {
          answer_ = pending_.substr(0, response.whole_size);
          pending_.erase(0, response.whole_size);
          ParseRtspResponse(answer_, response);  // views into answer_, which stays
          return response.status_code == 200;
        }
      }
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  int fd_ = -1;
  int cseq_ = 1;
  std::string pending_;
  std::string answer_;
  std::string error_;
};

void BM_Floor(benchmark::State& state) {
  for (auto _ : state) {
    FloorSession session;
    if (!session.Play(Peer().Url())) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    std::atomic<bool> stop{false};
    std::thread reader([&] { session.ReadUntil(stop); });
    std::this_thread::sleep_for(kWarmUp);
    const Sample a = Measure(getpid(), true);
    std::this_thread::sleep_for(kWindow);
    const Sample b = Measure(getpid(), true);
    stop = true;
    ::shutdown(session.fd(), SHUT_RDWR);
    reader.join();
    Report(state, a, b, g_floor);
  }
}

void BM_Memcpy(benchmark::State& state) {
  const double bytes = g_streamor.mbytes > 0 ? g_streamor.mbytes * 1e6 : 50e6;
  std::vector<uint8_t> source(64 << 20, 0x5A);
  std::vector<uint8_t> target(4096);
  for (auto _ : state) {
    const double start = corvel::testbed::SelfCpuSeconds();
    size_t offset = 0;
    for (double copied = 0; copied < bytes; copied += 4096) {
      std::memcpy(target.data(), source.data() + offset, 4096);
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
      offset = (offset + 4096) % source.size();
    }
    const double cpu = corvel::testbed::SelfCpuSeconds() - start;
    g_memcpy.ran = true;
    g_memcpy.cpu_per_gb = cpu / (bytes / 1e9);
    g_memcpy.mbytes = bytes / 1e6;
    state.SetIterationTime(cpu);
    state.counters["cpu_s_per_GB"] = g_memcpy.cpu_per_gb;
    state.counters["MB"] = g_memcpy.mbytes;
  }
}

BENCHMARK(BM_Streamor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The table holds only what ran: a filtered run (or --benchmark_list_tests) prints no figure of
  // a benchmark it did not measure.
  if (corvel::testbed::PrintReaderTable(
          {{"Streamor", &g_streamor}, {"FFmpeg", &g_ffmpeg}, {"floor", &g_floor}, {"memcpy", &g_memcpy}},
          static_cast<long long>(kWindow.count()))) {
    if (g_streamor.ran && g_ffmpeg.ran && g_ffmpeg.cpu_per_gb > 0)
      std::printf("  Streamor / FFmpeg = %.2f (goal: under 0.50)\n", g_streamor.cpu_per_gb / g_ffmpeg.cpu_per_gb);
    if (g_streamor.ran && g_floor.ran && g_floor.cpu_per_gb > 0)
      std::printf("  Streamor / floor = %.2f (goal: within 1.50)\n", g_streamor.cpu_per_gb / g_floor.cpu_per_gb);
  }
  if (g_peer != nullptr) g_peer->Stop();
  return 0;
}
