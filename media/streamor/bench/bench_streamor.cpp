// bench_streamor: CPU seconds per GB of interleaved RTP received from a live RTSP stream
// (rtsp-peer: 1280x720 snow at 40 Mbit/s, so that the bytes dominate), for three readers that
// read side by side, each its own session of the same peer, in the same windows:
//   - Streamor (this process: its receive thread parses, depacketises and calls a counting
//     callback; frame_MB_all counts the frame bytes of the whole run, warm-up included),
//   - the floor: a plain recv loop on one thread of this process, in reads of tiny_tcp::kReadSize
//     bytes, after the same RTSP handshake, parsing nothing (what receiving the stream costs at
//     all),
//   - FFmpeg's RTSP demuxer ("ffmpeg -rtsp_transport tcp -i URL -c copy -f null -", a child),
// and memcpy of Streamor's number of bytes in 4096-byte pieces. The machine this runs on is
// shared, so the readers share every window's load: each figure is the median of kRepetitions
// windows, and each ratio the median of the windows' own ratios.
// Bytes are what the kernel counted as received on each reader's connection (TCP_INFO for this
// process's two, ss -ti for all of them); CPU is user plus system time (the floor's thread's own
// clock, Streamor's the rest of this process but the main thread). The goals: Streamor under half
// of FFmpeg's CPU, and within 1.5 times the floor's.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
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
constexpr auto kWindow = 6s;
constexpr int kRepetitions = 5;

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

using Result = corvel::testbed::ReaderResult;
Result g_streamor, g_ffmpeg, g_floor, g_memcpy;

std::atomic<uint64_t> g_frame_bytes{0};

int COMPAT_STDCALL CountFrame(int, int, int, const void*, TFrameInfo* info) {
  g_frame_bytes += info->dataLength;
  return 0;
}

// The floor: the same stream's bytes read by a plain recv loop (reads of tiny_tcp::kReadSize
// bytes, the most Streamor's take) after the same RTSP handshake, on one thread of this process,
// parsing nothing.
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
    std::vector<char> buffer(tiny_tcp::kReadSize);
    while (!stop.load(std::memory_order_relaxed)) {
      if (recv(fd_, buffer.data(), buffer.size(), 0) <= 0) return;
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

// The bytes received on this process's connections to the peer other than the floor's: Streamor's.
double OwnBytesExcept(int floor_fd) {
  double total = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (fd == floor_fd || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != Peer().port()) continue;
    const double bytes = corvel::testbed::SocketBytesReceived(fd);
    if (bytes > 0) total += bytes;
  }
  return total;
}

double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One reader's CPU seconds and received bytes at a moment.
struct Sample {
  double cpu_seconds = 0;
  double bytes = 0;
};

// What every reader reports over the windows.
struct Windows {
  std::vector<double> cpu_per_gb;
  double mbytes = 0;

  void Add(const Sample& a, const Sample& b) {
    const double bytes = b.bytes - a.bytes;
    cpu_per_gb.push_back(bytes > 0 ? (b.cpu_seconds - a.cpu_seconds) / (bytes / 1e9) : 0);
    mbytes += bytes / 1e6;
  }
  void Store(Result& out) const {
    out.ran = !cpu_per_gb.empty();
    out.cpu_per_gb = Median(cpu_per_gb);
    out.mbytes = mbytes;
  }
};

std::vector<double> g_streamor_per_floor, g_streamor_per_ffmpeg;
std::string g_load_before, g_load_after;

// Keeps this thread, and the threads and children it starts, on one CPU (the last it may use)
// while it lives.
class OnOneCpu {
 public:
  OnOneCpu() {
    if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &before_)) last = cpu;
    if (last < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    cpu_ = last;
  }
  ~OnOneCpu() {
    if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
  }
  OnOneCpu(const OnOneCpu&) = delete;
  OnOneCpu& operator=(const OnOneCpu&) = delete;
  int cpu() const { return pinned_ ? cpu_ : -1; }

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
  int cpu_ = -1;
};

int g_cpu = -1;

// Streamor, the floor and FFmpeg read side by side through the same windows, on one CPU, so that
// the load of the machine (what else runs on that core, its caches, its clock) is the same for
// each: their own work is a few per cent of it.
void BM_Readers(benchmark::State& state) {
  for (auto _ : state) {
    g_load_before = LoadAverage();
    const OnOneCpu pinned;
    g_cpu = pinned.cpu();
    int handle = 0;
    Smr_Init(&handle);
    Smr_SetCallback(handle, 0, 0, &CountFrame);
    Smr_OpenStream(handle, Peer().Url().c_str(), 0, 0, nullptr, nullptr);
    FloorSession floor;
    if (!floor.Play(Peer().Url())) {
      Smr_Deinit(&handle);
      state.SkipWithError(floor.error().c_str());
      return;
    }
    std::atomic<bool> stop{false};
    std::thread reader([&] { floor.ReadUntil(stop); });
    clockid_t floor_clock{};
    pthread_getcpuclockid(reader.native_handle(), &floor_clock);
    const pid_t ffmpeg = corvel::testbed::StartFfmpegReader(Peer().Url());
    std::this_thread::sleep_for(kWarmUp);

    struct Moment {
      Sample streamor, floor, ffmpeg;
    };
    auto now = [&] {
      Moment m;
      const double main_cpu = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
      m.floor = {ClockSeconds(floor_clock), corvel::testbed::SocketBytesReceived(floor.fd())};
      m.streamor = {corvel::testbed::SelfCpuSeconds() - m.floor.cpu_seconds - main_cpu, OwnBytesExcept(floor.fd())};
      if (ffmpeg > 0)
        m.ffmpeg = {corvel::testbed::ProcessCpuSeconds(ffmpeg),
                    corvel::testbed::ReceivedBytes(Peer().port()) - m.floor.bytes - m.streamor.bytes};
      return m;
    };
    Windows streamor, floor_windows, ffmpeg_windows;
    double cpu = 0;
    for (int i = 0; i < kRepetitions; ++i) {
      const Moment a = now();
      std::this_thread::sleep_for(kWindow);
      const Moment b = now();
      streamor.Add(a.streamor, b.streamor);
      floor_windows.Add(a.floor, b.floor);
      if (floor_windows.cpu_per_gb.back() > 0)
        g_streamor_per_floor.push_back(streamor.cpu_per_gb.back() / floor_windows.cpu_per_gb.back());
      if (ffmpeg > 0) {
        ffmpeg_windows.Add(a.ffmpeg, b.ffmpeg);
        if (ffmpeg_windows.cpu_per_gb.back() > 0)
          g_streamor_per_ffmpeg.push_back(streamor.cpu_per_gb.back() / ffmpeg_windows.cpu_per_gb.back());
      }
      cpu += b.streamor.cpu_seconds - a.streamor.cpu_seconds;
    }
    corvel::testbed::StopProcess(ffmpeg);
    stop = true;
    ::shutdown(floor.fd(), SHUT_RDWR);
    reader.join();
    Smr_Deinit(&handle);
    g_load_after = LoadAverage();

    streamor.Store(g_streamor);
    floor_windows.Store(g_floor);
    ffmpeg_windows.Store(g_ffmpeg);
    state.SetIterationTime(cpu);
    state.counters["streamor_cpu_s_per_GB"] = g_streamor.cpu_per_gb;
    state.counters["floor_cpu_s_per_GB"] = g_floor.cpu_per_gb;
    state.counters["ffmpeg_cpu_s_per_GB"] = g_ffmpeg.cpu_per_gb;
    state.counters["frame_MB_all"] = static_cast<double>(g_frame_bytes.load()) / 1e6;
    if (ffmpeg <= 0) state.SkipWithError("ffmpeg could not be started");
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

BENCHMARK(BM_Readers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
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
    if (g_streamor.ran)
      std::printf("  (the readers side by side on CPU %d: medians of %d windows; load average %s before, %s after)\n",
                  g_cpu, kRepetitions, g_load_before.c_str(), g_load_after.c_str());
    auto ratios = [](const char* name, const std::vector<double>& values, const char* goal) {
      if (values.empty()) return;
      std::printf("  %s = %.2f (median of the windows' ratios:", name, Median(values));
      for (double v : values) std::printf(" %.2f", v);
      std::printf("; goal: %s)\n", goal);
    };
    ratios("Streamor / FFmpeg", g_streamor_per_ffmpeg, "under 0.50");
    ratios("Streamor / floor", g_streamor_per_floor, "within 1.50");
  }
  if (g_peer != nullptr) g_peer->Stop();
  return 0;
}
