// The plug-in sessions on the stream path and on a drop, side by side in one run.
//
// Streams: 64 sub streams, 32 of a simulated XM device and 32 of a DH device (100 blocks a second
// each):
//   BM_Streams_Sessions   - through the sessions (the plug-ins' data callbacks in TPluginDVR and
//                           TDHNetDVR) to the session's and the channel's OnData;
//   BM_Streams_Plugins    - the same streams through the plug-ins alone, into a counting callback;
//   BM_Streams_SocatFloor - the same blocks at the same pace over as many loopback sockets, copied
//                           by socat into /dev/null: the floor of receiving the bytes at all.
// The simulator is a process of its own, so this process's CPU is the receiving side only. The
// sessions run first: under a loaded machine whichever of the two stream runs came second measured
// more CPU per block than it did alone.
// Reported: CPU seconds per GB delivered, MB/s, blocks/s and operator-new calls per block (the
// session hop's are the sessions' less the plug-ins'). Goal: the sessions under 1.5 x the floor's
// CPU per GB, no allocation per block in the session hop.
//
// Drop: 32 XM devices, each logged in by a TMarlinDVR session of a device manager and by a plain
// socket reader, have their logins dropped at once through the control port. Reported: the last
// reader's end of stream and the last offline OnDeviceState, in ms after the drops began, and the
// second after the first. Goal: every session offline within 500 ms of end of stream.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DHDVRsdk.h"
#include "client/sessions/MarlinDVRCore.h"
#include "client/sessions/PluginBinding.h"
#include "client/sessions/XMDVRsdk.h"
#include "compat/message.h"
#include "compat/paths.h"
#include "plugins/common/MakeCode.h"
#include "sdk/common/media/MediaFormat.h"
#include "sdk/common/wire/DevsimWire.h"
#include "testbed/peers/DevsimProcess.h"
#include "testbed/peers/ReaderCost.h"

namespace {

using namespace std::chrono_literals;
using corvel::testbed::DevsimProcess;

constexpr int kStreamsPerMake = 32;
constexpr int kFps = 100;
constexpr auto kWarmUp = 1500ms;
constexpr auto kWindow = 6s;
constexpr int kDropDevices = 32;

// One make of plug-in device: its simulator section, its session and its plug-in's entries.
struct Make {
  const char* name;      // the simulator's make and device name
  const char* password;  // of user admin
  int media;             // sdkmedia::Make of its frames
  uint8_t class_code;
  TPluginLibrary& (*library)();
};
const Make kMakes[] = {
    {"xm", "123456", static_cast<int>(sdkmedia::Make::kXM), 18, &MarlinLibrary},
    {"dh", "admin123", static_cast<int>(sdkmedia::Make::kDH), 1, &DHLibrary},
};

std::string DeviceSection(const Make& m, const std::string& name, int channels) {
  return "[device " + name + "]\nmake = " + m.name + "\naddress = 127.0.0.9\nport = 0\nuser = admin " + m.password +
         "\nanalog_channels = " + std::to_string(channels) + "\nanalog_start = 0\nfps = " + std::to_string(kFps) +
         "\nmain_clip = main.h264\nsub_clip = sub.h264\n";
}

std::string StreamsConfig() {
  std::string text = "[control]\naddress = 127.0.0.1\nport = 0\n";
  for (const Make& m : kMakes) text += DeviceSection(m, m.name, kStreamsPerMake);
  return text;
}

using Counter = corvel::testbed::BlockCounter;

void COMPAT_STDCALL CountBlock(LONG, LONG, const BYTE*, LONG length, intptr_t user) {
  reinterpret_cast<Counter*>(user)->Add(length);
}

void Measure(benchmark::State& state, const corvel::testbed::BlockCounter& counter) {
  for (const auto& [name, value] : corvel::testbed::MeasureWindow(counter, kWarmUp, kWindow))
    state.counters[name] = value;
}

void BM_Streams_Plugins(benchmark::State& state) {
  DevsimProcess sim;
  std::string error;
  if (!sim.Start(StreamsConfig(), &error)) return state.SkipWithError(error.c_str());
  Counter counter;
  std::vector<std::pair<const TPluginEntries*, LONG>> logins, handles;
  for (const Make& m : kMakes) {
    TPluginLibrary& library = m.library();
    library.Bind();
    if (!library.Loaded()) return state.SkipWithError("plug-in not loaded");
    const TPluginEntries& api = library.Api();
    api.Startup(0, 0);
    const auto ep = *sim.Device(m.name);
    const LONG login = api.Login(ep.address.c_str(), "admin", m.password, ep.port, nullptr);
    if (login <= 0) return state.SkipWithError("login");
    logins.emplace_back(&api, login);
    for (int ch = 0; ch < kStreamsPerMake; ++ch) {
      const LONG h = api.OpenChannel(login, ch, 0, 1, 0, 0);
      if (h <= 0) return state.SkipWithError("open");
      api.SetDataCallback(h, CountBlock, reinterpret_cast<intptr_t>(&counter));
      handles.emplace_back(&api, h);
    }
  }
  for (auto _ : state) Measure(state, counter);
  for (auto [api, h] : handles) api->CloseChannel(h);
  for (auto [api, login] : logins) api->Logout(login);
  // What the plug-ins left running would be counted against the benchmarks after this one.
  for (const Make& m : kMakes) m.library().Api().Cleanup();
}

void BM_Streams_Sessions(benchmark::State& state) {
  DevsimProcess sim;
  std::string error;
  if (!sim.Start(StreamsConfig(), &error)) return state.SkipWithError(error.c_str());
  Counter counter;
  std::atomic<int64_t> channel_blocks{0};
  TDVRMgr mgr;
  for (const Make& m : kMakes) {
    auto s = mgr.CreateDevice(m.class_code, 1);
    if (s->Vendor != m.class_code) return state.SkipWithError("plug-in not loaded");
    const auto ep = *sim.Device(m.name);
    s->SetHost(ep.address);
    s->Port = ep.port;
    s->UserName = "admin";
    s->Password = m.password;
    s->UseDataCallback = true;
    s->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int size) { counter.Add(size); };
    s->SetActive(true);
    if (!s->Active) return state.SkipWithError("login");
    for (int ch = 0; ch < kStreamsPerMake; ++ch) {
      TDVRChannel* c = s->GetChannel(ch);
      c->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int) {
        channel_blocks.fetch_add(1, std::memory_order_relaxed);
      };
      if (!c->OpenSubStream(1)) return state.SkipWithError("open");
    }
  }
  for (auto _ : state) Measure(state, counter);
  state.counters["channel_blocks_per_block"] =
      counter.blocks > 0 ? static_cast<double>(channel_blocks) / static_cast<double>(counter.blocks) : 0;
  mgr.FreeDevices();
}

void BM_Streams_SocatFloor(benchmark::State& state) {
  std::vector<std::vector<std::vector<uint8_t>>> streams;
  const auto clip = compat::ProgramDir() / ".." / "fixtures" / "sub.h264";
  for (const Make& m : kMakes)
    for (int i = 0; i < kStreamsPerMake; ++i)
      streams.push_back(corvel::testbed::WireStreamBlocks(m.media, clip, 320, 180, kFps));
  if (streams.empty() || streams[0].empty()) return state.SkipWithError("no clip");
  corvel::testbed::SocatFloor floor;
  std::string error;
  if (!floor.Start(static_cast<int>(streams.size()), &error)) return state.SkipWithError(error.c_str());
  double cpu = 0;
  int64_t bytes = 0, blocks = 0;
  for (auto _ : state) bytes = floor.Send(streams, std::chrono::milliseconds(1000 / kFps), kWindow, &cpu, &blocks);
  const double seconds = std::chrono::duration<double>(kWindow).count();
  state.counters["cpu_s_per_GB"] = bytes > 0 ? cpu / (static_cast<double>(bytes) / 1e9) : 0;
  state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
  state.counters["blocks_per_s"] = static_cast<double>(blocks) / seconds;
}

// Plain sockets logged in to the devices; one thread polls them all and notes when each sees
// the end of its stream.
class PlainReaders {
 public:
  ~PlainReaders() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) close(fd);
  }
  bool Add(const corvel::testbed::Endpoint& ep, const char* make, const char* password) {
    std::string error;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(ep.port);
    inet_pton(AF_INET, ep.address.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return false;
    }
    devsim::BodyWriter w;
    w.Str(make).Str("admin").Str(password).U32(0);
    const auto frame = devsim::EncodeFrame(devsim::Msg::Login, devsim::Status::Ok, 1, w.bytes());
    if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      close(fd);
      return false;
    }
    fds_.push_back(fd);
    return true;
  }
  void Start() {
    ended_.assign(fds_.size(), {});
    thread_ = std::thread([this] { Run(); });
  }
  // The last end of stream, once every reader has seen one.
  std::optional<std::chrono::steady_clock::time_point> LastEnd() {
    std::lock_guard g(lock_);
    std::chrono::steady_clock::time_point last{};
    for (const auto& t : ended_) {
      if (t == std::chrono::steady_clock::time_point{}) return std::nullopt;
      last = std::max(last, t);
    }
    return last;
  }

 private:
  void Run() {
    std::vector<pollfd> p;
    for (int fd : fds_) p.push_back({fd, POLLIN, 0});
    char sink[65536];
    while (!stop_) {
      if (poll(p.data(), p.size(), 20) <= 0) continue;
      for (size_t i = 0; i < p.size(); ++i) {
        if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (read(p[i].fd, sink, sizeof sink) <= 0) {
          std::lock_guard g(lock_);
          ended_[i] = std::chrono::steady_clock::now();
          p[i].fd = -1;
        }
      }
    }
  }
  std::vector<int> fds_;
  std::mutex lock_;
  std::vector<std::chrono::steady_clock::time_point> ended_;  // guarded by lock_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_Drop(benchmark::State& state) {
  std::string config = "[control]\naddress = 127.0.0.1\nport = 0\n";
  for (int i = 0; i < kDropDevices; ++i) config += DeviceSection(kMakes[0], "xm" + std::to_string(i), 1);
  DevsimProcess sim;
  std::string error;
  if (!sim.Start(config, &error)) return state.SkipWithError(error.c_str());
  compat::MessageLoop loop;
  SetNotifyDispatcher(&loop);
  double eos_ms = 0, offline_ms = 0;
  {
    TDVRMgr mgr;
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> offline;  // guarded by lock
    mgr.OnDeviceState = [&](const std::string&, uint16_t, bool online, int) {
      std::lock_guard g(lock);
      if (!online) offline.push_back(std::chrono::steady_clock::now());
    };
    PlainReaders readers;
    for (int i = 0; i < kDropDevices; ++i) {
      const auto ep = *sim.Device("xm" + std::to_string(i));
      auto s = mgr.CreateDevice(makecode::kXmv, 1);
      if (s->Vendor != makecode::kXmv) return state.SkipWithError("plug-in not loaded");
      s->SetHost(ep.address);
      s->Port = ep.port;
      s->UserName = "admin";
      s->Password = kMakes[0].password;
      s->SetActive(true);
      if (!s->Active || !readers.Add(ep, "xm", kMakes[0].password)) return state.SkipWithError("login");
    }
    readers.Start();
    std::this_thread::sleep_for(300ms);  // the readers' logins are answered
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      std::thread dropper([&] {
        for (int i = 0; i < kDropDevices; ++i) sim.Control("drop xm" + std::to_string(i) + " login");
      });
      // The notices come to the XM window on this thread.
      const bool all = loop.RunUntil(
          [&] {
            std::lock_guard g(lock);
            return offline.size() >= static_cast<size_t>(kDropDevices);
          },
          20s);
      dropper.join();
      for (int i = 0; i < 100 && !readers.LastEnd(); ++i) std::this_thread::sleep_for(20ms);
      const auto eos = readers.LastEnd();
      std::lock_guard g(lock);
      if (!all || !eos) {
        const std::string why = "not every login ended: " + std::to_string(offline.size()) + " offline, readers " +
                                (eos ? "ended" : "not ended");
        return state.SkipWithError(why.c_str());
      }
      const auto last = *std::max_element(offline.begin(), offline.end());
      eos_ms = std::chrono::duration<double, std::milli>(*eos - t0).count();
      offline_ms = std::chrono::duration<double, std::milli>(last - t0).count();
    }
    mgr.OnDeviceState = nullptr;
  }
  SetNotifyDispatcher(nullptr);
  state.counters["last_end_of_stream_ms"] = eos_ms;
  state.counters["last_offline_ms"] = offline_ms;
  state.counters["offline_after_end_ms"] = offline_ms - eos_ms;
}

BENCHMARK(BM_Streams_Sessions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Streams_Plugins)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Streams_SocatFloor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Drop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
