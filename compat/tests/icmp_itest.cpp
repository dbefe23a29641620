/*
 * Sends ICMP echoes and checks the outcome: the payload back unchanged with error 0, or ETIMEDOUT
 * when nothing answers. The first test uses the network the process already has. The second makes
 * a network namespace per socket kind, sets the ping range there and enters it before it asks
 * which socket is available.
 */
#include "compat/icmp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "compat/resolve.h"
#include "tests/support/NetNamespace.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t Address(const char* text) {
  uint32_t address = 0;
  EXPECT_TRUE(compat::ParseIPv4(text, &address));
  return address;
}

TEST(IcmpEcho, LoopbackAnswersWithThePayload) {
  const std::vector<uint8_t> payload(16, 0x45);
  const auto result = compat::IcmpEcho(Address("127.0.0.1"), payload, 255, 1000);
  ASSERT_EQ(result.error, 0);
  EXPECT_EQ(result.data, payload);
  const auto empty = compat::IcmpEcho(Address("127.0.0.1"), {}, 255, 1000);
  ASSERT_EQ(empty.error, 0);
  EXPECT_TRUE(empty.data.empty());
}

// Both socket kinds: the datagram socket where ping_group_range lets the process in, the raw
// socket where it does not; each in a namespace of its own so the setting stays there.
TEST(IcmpEcho, DatagramAndRawSocketsBothWorkAndDroppedEchoesTimeOut) {
  for (const bool datagram : {true, false}) {
    corvel::test::NetNamespace ns(datagram ? "icmpd" : "icmpr");
    // The skip returns from the whole test, so a failure in the first round also leaves out the
    // raw socket.
    if (!ns.ok()) GTEST_SKIP() << ns.error();
    // The range "1 0" starts above its end, so it holds no group and the datagram socket is
    // refused.
    ASSERT_TRUE(
        ns.Run(std::string("sysctl -qw net.ipv4.ping_group_range=") + (datagram ? "\"0 2147483647\"" : "\"1 0\"")));
    ASSERT_TRUE(ns.AddDroppedAddress("10.77.0.9"));
    corvel::test::NetNamespace::Inside inside(ns);
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(compat::IcmpSocketAvailable(),
              datagram ? compat::IcmpSocketKind::kDatagram : compat::IcmpSocketKind::kRaw);
    const std::vector<uint8_t> payload(44, 0x45);
    const auto answered = compat::IcmpEcho(Address("127.0.0.1"), payload, 255, 1000);
    EXPECT_EQ(answered.error, 0);
    EXPECT_EQ(answered.data, payload);
    const auto start = Clock::now();
    const auto dropped = compat::IcmpEcho(Address("10.77.0.9"), payload, 255, 300);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(dropped.error, ETIMEDOUT);
    // The lower bound leaves 10 ms of slack under the 300 ms timeout.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
  }
}

}  // namespace
