// The data home's trace file shared by several processes at once: compat_msg_peer's "trace" mode.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/debug.h"
#include "compat/process.h"
#include "tests/support/TestHome.h"

namespace {

using namespace std::chrono_literals;

// Four processes trace into one home at once, enough for one turn-over and not two: every line of
// every process is in trace.log or trace.log.1, and neither passes the bound.
TEST(TraceFileShared, FourProcessesTurnOverWithoutLosingEachOthersLines) {
  constexpr int kProcesses = 4;
  // Some 140 bytes a line: 1.5 times the bound in all.
  const int per_process = static_cast<int>(compat::kTraceFileBytes * 3 / 2 / 140 / kProcesses);
  std::vector<std::unique_ptr<compat::Process>> peers;
  for (int p = 0; p < kProcesses; ++p) {
    std::string error;
    peers.push_back(compat::Process::Start(corvel::test::BinDir() / "compat_msg_peer",
                                           {"trace", "peer" + std::to_string(p), std::to_string(per_process)}, {},
                                           &error));
    ASSERT_NE(peers.back(), nullptr) << error;
  }
  for (auto& peer : peers) {
    ASSERT_TRUE(peer->Wait(60s));
    EXPECT_EQ(peer->ExitCode(), 0);
  }
  const std::filesystem::path file = compat::TraceFilePath();
  std::set<std::string> seen;
  for (const auto& path : {std::filesystem::path(file.string() + ".1"), file}) {
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_LE(static_cast<long>(std::filesystem::file_size(path)), compat::kTraceFileBytes) << path;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("] peer");
      if (at == std::string::npos) continue;
      const auto end = line.find(' ', line.find(' ', at + 2) + 1);
      seen.insert(line.substr(at + 2, end - at - 2));
    }
  }
  int missing = 0;
  std::string first;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < per_process; ++i)
      if (!seen.count("peer" + std::to_string(p) + " " + std::to_string(i)) && missing++ == 0)
        first = "peer" + std::to_string(p) + " " + std::to_string(i);
  EXPECT_EQ(missing, 0) << "of " << kProcesses * per_process << " lines, the first missing: " << first;
}

}  // namespace
