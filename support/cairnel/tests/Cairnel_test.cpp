#include "support/cairnel/Cairnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

uintptr_t Addr(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

class PoolTest : public ::testing::Test {
 protected:
  void TearDown() override { MemoryDestroy(pool_); }
  intptr_t pool_ = 0;
};

TEST_F(PoolTest, BlocksComeFromTheEndOfTheAreaThenTheHeap) {
  pool_ = MemoryCreate(3, 100);
  ASSERT_NE(pool_, 0);
  void* b2 = MemoryAlloc(pool_, 100);
  void* b1 = MemoryAlloc(pool_, 100);
  void* b0 = MemoryAlloc(pool_, 100);
  // Payloads at 224, 116 and 8 bytes past the area's start: 108 bytes apart, the first block's
  // payload 8 bytes in.
  EXPECT_EQ(Addr(b2) - Addr(b0), 216u);
  EXPECT_EQ(Addr(b1) - Addr(b0), 108u);
  const uintptr_t area = Addr(b0) - 8;
  void* heap = MemoryAlloc(pool_, 100);
  ASSERT_NE(heap, nullptr);
  EXPECT_TRUE(Addr(heap) < area || Addr(heap) >= area + 324);
  std::memset(heap, 0x5A, 100);  // a real heap block of its own
  EXPECT_EQ(MemoryFree(pool_, heap, 0), 1);
  for (void* p : {b0, b1, b2}) EXPECT_EQ(MemoryFreeEx(pool_, p, 0), 1);
}

TEST_F(PoolTest, SizeDecidesBetweenPoolAndHeap) {
  pool_ = MemoryCreate(3, 100);
  void* big = MemoryAlloc(pool_, 101);
  void* zero = MemoryAlloc(pool_, 0);
  void* next = MemoryAlloc(pool_, 50);
  EXPECT_EQ(Addr(zero) - Addr(next), 108u) << "0 bytes takes the front block";
  EXPECT_NE(Addr(big) - Addr(zero), 108u);
  for (void* p : {big, zero, next}) MemoryFree(pool_, p, 0);
}

// Returned in any order and taken again, blocks come back last-returned first: on a small pool,
// and on one far larger than what a thread keeps for itself, where returns and takes go through
// the shared list in batches.
TEST(Pool, ReturnedBlocksComeBackLastReturnedFirst) {
  for (const int count : {4, 300}) {
    const intptr_t pool = MemoryCreate(count, 32);
    std::vector<void*> blocks;
    for (int i = 0; i < count; ++i) blocks.push_back(MemoryAlloc(pool, 32));
    for (int i = 1; i < count; ++i) ASSERT_EQ(Addr(blocks[i - 1]) - Addr(blocks[i]), 40u) << count << ": " << i;
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = (i * 7 + 2) % count;  // 7 is prime to both
    for (int i : order) MemoryFree(pool, blocks[static_cast<size_t>(i)], 0);
    for (int k = count - 1; k >= 0; --k)
      ASSERT_EQ(MemoryAlloc(pool, 32), blocks[static_cast<size_t>(order[static_cast<size_t>(k)])])
          << count << ": " << k;
    void* heap = MemoryAlloc(pool, 32);
    EXPECT_EQ(std::find(blocks.begin(), blocks.end(), heap), blocks.end()) << "the next one comes from the heap";
    MemoryFree(pool, heap, 0);
    for (void* p : blocks) MemoryFree(pool, p, 0);
    MemoryDestroy(pool);
  }
}

TEST_F(PoolTest, CreateExMakesTenBlocksOf5120) {
  pool_ = MemoryCreateEx(102400, 5120);
  std::vector<void*> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(MemoryAlloc(pool_, 5120));
  for (int i = 1; i < 10; ++i) EXPECT_EQ(Addr(blocks[i - 1]) - Addr(blocks[i]), 5128u) << i;
  void* eleventh = MemoryAlloc(pool_, 5120);
  EXPECT_NE(Addr(blocks[9]) - Addr(eleventh), 5128u) << "the eleventh block comes from the heap";
  blocks.push_back(eleventh);
  for (void* p : blocks) MemoryFreeEx(pool_, p, 5120);
}

TEST_F(PoolTest, ASecondReturnOfOneBlockDoesNotHandItOutTwice) {
  pool_ = MemoryCreate(2, 16);
  void* a = MemoryAlloc(pool_, 16);
  void* b = MemoryAlloc(pool_, 16);
  EXPECT_EQ(MemoryFree(pool_, a, 0), 1);
  EXPECT_EQ(MemoryFree(pool_, a, 0), 1);
  EXPECT_EQ(MemoryFree(pool_, static_cast<char*>(b) + 3, 0), 1) << "inside a payload: ignored";
  void* x = MemoryAlloc(pool_, 16);
  void* y = MemoryAlloc(pool_, 16);
  EXPECT_EQ(x, a);
  EXPECT_NE(y, a);
  EXPECT_NE(y, b);
  for (void* p : {x, y, b}) MemoryFree(pool_, p, 0);
}

// The area's own start is no payload: returning it must not hand the live area to the heap.
TEST_F(PoolTest, ReturningTheAreaStartLeavesThePoolWhole) {
  pool_ = MemoryCreate(2, 64);
  void* b1 = MemoryAlloc(pool_, 64);
  void* b0 = MemoryAlloc(pool_, 64);
  uint8_t* area = static_cast<uint8_t*>(b0) - 8;
  EXPECT_EQ(MemoryFree(pool_, area, 0), 1);
  EXPECT_EQ(MemoryFree(pool_, area + 72, 0), 1) << "block 1's header";
  std::memset(b0, 0x11, 64);
  std::memset(b1, 0x22, 64);
  EXPECT_EQ(MemoryFree(pool_, b0, 0), 1);
  EXPECT_EQ(MemoryFree(pool_, b1, 0), 1);
  EXPECT_EQ(MemoryAlloc(pool_, 64), b1);
  EXPECT_EQ(MemoryAlloc(pool_, 64), b0);
  MemoryFree(pool_, b0, 0);
  MemoryFree(pool_, b1, 0);
}

TEST(Pool, PoolWithoutAreaServesFromTheHeap) {
  for (auto [count, size] : {std::pair{0, 100}, {-5, 100}, {10, -1}, {1 << 30, 1 << 20}}) {
    const intptr_t pool = MemoryCreate(count, size);
    ASSERT_NE(pool, 0);
    void* p = MemoryAlloc(pool, 10);
    ASSERT_NE(p, nullptr) << count << " x " << size;
    std::memset(p, 1, 10);
    EXPECT_EQ(MemoryFree(pool, p, 0), 1);
    MemoryDestroy(pool);
  }
}

TEST(Pool, StaleHandlesAreRefusedAndHeapBlocksOutliveThePool) {
  const intptr_t pool = MemoryCreate(1, 64);
  void* lent = MemoryAlloc(pool, 64);
  void* heap = MemoryAlloc(pool, 65);
  MemoryFree(pool, lent, 0);
  MemoryDestroy(pool);
  MemoryDestroy(pool);
  MemoryDestroy(0);
  EXPECT_EQ(MemoryAlloc(pool, 8), nullptr);
  EXPECT_EQ(MemoryAlloc(12345678, 8), nullptr);
  std::memset(heap, 2, 65);
  EXPECT_EQ(MemoryFree(pool, heap, 0), 1);
  EXPECT_EQ(MemoryFree(pool, nullptr, 0), 1);
  EXPECT_EQ(MemoryGetSize(0, 0), 1);
  EXPECT_EQ(MemoryInsert(0, 0), 1);
  EXPECT_EQ(MemoryIsGood(0, 0), 1);
}

// Eight threads share one pool smaller than their demand: each stamps the block it holds and
// checks the stamp survives, so a block handed out twice at once shows as an overwritten stamp.
TEST(Pool, EightThreadsNeverHoldOneBlockAtOnce) {
  const intptr_t pool = MemoryCreate(6, 256);
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const uint32_t stamp = static_cast<uint32_t>(t) << 24 | static_cast<uint32_t>(i);
        void* held[2] = {MemoryAlloc(pool, 256), MemoryAlloc(pool, 200)};
        for (void* p : held) std::memcpy(p, &stamp, sizeof stamp);
        std::this_thread::yield();
        for (void* p : held) {
          uint32_t seen = 0;
          std::memcpy(&seen, p, sizeof seen);
          if (seen != stamp) ++clashes;
          MemoryFree(pool, p, 0);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  // Every pool block is back: six allocations in a row are the six area blocks again.
  std::vector<void*> again;
  for (int i = 0; i < 6; ++i) again.push_back(MemoryAlloc(pool, 256));
  std::sort(again.begin(), again.end());
  for (int i = 1; i < 6; ++i) EXPECT_EQ(Addr(again[i]) - Addr(again[i - 1]), 264u) << i;
  for (void* p : again) MemoryFree(pool, p, 0);
  MemoryDestroy(pool);
}

// Blocks lent on one thread and returned on another go back to the pool, and a thread that ends
// hands back what it kept: afterwards every block is taken from the area again.
TEST(Pool, BlocksReturnedOnAnEndedThreadComeBack) {
  constexpr int kCount = 64;
  const intptr_t pool = MemoryCreate(kCount, 128);
  std::vector<void*> blocks;
  for (int i = 0; i < kCount; ++i) blocks.push_back(MemoryAlloc(pool, 128));
  std::thread([&] {
    for (void* p : blocks) MemoryFree(pool, p, 0);
  }).join();
  std::vector<void*> again;
  for (int i = 0; i < kCount; ++i) again.push_back(MemoryAlloc(pool, 128));
  std::sort(blocks.begin(), blocks.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, blocks);
  for (void* p : again) MemoryFree(pool, p, 0);
  MemoryDestroy(pool);
}

// A thread that keeps blocks of a pool destroyed meanwhile must not hand them out of the next
// pool made in the same slot.
TEST(Pool, AThreadsKeptBlocksDieWithTheirPool) {
  std::mutex lock;
  std::condition_variable changed;
  int step = 0;  // guarded by lock
  intptr_t pool = MemoryCreate(4, 64);
  void* first = nullptr;
  void* second = nullptr;
  std::thread worker([&] {
    MemoryFree(pool, MemoryAlloc(pool, 64), 0);  // keeps a block of the first pool
    std::unique_lock hold(lock);
    step = 1;
    changed.notify_all();
    changed.wait(hold, [&] { return step == 2; });
    first = MemoryAlloc(pool, 4096);
    second = MemoryAlloc(pool, 4096);
    MemoryFree(pool, first, 0);
    MemoryFree(pool, second, 0);
  });
  {
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return step == 1; });
    MemoryDestroy(pool);
    pool = MemoryCreate(2, 4096);
    step = 2;
    changed.notify_all();
  }
  worker.join();
  EXPECT_EQ(Addr(first) - Addr(second), 4104u) << "the new pool's blocks 1 and 0";
  MemoryDestroy(pool);
}

}  // namespace
