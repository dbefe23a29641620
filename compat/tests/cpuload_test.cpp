/*
 * Takes two readings of the processor times and of the process's own CPU time around a 50 ms busy
 * loop and compares them.
 */
#include "compat/cpuload.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(CpuLoad, ProcessorTimesGrowAndProcessTimeCounts) {
  std::vector<compat::ProcessorTimes> before, after;
  std::string error;
  ASSERT_TRUE(compat::ReadProcessorTimes(&before, &error)) << error;
  EXPECT_EQ(static_cast<int>(before.size()), compat::ProcessorCount());
  uint64_t cpu_before = 0, cpu_after = 0;
  ASSERT_TRUE(compat::ReadProcessCpuTime(&cpu_before));
  // Spinning rather than sleeping, because a sleep uses almost no CPU time and the strict
  // EXPECT_GT on cpu_after needs some to be counted.
  uint64_t tick = compat::TickCountMs();
  volatile uint64_t spin = 0;
  while (compat::TickCountMs() < tick + 50) spin = spin + 1;
  ASSERT_TRUE(compat::ReadProcessorTimes(&after));
  ASSERT_TRUE(compat::ReadProcessCpuTime(&cpu_after));
  EXPECT_GT(cpu_after, cpu_before);
  uint64_t total_before = 0, total_after = 0;
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    EXPECT_LE(before[i].idle, before[i].total);
    total_before += before[i].total;
    total_after += after[i].total;
  }
  EXPECT_GE(total_after, total_before);
}

}  // namespace
