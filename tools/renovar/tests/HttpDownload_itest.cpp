// The updater's HTTP client against the update server on 127.0.0.1: what counts as a whole
// transfer, and Disconnect from another thread ending a stalled one.
#include <gtest/gtest.h>

#include "tests/support/TestHome.h"
#include "tools/renovar/HttpDownload.h"
#include "tools/renovar/tests/support/RenovarTesting.h"

namespace renovar {
namespace {

using namespace renovar::test;
using namespace std::chrono_literals;

// THttpClient is driven directly, without the updater program: Get writes a body to a file and
// tells its progress through the events, and GetSmall returns a short body as a string. The stall
// case runs Get on a second thread, so that the test's own thread can call Disconnect meanwhile.
TEST(HttpDownload, WholeShortAndMissingBodies) {
  TUpdateServer server;
  const std::string body = RandomBytes(700 * 1024, 3);
  server.Put("/whole", body);
  server.Put("/cut", body, TServe::kCut);
  const fs::path file = corvel::test::HomeDir() / "out.dat";
  struct Row {
    const char* path;
    bool ok;
  } rows[] = {{"/whole", true}, {"/cut", false}, {"/missing", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    THttpClient http;
    // No real length is -1, so an event that never came fails the checks below.
    int64_t announced = -1, last = -1;
    TTransferEvents events;
    events.WorkBegin = [&](int64_t n) { announced = n; };
    events.Work = [&](int64_t n) { last = n; };
    std::string error;
    EXPECT_EQ(http.Get(server.Url(row.path), file.string(), events, &error), row.ok) << error;
    if (row.ok) {
      EXPECT_EQ(announced, static_cast<int64_t>(body.size()));
      EXPECT_EQ(last, static_cast<int64_t>(body.size()));
      EXPECT_TRUE(ReadFile(file) == body);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  // "/whole" has 716800 bytes against a limit of 4096. The same client must still fetch the 10
  // bytes of "/sig" after that refusal.
  THttpClient http;
  std::string small, error;
  EXPECT_FALSE(http.GetSmall(server.Url("/whole"), 4096, 10, &small, &error));  // longer than allowed
  server.Put("/sig", "0123456789");
  EXPECT_TRUE(http.GetSmall(server.Url("/sig"), 4096, 10, &small, &error)) << error;
  EXPECT_EQ(small, "0123456789");
}

TEST(HttpDownload, DisconnectEndsAStalledTransfer) {
  TUpdateServer server;
  server.Put("/stall", RandomBytes(1024 * 1024, 4), TServe::kStall);
  THttpClient http;
  std::atomic<int64_t> bytes{0};
  TTransferEvents events;
  events.Work = [&](int64_t n) { bytes.store(n); };
  std::string error;
  std::thread transfer([&] {
    EXPECT_FALSE(http.Get(server.Url("/stall"), (corvel::test::HomeDir() / "s.dat").string(), events, &error));
  });
  // Waits up to 10 s until 65536 bytes have come, so that Disconnect meets a transfer that has
  // begun and then stalled.
  for (int i = 0; i < 1000 && bytes.load() < 64 * 1024; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(bytes.load(), 64 * 1024);
  http.Disconnect();
  // The other thread writes the error text, so it may be read only after the join.
  transfer.join();
  EXPECT_EQ(error, "GET: disconnected");
  // Every later transfer of a disconnected client fails too.
  server.Put("/whole", "x");
  EXPECT_FALSE(http.Get(server.Url("/whole"), (corvel::test::HomeDir() / "w.dat").string(), {}, &error));
}

}  // namespace
}  // namespace renovar
