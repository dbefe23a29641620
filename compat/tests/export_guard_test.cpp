/*
 * Checks two wrappers that stop exceptions: GuardExport hands back the body's result or the given
 * failure value, and GuardBoundary says whether the body ran through. Each failure's trace line is
 * collected through a debug sink that the test puts in place and takes out again.
 */
#include "compat/export_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "compat/debug.h"

namespace {

TEST(ExportGuard, EveryExceptionBecomesTheFailureResultAndOneTraceLine) {
  std::vector<std::string> lines;
  // The sink refers to the local vector, so the previous one must be back before the test returns.
  auto previous = compat::SetDebugSink([&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(7, compat::GuardExport("Ok", -1, [] { return 7; }));
  // A lambda that only throws would be deduced to return void, hence the written int.
  EXPECT_EQ(-1, compat::GuardExport("Std", -1, []() -> int { throw std::runtime_error("no route"); }));
  EXPECT_EQ(-2, compat::GuardExport("Int", -2, []() -> int { throw 42; }));
  struct NotAnException {};
  EXPECT_EQ(0, compat::GuardExport("Other", 0, []() -> int { throw NotAnException{}; }));
  compat::SetDebugSink(previous);
  // Four calls give three lines, as "Ok" did not fail; the two thrown types without a what() share
  // one fixed text.
  EXPECT_EQ(lines, (std::vector<std::string>{"Std failed: no route\r\n", "Int failed: an exception of unknown type\r\n",
                                             "Other failed: an exception of unknown type\r\n"}));
}

// A boundary lets nothing out and names where the body ran; a body that runs through is not traced.
TEST(ExportGuard, ABoundaryTracesWhereItsBodyThrewAndSaysWhetherItRanThrough) {
  std::vector<std::string> lines;
  auto previous = compat::SetDebugSink([&](const std::string& line) { lines.push_back(line); });
  int ran = 0;
  EXPECT_TRUE(compat::GuardBoundary("test: a quiet body", [&] { ++ran; }));
  EXPECT_FALSE(compat::GuardBoundary("test: a stream callback", [] { throw std::runtime_error("bad frame"); }));
  EXPECT_FALSE(compat::GuardBoundary("test: a thread's pass", [] { throw 7; }));
  compat::SetDebugSink(previous);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"test: a stream callback threw: bad frame\r\n",
                                             "test: a thread's pass threw: an exception of unknown type\r\n"}));
}

}  // namespace
