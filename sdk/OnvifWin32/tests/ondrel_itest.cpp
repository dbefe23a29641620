// The ONVIF client against the simulator's ONVIF device: logins with digests against the
// device's users and clock, stream URIs per profile, PTZ, presets and reboot as the device
// recorded them, discovery through its loopback endpoint, and what an unreachable device gives.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>

#include <thread>

#include "sdk/OnvifWin32/OnvifWin32.h"
#include "sdk/common/onvif/OnvifSoap.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/FreePort.h"
#include "tests/support/NetNamespace.h"

namespace {

using devsim::testing::StartSimulator;

// Each entry of extra must end in a newline, because the text may be followed by another device
// section, as in the group discovery test. The two onvif.stream lines become profiles 0 and 1, so
// streams added through extra start at profile 2. Port 0 leaves the choice of port to the
// simulator; tests read the real one back from DeviceEndpoint.
std::string OnvifConfig(const std::string& name, const std::string& address, const std::string& extra = {}) {
  return "[device " + name +
         "]\n"
         "make = onvif\naddress = " +
         address +
         "\nport = 0\nuser = admin 12345\nuser = viewer look\n"
         "onvif.stream = rtsp://127.0.0.1:8554/main\n"
         "onvif.stream = rtsp://127.0.0.1:8554/sub\n" +
         extra;
}

// One simulator running one camera at 127.0.0.3. When the simulator does not start, sim is null
// and url stays empty, so each test asserts sim before it uses anything else here; Last would
// dereference the null pointer.
struct Device {
  std::unique_ptr<devsim::Simulator> sim;
  std::string name;
  std::string url;
  explicit Device(const std::string& extra = {}, const std::string& name_ = "cam") : name(name_) {
    sim = StartSimulator(OnvifConfig(name, "127.0.0.3", extra));
    if (sim) url = "http://127.0.0.3:" + std::to_string(sim->DeviceEndpoint(name)->port) + "/onvif/device_service";
  }
  // Returns the newest log line of the operation, or an empty string when the device recorded
  // none: the loop runs over the whole log and keeps overwriting found. The space after op makes
  // the name match as a whole word, so an operation whose name merely begins with op is not taken.
  std::string Last(const std::string& op) const {
    std::string found;
    for (const auto& line : sim->Log(name))
      if (line.rfind("onvif " + op + " ", 0) == 0) found = line;
    return found;
  }
};

// Builds the 664-byte device block the plug-in passes: user, password, capabilities bytes 24..623.
std::vector<unsigned char> Block(const std::string& user, const std::string& password, const unsigned char* caps) {
  // The zero fill ends both texts: at most 31 characters go into each 32-byte field, so bytes 31
  // and 63 stay 0 even for a longer user or password.
  std::vector<unsigned char> block(kOndrelDeviceBlockSize, 0);
  std::memcpy(block.data(), user.c_str(), std::min<size_t>(user.size(), 31));
  std::memcpy(block.data() + 32, password.c_str(), std::min<size_t>(password.size(), 31));
  // The 600 bytes fill 64 to 663, exactly the end of the 664-byte block. The first 24 bytes of the
  // capabilities are left out.
  std::memcpy(block.data() + 64, caps + 24, 600);
  return block;
}

TEST(Ondrel, LoginOutcomes) {
  struct Row {
    const char* name;
    const char* extra;
    const char* user;
    const char* password;
    bool ok;
    const char* logged;  // the device's record of the GetCapabilities request
  };
  // Each extra text adds to the common configuration, whose users are admin and viewer. The row
  // that expects an anonymous login to succeed also opens GetProfiles, since the login has to
  // collect the profile tokens as well as the capabilities.
  const std::vector<Row> rows = {
      {"RightPassword", "", "admin", "12345", true, "auth=ok user=admin"},
      {"WrongPassword", "", "admin", "nope", false, "auth=refused user=admin why=wrong password"},
      {"UnknownUser", "", "ghost", "12345", false, "auth=refused user=ghost why=unknown user"},
      {"AnonymousRefused", "", "", "", false, "auth=none why=no credentials"},
      {"AnonymousAllowed", "onvif.anonymous = GetSystemDateAndTime GetCapabilities GetProfiles\n", "", "", true,
       "auth=none"},
      // Capabilities answer anyone, but a wrong password is still a refusal.
      {"WrongPasswordWhereAnonymousAllowed", "onvif.anonymous = GetSystemDateAndTime GetCapabilities\n", "admin",
       "nope", false, "auth=refused user=admin why=wrong password"},
      // The device's clock three hours ahead: the token is made in its time.
      {"ClockThreeHoursAhead", "onvif.clock_skew = 10800\n", "admin", "12345", true, "auth=ok user=admin"},
  };
  // A new simulator for every row keeps the users, the clock setting and the log of one case out
  // of the next.
  for (const Row& r : rows) {
    Device d(r.extra);
    ASSERT_TRUE(d.sim) << r.name;
    unsigned char caps[kOndrelCapabilitiesSize];
    EXPECT_EQ(Ondrel_IPC_Mgmt_GetCapabilities(d.url.c_str(), r.user, r.password, caps) == 0, r.ok)
        << r.name << ": " << Ondrel_IPC_GetErrorMsg();
    // The whole line is compared, so the test proves why the device accepted or refused the
    // request, not just that the call returned the expected result.
    EXPECT_EQ(d.Last("GetCapabilities"), std::string("onvif GetCapabilities ") + r.logged) << r.name;
    if (!r.ok) {
      EXPECT_NE(std::string(Ondrel_IPC_GetErrorMsg()).find("NotAuthorized"), std::string::npos) << r.name;
    }
  }
}

// The login itself succeeds with a clock difference of about zero. After the jump of 3600 seconds,
// a token made with that kept offset looks an hour old to the device. The password is still right,
// so the log must name the stale token as the reason.
TEST(Ondrel, StaleTokenRefused) {
  Device d;
  ASSERT_TRUE(d.sim);
  unsigned char caps[kOndrelCapabilitiesSize];
  ASSERT_EQ(Ondrel_IPC_Mgmt_GetCapabilities(d.url.c_str(), "admin", "12345", caps), 0) << Ondrel_IPC_GetErrorMsg();
  // The device's clock jumps an hour ahead after the login: the offset kept in the block is stale.
  EXPECT_EQ(d.sim->Control("onvif cam skew 3600"), "ok");
  // Built from the capabilities read before the jump; a second GetCapabilities here would pick up
  // the new clock and defeat the test.
  const auto block = Block("admin", "12345", caps);
  char uri[kOndrelUriSize];
  EXPECT_NE(Ondrel_IPC_Media_GetStreamUri(block.data(), 0, uri), 0);
  EXPECT_NE(d.Last("GetStreamUri").find("why=stale token"), std::string::npos) << d.Last("GetStreamUri");
}

TEST(Ondrel, StreamUrisPerProfile) {
  Device d;
  ASSERT_TRUE(d.sim);
  unsigned char caps[kOndrelCapabilitiesSize];
  ASSERT_EQ(Ondrel_IPC_Mgmt_GetCapabilities(d.url.c_str(), "viewer", "look", caps), 0) << Ondrel_IPC_GetErrorMsg();
  const auto block = Block("viewer", "look", caps);
  char uri[kOndrelUriSize];
  ASSERT_EQ(Ondrel_IPC_Media_GetStreamUri(block.data(), 0, uri), 0) << Ondrel_IPC_GetErrorMsg();
  EXPECT_STREQ(uri, "rtsp://127.0.0.1:8554/main");
  ASSERT_EQ(Ondrel_IPC_Media_GetStreamUri(block.data(), 1, uri), 0) << Ondrel_IPC_GetErrorMsg();
  EXPECT_STREQ(uri, "rtsp://127.0.0.1:8554/sub");
  // Only indexes 0 and 1 exist in this configuration, so 2 is the first one past the end.
  EXPECT_NE(Ondrel_IPC_Media_GetStreamUri(block.data(), 2, uri), 0);
  // A null device block must come back as an error, not a crash.
  EXPECT_NE(Ondrel_IPC_Media_GetStreamUri(nullptr, 0, uri), 0);
}

TEST(Ondrel, UriThatDoesNotFitIsRefused) {
  const std::string fits = "rtsp://127.0.0.1:8554/" + std::string(127 - 22, 'a');
  const std::string tooLong = fits + "b";
  Device d("onvif.stream = " + fits + "\nonvif.stream = " + tooLong + "\n");
  ASSERT_TRUE(d.sim);
  unsigned char caps[kOndrelCapabilitiesSize];
  ASSERT_EQ(Ondrel_IPC_Mgmt_GetCapabilities(d.url.c_str(), "admin", "12345", caps), 0);
  // The configured profiles come after the two defaults: profiles 2 and 3.
  const auto block = Block("admin", "12345", caps);
  // The 8 spare bytes keep a small overrun inside the array, and the x fill makes any write
  // visible.
  char uri[kOndrelUriSize + 8];
  std::memset(uri, 'x', sizeof uri);
  ASSERT_EQ(Ondrel_IPC_Media_GetStreamUri(block.data(), 2, uri), 0) << Ondrel_IPC_GetErrorMsg();
  EXPECT_EQ(std::string(uri), fits);
  std::memset(uri, 'x', sizeof uri);
  EXPECT_NE(Ondrel_IPC_Media_GetStreamUri(block.data(), 3, uri), 0);
  EXPECT_EQ(uri[0], 'x');  // nothing written
}

TEST(Ondrel, PtzPresetsAndRebootAsRecorded) {
  Device d;
  ASSERT_TRUE(d.sim);
  unsigned char caps[kOndrelCapabilitiesSize];
  ASSERT_EQ(Ondrel_IPC_Mgmt_GetCapabilities(d.url.c_str(), "admin", "12345", caps), 0);
  const auto block = Block("admin", "12345", caps);
  // The last member is Reserved. The three velocities differ, so a swap of pan, tilt and zoom
  // would show in the recorded line.
  const TOndrelMove move{0.5f, -0.2f, 0.0f, 0};
  ASSERT_EQ(Ondrel_IPC_PTZ_ContinusMove(block.data(), &move), 0) << Ondrel_IPC_GetErrorMsg();
  EXPECT_EQ(d.Last("ContinuousMove"), "onvif ContinuousMove auth=ok user=admin pan=0.5 tilt=-0.2 zoom=0");
  EXPECT_EQ(d.sim->Control("onvif cam state"), "ok pan=0.5 tilt=-0.2 zoom=0 moving=1 presets=- reboots=0 skew=0");
  ASSERT_EQ(Ondrel_IPC_PTZ_Stop(block.data()), 0);
  ASSERT_EQ(Ondrel_IPC_PTZ_SetPreset(block.data(), "5"), 0) << Ondrel_IPC_GetErrorMsg();
  // Storing 5 again must not create another preset: the next name, 7, gets token 2, and the final
  // state lists 1:5,2:7 rather than three entries.
  ASSERT_EQ(Ondrel_IPC_PTZ_SetPreset(block.data(), "5"), 0);  // the same name overwrites its preset
  ASSERT_EQ(Ondrel_IPC_PTZ_SetPreset(block.data(), "7"), 0);
  EXPECT_EQ(Ondrel_IPC_PTZ_GotoPreset(block.data(), "5"), 0) << Ondrel_IPC_GetErrorMsg();
  // GotoPreset is given a name, but the device is addressed by token; the record shows that the
  // client turned name 5 into token 1.
  EXPECT_EQ(d.Last("GotoPreset"), "onvif GotoPreset auth=ok user=admin token=1 name=5");
  // No preset named 9 was stored, so there is no token to move to.
  EXPECT_NE(Ondrel_IPC_PTZ_GotoPreset(block.data(), "9"), 0);
  ASSERT_EQ(Ondrel_IPC_Mgmt_SystemReboot(block.data()), 0);
  // Checked after both the stop and the reboot. The last velocities remain in the state, so
  // moving=0 is what shows that the camera stands still.
  EXPECT_EQ(d.sim->Control("onvif cam state"), "ok pan=0.5 tilt=-0.2 zoom=0 moving=0 presets=1:5,2:7 reboots=1 skew=0");
  // With the wrong password kept in the block, the device refuses and records nothing.
  const auto wrong = Block("admin", "nope", caps);
  EXPECT_NE(Ondrel_IPC_Mgmt_SystemReboot(wrong.data()), 0);
  EXPECT_NE(d.sim->Control("onvif cam state").find("reboots=1"), std::string::npos);
}

TEST(Ondrel, InjectedFaultAndUnreachableDevice) {
  Device d;
  ASSERT_TRUE(d.sim);
  EXPECT_EQ(d.sim->Control("onvif cam fault GetCapabilities 500"), "ok");
  unsigned char caps[kOndrelCapabilitiesSize];
  EXPECT_NE(Ondrel_IPC_Mgmt_GetCapabilities(d.url.c_str(), "admin", "12345", caps), 0);
  EXPECT_NE(std::string(Ondrel_IPC_GetErrorMsg()).find("HTTP 500"), std::string::npos) << Ondrel_IPC_GetErrorMsg();
  EXPECT_EQ(d.sim->Control("onvif cam fault GetCapabilities off"), "ok");
  // Success with the fault switched off shows that the earlier failure came from the injected 500,
  // and that the failures below have causes of their own.
  EXPECT_EQ(Ondrel_IPC_Mgmt_GetCapabilities(d.url.c_str(), "admin", "12345", caps), 0);
  // A device that holds its answer past the request time-out.
  EXPECT_EQ(d.sim->Control("onvif cam stall GetCapabilities 8000"), "ok");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(Ondrel_IPC_Mgmt_GetCapabilities(d.url.c_str(), "admin", "12345", caps), 0);
  // The limit is 5000 + 2500 = 7500 ms, below the 8000 ms stall. A client that waited for the held
  // answer would therefore miss it, while the margin leaves room for the clock request that comes
  // first.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kOndrelRequestTimeoutMs + 2500));
  d.sim->Stop();
  EXPECT_NE(Ondrel_IPC_Mgmt_GetCapabilities(d.url.c_str(), "admin", "12345", caps), 0);
}

TEST(Ondrel, DiscoveryListsEachDeviceOnce) {
  // The device answers every probe twice, as WS-Discovery repeats unicast answers.
  const std::string endpoint = "127.0.0.1:" + std::to_string(corvel::test::FreeLoopbackPort(SOCK_DGRAM));
  auto sim = StartSimulator(OnvifConfig("seen", "127.0.0.3", "onvif.discovery = " + endpoint + "\n"));
  ASSERT_TRUE(sim);
  // Sends the probe to the simulator's own UDP endpoint instead of the multicast group, so real
  // cameras on the network cannot change the count.
  setenv("CORVEL_ONVIF_DISCOVERY", endpoint.c_str(), 1);
  setenv("CORVEL_ONVIF_PROBE_MS", "700", 1);
  // Allocated on the heap because the structure has room for 256 devices and takes 4 + 256 * 228 =
  // 58372 bytes.
  auto result = std::make_unique<TOndrelDiscovery>();
  ASSERT_EQ(Ondrel_IPC_Discovery_Probe(result.get(), "127.0.0.1"), 0) << Ondrel_IPC_GetErrorMsg();
  ASSERT_EQ(result->Count, 1u);
  EXPECT_STREQ(result->Devices[0].IP, "127.0.0.3");
  EXPECT_EQ(result->Devices[0].Port, sim->DeviceEndpoint("seen")->port);
  // Nobody on the endpoint: 0 devices, no error.
  sim->Stop();
  ASSERT_EQ(Ondrel_IPC_Discovery_Probe(result.get(), ""), 0) << Ondrel_IPC_GetErrorMsg();
  // The same result object held a count of 1, so this also shows that a probe without answers
  // resets it.
  EXPECT_EQ(result->Count, 0u);
  // A malformed endpoint has to fail the call rather than fall back to the multicast group.
  setenv("CORVEL_ONVIF_DISCOVERY", "not-an-endpoint", 1);
  EXPECT_NE(Ondrel_IPC_Discovery_Probe(result.get(), ""), 0);
  // The environment belongs to the whole process, so both settings are removed before other tests
  // run.
  unsetenv("CORVEL_ONVIF_DISCOVERY");
  unsetenv("CORVEL_ONVIF_PROBE_MS");
}

}  // namespace

namespace {

// The probe to the WS-Discovery group, inside the test's own network namespace (its loopback
// carries the group): two cameras, each answering twice, each listed once.
TEST(Ondrel, GroupDiscoveryInANamespace) {
  corvel::test::NetNamespace ns("ondrel");
  // Where the namespace cannot be created, the test is skipped, not failed.
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.EnableLoopbackMulticast());
  // Entered before the simulator starts and before the probe is sent, so both sides open their
  // sockets in the same namespace. Being declared after ns, it is also left before ns is
  // destroyed.
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  auto sim = StartSimulator(OnvifConfig("one", "127.0.0.7", "onvif.group = on\n") +
                            OnvifConfig("two", "127.0.0.8", "onvif.group = on\n"));
  ASSERT_TRUE(sim);
  // An endpoint left in the environment would divert the probe from the group this test is about.
  unsetenv("CORVEL_ONVIF_DISCOVERY");
  setenv("CORVEL_ONVIF_PROBE_MS", "1000", 1);
  auto result = std::make_unique<TOndrelDiscovery>();
  ASSERT_EQ(Ondrel_IPC_Discovery_Probe(result.get(), "127.0.0.1"), 0) << Ondrel_IPC_GetErrorMsg();
  unsetenv("CORVEL_ONVIF_PROBE_MS");
  ASSERT_EQ(result->Count, 2u);
  // Answers may arrive in either order, so addresses are compared as a set. Together with the
  // count of 2, this also catches one camera listed twice in place of the other.
  std::set<std::string> found;
  for (uint32_t i = 0; i < result->Count; ++i)
    found.insert(std::string(result->Devices[i].IP) + ":" + std::to_string(result->Devices[i].Port));
  EXPECT_EQ(found, (std::set<std::string>{"127.0.0.7:" + std::to_string(sim->DeviceEndpoint("one")->port),
                                          "127.0.0.8:" + std::to_string(sim->DeviceEndpoint("two")->port)}));
  sim->Stop();
}

}  // namespace

namespace {

// A device whose answers use other prefixes (and a default namespace) than the simulator's:
// the client finds its elements by local name.
TEST(Ondrel, AnswersWithOtherPrefixes) {
  const std::string head =
      "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:ns1=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:ns2=\"http://www.onvif.org/ver10/schema\"><env:Body>";
  const std::string tail = "</env:Body></env:Envelope>";
  httplib::Server server;
  // The handler captures port by reference and reads it per request. It is assigned before the
  // serving thread starts, so the addresses in the answers carry the real port.
  int port = 0;
  // One handler takes every path, both the device service and the /media address it hands out, and
  // tells the operations apart by their names in the request body. It does not check credentials,
  // so only the reading of the answers is tested.
  server.Post(R"(/.*)", [&](const httplib::Request& rq, httplib::Response& rs) {
    const std::string base = "http://127.0.0.3:" + std::to_string(port);
    std::string body;
    if (rq.body.find("GetSystemDateAndTime") != std::string::npos) {
      body =
          "<ns1:GetSystemDateAndTimeResponse><ns1:SystemDateAndTime><ns2:UTCDateTime><ns2:Time><ns2:Hour>1"
          "</ns2:Hour><ns2:Minute>2</ns2:Minute><ns2:Second>3</ns2:Second></ns2:Time><ns2:Date><ns2:Year>2030"
          "</ns2:Year><ns2:Month>1</ns2:Month><ns2:Day>2</ns2:Day></ns2:Date></ns2:UTCDateTime>"
          "</ns1:SystemDateAndTime></ns1:GetSystemDateAndTimeResponse>";
    } else if (rq.body.find("GetCapabilities") != std::string::npos) {
      body = "<ns1:GetCapabilitiesResponse><ns1:Capabilities><ns2:Media><ns2:XAddr>" + base +
             "/media</ns2:XAddr></ns2:Media></ns1:Capabilities></ns1:GetCapabilitiesResponse>";
    } else if (rq.body.find("GetProfiles") != std::string::npos) {
      // Here the elements have no prefix at all, and the tokens A and B are attributes of empty
      // elements; their order gives the profile indexes 0 and 1.
      body =
          "<GetProfilesResponse xmlns=\"http://www.onvif.org/ver10/media/wsdl\"><Profiles token=\"A\"/>"
          "<Profiles token=\"B\"/></GetProfilesResponse>";
    } else if (rq.body.find("GetStreamUri") != std::string::npos) {
      // Index 1 must arrive as token B in the text of an element. Any other token gets the URI
      // ending in a, so the final comparison proves that the second profile was requested.
      const bool b = rq.body.find(">B<") != std::string::npos;
      body =
          "<m:GetStreamUriResponse xmlns:m=\"http://www.onvif.org/ver10/media/wsdl\"><m:MediaUri><ns2:Uri>"
          "rtsp://127.0.0.1/" +
          std::string(b ? "b" : "a") + "</ns2:Uri></m:MediaUri></m:GetStreamUriResponse>";
    }
    rs.set_content(head + body + tail, "application/soap+xml");
  });
  port = server.bind_to_any_port("127.0.0.3");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  unsigned char caps[kOndrelCapabilitiesSize];
  const std::string url = "http://127.0.0.3:" + std::to_string(port) + "/onvif/device_service";
  EXPECT_EQ(Ondrel_IPC_Mgmt_GetCapabilities(url.c_str(), "admin", "12345", caps), 0) << Ondrel_IPC_GetErrorMsg();
  const auto block = Block("admin", "12345", caps);
  char uri[kOndrelUriSize];
  ASSERT_EQ(Ondrel_IPC_Media_GetStreamUri(block.data(), 1, uri), 0) << Ondrel_IPC_GetErrorMsg();
  EXPECT_STREQ(uri, "rtsp://127.0.0.1/b");
  // Stopping the server makes listen_after_bind return; without that the join would wait forever.
  server.stop();
  serving.join();
}

}  // namespace
