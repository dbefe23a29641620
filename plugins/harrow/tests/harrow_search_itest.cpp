// Harrow's WS-Discovery search: the simulator's ONVIF devices answer on a loopback endpoint, or,
// for many devices, on the WS-Discovery group inside a network namespace of the test's own.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/adapters.h"
#include "plugins/harrow/Harrow.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/FreePort.h"
#include "tests/support/NetNamespace.h"

namespace {

// Checks Harrow's device search end to end against simulated ONVIF cameras. Each test points the
// search at its devices through environment variables and an adapter override, starts the
// simulator, runs Harrow_SearchOpen, and then looks at the returned count, the copied records or
// the simulator's log. These settings belong to the whole process, so a ProbeTime guard in each
// test takes them back at the end. The simulator must be running before the search opens, because
// the search only counts devices that answer its probe.
std::string OnvifDevice(const std::string& name, const std::string& address, const std::string& extra) {
  return "[device " + name + "]\nmake = onvif\naddress = " + address +
         "\nport = 0\nuser = admin 12345\nonvif.stream = rtsp://127.0.0.1:1/none\n" + extra;
}

// The destructor also clears the discovery endpoint and the adapter override, which the tests set
// themselves. A test that leaves early through a failed ASSERT therefore hands no setting on to
// the next one.
struct ProbeTime {
  explicit ProbeTime(const char* ms) { setenv("CORVEL_ONVIF_PROBE_MS", ms, 1); }
  ~ProbeTime() {
    unsetenv("CORVEL_ONVIF_PROBE_MS");
    unsetenv("CORVEL_ONVIF_DISCOVERY");
    compat::ClearAdapterOverride();
  }
};

// Count must be the result of the last Harrow_SearchOpen: the buffer is sized for exactly that
// many records, and the copy must return the same number.
std::vector<TSearchResult> Read(LONG count) {
  std::vector<TSearchResult> out(static_cast<size_t>(count));
  LONG bytes = static_cast<LONG>(out.size() * sizeof(TSearchResult));
  EXPECT_EQ(Harrow_SearchGetIPData(0, out.data(), &bytes), count);
  return out;
}

TEST(HarrowSearch, OneDeviceOnTheLoopbackEndpointAndItsRecord) {
  ProbeTime time("700");
  const std::string endpoint = "127.0.0.1:" + std::to_string(corvel::test::FreeLoopbackPort(SOCK_DGRAM));
  setenv("CORVEL_ONVIF_DISCOVERY", endpoint.c_str(), 1);
  compat::SetAdapterOverride({"0.0.0.0", "127.0.0.1"});
  auto sim = devsim::testing::StartSimulator(OnvifDevice("cam", "127.0.0.6", "onvif.discovery = " + endpoint + "\n"));
  ASSERT_TRUE(sim);
  ASSERT_EQ(Harrow_SearchOpen(0, 0), 1);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "cam", "onvif Probe from=127.0.0.1:"));
  // Too small a buffer: nothing written, the size left alone.
  std::vector<unsigned char> buffer(400, 0xEE);
  // One byte short of a single 200-byte record.
  LONG bytes = 199;
  EXPECT_EQ(Harrow_SearchGetIPData(0, buffer.data(), &bytes), 0);
  EXPECT_EQ(bytes, 199);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(Harrow_SearchGetIPData(0, nullptr, &bytes), 0);
  bytes = 200;
  ASSERT_EQ(Harrow_SearchGetIPData(0, buffer.data(), &bytes), 1);
  // The expected record is zero-filled, so the nine address characters copied without a NUL are
  // still terminated. The port takes the last two bytes, 198 and 199, in host byte order.
  std::vector<unsigned char> expected(200, 0);
  std::memcpy(expected.data(), "127.0.0.6", 9);
  const uint16_t port = sim->DeviceEndpoint("cam")->port;
  std::memcpy(expected.data() + 198, &port, 2);
  EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 200), expected);
  EXPECT_EQ(buffer[200], 0xEE);  // nothing past the one record
  // Nobody answers: 0, and nothing is written.
  sim->Stop();
  ASSERT_EQ(Harrow_SearchOpen(0, 0), 0);
  buffer.assign(400, 0xEE);
  bytes = 400;
  EXPECT_EQ(Harrow_SearchGetIPData(0, buffer.data(), &bytes), 0);
  EXPECT_EQ(buffer[0], 0xEE);
}

// The probe leaves from the first adapter address that is not 0.0.0.0, here an address of the
// test's namespace.
TEST(HarrowSearch, ProbeLeavesFromTheFirstRealAdapterAddress) {
  corvel::test::NetNamespace ns("harrowsearch");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  // The address must exist in the namespace before the probe can be sent from it.
  ASSERT_TRUE(ns.Run("ip addr add 192.168.1.10/32 dev lo"));
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  ProbeTime time("500");
  setenv("CORVEL_ONVIF_DISCOVERY", "127.0.0.1:3999", 1);
  compat::SetAdapterOverride({"0.0.0.0", "192.168.1.10"});
  // A fixed port is enough here, since the namespace has its own port space.
  auto sim = devsim::testing::StartSimulator(OnvifDevice("cam", "127.0.0.6", "onvif.discovery = 127.0.0.1:3999\n"));
  ASSERT_TRUE(sim);
  EXPECT_EQ(Harrow_SearchOpen(0, 0), 1);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "cam", "onvif Probe from=192.168.1.10:"));
}

// Many cameras answer the group probe at once, each twice: each is listed once, at most 256.
TEST(HarrowSearch, ManyDevicesOnTheGroupEachOnceAtMost256) {
  // One count below the limit, one exactly at it and one above it.
  for (int devices : {50, 256, 300}) {
    corvel::test::NetNamespace ns("harrowmany");
    if (!ns.ok()) GTEST_SKIP() << ns.error();
    ASSERT_TRUE(ns.EnableLoopbackMulticast());
    corvel::test::NetNamespace::Inside inside(ns);
    ASSERT_TRUE(inside.ok());
    ProbeTime time("2000");
    compat::SetAdapterOverride({"127.0.0.1"});
    std::string config;
    for (int i = 0; i < devices; ++i)
      config +=
          OnvifDevice("cam" + std::to_string(i),
                      "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(i % 250 + 1), "onvif.group = on\n");
    auto sim = devsim::testing::StartSimulator(config);
    ASSERT_TRUE(sim);
    const LONG count = Harrow_SearchOpen(0, 0);
    EXPECT_EQ(count, std::min(devices, 256)) << devices;
    // A device listed twice would collapse to one address and port pair here, leaving the set
    // smaller than the count.
    std::set<std::string> seen;
    for (const auto& r : Read(count)) seen.insert(std::string(r.IP) + ":" + std::to_string(r.Port));
    EXPECT_EQ(seen.size(), static_cast<size_t>(count)) << devices;
  }
}

}  // namespace
