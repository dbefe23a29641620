#include "compat/export_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "compat/debug.h"

namespace {

TEST(ExportGuard, EveryExceptionBecomesTheFailureResultAndOneTraceLine) {
  std::vector<std::string> lines;
  auto previous = compat::SetDebugSink([&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(7, compat::GuardExport("Ok", -1, [] { return 7; }));
  EXPECT_EQ(-1, compat::GuardExport("Std", -1, []() -> int { throw std::runtime_error("no route"); }));
  EXPECT_EQ(-2, compat::GuardExport("Int", -2, []() -> int { throw 42; }));
  struct NotAnException {};
  EXPECT_EQ(0, compat::GuardExport("Other", 0, []() -> int { throw NotAnException{}; }));
  compat::SetDebugSink(previous);
  EXPECT_EQ(lines, (std::vector<std::string>{"Std failed: no route\r\n", "Int failed: an exception of unknown type\r\n",
                                             "Other failed: an exception of unknown type\r\n"}));
}

}  // namespace
