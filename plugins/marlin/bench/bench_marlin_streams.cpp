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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Marlin.h"
#include "NetSDK.h"
#include "compat/paths.h"
#include "compat/process.h"
#include "media/MediaFormat.h"
#include "wire/DevsimWire.h"

namespace {

std::atomic<int64_t> g_news{0};

}  // namespace

// GCC takes the replaced operator delete's free() for a mismatch with operator new once both are
// inlined; they are the process's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts allocations of the whole process (the plug-in and the SDK use the same operator new).
void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace std::chrono_literals;

constexpr int kStreams = 64;
constexpr auto kWarmUp = 1500ms;
constexpr auto kWindow = 6s;
constexpr const char* kAddress = "127.0.0.9";

// utime + stime of a process from /proc, in seconds.
double ProcessCpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The simulator as a process: one XM device with 64 channels, 100 blocks a second per stream.
class Devsim {
 public:
  bool Start(std::string* error) {
    const auto bin = compat::ProgramDir();
    const auto dir = std::filesystem::temp_directory_path() / ("bench-marlin-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    conf_ = dir / "xm.conf";
    port_ = static_cast<uint16_t>(20000 + getpid() % 10000);
    std::ofstream(conf_) << "[control]\naddress = 127.0.0.1\nport = 0\n[device xm]\nmake = xm\naddress = " << kAddress
                         << "\nport = " << port_
                         << "\nuser = admin 123456\nanalog_channels = 64\nanalog_start = 0\nfps = 100\n"
                            "main_clip = main.h264\nsub_clip = sub.h264\n";
    null_fd_ = open("/dev/null", O_WRONLY);
    compat::StartOptions options;
    options.stdout_fd = null_fd_;
    process_ = compat::Process::Start(bin / "devsim", {conf_.string()}, options, error);
    if (!process_) return false;
    // Ready once a login answers.
    for (int i = 0; i < 200; ++i) {
      std::string why;
      if (auto c = devsim::Connection::Open(kAddress, port_, 100ms, &why)) return true;
      std::this_thread::sleep_for(20ms);
    }
    *error = "devsim did not listen";
    return false;
  }
  ~Devsim() {
    if (process_) process_->Kill();
    if (null_fd_ >= 0) close(null_fd_);
    std::error_code ec;
    std::filesystem::remove_all(conf_.parent_path(), ec);
  }
  uint16_t port() const { return port_; }

 private:
  std::filesystem::path conf_;
  uint16_t port_ = 0;
  int null_fd_ = -1;
  std::unique_ptr<compat::Process> process_;
};

struct Counter {
  std::atomic<int64_t> blocks{0};
  std::atomic<int64_t> bytes{0};
};

void COMPAT_STDCALL CountMarlin(LONG, LONG, const BYTE*, LONG length, intptr_t user) {
  auto* c = reinterpret_cast<Counter*>(user);
  c->blocks.fetch_add(1, std::memory_order_relaxed);
  c->bytes.fetch_add(length, std::memory_order_relaxed);
}

int COMPAT_STDCALL CountSdk(LONG, const NETSDK_FRAME* frame, intptr_t user) {
  auto* c = reinterpret_cast<Counter*>(user);
  c->blocks.fetch_add(1, std::memory_order_relaxed);
  c->bytes.fetch_add(frame->dwPacketSize, std::memory_order_relaxed);
  return 1;
}

// Measures this process's CPU, the bytes and the allocations over the window.
void Measure(benchmark::State& state, Counter& counter) {
  std::this_thread::sleep_for(kWarmUp);
  const int64_t blocks0 = counter.blocks, bytes0 = counter.bytes, news0 = g_news;
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double blocks = static_cast<double>(counter.blocks - blocks0);
  const double bytes = static_cast<double>(counter.bytes - bytes0);
  const double news = static_cast<double>(g_news - news0);
  state.counters["cpu_s_per_GB"] = bytes > 0 ? cpu / (bytes / 1e9) : 0;
  state.counters["MB_per_s"] = bytes / 1e6 / seconds;
  state.counters["blocks_per_s"] = blocks / seconds;
  state.counters["news_per_block"] = blocks > 0 ? news / blocks : 0;
}

void BM_Marlin(benchmark::State& state) {
  Devsim sim;
  std::string error;
  if (!sim.Start(&error)) return state.SkipWithError(error.c_str());
  Marlin_Startup(0, 0);
  const LONG login = Marlin_Login(kAddress, "admin", "123456", sim.port(), nullptr);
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
  Devsim sim;
  std::string error;
  if (!sim.Start(&error)) return state.SkipWithError(error.c_str());
  NetSdkInit(nullptr, 0);
  int err = 0;
  const LONG login = NetSdkLogin(kAddress, sim.port(), "admin", "123456", nullptr, &err, 0);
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

// The simulator's bytes of one sub stream: its frames (wire header + XM frame), in order.
std::vector<std::vector<uint8_t>> SubStreamFrames() {
  std::ifstream in(compat::ProgramDir() / ".." / "fixtures" / "sub.h264", std::ios::binary);
  const std::vector<uint8_t> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < clip.size(); ++i)
    if (clip[i] == 0 && clip[i + 1] == 0 && clip[i + 2] == 0 && clip[i + 3] == 1 && (clip[i + 4] & 0x1F) == 9)
      starts.push_back(i);
  std::vector<std::vector<uint8_t>> frames;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : clip.size();
    sdkmedia::FrameInfo info;
    info.width = 320;
    info.height = 180;
    info.fps = 100;
    info.timestamp_ms = static_cast<uint32_t>(k * 10);
    const auto block = sdkmedia::EncodeFrame(sdkmedia::Make::kXM, info,
                                             std::span<const uint8_t>(clip.data() + starts[k], end - starts[k]));
    frames.push_back(devsim::EncodeFrame(devsim::Msg::StreamData, devsim::Status::Ok, 0, block));
  }
  return frames;
}

void BM_SocatFloor(benchmark::State& state) {
  const auto frames = SubStreamFrames();
  if (frames.empty()) return state.SkipWithError("no clip");
  const int base = 30000 + getpid() % 2000;
  const int null_fd = open("/dev/null", O_WRONLY);
  std::vector<std::unique_ptr<compat::Process>> socats;
  for (int i = 0; i < kStreams; ++i) {
    compat::StartOptions options;
    options.stdout_fd = null_fd;
    std::string error;
    auto p = compat::Process::Start(
        "socat", {"-u", "TCP-LISTEN:" + std::to_string(base + i) + ",bind=127.0.0.1,reuseaddr", "OPEN:/dev/null"},
        options, &error);
    if (!p) return state.SkipWithError(error.c_str());
    socats.push_back(std::move(p));
  }
  std::vector<int> sockets;
  for (int i = 0; i < kStreams; ++i) {
    int fd = -1;
    for (int tries = 0; tries < 200 && fd < 0; ++tries) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(base + i));
      a.sin_addr.s_addr = htonl(0x7F000001);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        fd = -1;
        std::this_thread::sleep_for(20ms);
      }
    }
    if (fd < 0) return state.SkipWithError("socat did not listen");
    sockets.push_back(fd);
  }
  int64_t bytes = 0, blocks = 0;
  // socat's CPU over the window only (its start-up is not part of copying the bytes).
  auto socat_cpu = [&] {
    double sum = 0;
    for (auto& p : socats) sum += ProcessCpuSeconds(p->pid());
    return sum;
  };
  const double cpu0 = socat_cpu();
  double cpu = 0;
  for (auto _ : state) {
    // 100 blocks a second on every connection, as the simulator paces them, for the window.
    const auto start = std::chrono::steady_clock::now();
    size_t k = 0;
    for (auto next = start; next - start < kWindow; next += 10ms, ++k) {
      std::this_thread::sleep_until(next);
      const auto& f = frames[k % frames.size()];
      for (int fd : sockets) {
        if (write(fd, f.data(), f.size()) == static_cast<ssize_t>(f.size())) {
          bytes += static_cast<int64_t>(f.size());
          ++blocks;
        }
      }
    }
    std::this_thread::sleep_for(200ms);  // the last blocks are copied
    cpu = socat_cpu() - cpu0;
  }
  for (int fd : sockets) close(fd);
  for (auto& p : socats) p->Wait(10s);
  close(null_fd);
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
