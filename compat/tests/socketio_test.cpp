/*
 * Checks the socket helpers on a real loopback connection: bytes sent by one end are peeked at and
 * then taken at the other, until the sender closes. A peek tells three states apart: -1 when
 * nothing has arrived, 0 when the peer has closed, otherwise the number of bytes waiting. Address
 * parsing is checked on text alone.
 */
#include "compat/socketio.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compat/socketwait.h"

namespace {

// A connected TCP pair on loopback: what a library's connection and its server look like.
struct Pair {
  // Both stay at -1 when setup fails, which the test detects through server.
  int client = -1, server = -1;
  Pair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is left at zero, so the system picks a free one; getsockname then fills in the
    // number that connect needs.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The listen queue completes the connection before accept is called, so one thread can play
    // both ends.
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~Pair() {
    ::close(client);
    ::close(server);
  }
};

TEST(SocketIo, APeekLeavesTheBytesAndATakeTakesOnlyWhatItAsks) {
  Pair p;
  ASSERT_GE(p.server, 0);
  char buffer[64] = {};
  EXPECT_EQ(compat::PeekSocket(p.client, buffer, sizeof buffer), -1);  // nothing there yet
  ASSERT_TRUE(compat::SendToSocket(p.server, "211 End\r\nrest", 13));
  ASSERT_EQ(compat::WaitSocketReadable(p.client, 5000), 1);
  long peeked = 0;
  // TCP may deliver the 13 bytes in pieces, so a short peek is repeated, up to 1000 times.
  for (int i = 0; i < 1000 && (peeked = compat::PeekSocket(p.client, buffer, sizeof buffer)) < 13; ++i)
    compat::WaitSocketReadable(p.client, 5);
  ASSERT_EQ(peeked, 13);
  // The first line is 9 bytes with its CR LF, which leaves the 4 of "rest" unread.
  ASSERT_TRUE(compat::TakeFromSocket(p.client, buffer, 9));
  EXPECT_EQ(std::string(buffer, 9), "211 End\r\n");
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(compat::PeekSocket(p.client, buffer, sizeof buffer), 4);  // the rest is still there
  EXPECT_EQ(std::string(buffer, 4), "rest");
  EXPECT_EQ(compat::SocketPeerPort(p.client), compat::SocketLocalPort(p.server));
  ::shutdown(p.server, SHUT_WR);
  // The close becomes visible only once the waiting bytes are gone, so they are taken first.
  ASSERT_TRUE(compat::TakeFromSocket(p.client, buffer, 4));
  ASSERT_EQ(compat::WaitSocketReadable(p.client, 5000), 1);
  EXPECT_EQ(compat::PeekSocket(p.client, buffer, sizeof buffer), 0);  // the peer closed
  EXPECT_EQ(compat::SocketLocalPort(-1), -1);
}

TEST(SocketIo, AddressLiteralsAreTold) {
  bool v6 = false;
  EXPECT_TRUE(compat::ParseIPAddress("127.0.0.2", &v6));
  EXPECT_FALSE(v6);
  EXPECT_TRUE(compat::ParseIPAddress("::1", &v6));
  EXPECT_TRUE(v6);
  // Only a bare literal counts: lists, brackets and an added port are refused, as are names.
  for (const char* bad : {"", "localhost", "127.0.0.1,127.0.0.2", "[::1]", "1.2.3.4:25"})
    EXPECT_FALSE(compat::ParseIPAddress(bad, &v6)) << bad;
  EXPECT_FALSE(compat::HostName().empty());
}

}  // namespace
