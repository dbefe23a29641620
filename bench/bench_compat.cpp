// The timer's period error, the message rate of one window and the cost of the local time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "compat/datetime.h"
#include "compat/message.h"
#include "compat/timer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs a periodic timer for a number of ticks and reports how far each interval between ticks
// strays from the period (mean and worst, microseconds) and how late the last tick is against
// the ideal schedule start + n * period (drift).
void BM_TimerPeriodError(benchmark::State& state) {
  const auto period_ms = static_cast<UINT>(state.range(0));
  const auto ticks_wanted = static_cast<size_t>(state.range(1));
  double mean_sum = 0;
  double worst = 0;
  double drift_sum = 0;
  for (auto _ : state) {
    std::mutex lock;
    std::condition_variable done;
    std::vector<Clock::time_point> ticks;  // guarded by lock
    ticks.reserve(ticks_wanted + 1);
    auto start = Clock::now();
    UINT id = compat::timeSetEvent(
        period_ms, 0,
        [&](UINT) {
          std::lock_guard g(lock);
          if (ticks.size() < ticks_wanted) ticks.push_back(Clock::now());
          if (ticks.size() == ticks_wanted) done.notify_one();
        },
        compat::TIME_PERIODIC);
    if (id == 0) {
      state.SkipWithError("timeSetEvent refused");
      return;
    }
    {
      std::unique_lock g(lock);
      done.wait(g, [&] { return ticks.size() == ticks_wanted; });
    }
    compat::timeKillEvent(id);
    const double period_us = period_ms * 1000.0;
    double sum = 0;
    auto previous = start;
    for (auto t : ticks) {
      double err = std::abs(std::chrono::duration<double, std::micro>(t - previous).count() - period_us);
      sum += err;
      worst = std::max(worst, err);
      previous = t;
    }
    mean_sum += sum / static_cast<double>(ticks.size());
    drift_sum += std::chrono::duration<double, std::micro>(ticks.back() - start).count() -
                 period_us * static_cast<double>(ticks.size());
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["mean_err_us"] = mean_sum / iterations;
  state.counters["max_err_us"] = worst;
  state.counters["drift_us"] = drift_sum / iterations;
}
BENCHMARK(BM_TimerPeriodError)
    ->ArgNames({"period_ms", "ticks"})
    ->Args({1, 2000})
    ->Args({10, 200})
    ->Args({1000, 5})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Eight threads post to one window as fast as they can; the owner thread takes every message.
void BM_MessagesFromEightPosters(benchmark::State& state) {
  constexpr int kPosters = 8;
  const int per_poster = static_cast<int>(state.range(0));
  compat::MessageLoop loop;
  int64_t received = 0;
  HWND hwnd = compat::CreateMessageWindow(loop, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    ++received;
    return 0;
  });
  for (auto _ : state) {
    received = 0;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
      posters.emplace_back([&, p] {
        for (int i = 0; i < per_poster; ++i) compat::PostMessage(hwnd, compat::WM_USER, p, i);
      });
    const int64_t total = int64_t{kPosters} * per_poster;
    loop.RunUntil([&] { return received == total; }, std::chrono::seconds(60));
    for (auto& t : posters) t.join();
    if (received != total) state.SkipWithError("messages were lost");
  }
  compat::DestroyWindow(hwnd);
  state.SetItemsProcessed(state.iterations() * kPosters * per_poster);
}
BENCHMARK(BM_MessagesFromEightPosters)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A round trip of SendMessage from a worker thread to the owner thread.
void BM_SendMessageRoundTrip(benchmark::State& state) {
  std::atomic<HWND> hwnd{nullptr};
  std::optional<compat::LoopSignal> quit;  // outlives the owner's loop
  std::thread owner([&] {
    compat::MessageLoop loop;
    quit.emplace(loop);
    hwnd = compat::CreateMessageWindow(loop, [](HWND, UINT, WPARAM w, LPARAM) -> LRESULT { return w + 1; });
    loop.RunUntil([&] { return quit->Raised(); }, std::chrono::minutes(10));
    compat::DestroyWindow(hwnd);
  });
  while (hwnd.load() == nullptr) std::this_thread::yield();
  WPARAM n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(n = static_cast<WPARAM>(compat::SendMessage(hwnd, compat::WM_USER, n, 0)));
  quit->Raise();
  owner.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendMessageRoundTrip)->UseRealTime();

// Now(), as the stream paths call it for every frame, on 1 and on 16 threads at once.
void BM_Now(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(compat::Now());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Now)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
