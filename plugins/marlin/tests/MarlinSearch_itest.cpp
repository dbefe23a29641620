// LAN search with re-addressing and the registration listener, against the simulator's
// responder and dial-in on loopback.
#include <cstdlib>
#include <cstring>
#include <set>

#include <unistd.h>

#include "compat/bytes.h"
#include "compat/message.h"
#include "plugins/marlin/config/LanSearch.h"
#include "plugins/marlin/tests/MarlinTesting.h"

#include <atomic>
#include <thread>

namespace marlin::test {
namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

// Adds a start-up with three devices and a search responder to the shared fixture; logins and log
// readers come from the base.
class MarlinSearchTest : public MarlinTest {
 protected:
  // Port 0 lets the simulator choose the search port, which is then read back and put in the
  // environment, so this must run before a search. A failed ASSERT leaves only this helper, not
  // the test that called it.
  void StartSearchable() {
    sim_ = devsim::testing::StartSimulator(
        "[control]\nsearch_port = 0\n" + devsim::testing::XmDeviceConfig("xm", "127.0.0.3") +
        devsim::testing::XmDeviceConfig("two", "127.0.0.7") + devsim::testing::XmDeviceConfig("three", "127.0.0.8"));
    ASSERT_NE(sim_, nullptr);
    const auto ep = sim_->SearchEndpoint();
    ASSERT_NE(ep.port, 0);
    setenv("NETSDK_SEARCH_ENDPOINT", (ep.address + ":" + std::to_string(ep.port)).c_str(), 1);
  }
};

TEST_F(MarlinSearchTest, FindsThreeDevicesAndReaddressesOne) {
  StartSearchable();
  EXPECT_EQ(Marlin_SearchInit(), 1);
  ASSERT_EQ(Marlin_SearchOpen(0, 0), 3);
  std::vector<TSearchResult> found(3);
  // One record takes 200 bytes, so 400 bytes cannot hold three. The call then returns 0 and not a
  // partial list.
  LONG bytes = 2 * 200;
  EXPECT_EQ(Marlin_SearchGetIPData(0, found.data(), &bytes), 0) << "room for two of three";
  bytes = 3 * 200;
  ASSERT_EQ(Marlin_SearchGetIPData(0, found.data(), &bytes), 3);
  EXPECT_EQ(bytes, 600);
  // Compared as a set because the order in which the devices answer is not fixed.
  std::set<std::string> addresses;
  for (const auto& r : found) addresses.insert(r.IP);
  EXPECT_EQ(addresses, (std::set<std::string>{"127.0.0.3", "127.0.0.7", "127.0.0.8"}));
  // The position in the result list is also the index that Marlin_SearchSetIPData takes, so it is
  // looked up and not assumed.
  size_t two = 0;
  while (std::string(found[two].IP) != "127.0.0.7") ++two;
  EXPECT_STREQ(found[two].Mask, "255.0.0.0");
  EXPECT_STREQ(found[two].Gateway, "127.0.0.1");
  // The last four bytes are the device's address in hex: 7f 00 00 07 is 127.0.0.7.
  EXPECT_STREQ(found[two].MAC, "00:12:7f:00:00:07");
  EXPECT_STREQ(found[two].DeviceName, "two");
  EXPECT_STREQ(found[two].DeviceId, "");
  EXPECT_EQ(found[two].Port, Port("two"));

  // Bad addresses send nothing.
  for (const char* bad : {"127.0.0.300", "127.0.0", "127.0.0.9.1", "a.b.c.d", "127..0.1"}) {
    SCOPED_TRACE(bad);
    TSearchResult r = found[two];
    std::strcpy(r.IP, bad);
    // A malformed address gives 0, unlike the -1 for an index that is not in the list.
    EXPECT_EQ(Marlin_SearchSetIPData(0, static_cast<LONG>(two), "admin", "123456", &r), 0);
  }
  EXPECT_TRUE(LogLines("netset", "two").empty());
  TSearchResult r = found[two];
  std::strcpy(r.IP, "127.0.0.77");
  r.Port = 34568;
  EXPECT_EQ(Marlin_SearchSetIPData(0, static_cast<LONG>(two), "admin", "123456", &r), 1);
  EXPECT_EQ(LogLines("netset", "two"),
            std::vector<std::string>{"netset mac=00:12:7f:00:00:07 ip=127.0.0.77 port=34568"});
  // Reads the stored block back to show that the device took the change. The address is at bytes
  // 64 to 67 in written order, and the port is little-endian at 80: 34568 is 0x8708, stored as 08
  // 87 00 00.
  const auto net = Block(20, 0, "two");
  ASSERT_EQ(net.size(), 144u);
  EXPECT_EQ(net[64], 127);
  EXPECT_EQ(net[67], 77);
  EXPECT_EQ(compat::LoadLE32(net.data() + 80), 34568u);
  // With three devices the indices run from 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(Marlin_SearchSetIPData(0, 3, "admin", "123456", &r), -1);
  EXPECT_EQ(Marlin_SearchClose(0), 0);
  // Closing drops the list, so even index 0 is now unknown.
  EXPECT_EQ(Marlin_SearchSetIPData(0, 0, "admin", "123456", &r), -1);
  EXPECT_EQ(Marlin_SearchDeInit(0), 1);
}

// The remote device dialog's search on its worker: the SDK's 400-byte answers as 144-byte
// network records, every answer kept (the dialog drops the doubles), and a search object that
// goes while its search runs waits for it.
TEST_F(MarlinSearchTest, TheDialogsSearchRunsOnAWorkerThatEndsFirst) {
  // One device answers twice and the other not at all, so the two records expected below both come
  // from "xm".
  sim_ = devsim::testing::StartSimulator("[control]\nsearch_port = 0\n" +
                                         devsim::testing::XmDeviceConfig("xm", "127.0.0.3", "search_answers = 2\n") +
                                         devsim::testing::XmDeviceConfig("mute", "127.0.0.7", "search_answers = 0\n"));
  ASSERT_NE(sim_, nullptr);
  const auto ep = sim_->SearchEndpoint();
  setenv("NETSDK_SEARCH_ENDPOINT", (ep.address + ":" + std::to_string(ep.port)).c_str(), 1);
  {
    CLanSearch search;
    std::atomic<int> done{0};
    ASSERT_TRUE(search.Start([&] { ++done; }));
    ASSERT_TRUE(WaitFor([&] { return done.load() == 1; }, 20s));
    const auto found = search.Take();
    ASSERT_EQ(found.size(), 2u);
    for (const NetSearchRecord& r : found) {
      // The address and port sit at the same offsets as in the device's stored network block; the
      // MAC follows as text at 109.
      EXPECT_EQ(std::vector<uint8_t>(r.bytes + 64, r.bytes + 68), (std::vector<uint8_t>{127, 0, 0, 3}));
      EXPECT_EQ(compat::LoadLE32(r.bytes + 80), static_cast<uint32_t>(Port()));
      EXPECT_STREQ(reinterpret_cast<const char*>(r.bytes + 109), "00:12:7f:00:00:03");
    }
    EXPECT_TRUE(search.Take().empty()) << "taken once";
  }
  // Nothing answers here, so the search is sure to be still running when its object goes out of
  // scope.
  SilentResponder silent;
  ASSERT_NE(silent.port, 0);
  setenv("NETSDK_SEARCH_ENDPOINT", silent.Endpoint().c_str(), 1);
  // Declared outside the inner block because the worker still adds to it while the search object
  // is being destroyed.
  std::atomic<int> done{0};
  {
    CLanSearch search;
    ASSERT_TRUE(search.Start([&] { ++done; }));
    // Adds 100 so that a second search that did run would show in the final count, which must be
    // exactly 1.
    EXPECT_FALSE(search.Start([&] { done += 100; })) << "one search at a time";
    EXPECT_TRUE(search.Running());
  }
  EXPECT_EQ(done.load(), 1) << "the worker finished before its object went";
  // The silent socket closes with this test, so the variable must not go on pointing to it.
  unsetenv("NETSDK_SEARCH_ENDPOINT");
}

TEST_F(MarlinSearchTest, TheWaitAfterASearchRunsTheCallersMessages) {
  StartSearchable();
  compat::MessageLoop loop;
  std::atomic<int> ran{0};
  // Queued before the search, so it can run only if the wait inside Marlin_SearchOpen pumps this
  // thread's messages.
  loop.Dispatch([&] { ++ran; });
  // Posted from another thread while the wait runs.
  std::thread poster([&] { loop.Dispatch([&] { ++ran; }); });
  EXPECT_EQ(Marlin_SearchOpen(0, 300), 3);
  poster.join();
  // The poster's task may arrive during the wait or after it, so only one run is certain here.
  // RunPending picks up the rest, and the total is then exactly 2.
  EXPECT_GE(ran.load(), 1);  // the task queued before the call ran during its wait
  loop.RunPending();
  EXPECT_EQ(ran.load(), 2);
  // A loop asked to quit ends the wait early: the quit stays for the loop.
  loop.Quit();
  // Without the early end this call would last a full minute; the devices found are still counted.
  EXPECT_EQ(Marlin_SearchOpen(0, 60000), 3);
  EXPECT_TRUE(loop.IsQuitting());
}

TEST_F(MarlinSearchTest, ARegisteredDeviceDialsInAndLogsInByItsId) {
  StartSearchable();
  // A free port of the loopback for the listener.
  const LONG port = 20000 + (getpid() % 10000);
  ASSERT_EQ(Marlin_StartServer(port, 0), 1);
  EXPECT_EQ(Marlin_StartServer(port, 0), 1) << "already running";
  const std::string id(32, 'R');  // a 32-character id fills its field
  // The device sends 33 characters, the id and an X. The login below uses only the first 32, so
  // the X must have been cut.
  ASSERT_EQ(Control("register xm 127.0.0.1 " + std::to_string(port) + " " + id + "X"), "ok");
  TPluginDeviceInfo info{};
  info.Mode = kPluginModeRegistered;
  LONG login = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        // The device dials in on its own time, so early tries may fail and are repeated. Mode is
        // set once, ahead of the loop, so a failed try has to leave info as it was.
        login = Marlin_Login(id.c_str(), "", "", 0, &info);
        return login > 0;
      },
      10s));
  // A registered login fills info differently from a direct one to the same device, which gives
  // type 3, Mode 0 and 4 alarm inputs.
  EXPECT_EQ(info.DeviceType, kPluginRegisteredDeviceType);
  EXPECT_EQ(info.ChannelCount, 4);
  EXPECT_EQ(info.Mode, 4);
  EXPECT_EQ(info.AlarmInCount, 1);
  EXPECT_TRUE(WaitForLog("login user=#register"));
  // The login is a full one: the device answers its requests.
  char name[340];
  LONG length = 0;
  EXPECT_EQ(Marlin_GetChannelName(login, 0, name, &length), 1);
  EXPECT_STREQ(name, "Gate");
  EXPECT_EQ(Marlin_Logout(login), 1);
  EXPECT_EQ(Marlin_StopServer(), 1);
  EXPECT_EQ(Marlin_StopServer(), 0);
  // The successful login overwrote Mode with 4, so the registered mode has to be set again.
  info.Mode = kPluginModeRegistered;
  EXPECT_EQ(Marlin_Login(id.c_str(), "", "", 0, &info), -1) << "stopping the listener forgets registrations";
}

}  // namespace
}  // namespace marlin::test
