/*
 * Runs the plug-in against a simulator that belongs to one test: SetUp starts the plug-in, the
 * test starts its devices, and TearDown logs out before it stops them. Addresses, ports, logs and
 * stored blocks are read from the simulator, so StartDevices or another start must come before
 * those helpers. A separate UDP socket stands in for a search responder that stays silent.
 */
#include "plugins/marlin/tests/MarlinTesting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace marlin::test {

void MarlinTest::StartDevices(const std::string& extra_sections, const std::string& xm_extra) {
  sim_ = devsim::testing::StartSimulator(devsim::testing::XmDeviceConfig("xm", "127.0.0.3", xm_extra) + extra_sections);
  ASSERT_NE(sim_, nullptr);
}

void MarlinTest::SetUp() {
  ASSERT_NE(Marlin_Startup(0, 0), 0);
}

void MarlinTest::TearDown() {
  // Logged out while the devices still run; a test that never started a simulator leaves sim_
  // null.
  for (LONG id : logins_) Marlin_Logout(id);
  if (sim_) sim_->Stop();
}

LONG MarlinTest::LoginTo(const std::string& device, TPluginDeviceInfo* info) {
  const LONG id = Marlin_Login(Address(device).c_str(), "admin", "123456", Port(device), info);
  EXPECT_GT(id, 0) << "login to " << device;
  // Only ids that are real logins are kept for TearDown. The check above does not stop the test,
  // so callers may still get an id of 0 or less.
  if (id > 0) logins_.push_back(id);
  return id;
}

std::string MarlinTest::Address(const std::string& device) const {
  return sim_->DeviceEndpoint(device)->address;
}

LONG MarlinTest::Port(const std::string& device) const {
  return sim_->DeviceEndpoint(device)->port;
}

std::vector<std::string> MarlinTest::LogLines(const std::string& prefix, const std::string& device) const {
  std::vector<std::string> out;
  for (const auto& line : sim_->Log(device))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

bool MarlinTest::WaitForLog(const std::string& prefix, const std::string& device, int timeout_ms) const {
  return devsim::testing::WaitForLog(*sim_, device, prefix, timeout_ms);
}

std::vector<uint8_t> MarlinTest::Block(uint32_t command, int32_t channel, const std::string& device) const {
  const std::string answer =
      sim_->Control("config " + device + " " + std::to_string(command) + " " + std::to_string(channel));
  std::vector<uint8_t> out;
  // Any answer other than "ok " and hex digits gives an empty vector, so callers check the size
  // first.
  if (answer.rfind("ok ", 0) != 0) return out;
  // Starts after the three characters of "ok " and takes two digits a byte: "ok 7f4d" gives 0x7F
  // and 0x4D. A single digit left at the end is ignored.
  for (size_t i = 3; i + 1 < answer.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(answer.substr(i, 2), nullptr, 16)));
  return out;
}

SilentResponder::SilentResponder() {
  fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
  // back. If a step fails, port stays 0, which the test looks for.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
}

SilentResponder::~SilentResponder() {
  if (fd >= 0) ::close(fd);
}

}  // namespace marlin::test
