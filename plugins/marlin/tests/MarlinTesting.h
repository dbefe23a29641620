#pragma once
// What the plug-in's tests share: a simulator with XM devices, the plug-in started once per
// process, and small readers of the simulator's log and blocks.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "plugins/marlin/Marlin.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace marlin::test {

// The device "xm" (DevsimTesting's XM device) plus `extra` sections, started for each test.
class MarlinTest : public ::testing::Test {
 protected:
  void StartDevices(const std::string& extra_sections = {}, const std::string& xm_extra = {});
  void SetUp() override;
  void TearDown() override;

  // Logs in to the device of that name with admin / 123456; fails the test when it cannot.
  LONG LoginTo(const std::string& device = "xm", TPluginDeviceInfo* info = nullptr);
  std::string Address(const std::string& device = "xm") const;
  LONG Port(const std::string& device = "xm") const;

  // Lines of the device's log that start with prefix.
  std::vector<std::string> LogLines(const std::string& prefix, const std::string& device = "xm") const;
  bool WaitForLog(const std::string& prefix, const std::string& device = "xm", int timeout_ms = 5000) const;
  // The stored block as bytes (control command "config").
  std::vector<uint8_t> Block(uint32_t command, int32_t channel, const std::string& device = "xm") const;
  std::string Control(const std::string& line) { return sim_->Control(line); }

  std::unique_ptr<devsim::Simulator> sim_;
  std::vector<LONG> logins_;
};

// A UDP socket on loopback that takes a search probe and never answers: a search sent to it
// lasts its whole time-out. Its endpoint as NETSDK_SEARCH_ENDPOINT takes.
struct SilentResponder {
  SilentResponder();
  ~SilentResponder();
  SilentResponder(const SilentResponder&) = delete;
  SilentResponder& operator=(const SilentResponder&) = delete;
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  int fd = -1;
  uint16_t port = 0;
};

}  // namespace marlin::test
