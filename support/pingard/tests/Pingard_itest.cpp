/*
 * Checks the echo and port exports against real sockets, first on the loopback and then in network
 * namespaces where packets can be dropped at will. Time-outs are checked from both sides: a lower
 * bound shows that the call really waited, an upper one that it gave up in time. Tests that need a
 * namespace skip themselves where none can be made, so the loopback checks still count there.
 */
#include "support/pingard/Pingard.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/NetNamespace.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(Ping, LoopbackAnswersEveryForm) {
  EXPECT_EQ(NetSDK_Ping("127.0.0.1", 2), 1);
  EXPECT_EQ(NetSDK_Ping("localhost", 1), 1);
  EXPECT_EQ(NetSDK_PingFast("127.0.0.1", 300), 1);
  EXPECT_EQ(NetSDK_PingEx("127.0.0.1", 0, 300, 1000), 1) << "300 bytes send 44";
  EXPECT_EQ(NetSDK_PingEx("127.0.0.1", 0, 0, 1000), 1) << "an empty payload";
  EXPECT_EQ(NetSDK_PingEx("127.0.0.1", 0, 255, 1000), 1);
}

// None of these calls should wait for a reply: a Count of 0 or below never enters the loop, the
// .invalid domain is reserved and does not resolve, and a null host is turned away before the
// lookup. The one-second limit covers all four together.
TEST(Ping, NothingToPing) {
  const auto start = Clock::now();
  EXPECT_EQ(NetSDK_Ping("127.0.0.1", 0), 0);
  EXPECT_EQ(NetSDK_Ping("127.0.0.1", -3), 0);
  EXPECT_EQ(NetSDK_PingFast("no-such-host.invalid", 300), 0);
  EXPECT_EQ(NetSDK_PingFast(nullptr, 300), 0);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

// The first echoes of the process come from several threads at once.
TEST(Ping, FirstEchoesFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> answers(8, -1);
  // The index is captured by value because the loop changes it while threads run. Each thread
  // writes only its own element and the vector keeps its size, so no lock is needed; the joins
  // come before the reading.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { answers[i] = NetSDK_PingFast("127.0.0.1", 1000); });
  for (auto& t : threads) t.join();
  for (int a : answers) EXPECT_EQ(a, 1);
}

TEST(Ping, DroppedEchoesFailInTime) {
  corvel::test::NetNamespace ns("ping");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.AddDroppedAddress("10.77.0.9"));
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  auto start = Clock::now();
  EXPECT_EQ(NetSDK_PingFast("10.77.0.9", 300), 0);
  // errno is read straight after the echo, before another call can replace it.
  EXPECT_EQ(errno, ETIMEDOUT);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(290));
  EXPECT_LT(waited, milliseconds(1500));
  start = Clock::now();
  EXPECT_EQ(NetSDK_Ping("10.77.0.9", 1), 0);
  waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(990));
  EXPECT_LT(waited, milliseconds(2500));
  EXPECT_EQ(NetSDK_PingFast("127.0.0.1", 300), 1) << "the namespace's own loopback still answers";
}

// Rules in a namespace of the test's own: 10.77.0.7 lets through only echo requests of 72 bytes
// (20 IP + 8 ICMP + 44 payload); 10.77.0.8 drops every third echo request.
TEST(Ping, PayloadSizesAndTheLastEchoDecides) {
  corvel::test::NetNamespace ns("pingrules");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.Run("ip addr add 10.77.0.7/32 dev lo && ip addr add 10.77.0.8/32 dev lo"));
  ASSERT_TRUE(
      ns.Run("iptables -w -A INPUT -d 10.77.0.7 -p icmp --icmp-type echo-request -m length ! --length 72 -j DROP"));
  // The rule counts from 0, so packet 2 of every 3 is the third request. It matches requests only,
  // so replies are neither dropped nor counted.
  ASSERT_TRUE(
      ns.Run("iptables -w -A INPUT -d 10.77.0.8 -p icmp --icmp-type echo-request "
             "-m statistic --mode nth --every 3 --packet 2 -j DROP"));
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(NetSDK_PingEx("10.77.0.7", 0, 300, 1000), 1) << "300 bytes: only the low 8 bits, 44";
  // 45 bytes make a packet of 20 + 8 + 45 = 73, which the length rule drops.
  EXPECT_EQ(NetSDK_PingEx("10.77.0.7", 0, 45, 300), 0);
  // The order of these two calls matters, as the rule's count runs on between them: this one uses
  // requests 1 to 3 and ends on the lost one, the next uses 4 and 5. Swapped, both would end on an
  // answered request.
  EXPECT_EQ(NetSDK_Ping("10.77.0.8", 3), 0) << "the first two answered, the third lost";
  EXPECT_EQ(NetSDK_Ping("10.77.0.8", 2), 1) << "the next two answered";
}

TEST(TestPort, OpenClosedDroppedAndNamedHosts) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Port 0 in the zeroed address lets the system choose a free port, which getsockname then
  // reports. Nothing calls accept: the system completes connections to a listening socket by
  // itself, and the queue of 4 has room for the two made here.
  ASSERT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  const int port = ntohs(a.sin_port);
  EXPECT_EQ(NetSDK_TestPort("127.0.0.1", port, 1000), 0);
  EXPECT_EQ(NetSDK_TestPort("127.0.0.1", port + 0x10000, 1000), 0) << "only the low 16 bits count";
  // The listener is still open, so a name lookup would have connected; this result shows that none
  // took place.
  EXPECT_EQ(NetSDK_TestPort("localhost", port, 1000), EADDRNOTAVAIL);
  ::close(fd);
  EXPECT_EQ(NetSDK_TestPort("127.0.0.1", port, 1000), ECONNREFUSED);

  corvel::test::NetNamespace ns("port");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.AddDroppedAddress("10.77.0.9"));
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  const auto start = Clock::now();
  EXPECT_EQ(NetSDK_TestPort("10.77.0.9", 8000, 1500), -2);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(1490));
  EXPECT_LT(waited, milliseconds(3000));
}

}  // namespace
