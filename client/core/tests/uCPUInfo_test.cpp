#include "client/core/uCPUInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/core/ComServer.h"
#include "compat/registry.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

TEST(CPUInfo, LoadFromSamples) {
  TCPUSamples samples;
  EXPECT_FALSE(samples.HasSample());
  samples.Feed({{100, 1000}, {300, 1000}});  // idle, total per processor
  EXPECT_EQ(samples.InstanceCount(), 3);     // two processors and the total instance
  EXPECT_EQ(samples.Usage(0), 0);            // one sample: no interval yet
  samples.Feed({{100, 1000}, {300, 1000}});
  EXPECT_EQ(samples.Usage(1), 0);            // the same tick: 0, not a division by zero
  samples.Feed({{150, 1100}, {375, 1100}});  // 50 and 75 of 100 ticks idle
  EXPECT_NEAR(samples.Usage(2), 1.0 - 62.5 / 100.0, 1e-9);
  EXPECT_THROW(samples.Usage(3), std::runtime_error);
  EXPECT_THROW(samples.Usage(-1), std::runtime_error);
}

TEST(CPUInfo, ProcessShareOfAllProcessors) {
  // 500 ms of processor time in 1000 ms on two processors.
  EXPECT_EQ(ProcessCPUPercent(0, 1000, 5000000, 2000, 2), 25);
  EXPECT_EQ(ProcessCPUPercent(0, 1000, 5000000, 1000, 2), 0);  // no time passed
}

TEST(CPUInfo, RealSamplesOfThisMachine) {
  EXPECT_EQ(GetProcessCPUUsage(), 0);  // the first call
  CollectCPUData();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  volatile uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < end) spin = spin + 1;
  CollectCPUData();
  double load = GetCPUUsage(0);
  EXPECT_GE(load, 0.0);
  EXPECT_LE(load, 1.0);
  EXPECT_GT(GetProcessCPUUsage(), 0.0);  // this process just spun
  EXPECT_GE(GetCPUCount(), 1);
  EXPECT_NO_THROW(GetCPUUsage(GetCPUCount()));  // the total instance
  EXPECT_THROW(GetCPUUsage(GetCPUCount() + 1), std::runtime_error);
}

TEST(ComServer, RegistersThroughTheLibrarysOwnEntry) {
  auto bin = corvel::test::BinDir();
  EXPECT_TRUE(RegisterComServer((bin / "libcore_selfreg_server.so").string()));
  auto key = compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot, "CorvelSelfRegTest");
  EXPECT_EQ(key.ReadDword("Registered"), 1u);
  EXPECT_FALSE(RegisterComServer((bin / "libcore_selfreg_none.so").string()));
  EXPECT_FALSE(RegisterComServer((bin / "libno_such_server.so").string()));
}

}  // namespace
}  // namespace corvel
