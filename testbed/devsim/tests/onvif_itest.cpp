// The simulator's ONVIF device as clients nobody here wrote see it: onvif-util (Debian's
// onvif-tools) finds it by a WS-Discovery probe to the group and reads its stream address. The
// group is only used inside the test's own network namespace, whose loopback carries multicast.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestHome.h"

namespace {

// Starts the simulator with its sockets inside the namespace.
std::unique_ptr<devsim::Simulator> StartInside(const corvel::test::NetNamespace& ns, const std::string& config) {
  // The guard must last until StartSimulator returns. A socket belongs to the namespace it was
  // created in, so the simulator stays reachable there after the guard is gone.
  corvel::test::NetNamespace::Inside inside(ns);
  // Null makes the caller's ASSERT_TRUE(sim) fail; the simulator is not started outside the
  // namespace instead.
  if (!inside.ok()) return nullptr;
  return devsim::testing::StartSimulator(config);
}

TEST(OnvifClients, OnvifUtilReadsTheStreamAddress) {
  // A missing tool skips the test and does not fail it.
  if (std::system("command -v onvif-util >/dev/null") != 0) GTEST_SKIP() << "onvif-util is not installed";
  corvel::test::NetNamespace ns("onvif");
  // Where the system does not let the test create a namespace, it is skipped with the reason.
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  // Comes before the simulator starts with onvif.group on, because the probe and its answer need
  // multicast on the namespace's loopback.
  ASSERT_TRUE(ns.EnableLoopbackMulticast());
  // onvif-util speaks to port 80 of the address the probe answer names.
  auto sim = StartInside(
      ns,
      "[device cam]\nmake = onvif\naddress = 127.0.0.7\nport = 80\nuser = admin 12345\n"
      "onvif.stream = rtsp://127.0.0.1:8554/main\nonvif.stream = rtsp://127.0.0.1:8554/sub\nonvif.group = on\n");
  ASSERT_TRUE(sim);
  const auto out = corvel::test::HomeDir() / "onvif-util.txt";
  // onvif-util reads commands from its input. The sleep leaves two seconds for the answer before
  // quit is sent, and timeout ends a run that hangs.
  ASSERT_TRUE(ns.Run("(echo get rtsp; sleep 2; echo quit) | timeout 30 onvif-util -u admin -p 12345 127.0.0.7 > " +
                     out.string() + " 2>&1"));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("rtsp://127.0.0.1:8554/main"), std::string::npos) << text.str();
  // The log shows that the address came from an authenticated request. profile_0 stands for the
  // first onvif.stream line, which is the main address found above.
  bool asked = false;
  for (const auto& line : sim->Log("cam"))
    asked = asked || line == "onvif GetStreamUri auth=ok user=admin profile=profile_0";
  EXPECT_TRUE(asked);
  // A wrong password gets no address (and onvif-util a failure).
  EXPECT_FALSE(ns.Run("(echo get rtsp; sleep 2; echo quit) | timeout 30 onvif-util -u admin -p wrong 127.0.0.7 > " +
                      out.string() + " 2>&1"));
  // The second run's redirection emptied the file first, so nothing from the successful run is
  // left to be found here.
  std::ifstream again(out);
  std::stringstream refused;
  refused << again.rdbuf();
  EXPECT_EQ(refused.str().find("rtsp://"), std::string::npos) << refused.str();
  sim->Stop();
}

}  // namespace

namespace {

// The npm onvif package, installed by scripts/install-deps beside its script.
std::string NodeClient() {
  return std::string(CORVEL_SOURCE_DIR) + "/testbed/peers/node/onvif-client.js";
}
// Both are needed: node on the path and the package's directory beside the script.
bool HaveNodeClient() {
  return std::system("command -v node >/dev/null") == 0 &&
         std::filesystem::exists(std::string(CORVEL_SOURCE_DIR) + "/testbed/peers/node/node_modules/onvif");
}

// A file that cannot be opened gives an empty string, which fails the comparisons below.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OnvifClients, NpmOnvifConnectsReadsUrisMovesAndReboots) {
  if (!HaveNodeClient()) GTEST_SKIP() << "node or the npm onvif package is not installed";
  auto sim = devsim::testing::StartSimulator(
      "[device cam]\nmake = onvif\naddress = 127.0.0.7\nport = 0\nuser = admin 12345\n"
      "onvif.stream = rtsp://127.0.0.1:8554/main\nonvif.stream = rtsp://127.0.0.1:8554/sub\n");
  ASSERT_TRUE(sim);
  // The configuration asks for port 0, so the number really in use is read back from the running
  // simulator.
  const std::string port = std::to_string(sim->DeviceEndpoint("cam")->port);
  const auto out = corvel::test::HomeDir() / "npm-onvif.txt";
  ASSERT_EQ(std::system(("timeout 60 node " + NodeClient() + " camera 127.0.0.7 " + port + " admin 12345 > " +
                         out.string() + " 2>&1")
                            .c_str()),
            0);
  // The whole transcript must match, and error output is in the same file, so even a warning from
  // node would fail this. "[object Object]" is how JavaScript turns a plain object into text.
  EXPECT_EQ(ReadFile(out),
            "connect ok 2\nuri0 ok rtsp://127.0.0.1:8554/main\nuri1 ok rtsp://127.0.0.1:8554/sub\nmove ok \n"
            "stop ok \npreset ok [object Object]\nreboot ok Rebooting\ndone\n");
  // The device's own state shows that the calls took effect and were not merely answered. The stop
  // leaves moving=0 but keeps the pan and tilt reached, and the preset is still there after the
  // reboot.
  EXPECT_EQ(sim->Control("onvif cam state"), "ok pan=0.5 tilt=-0.25 zoom=0 moving=0 presets=1:door reboots=1 skew=0");
  // The script exits with 0 after a failed connection too, so the refusal is read from its output
  // and not from its exit code.
  ASSERT_EQ(std::system(("timeout 60 node " + NodeClient() + " camera 127.0.0.7 " + port + " admin wrong > " +
                         out.string() + " 2>&1")
                            .c_str()),
            0);
  // rfind with position 0 tests whether the output begins with this text.
  EXPECT_EQ(ReadFile(out).rfind("connect error", 0), 0u) << ReadFile(out);
}

TEST(OnvifClients, NpmOnvifDiscoversEachCameraOnceInANamespace) {
  if (!HaveNodeClient()) GTEST_SKIP() << "node or the npm onvif package is not installed";
  corvel::test::NetNamespace ns("onvifdisc");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.EnableLoopbackMulticast());
  auto sim = StartInside(ns,
                         "[device one]\nmake = onvif\naddress = 127.0.0.7\nport = 8081\nuser = admin 12345\n"
                         "onvif.stream = rtsp://127.0.0.1:8554/a\nonvif.group = on\n"
                         "[device two]\nmake = onvif\naddress = 127.0.0.8\nport = 8082\nuser = admin 12345\n"
                         "onvif.stream = rtsp://127.0.0.1:8554/b\nonvif.group = on\n");
  ASSERT_TRUE(sim);
  const auto out = corvel::test::HomeDir() / "npm-discover.txt";
  ASSERT_TRUE(ns.Run("timeout 60 node " + NodeClient() + " discover 1500 > " + out.string() + " 2>&1"));
  // The cameras differ in address and port, so each has its own line. A camera reported twice
  // would add a line and break the equality.
  EXPECT_EQ(ReadFile(out), "found 127.0.0.7:8081\nfound 127.0.0.8:8082\ndone\n");
  // Stops the simulator while the namespace its sockets live in still exists.
  sim->Stop();
}

}  // namespace
