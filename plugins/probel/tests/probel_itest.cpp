// Probel over the SADP stand-in against the simulator's Hik devices: the found list, its records,
// and re-addressing a device, checked by what the simulator logged.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compat/debug.h"
#include "plugins/probel/Probel.h"
#include "sdk/Sadp/Sadp.h"
#include "sdk/common/wire/SadpWire.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/FreePort.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

class ProbelSearch : public testing::Test {
 protected:
  void SetUp() override { Start(); }
  // (Re)starts the simulator with extra lines for the devices "dvr" and "nvr", and the search on it.
  void Start(const std::string& dvr_extra = {}, const std::string& nvr_extra = {}) {
    if (sim_) Probel_SearchDeInit(0);
    sim_.reset();
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikSearchConfig(dvr_extra, nvr_extra));
    ASSERT_TRUE(sim_);
    const std::string endpoint = "127.0.0.1:" + std::to_string(sim_->SearchEndpoint().port);
    setenv("CORVEL_SADP_ENDPOINT", endpoint.c_str(), 1);
    ASSERT_NE(Probel_SearchInit(), 0);
  }
  void TearDown() override {
    Probel_SearchDeInit(0);
    unsetenv("CORVEL_SADP_ENDPOINT");
  }
  std::vector<TSearchResult> Found() {
    std::vector<TSearchResult> out(8);
    LONG bytes = static_cast<LONG>(out.size() * sizeof(TSearchResult));
    out.resize(static_cast<size_t>(Probel_SearchGetIPData(0, out.data(), &bytes)));
    return out;
  }
  int Lines(const std::string& device, const std::string& prefix) {
    int n = 0;
    for (const auto& l : sim_->Log(device))
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  const TSearchResult* ByIP(const std::vector<TSearchResult>& found, const char* ip) {
    for (const auto& r : found)
      if (std::strcmp(r.IP, ip) == 0) return &r;
    return nullptr;
  }
  std::unique_ptr<devsim::Simulator> sim_;
};

TEST_F(ProbelSearch, OneRecordPerMacWithTheDevicesFields) {
  ASSERT_EQ(Probel_SearchOpen(0, 500), 2);
  // A repeated answer of the same devices adds nothing.
  ASSERT_EQ(SADP_SendInquiry(), 1);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return Lines("dvr", "search answered") >= 2; }, 3000ms));
  ASSERT_TRUE(corvel::test::WaitFor([&] { return Lines("nvr", "search answered") >= 2; }, 3000ms));
  const auto found = Found();
  ASSERT_EQ(found.size(), 2u);
  const auto* dvr = ByIP(found, "127.0.0.2");
  ASSERT_NE(dvr, nullptr);
  EXPECT_STREQ(dvr->Mask, "255.255.255.0");
  EXPECT_STREQ(dvr->Gateway, "127.0.0.254");
  EXPECT_EQ(std::strlen(dvr->MAC), 17u);
  EXPECT_EQ(dvr->Port, sim_->DeviceEndpoint("dvr")->port);
  EXPECT_STREQ(dvr->DeviceId, "");
  const auto* nvr = ByIP(found, "127.0.0.4");
  ASSERT_NE(nvr, nullptr);
  EXPECT_STREQ(nvr->DeviceName, "DS-SECOND-0002");
  EXPECT_STRNE(nvr->MAC, dvr->MAC);
  // Too small a buffer: 0 and nothing written.
  std::vector<unsigned char> buffer(400, 0xEE);
  LONG bytes = 399;
  EXPECT_EQ(Probel_SearchGetIPData(0, buffer.data(), &bytes), 0);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(Probel_SearchClose(0), 0);
}

TEST_F(ProbelSearch, RepeatedAnswersAndASecondMac) {
  // Three answers per inquiry, each also with the second interface's MAC: one record per MAC.
  Start("sadp.repeat = 3\nsadp.mac2 = 44-19-b6-00-ff-01\n");
  ASSERT_EQ(Probel_SearchOpen(0, 500), 3);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return Lines("dvr", "search answered") == 6; }, 3000ms));
  const auto found = Found();
  ASSERT_EQ(found.size(), 3u);
  int dvr = 0;
  bool second = false;
  for (const auto& r : found) {
    if (std::strcmp(r.IP, "127.0.0.2") == 0) ++dvr;
    second = second || std::strcmp(r.MAC, "44-19-b6-00-ff-01") == 0;
  }
  EXPECT_EQ(dvr, 2);
  EXPECT_TRUE(second);
  // A modify may name the second MAC: it re-addresses the same device.
  const auto at = std::find_if(found.begin(), found.end(),
                               [](const TSearchResult& r) { return std::strcmp(r.MAC, "44-19-b6-00-ff-01") == 0; });
  TSearchResult params{};
  std::strcpy(params.IP, "127.0.0.14");
  ASSERT_EQ(Probel_SearchSetIPData(0, static_cast<LONG>(at - found.begin()), "admin", "12345", &params), 1);
  EXPECT_EQ(sim_->DeviceEndpoint("dvr")->address, "127.0.0.14");
}

TEST_F(ProbelSearch, WaitZeroReturnsAndLaterAnswersStillEnter) {
  // The answers leave 1.5 s after the inquiry: a wait of 0 (or a short one) returns before them,
  // with nothing found, and they enter the list afterwards.
  Start("sadp.delay = 1500\n", "sadp.delay = 1500\n");
  for (const LONG wait : {0, 100}) {
    SCOPED_TRACE(wait);
    EXPECT_EQ(Probel_SearchOpen(0, wait), 0);
    EXPECT_TRUE(corvel::test::WaitFor([&] { return Found().size() == 2; }, 5000ms));
  }
}

TEST_F(ProbelSearch, SetIPDataKeepsWhatIsEmptyAndNeedsThePassword) {
  ASSERT_EQ(Probel_SearchOpen(0, 500), 2);
  auto found = Found();
  const LONG index = ByIP(found, "127.0.0.2") == &found[0] ? 0 : 1;
  TSearchResult params{};
  EXPECT_EQ(Probel_SearchSetIPData(0, -1, "admin", "12345", &params), -1);
  EXPECT_EQ(Probel_SearchSetIPData(0, 2, "admin", "12345", &params), -1);
  EXPECT_EQ(Probel_SearchSetIPData(0, index, "admin", "12345", nullptr), -1);
  EXPECT_EQ(Lines("dvr", "sadp modify") + Lines("nvr", "sadp modify"), 0);  // nothing reached a device
  std::vector<std::string> lines;
  std::mutex lines_lock;
  compat::SetDebugSink([&](const std::string& line) {
    std::lock_guard g(lines_lock);
    if (line.rfind("set hik", 0) == 0 || line.rfind("SADP_", 0) == 0) lines.push_back(line);
  });
  EXPECT_EQ(Probel_SearchSetIPData(0, index, "admin", "wrong", &params), 0);
  EXPECT_EQ(SADP_GetLastError(), sadp_wire::kErrorPassword);
  compat::SetDebugSink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "set hik ip111;\r\n", "set hik ip2222;\r\n",
                       "SADP_ModifyDeviceNetParam fe80::1, " + std::to_string(sadp_wire::kErrorPassword) + "\r\n",
                       "set hik ip;\r\n"}));
  EXPECT_EQ(Lines("dvr", "sadp modify refused"), 1);
  // A retry needs no new inquiry: the refusal's answer carried the device's next nonce. Settings
  // of the device's own that the client cannot give (IPv6, prefix, DHCP, HTTP port) set straight
  // through the library first, so that carrying them over is seen.
  const std::string mac = found[static_cast<size_t>(index)].MAC;
  const std::string port = std::to_string(sim_->DeviceEndpoint("dvr")->port);
  {
    using namespace sadp_wire;
    unsigned char par[kParamSize] = {};
    auto put = [&](size_t at, const char* text) { std::memcpy(par + at, text, std::strlen(text)); };
    put(kParIP, "127.0.0.2");
    put(kParMask, "255.255.0.0");
    put(kParGateway, "127.0.0.1");
    put(kParIPv6, "2001:db8::5");
    put(kParIPv6Gateway, "2001:db8::1");
    par[kParPort] = static_cast<unsigned char>(std::stoi(port));
    par[kParPort + 1] = static_cast<unsigned char>(std::stoi(port) >> 8);
    par[kParPrefix] = 48;
    par[kParDhcp] = 1;
    par[kParHttpPort] = 8080 & 0xFF;
    par[kParHttpPort + 1] = 8080 >> 8;
    ASSERT_EQ(SADP_ModifyDeviceNetParam(mac.c_str(), "12345", par), 1);
  }
  // Empty texts and port 0 keep the device's own; the IPv6 settings, DHCP and HTTP port are its own.
  ASSERT_EQ(Probel_SearchOpen(0, 300), 2);
  found = Found();
  ASSERT_EQ(Probel_SearchSetIPData(0, ByIP(found, "127.0.0.2") == &found[0] ? 0 : 1, "admin", "12345", &params), 1);
  EXPECT_EQ(Lines("dvr", "sadp modify mac=" + mac + " ip=127.0.0.2 mask=255.255.0.0 gateway=127.0.0.1 port=" + port +
                             " ipv6=2001:db8::5 ipv6gw=2001:db8::1 prefix=48 dhcp=1 http=8080"),
            2);
  // A new address and port: the device answers with them afterwards.
  ASSERT_EQ(Probel_SearchOpen(0, 300), 2);
  found = Found();
  std::strcpy(params.IP, "127.0.0.29");
  params.Port = 8123;
  ASSERT_EQ(Probel_SearchSetIPData(0, ByIP(found, "127.0.0.2") == &found[0] ? 0 : 1, "admin", "12345", &params), 1);
  ASSERT_EQ(Probel_SearchOpen(0, 300), 2);
  found = Found();
  const auto* moved = ByIP(found, "127.0.0.29");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->Port, 8123);
  EXPECT_EQ(ByIP(found, "127.0.0.2"), nullptr);
  EXPECT_EQ(sim_->DeviceEndpoint("dvr")->address, "127.0.0.29");
  EXPECT_EQ(sim_->DeviceEndpoint("dvr")->port, 8123);
  // Where the other device listens the device cannot serve: the modify is refused whole.
  std::strcpy(params.IP, "127.0.0.4");
  params.Port = sim_->DeviceEndpoint("nvr")->port;
  EXPECT_EQ(Probel_SearchSetIPData(0, moved == &found[0] ? 0 : 1, "admin", "12345", &params), 0);
  EXPECT_EQ(SADP_GetLastError(), sadp_wire::kErrorBadParam);
  EXPECT_EQ(Lines("dvr", "sadp modify refused mac=" + mac + " listen on 127.0.0.4:"), 1);
  EXPECT_EQ(sim_->DeviceEndpoint("dvr")->address, "127.0.0.29");
}

// A stand-in for a network of devices on loopback: it answers the library's inquiry with answers
// of its own making (a new MAC each), as many as asked, keeps answering while Flowing is set, and
// takes every modify request.
class AnsweringPeer {
 public:
  explicit AnsweringPeer(int answers) : answers_(answers) {
    fd_ = corvel::test::BoundLoopbackSocket(SOCK_DGRAM, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~AnsweringPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  static std::string MacOf(int i) {
    char text[20];
    std::snprintf(text, sizeof text, "44-19-b6-%02x-%02x-%02x", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
    return text;
  }
  std::atomic<bool> Flowing{false};
  std::atomic<int> Sent{0};
  std::atomic<int> Modifies{0};

 private:
  void Answer(const sockaddr_in& to, int i) {
    using namespace sadp_wire;
    uint8_t answer[kAnswerSize] = {};
    std::memcpy(answer, kAnswer, 4);
    answer[4] = static_cast<uint8_t>(i);  // the nonce
    uint8_t* record = answer + 8;
    const std::string mac = MacOf(i);
    std::memcpy(record + kRecMac, mac.data(), mac.size());
    std::memcpy(record + kRecIP, "127.0.0.9", 9);
    sendto(fd_, answer, sizeof answer, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ++Sent;
  }
  void Run() {
    sockaddr_in library{};
    bool heard = false;
    int next = 0;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 1) > 0) {
        uint8_t in[1024];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n == 4 && std::memcmp(in, sadp_wire::kInquiry, 4) == 0) {
          library = from;
          heard = true;
          // Paced, so that the library's socket buffer takes every answer.
          for (; next < answers_; ++next) {
            Answer(library, next);
            if (next % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        } else if (n == static_cast<ssize_t>(sadp_wire::kModifySize) && std::memcmp(in, sadp_wire::kModify, 4) == 0) {
          ++Modifies;
          uint8_t answer[sadp_wire::kModifyAnswerSize] = {};
          std::memcpy(answer, sadp_wire::kModifyAnswer, 4);
          answer[4] = 1;  // taken
          sendto(fd_, answer, sizeof answer, 0, reinterpret_cast<const sockaddr*>(&from), len);
        }
      }
      if (heard && Flowing) Answer(library, next++);
    }
  }
  const int answers_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Answers from ever new MACs, more than the found list and the library keep: the found list
// stops at its first 1024 devices, and every one of them can still be re-addressed (the library
// kept its nonce); the answers past what the library keeps are not reported, so a listed device
// never lacks its nonce. A new inquiry starts a new round.
TEST(ProbelFlood, EveryListedDeviceKeepsItsNonce) {
  // Three times what the library keeps, so that answers a loaded machine drops on loopback (its
  // socket buffer full) still leave the last MAC past the bound.
  constexpr int kAnswers = 12000;
  AnsweringPeer peer(kAnswers);
  setenv("CORVEL_SADP_ENDPOINT", peer.Endpoint().c_str(), 1);
  ASSERT_NE(Probel_SearchInit(), 0);
  Probel_SearchOpen(0, 0);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return peer.Sent == kAnswers; }, 20000ms));
  std::this_thread::sleep_for(300ms);  // the last answers reach the library
  std::vector<TSearchResult> found(2000);
  LONG bytes = static_cast<LONG>(found.size() * sizeof(TSearchResult));
  ASSERT_EQ(Probel_SearchGetIPData(0, found.data(), &bytes), 1024);
  std::set<std::string> macs;
  for (size_t i = 0; i < 1024; ++i) macs.insert(found[i].MAC);
  EXPECT_EQ(macs.size(), 1024u) << "one record per MAC";
  EXPECT_EQ(std::string(found[0].MAC), AnsweringPeer::MacOf(0)) << "the first to answer";
  TSearchResult params{};
  std::strcpy(params.IP, "127.0.0.19");
  int modifies = 0;
  for (const LONG index : {0, 1, 511, 1022, 1023}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Probel_SearchSetIPData(0, index, "admin", "12345", &params), 1);
    EXPECT_EQ(peer.Modifies, ++modifies);
  }
  // The library keeps a bounded number of nonces: the last MAC of the flood went past it.
  std::vector<uint8_t> param(sadp_wire::kParamSize, 0);
  EXPECT_EQ(SADP_ModifyDeviceNetParam(AnsweringPeer::MacOf(kAnswers - 1).c_str(), "12345", param.data()), 0);
  EXPECT_EQ(SADP_GetLastError(), sadp_wire::kErrorNoDevice);
  EXPECT_EQ(peer.Modifies, modifies);
  Probel_SearchDeInit(0);
  unsetenv("CORVEL_SADP_ENDPOINT");
}

// Answers keep coming while and after the library stops: none reaches the callback once
// SADP_Stop returned, also a while later.
TEST(Sadp, NoCallbackAfterStop) {
  AnsweringPeer peer(1);
  setenv("CORVEL_SADP_ENDPOINT", peer.Endpoint().c_str(), 1);
  static std::atomic<int> calls{0};
  static std::atomic<bool> stopped{false};
  static std::atomic<int> late{0};
  auto callback = [](const unsigned char*, void*) {
    ++calls;
    if (stopped) ++late;
  };
  ASSERT_EQ(SADP_Start_V30(callback, 0, nullptr), 1);
  peer.Flowing = true;
  ASSERT_EQ(SADP_SendInquiry(), 1);
  ASSERT_TRUE(corvel::test::WaitFor([] { return calls > 20; }, 3000ms));
  ASSERT_EQ(SADP_Stop(), 1);
  stopped = true;
  const int sent = peer.Sent;
  ASSERT_TRUE(corvel::test::WaitFor([&] { return peer.Sent > sent + 100; }, 3000ms)) << "answers kept coming";
  EXPECT_EQ(late.load(), 0);
  peer.Flowing = false;
  EXPECT_EQ(SADP_SendInquiry(), 0);  // not started
  EXPECT_EQ(SADP_ModifyDeviceNetParam("44-19-b6-00-00-01", "12345", nullptr), 0);
  EXPECT_EQ(SADP_GetLastError(), sadp_wire::kErrorBadParam);
  unsetenv("CORVEL_SADP_ENDPOINT");
}

}  // namespace
