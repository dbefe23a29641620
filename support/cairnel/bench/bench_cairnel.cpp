// Cairnel's alloc and free against malloc and free for its block size (5120 bytes, the pool that
// MemoryCreateEx makes), on one thread and on eight: eight threads sharing one pool, and eight
// threads with a pool each; and eight threads holding two blocks each of one 10-block pool, so
// that they contend for its shared list. After the table the ratios to malloc are printed with their goals:
// one thread at least 2 x malloc, eight threads on one pool at least 0.5 x malloc on eight.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

#include "support/cairnel/Cairnel.h"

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

// Contention: eight threads each holding two blocks at once want 16 of the 10 blocks, so the
// threads trade blocks through the pool's shared list (and the heap) all the time.
void BM_MallocFreeTwoHeld(benchmark::State& state) {
  for (auto _ : state) {
    void* a = std::malloc(kBlockSize);
    void* b = std::malloc(kBlockSize);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    std::free(a);
    std::free(b);
  }
  state.SetItemsProcessed(2 * state.iterations());
}

void BM_CairnelSharedPoolTwoHeld(benchmark::State& state) {
  if (state.thread_index() == 0) g_shared_pool = MemoryCreateEx(0, 0);
  for (auto _ : state) {
    void* a = MemoryAlloc(g_shared_pool, kBlockSize);
    void* b = MemoryAlloc(g_shared_pool, kBlockSize);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    MemoryFreeEx(g_shared_pool, a, kBlockSize);
    MemoryFreeEx(g_shared_pool, b, kBlockSize);
  }
  state.SetItemsProcessed(2 * state.iterations());
  if (state.thread_index() == 0) MemoryDestroy(g_shared_pool);
}

BENCHMARK(BM_MallocFree)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CairnelSharedPool)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CairnelPoolPerThread)->Threads(8)->UseRealTime();
BENCHMARK(BM_MallocFreeTwoHeld)->Threads(8)->UseRealTime();
BENCHMARK(BM_CairnelSharedPoolTwoHeld)->Threads(8)->UseRealTime();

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

  // goal 0: no goal, the figure is shown for what it is.
  void PrintRatio(const char* what, const std::string& ours, const std::string& theirs, double goal) const {
    const auto a = rates_.find(ours);
    const auto b = rates_.find(theirs);
    if (a == rates_.end() || b == rates_.end() || b->second <= 0) return;
    std::printf("%s: %.1f M/s against malloc's %.1f M/s = %.2f x", what, a->second / 1e6, b->second / 1e6,
                a->second / b->second);
    if (goal > 0) std::printf(" (goal >= %.1f x)", goal);
    std::printf("\n");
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
  reporter.PrintRatio("eight threads on one pool, two blocks held each (contention)",
                      "BM_CairnelSharedPoolTwoHeld/real_time/threads:8", "BM_MallocFreeTwoHeld/real_time/threads:8", 0);
  benchmark::Shutdown();
  return 0;
}
