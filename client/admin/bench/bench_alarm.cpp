// The alarm path against a plain condition-variable queue, side by side in one run. The simulator
// (the devsim program, its own process, so this process's CPU is the client's alone) plays Hik
// devices; the Hik SDK stand-in delivers their alarms to the sessions' OnAlarm on its threads.
//   Path   - 8 devices x 16 alarm inputs, each input raised once every 5.5 s (just over the 5 s
//            hold, so every raise fires) for CORVEL_BENCH_ALARM_SECONDS (default 60): from the
//            SDK callback through TAlarmTaskMgr::AddAlarm and the engine (woken by it when
//            quiet, else its next 10 ms cycle) to OnAlarmAction. In the same callback the alarm
//            is also pushed into a plain condition-variable queue whose consumer thread takes it
//            at once: the reference.
//            Printed: p50, p99 and max latency of both (ms) and the p99 difference (goal: at
//            most 12 ms).
//   Idle   - 256 Hik devices with a definition each, every one armed by the engine, then 10 s of
//            nothing: the process's CPU share of one core (goal: under 1 %), beside the same 256
//            sessions logged in with the engine off, and armed by hand with the engine off (the
//            SDK stand-in's own share of keeping 256 alarm connections).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/admin/AlarmClass.h"
#include "client/sessions/AllDVRMgr.h"
#include "compat/message.h"
#include "plugins/common/MakeCode.h"
#include "testbed/peers/DevsimProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPathDevices = 8;
constexpr int kInputs = 16;
constexpr int kIdleDevices = 256;

std::string DeviceConfig(int count, int inputs) {
  std::string c = "[control]\naddress = 127.0.0.1\nport = 0\n";
  for (int i = 0; i < count; ++i) {
    c += "[device d" + std::to_string(i) + "]\nmake = hik\naddress = 127.0." + std::to_string(10 + i / 200) + "." +
         std::to_string(1 + i % 200) + "\nport = 0\nuser = admin 12345\nanalog_channels = " + std::to_string(inputs) +
         "\nanalog_start = 1\nalarm_in = " + std::to_string(inputs) + "\n";
  }
  return c;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[at];
}

// The simulated devices with one logged-in session each, and the engine's definitions: one per
// device and alarm input.
struct Rig {
  corvel::testbed::DevsimProcess sim;
  compat::MessageLoop* loop = nullptr;  // the notify window's dispatcher, on its own thread
  std::thread loop_thread;
  std::unique_ptr<TDVRMgr> dvr;
  std::unique_ptr<TAlarmTaskMgr> mgr;
  std::vector<TSessionPtr> sessions;

  bool Start(int devices, int inputs, const TDVRAlarmEvent& on_alarm, std::string* error) {
    std::atomic<bool> ready{false};
    loop_thread = std::thread([this, &ready] {
      compat::MessageLoop l;
      loop = &l;
      SetNotifyDispatcher(&l);
      ready = true;
      l.Run();
      SetNotifyDispatcher(nullptr);
    });
    while (!ready) std::this_thread::sleep_for(1ms);
    if (!sim.Start(DeviceConfig(devices, inputs), error, 60s)) return false;
    dvr = std::make_unique<TDVRMgr>();
    mgr = std::make_unique<TAlarmTaskMgr>(dvr.get(), std::filesystem::temp_directory_path() / "bench-AlarmDef.xml");
    for (int i = 0; i < devices; ++i) {
      const auto ep = sim.Device("d" + std::to_string(i));
      if (!ep) {
        *error = "no endpoint of d" + std::to_string(i);
        return false;
      }
      TSessionPtr s = dvr->CreateDevice(makecode::kHik, 1);
      s->SetHost(ep->address);
      s->Port = ep->port;
      s->UserName = "admin";
      s->Password = "12345";
      s->PingFirst = false;
      s->OnAlarm = on_alarm;
      s->SetActive(true);
      if (!s->Active) {
        *error = "login of d" + std::to_string(i);
        return false;
      }
      sessions.push_back(s);
      for (int input = 0; input < inputs; ++input) {
        TAlarmTask* ti = mgr->AddTask();
        ti->Host = s->Host;
        ti->Port = static_cast<uint16_t>(s->Port);
        ti->AlarmChannel = static_cast<uint8_t>(input);
        TAlarmDef* d = ti->NewDef();
        d->In.Type = aiExternal;
        d->Out.ShowWord = 1;
      }
    }
    return true;
  }
  bool WaitArmed(std::chrono::seconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      bool all = true;
      for (const auto& s : sessions) all = all && s->AlarmArmed.load();
      if (all) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  ~Rig() {
    if (mgr) mgr->SetActive(false);
    mgr.reset();
    for (auto& s : sessions) s->SetActive(false);
    sessions.clear();
    dvr.reset();
    if (loop) loop->Quit();
    if (loop_thread.joinable()) loop_thread.join();
  }
};

// The reference: a plain condition-variable queue and a consumer that takes each item at once.
class CvQueue {
 public:
  CvQueue() : consumer_([this] { Run(); }) {}
  ~CvQueue() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    consumer_.join();
  }
  void Push(Clock::time_point stamp) {
    {
      std::lock_guard<std::mutex> g(lock_);
      items_.push_back(stamp);
    }
    wake_.notify_one();
  }
  std::vector<double> Latencies() {
    std::lock_guard<std::mutex> g(lock_);
    return latencies_ms_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      wake_.wait(g, [this] { return stop_ || !items_.empty(); });
      if (stop_) return;
      const Clock::time_point stamp = items_.front();
      items_.pop_front();
      latencies_ms_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - stamp).count());
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Clock::time_point> items_;  // guarded by lock_
  std::vector<double> latencies_ms_;     // guarded by lock_
  bool stop_ = false;                    // guarded by lock_
  std::thread consumer_;
};

int PathSeconds() {
  const char* s = std::getenv("CORVEL_BENCH_ALARM_SECONDS");
  const int n = s ? std::atoi(s) : 60;
  return n > 0 ? n : 60;
}

void BM_AlarmPathVsQueue(benchmark::State& state) {
  for (auto _ : state) {
    CvQueue queue;
    std::mutex stamps_lock;
    std::map<std::pair<std::string, int>, Clock::time_point> stamps;  // guarded by stamps_lock
    std::vector<double> path_ms;                                      // guarded by stamps_lock
    TAlarmTaskMgr* mgr_ptr = nullptr;
    Rig rig;
    std::string error;
    const bool started = rig.Start(
        kPathDevices, kInputs,
        [&](TNetDVRBase* session, int kind, const void* data, int count) {
          if (kind != 0) return;
          const auto now = Clock::now();
          const auto* flags = static_cast<const uint8_t*>(data);
          for (int i = 0; i < kInputs && i < count; ++i) {
            if (flags[i] != 1) continue;
            queue.Push(now);
            {
              std::lock_guard<std::mutex> g(stamps_lock);
              stamps[{session->Host, i}] = now;
            }
            if (mgr_ptr) mgr_ptr->AddAlarm(aiExternal, session->Host, static_cast<uint16_t>(session->Port), i, 0);
          }
        },
        &error);
    if (!started) {
      state.SkipWithError(error.c_str());
      return;
    }
    mgr_ptr = rig.mgr.get();
    rig.mgr->SetOnAlarm([](uint8_t, const std::string&, uint16_t, uint8_t, uint8_t) {});
    rig.mgr->SetOnAlarmAction([&](uint8_t action, const std::string& host, uint16_t, uint8_t ch, uint8_t, int) {
      if (action != aaShowWord) return;
      const auto now = Clock::now();
      std::lock_guard<std::mutex> g(stamps_lock);
      auto it = stamps.find({host, ch});
      if (it == stamps.end()) return;
      path_ms.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
      stamps.erase(it);
    });
    rig.mgr->SetActive(true);
    if (!rig.WaitArmed(30s)) {
      state.SkipWithError("not every device was armed");
      return;
    }
    // Every input once in each 5.5 s round, spread evenly over the round.
    const auto end = Clock::now() + std::chrono::seconds(PathSeconds());
    const auto gap = std::chrono::microseconds(5500000 / (kPathDevices * kInputs));
    auto next = Clock::now();
    int raised = 0;
    while (Clock::now() < end) {
      for (int input = 0; input < kInputs && Clock::now() < end; ++input) {
        for (int d = 0; d < kPathDevices && Clock::now() < end; ++d) {
          std::this_thread::sleep_until(next);
          next += gap;
          rig.sim.Control("alarm d" + std::to_string(d) + " 0 " + std::to_string(input + 1));
          ++raised;
        }
      }
    }
    std::this_thread::sleep_for(200ms);
    rig.mgr->SetActive(false);
    std::vector<double> path;
    {
      std::lock_guard<std::mutex> g(stamps_lock);
      path = path_ms;
    }
    const std::vector<double> cv = queue.Latencies();
    state.counters["raised"] = raised;
    state.counters["path_n"] = static_cast<double>(path.size());
    state.counters["path_p50_ms"] = Percentile(path, 0.50);
    state.counters["path_p99_ms"] = Percentile(path, 0.99);
    state.counters["path_max_ms"] = Percentile(path, 1.0);
    state.counters["queue_n"] = static_cast<double>(cv.size());
    state.counters["queue_p50_ms"] = Percentile(cv, 0.50);
    state.counters["queue_p99_ms"] = Percentile(cv, 0.99);
    state.counters["queue_max_ms"] = Percentile(cv, 1.0);
    state.counters["p99_minus_queue_ms"] = Percentile(path, 0.99) - Percentile(cv, 0.99);
  }
}

double IdleShare(std::chrono::seconds window) {
  const auto t0 = Clock::now();
  const double c0 = CpuSeconds();
  std::this_thread::sleep_for(window);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return 100.0 * (CpuSeconds() - c0) / wall;
}

void BM_IdleArmed(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    std::string error;
    if (!rig.Start(
            kIdleDevices, 1, [](TNetDVRBase*, int, const void*, int) {}, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::this_thread::sleep_for(2s);
    state.counters["logged_in_engine_off_core_pct"] = IdleShare(10s);
    // The alarm connections alone (the SDK stand-in's share), armed by hand without the engine.
    for (auto& s : rig.sessions) s->StartAlarm();
    if (!rig.WaitArmed(60s)) {
      state.SkipWithError("not every device was armed by hand");
      return;
    }
    std::this_thread::sleep_for(2s);
    state.counters["armed_engine_off_core_pct"] = IdleShare(10s);
    for (auto& s : rig.sessions) s->StopAlarm();
    rig.mgr->SetOnAlarm([](uint8_t, const std::string&, uint16_t, uint8_t, uint8_t) {});
    rig.mgr->SetOnAlarmAction([](uint8_t, const std::string&, uint16_t, uint8_t, uint8_t, int) {});
    rig.mgr->SetActive(true);
    if (!rig.WaitArmed(60s)) {
      state.SkipWithError("not every device was armed");
      return;
    }
    std::this_thread::sleep_for(2s);
    state.counters["armed_engine_on_core_pct"] = IdleShare(10s);
    state.counters["hosts_armed"] = static_cast<double>(rig.sessions.size());
    // The engine's own work per cycle, without its waits: cycles run one after another by an
    // engine that is not started (the first one arms every device again). A quiet engine runs
    // one a QuietListenMs.
    rig.mgr->SetActive(false);
    TAlarmThread manual(rig.mgr.get(), rig.dvr.get(), false);
    manual.RunCycle();
    constexpr int kCycles = 2000;
    const double c0 = CpuSeconds();
    for (int i = 0; i < kCycles; ++i) manual.RunCycle();
    const double cycle_us = (CpuSeconds() - c0) / kCycles * 1e6;
    state.counters["cycle_cpu_us"] = cycle_us;
    state.counters["quiet_cycle_work_core_pct"] = cycle_us / (rig.mgr->QuietListenMs * 1000.0) * 100.0;
  }
}

}  // namespace

BENCHMARK(BM_AlarmPathVsQueue)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleArmed)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
