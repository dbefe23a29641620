// Cairnel's alloc and free against malloc and free for its block size (5120 bytes, the pool that
// MemoryCreateEx makes), on one thread and on eight: eight threads sharing one pool, and eight
// threads with a pool each. After the table the ratios to malloc are printed with their goals:
// one thread at least 2 x malloc, eight threads on one pool at least 0.5 x malloc on eight.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

#include "Cairnel.h"

namespace {

constexpr int kBlockSize = 5120;
intptr_t g_shared_pool = 0;

void BM_MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(kBlockSize);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CairnelSharedPool(benchmark::State& state) {
  if (state.thread_index() == 0) g_shared_pool = MemoryCreateEx(0, 0);
  for (auto _ : state) {
    void* p = MemoryAlloc(g_shared_pool, kBlockSize);
    benchmark::DoNotOptimize(p);
    MemoryFreeEx(g_shared_pool, p, kBlockSize);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) MemoryDestroy(g_shared_pool);
}

void BM_CairnelPoolPerThread(benchmark::State& state) {
  const intptr_t pool = MemoryCreateEx(0, 0);
  for (auto _ : state) {
    void* p = MemoryAlloc(pool, kBlockSize);
    benchmark::DoNotOptimize(p);
    MemoryFreeEx(pool, p, kBlockSize);
  }
  state.SetItemsProcessed(state.iterations());
  MemoryDestroy(pool);
}

BENCHMARK(BM_MallocFree)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CairnelSharedPool)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CairnelPoolPerThread)->Threads(8)->UseRealTime();

// The console table, and each run's rate (all threads together) kept for the ratios.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
        rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const char* what, const std::string& ours, const std::string& theirs, double goal) const {
    const auto a = rates_.find(ours);
    const auto b = rates_.find(theirs);
    if (a == rates_.end() || b == rates_.end() || b->second <= 0) return;
    std::printf("%s: %.1f M/s against malloc's %.1f M/s = %.2f x (goal >= %.1f x)\n", what, a->second / 1e6,
                b->second / 1e6, a->second / b->second, goal);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("one thread", "BM_CairnelSharedPool/real_time/threads:1", "BM_MallocFree/real_time/threads:1",
                      2.0);
  reporter.PrintRatio("eight threads on one pool", "BM_CairnelSharedPool/real_time/threads:8",
                      "BM_MallocFree/real_time/threads:8", 0.5);
  benchmark::Shutdown();
  return 0;
}
