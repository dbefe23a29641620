/*
 * Checks that a client handle survives failed connects: two attempts at a dropped address must
 * each fail near their time-out, then the same handle must reach a loopback server, created
 * outside the namespace scope, and write to it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "support/linquet/Linquet.h"
#include "support/linquet/tests/LinquetTestSupport.h"
#include "tests/support/NetNamespace.h"

namespace {

using Clock = std::chrono::steady_clock;
using linquet::test::FreePort;
using linquet::test::Recorder;
using std::chrono::milliseconds;

// A connect to an address that drops every packet fails after the connect time-out, and the
// same handle connects normally afterwards.
TEST(ConnectTimeOut, DroppedAddressFailsInTimeAndTheHandleConnectsAfterwards) {
  corvel::test::NetNamespace ns("lnq");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.AddDroppedAddress("10.77.0.9"));
  Recorder events;
  const intptr_t client = LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP);
  events.Attach(client);
  for (const int timeout_ms : {3000 /* the default */, 700}) {
    // The first round sets nothing, so it measures the built-in time-out.
    if (timeout_ms != 3000) LnqSetConnectTimeOut(client, timeout_ms);
    corvel::test::NetNamespace::Inside inside(ns);
    ASSERT_TRUE(inside.ok());
    const auto start = Clock::now();
    EXPECT_EQ(LnqConnect(client, "10.77.0.9", 8000), -1);
    const auto waited = Clock::now() - start;
    // With 700 ms set, a wait from 690 ms to just under 2200 ms passes; the wide upper margin
    // allows for a loaded machine.
    EXPECT_GE(waited, milliseconds(timeout_ms - 10));
    EXPECT_LT(waited, milliseconds(timeout_ms + 1500));
  }
  EXPECT_TRUE(events.All().empty());

  const uint16_t port = FreePort();
  const intptr_t server = LnqCreate(port, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
  ASSERT_NE(server, 0);
  EXPECT_EQ(LnqConnect(client, "127.0.0.1", port), 0);
  // Exactly one, counted over the handle's whole life, both failed attempts included.
  EXPECT_EQ(events.Of(LNQ_EVENT_CONNECTED).size(), 1u);
  EXPECT_EQ(LnqWrite(client, "after", 5), 5);
  LnqDestroy(client);
  LnqDestroy(server);
}

}  // namespace
