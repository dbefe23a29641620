// The program's start: no argument, an argument that is no JSON object, and the single-instance
// wait on the updater's own mutex.
#include <gtest/gtest.h>

#include "compat/named_mutex.h"
#include "tests/support/TestHome.h"
#include "tools/renovar/tests/support/RenovarTesting.h"

namespace renovar {
namespace {

using namespace renovar::test;
using namespace std::chrono_literals;

// Starts the real updater as a child process and judges it from outside: exit code, log, reports
// received, requests counted by the server and files left on disk. The cases cover arguments that
// give it nothing to do and the wait on the named mutex, with either a first updater or the test
// itself as holder. A run that stops early is recognised by the absence of the "temp" folder.
TEST(RenovarStart, WithoutAUsableArgumentItEndsHavingDoneNothing) {
  TKeyPair key;
  TInstallTree tree("client", &key);
  // The last two are valid Base64, so they get past decoding and fail only on the JSON: one is an
  // array, the other an object cut off before its closing brace.
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"not base64 !!"}, {"WzEsMiwzXQ=="} /* [1,2,3] */, {"eyJNT0RFIjox"} /* {"MODE":1 */};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    TChild renovar(tree.Renovar(), args, RenovarEnv(false));
    EXPECT_EQ(renovar.Wait(10s), 0);
    // The window was never made: it would have made the "temp" folder.
    EXPECT_FALSE(fs::exists(tree.dir / "temp")) << renovar.Log();
  }
}

// The slow package, 32 pieces of 64 KiB at 40 ms each, keeps the first updater busy for over a
// second, so the second one starts while the mutex is held.
TEST(RenovarStart, ASecondUpdaterRunsOnceTheFirstHasEnded) {
  TKeyPair key;
  TInstallTree tree("client", &key);
  TUpdateServer server;
  const std::string package = RandomBytes(2 * 1024 * 1024, 7);
  server.PutSigned("/U4711.dat", package, TServe::kSlow, key);
  TReportReceiver receiver;
  fs::create_directories(tree.dir / "update");
  // Both children get the same URL and receiver but different save names, so the file checked at
  // the end can only come from the second.
  auto args = [&](const char* name) {
    return WriteUpdaterArgs(
        DownloadArgs(server.Url("/U4711.dat"), tree.dir / "update" / name, receiver.hwnd(), Md5Hex(package)));
  };
  TChild first(tree.Renovar(), {args("first.dat")}, RenovarEnv(false));
  // Polls for at most 5 seconds (500 times 10 ms). Starting the second child before the mutex
  // exists would leave open which of the two gets it first.
  for (int i = 0; i < 500 && !compat::NamedMutex::Exists(kUpdaterMutex); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(compat::NamedMutex::Exists(kUpdaterMutex));
  TChild second(tree.Renovar(), {args("second.dat")}, RenovarEnv(false));
  EXPECT_EQ(first.Wait(60s), 0);
  // The first reported before its countdown; the second had not started its download.
  EXPECT_EQ(receiver.Reports().size(), 1u);
  // Only the package path is counted here; the signature is requested under its own path and has
  // its own count.
  EXPECT_EQ(server.GetCount("/U4711.dat"), 1);
  EXPECT_TRUE(receiver.WaitFor(2, 60s));
  EXPECT_EQ(second.Wait(60s), 0);
  const auto reports = receiver.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, kReportReady);
  EXPECT_EQ(reports[1].code, kReportReady);
  EXPECT_TRUE(ReadFile(tree.dir / "update" / "second.dat") == package);
}

TEST(RenovarStart, ASecondUpdaterGivesUpSilentlyAfterTwentySeconds) {
  TKeyPair key;
  TInstallTree tree("client", &key);
  TUpdateServer server;
  server.Put("/U4711.dat", "package");
  TReportReceiver receiver;
  auto held = compat::NamedMutex::Create(kUpdaterMutex);  // an updater that never ends
  ASSERT_TRUE(held);
  // Taken before the child starts, so the measured time includes its start-up and the check below
  // is a lower bound on the whole run.
  const auto start = std::chrono::steady_clock::now();
  TChild renovar(tree.Renovar(),
                 {WriteUpdaterArgs(DownloadArgs(server.Url("/U4711.dat"), tree.dir / "U4711.dat", receiver.hwnd(),
                                                Md5Hex("package")))},
                 RenovarEnv(false));
  EXPECT_EQ(renovar.Wait(60s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_NE(renovar.Log().find("another updater still runs"), std::string::npos);
  EXPECT_TRUE(receiver.Reports().empty());
  // The package was on offer all the time, so a count of zero shows that the child gave up before
  // any download.
  EXPECT_EQ(server.GetCount("/U4711.dat"), 0);
  EXPECT_FALSE(fs::exists(tree.dir / "temp"));
}

}  // namespace
}  // namespace renovar
