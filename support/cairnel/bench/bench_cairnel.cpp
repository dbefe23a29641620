// Cairnel's alloc and free against malloc and free for its block size (5120 bytes, the pool that
// MemoryCreateEx makes), on one thread and on eight: eight threads sharing one pool, and eight
// threads with a pool each.
#include <benchmark/benchmark.h>

#include <cstdlib>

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

}  // namespace

BENCHMARK_MAIN();
