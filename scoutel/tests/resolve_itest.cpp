// A host name that does not resolve fails the login before anything connects: inside a network
// namespace of the test's own, a listener on 1.0.0.1 (the address an unresolved name once turned
// into) sees no connection from the Hik or the DH core.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "compat/resolve.h"
#include "scoutel/lib/DHNetDVRCore.h"
#include "scoutel/lib/HikNetDVRCore.h"
#include "tests/support/NetNamespace.h"

namespace scoutel {
namespace {

TEST(ResolveHost, UnresolvableNameConnectsNowhere) {
  corvel::test::NetNamespace ns("scoutel-resolve");
  if (!ns.ok()) GTEST_SKIP() << ns.error();  // no namespaces here (a container, no root)
  ASSERT_TRUE(ns.Run("ip addr add 1.0.0.1/32 dev lo"));
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(8000);
  at.sin_addr.s_addr = inet_addr("1.0.0.1");
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  compat::SetResolverOverride({});  // no name resolves, and no query leaves the process

  ASSERT_TRUE(THikNetDVR::Startup(false));
  ASSERT_TRUE(TDHNetDVR::Class.Startup(false));
  {
    THikNetDVR hik;
    hik.HostIsName = true;
    EXPECT_FALSE(hik.Login("no-such-device.invalid", "admin", "12345", 8000));
    TDHNetDVR dh;
    dh.HostIsName = true;
    EXPECT_FALSE(dh.Login("no-such-device.invalid", "admin", "admin123", 8000));
    // The second login of a sub stream resolves the stored host the same way.
    dh.LoggedIn = true;
    dh.Host = "no-such-device.invalid";
    dh.Port = 8000;
    EXPECT_EQ(dh.OpenChannel(0, 0, 1, nullptr), -1);
  }
  THikNetDVR::Cleanup();
  TDHNetDVR::Class.Cleanup();
  compat::ClearResolverOverride();

  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0) << "something connected to 1.0.0.1";
  close(listener);
}

}  // namespace
}  // namespace scoutel
