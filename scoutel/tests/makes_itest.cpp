// The later plug-in makes through the exports: one simulated device per make, each with its own
// counts, read by the C harness as the device dialog's Get does; the makes that clean their
// plug-in up whatever SdkKeep says; the loaders' sub-folders and a plug-in without a required
// entry.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compat/library.h"
#include "plugins/common/PluginInterface.h"
#include "scoutel/Scoutel.h"
#include "scoutel/tests/MakesTesting.h"
#include "scoutel/tests/ScoutelTesting.h"

namespace scoutel {
namespace {

using testing::Fields;
using testing::HarnessFolder;
using testing::kMakeDevices;
using testing::MakeDevice;

class Makes : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = testing::StartMakeDevices();
    ASSERT_TRUE(sim_);
    for (const MakeDevice& d : kMakeDevices) folder_.Add(d.file);
  }
  std::string Get(int make, const MakeDevice& d, const std::string& password = "admin123", bool keep = false) const {
    const auto at = *sim_->DeviceEndpoint(d.make);
    return " get " + std::to_string(make) + " " + at.address + " " + std::to_string(at.port) + " admin " + password +
           (keep ? " keep" : "");
  }
  std::unique_ptr<devsim::Simulator> sim_;
  HarnessFolder folder_;
};

TEST_F(Makes, EveryServedCodeReadsItsOwnDevice) {
  std::string args;
  std::vector<std::pair<int, const MakeDevice*>> asked;
  for (const MakeDevice& d : kMakeDevices)
    for (int code : d.codes) {
      args += Get(code, d);
      asked.emplace_back(code, &d);
    }
  int status = -1;
  const auto lines = folder_.Run(args, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lines.size(), asked.size());
  for (size_t i = 0; i < asked.size(); ++i) {
    const auto& [code, d] = asked[i];
    auto f = Fields(lines[i]);
    EXPECT_EQ(f["make"], std::to_string(code)) << lines[i];
    EXPECT_EQ(f["result"], "0") << lines[i];
    EXPECT_EQ(f["channels"], std::to_string(d->channels)) << lines[i];
    EXPECT_EQ(f["in"], std::to_string(d->alarm_in)) << lines[i];
    EXPECT_EQ(f["out"], std::to_string(d->alarm_out)) << lines[i];
    EXPECT_EQ(f["type"], std::to_string(d->type)) << lines[i];
    EXPECT_EQ(f["kept"], "1") << lines[i];
    EXPECT_NE(f["maps"].find(d->file), std::string::npos) << lines[i];
  }
  // 17 has no core, 36's units are empty: 1, and nothing loaded (in a process of their own: the
  // plug-ins stay mapped once loaded).
  for (int code : {17, 36}) {
    const auto none = folder_.Run(Get(code, kMakeDevices[0]));
    ASSERT_EQ(none.size(), 1u);
    auto f = Fields(none[0]);
    EXPECT_EQ(f["result"], "1") << none[0];
    EXPECT_EQ(f["untouched"], "1") << none[0];
    EXPECT_EQ(f["maps"], "") << none[0];
  }
  // A wrong password: 2 from every make, the record untouched.
  args.clear();
  for (const MakeDevice& d : kMakeDevices) args += Get(d.codes[0], d, "wrong");
  const auto refused = folder_.Run(args);
  ASSERT_EQ(refused.size(), std::size(kMakeDevices));
  for (const auto& line : refused) {
    EXPECT_EQ(Fields(line)["result"], "2") << line;
    EXPECT_EQ(Fields(line)["untouched"], "1") << line;
  }
}

TEST_F(Makes, AnAbsentPluginAnswersOneAndSubFoldersComeFirst) {
  const MakeDevice& gs = testing::DeviceOf("gs");
  folder_.Remove(gs.file);
  auto absent = folder_.Run(Get(23, gs));
  ASSERT_EQ(absent.size(), 1u);
  EXPECT_EQ(Fields(absent[0])["result"], "1") << absent[0];
  EXPECT_EQ(Fields(absent[0])["untouched"], "1") << absent[0];

  // WWA, DLK, AB and HW: the copy in their sub-folder is the one loaded (the plain one is there too).
  struct Case {
    const char* make;
    int code;
    const char* sub;
  };
  for (const Case& c : {Case{"wwa", 13, "SDKs/WWA"}, Case{"dlk", 20, "SDKs/Dlink"}, Case{"ab", 26, "SDKs/ABV"},
                        Case{"hw", 27, "SDKs/HWV"}}) {
    const MakeDevice& d = testing::DeviceOf(c.make);
    std::filesystem::create_directories(folder_.dir() / c.sub);
    std::filesystem::copy_file(testing::BinDir() / d.file, folder_.dir() / c.sub / d.file);
    const auto lines = folder_.Run(Get(c.code, d));
    ASSERT_EQ(lines.size(), 1u);
    auto f = Fields(lines[0]);
    EXPECT_EQ(f["result"], "0") << lines[0];
    EXPECT_EQ(f["maps"], std::string(c.sub) + "/" + d.file) << lines[0];
  }
}

TEST_F(Makes, APluginWithoutARequiredEntryAnswersOneNamingItsUnit) {
  // One stand-in of each form with an entry hidden; CS fails again on the next Startup.
  struct Case {
    const char* make;
    int code;
    const char* entry;
    int traces;
  };
  std::string args;
  const Case cases[] = {{"lc", 3, "LCDVRsdk, line ", 1},
                        {"dlk", 20, "DLKDVRsdk, line ", 1},
                        {"hy", 34, "HYDVRsdk, line ", 1},
                        {"cs", 35, "CSDVRsdk, line ", 2}};
  for (const Case& c : cases) {
    const MakeDevice& d = testing::DeviceOf(c.make);
    folder_.AddAs(testing::BinDir() / ".." / "scoutel-fixtures" / "broken" / d.file, d.file);
    args += Get(c.code, d);
    if (c.traces == 2) args += Get(c.code, d);
  }
  int status = -1;
  const auto lines = folder_.Run(args, &status, true);
  EXPECT_EQ(status, 0);
  for (const Case& c : cases) {
    const int traces = static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(std::string("Assertion failure (") + c.entry) != std::string::npos;
    }));
    EXPECT_EQ(traces, c.traces) << c.make;
    for (const auto& line : lines) {
      if (line.rfind("get make=" + std::to_string(c.code) + " ", 0) == 0) {
        EXPECT_EQ(Fields(line)["result"], "1") << line;
      }
    }
    EXPECT_TRUE(sim_->Log(c.make).empty()) << c.make;
  }
}

// The host holds its own login through the plug-in (the same file the library loads); a Get with
// SdkKeep 100 ends it only for the makes whose Cleanup always runs.
TEST_F(Makes, CleanupRunsEvenWithSdkKeepForFiveMakes) {
  void* scoutel = dlopen((testing::BinDir() / "libScoutel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(scoutel, nullptr);
  auto get = reinterpret_cast<decltype(&ScoutelGetProp)>(dlsym(scoutel, "ScoutelGetProp"));
  ASSERT_NE(get, nullptr);
  struct Case {
    const char* make;
    int code;
    bool cleans;
  };
  for (const Case c : {Case{"wwa", 13, true}, Case{"ipnc", 19, true}, Case{"dlk", 20, true}, Case{"ab", 26, true},
                       Case{"apl", 31, true}, Case{"grt", 14, false}, Case{"cs", 35, false}}) {
    const MakeDevice& d = testing::DeviceOf(c.make);
    auto plugin = compat::Library::Load((testing::BinDir() / d.file).string());
    ASSERT_TRUE(plugin) << d.file;
    const std::string prefix = d.prefix;
    auto entry = [&](const char* name) { return plugin->Symbol((prefix + name).c_str()); };
    reinterpret_cast<TPluginStartupFn>(entry("Startup"))(0, 0);
    const auto at = *sim_->DeviceEndpoint(d.make);
    TPluginDeviceInfo info{};
    const LONG login =
        reinterpret_cast<TPluginLoginFn>(entry("Login"))(at.address.c_str(), "admin", "admin123", at.port, &info);
    ASSERT_GT(login, 0) << d.make;
    sim_->Control("clear " + std::string(d.make));
    TDeviceProps props{};
    props.SdkKeep = kScoutelKeepSdk;
    EXPECT_EQ(get(static_cast<BYTE>(c.code), at.address.c_str(), "admin", "admin123", at.port, &props), 0) << d.make;
    const auto log = sim_->Log(d.make);
    const auto logouts = std::count(log.begin(), log.end(), std::string("logout"));
    // The Get's own login and logout, and with Cleanup the host's logout too.
    EXPECT_EQ(logouts, c.cleans ? 2 : 1) << d.make;
    reinterpret_cast<TPluginLogoutFn>(entry("Logout"))(login);
    reinterpret_cast<TPluginCleanupFn>(entry("Cleanup"))();
  }
  dlclose(scoutel);
}

}  // namespace
}  // namespace scoutel
