// The simulator's ONVIF device as clients nobody here wrote see it: onvif-util (Debian's
// onvif-tools) finds it by a WS-Discovery probe to the group and reads its stream address. The
// group is only used inside the test's own network namespace, whose loopback carries multicast.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "DevsimTesting.h"
#include "NetNamespace.h"
#include "TestHome.h"

namespace {

TEST(OnvifClients, OnvifUtilReadsTheStreamAddress) {
  if (std::system("command -v onvif-util >/dev/null") != 0) GTEST_SKIP() << "onvif-util is not installed";
  corvel::test::NetNamespace ns("onvif");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.Run("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"));
  std::unique_ptr<devsim::Simulator> sim;
  {
    corvel::test::NetNamespace::Inside inside(ns);
    ASSERT_TRUE(inside.ok());
    // onvif-util speaks to port 80 of the address the probe answer names.
    sim = devsim::testing::StartSimulator(
        "[device cam]\nmake = onvif\naddress = 127.0.0.7\nport = 80\nuser = admin 12345\n"
        "onvif.stream = rtsp://127.0.0.1:8554/main\nonvif.stream = rtsp://127.0.0.1:8554/sub\nonvif.group = on\n");
    ASSERT_TRUE(sim);
  }
  const auto out = corvel::test::HomeDir() / "onvif-util.txt";
  ASSERT_TRUE(ns.Run("(echo get rtsp; sleep 2; echo quit) | timeout 30 onvif-util -u admin -p 12345 127.0.0.7 > " +
                     out.string() + " 2>&1"));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("rtsp://127.0.0.1:8554/main"), std::string::npos) << text.str();
  bool asked = false;
  for (const auto& line : sim->Log("cam"))
    asked = asked || line == "onvif GetStreamUri auth=ok user=admin profile=profile_0";
  EXPECT_TRUE(asked);
  // A wrong password gets no address (and onvif-util a failure).
  EXPECT_FALSE(ns.Run("(echo get rtsp; sleep 2; echo quit) | timeout 30 onvif-util -u admin -p wrong 127.0.0.7 > " +
                      out.string() + " 2>&1"));
  std::ifstream again(out);
  std::stringstream refused;
  refused << again.rdbuf();
  EXPECT_EQ(refused.str().find("rtsp://"), std::string::npos) << refused.str();
  sim->Stop();
}

}  // namespace
