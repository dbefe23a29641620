// The exports as the device dialog's Get uses them: the C harness loads the library, binds the
// export, calls it and frees it, against the simulator's devices. The harness's folder is the
// library's program folder, so each test chooses which plug-ins are there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "scoutel/tests/ScoutelTesting.h"
#include "testbed/devsim/tests/DevsimTesting.h"

namespace scoutel {
namespace {

using testing::Fields;
using testing::HarnessFolder;

std::string Get(int make, const devsim::Simulator::Endpoint& at, const std::string& user, const std::string& password,
                bool keep = false) {
  return " get " + std::to_string(make) + " " + at.address + " " + std::to_string(at.port) + " " + user + " " +
         password + (keep ? " keep" : "");
}

int Lines(const devsim::Simulator& sim, const std::string& device, const std::string& prefix) {
  const auto log = sim.Log(device);
  return static_cast<int>(
      std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(
        devsim::testing::HikSearchConfig() +
        devsim::testing::DhDeviceConfig("dh", "127.0.0.5", "analog_channels = 8\nalarm_in = 3\nalarm_out = 1\n") +
        devsim::testing::XmDeviceConfig("xm", "127.0.0.3", "analog_channels = 12\nalarm_in = 6\nalarm_out = 3\n"));
    ASSERT_TRUE(sim_);
    hik_ = *sim_->DeviceEndpoint("dvr");
    dh_ = *sim_->DeviceEndpoint("dh");
    xm_ = *sim_->DeviceEndpoint("xm");
    for (const char* file : {"libDHPlugin.so", "libMarlin.so", "libNetSDK.so"}) folder_.Add(file);
  }
  // The device a make code's Get goes to: its own for the served makes, the Hik NVR otherwise.
  const devsim::Simulator::Endpoint& DeviceOf(int make) const { return make == 1 ? dh_ : make == 18 ? xm_ : hik_; }
  static std::string PasswordOf(int make) { return make == 1 ? "admin123" : make == 18 ? "123456" : "12345"; }
  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint hik_, dh_, xm_;
  HarnessFolder folder_;
};

TEST_F(Exports, ServedCodesReadTheirDeviceAndOtherCodesReachNone) {
  // The codes without a core first, so that what they map is their own doing.
  std::string args;
  for (int make = 0; make <= 37; ++make)
    if (make != 0 && make != 1 && make != 5 && make != 18) args += Get(make, hik_, "admin", "12345");
  args += Get(255, hik_, "admin", "12345");
  for (int make : {0, 5, 1, 18}) args += Get(make, DeviceOf(make), "admin", PasswordOf(make));
  int status = -1;
  const auto lines = folder_.Run(args, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 39u);
  for (const auto& line : lines) {
    auto f = Fields(line);
    const int make = std::stoi(f["make"]);
    struct Expected {
      const char *in, *out, *type, *channels, *maps;
    };
    const std::map<int, Expected> served = {{0, {"4", "2", "112", "6", ""}},
                                            {5, {"4", "2", "112", "6", ""}},
                                            {1, {"3", "1", "5", "8", "libDHPlugin.so"}},
                                            {18, {"6", "3", "3", "12", "libMarlin.so"}}};
    if (const auto it = served.find(make); it != served.end()) {
      EXPECT_EQ(f["result"], "0") << line;
      EXPECT_EQ(f["in"], it->second.in) << line;
      EXPECT_EQ(f["out"], it->second.out) << line;
      EXPECT_EQ(f["keep"], "0") << line;
      EXPECT_EQ(f["type"], it->second.type) << line;
      EXPECT_EQ(f["channels"], it->second.channels) << line;
      EXPECT_EQ(f["kept"], "1") << line;
      EXPECT_NE(f["maps"].find(it->second.maps), std::string::npos) << line;
    } else {
      EXPECT_EQ(f["result"], "1") << line;
      EXPECT_EQ(f["untouched"], "1") << line;
      EXPECT_EQ(f["maps"], "") << line;
    }
  }
  // Only the served codes reached a device, each its own once.
  EXPECT_EQ(Lines(*sim_, "dvr", "login user=admin session"), 2);
  EXPECT_EQ(Lines(*sim_, "dh", "login user=admin session"), 1);
  EXPECT_EQ(Lines(*sim_, "xm", "login user=admin session"), 1);
  EXPECT_EQ(Lines(*sim_, "nvr", "login"), 0);
}

TEST_F(Exports, MissingOrBrokenPluginAnswersOne) {
  folder_.Remove("libDHPlugin.so");
  auto absent = folder_.Run(Get(1, dh_, "admin", "admin123"));
  ASSERT_EQ(absent.size(), 1u);
  EXPECT_EQ(Fields(absent[0])["result"], "1");
  EXPECT_EQ(Fields(absent[0])["untouched"], "1");

  // A DH plug-in without one of its required entries: 1, a trace naming the loader, and the
  // process carries on to the next call.
  folder_.AddAs(testing::BinDir() / ".." / "scoutel-fixtures" / "broken" / "libDHPlugin.so", "libDHPlugin.so");
  int status = -1;
  auto broken = folder_.Run(Get(1, dh_, "admin", "admin123") + Get(0, hik_, "admin", "12345"), &status, true);
  EXPECT_EQ(status, 0);
  std::string trace, first, second;
  for (const auto& line : broken) {
    if (line.find("Assertion failure (DHDVRsdk") != std::string::npos) trace = line;
    if (line.rfind("get make=1 ", 0) == 0) first = line;
    if (line.rfind("get make=0 ", 0) == 0) second = line;
  }
  EXPECT_NE(trace.find("NVR_SetTimer"), std::string::npos) << trace;
  EXPECT_EQ(Fields(first)["result"], "1") << first;
  EXPECT_EQ(Fields(second)["result"], "0") << second;
  EXPECT_EQ(Lines(*sim_, "dh", "login"), 0);

  // Once the plug-in is there, the next call reads.
  folder_.Add("libDHPlugin.so");
  auto present = folder_.Run(Get(1, dh_, "admin", "admin123"));
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(Fields(present[0])["result"], "0");
  EXPECT_EQ(Fields(present[0])["channels"], "8");
}

TEST_F(Exports, WrongPasswordAnswersTwoAndLeavesTheRecord) {
  const auto lines = folder_.Run(Get(0, hik_, "admin", "wrong") + Get(1, dh_, "admin", "admin123", true) +
                                 Get(1, dh_, "admin", "wrong") + Get(18, xm_, "admin", "wrong"));
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(Fields(lines[i])["result"], "2") << lines[i];
    EXPECT_EQ(Fields(lines[i])["untouched"], "1") << lines[i];
  }
  auto refused = Fields(lines[0]);
  EXPECT_EQ(refused["result"], "2");
  EXPECT_EQ(refused["untouched"], "1");
  // SdkKeep 100 comes back as 0 after a read (make 1 starts its plug-in whatever SdkKeep says).
  auto kept = Fields(lines[1]);
  EXPECT_EQ(kept["result"], "0");
  EXPECT_EQ(kept["keep"], "0");
  EXPECT_EQ(kept["kept"], "1");
}

TEST_F(Exports, SearchFindsAndReaddressesThroughProbel) {
  setenv("CORVEL_SADP_ENDPOINT", ("127.0.0.1:" + std::to_string(sim_->SearchEndpoint().port)).c_str(), 1);
  // Without Probel beside the program no search starts.
  auto none = folder_.Run("search 0 300");
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(Fields(none[0])["search"], "0");
  EXPECT_EQ(Fields(none[0])["count"], "-1");

  folder_.Add("libProbel.so");
  folder_.Add("libSadp.so");
  const auto found = folder_.Run("search 0 1000 twice");
  ASSERT_GE(found.size(), 2u);
  int searches = 0;
  for (const auto& line : found) {
    if (line.rfind("search=", 0) != 0) continue;
    ++searches;
    EXPECT_EQ(Fields(line)["count"], "2") << line;
  }
  EXPECT_EQ(searches, 2);
  EXPECT_NE(std::find(found.begin(), found.end(), "close=0"), found.end());

  const auto set = folder_.Run("search 5 1000 set 127.0.0.2 admin 12345 127.0.0.9 18123");
  std::map<std::string, std::string> results;
  for (const auto& line : set)
    for (const auto& [k, v] : Fields(line)) results[k] = v;
  EXPECT_EQ(results["set"], "0");
  EXPECT_NE(results["index"], "-1");
  EXPECT_EQ(results["badsize"], "1");
  EXPECT_EQ(results["nil"], "1");
  EXPECT_EQ(results["close"], "0");
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "sadp listen 127.0.0.9:18123", 10000));
  // The device answers at its new address.
  const auto moved = folder_.Run(Get(0, {"127.0.0.9", 18123}, "admin", "12345"));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(Fields(moved[0])["result"], "0");
  EXPECT_EQ(Fields(moved[0])["channels"], "6");
  unsetenv("CORVEL_SADP_ENDPOINT");
}

}  // namespace
}  // namespace scoutel
