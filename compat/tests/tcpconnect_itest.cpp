/*
 * Covers the three outcomes of a timed TCP connect: accepted, refused, and never answered. The
 * first two use a loopback listener that is open and then closed; the third needs a network
 * namespace with an address that drops packets, and is skipped where one cannot be made.
 */
#include "compat/tcpconnect.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "compat/resolve.h"
#include "tests/support/NetNamespace.h"

namespace {

uint32_t Address(const char* text) {
  uint32_t address = 0;
  EXPECT_TRUE(compat::ParseIPv4(text, &address));
  return address;
}

// A listening socket on a free loopback port; the port of a closed socket is then free too.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

TEST(TcpConnect, OpenRefusedAndDroppedPorts) {
  uint16_t closed_port = 0;
  {
    Listener listener;
    // No accept is needed: the system completes the connection from the listen queue.
    EXPECT_EQ(compat::TestTcpConnect(Address("127.0.0.1"), listener.port, 1000), 0);
    // Kept outside the block, whose end closes the listener and leaves the port with nobody behind
    // it.
    closed_port = listener.port;
  }
  EXPECT_EQ(compat::TestTcpConnect(Address("127.0.0.1"), closed_port, 1000), ECONNREFUSED);

  corvel::test::NetNamespace ns("tcpc");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.AddDroppedAddress("10.77.0.9"));
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(compat::TestTcpConnect(Address("10.77.0.9"), 80, 400), compat::kConnectTimedOut);
  // The 400 ms limit must really be waited out; 10 ms are allowed for rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
}

}  // namespace
