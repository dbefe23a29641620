// SdkKeep as the client uses it: the host process keeps its own Hik, DH and XM sessions (streams
// running, its window registered for the disconnect notices) and loads the library for one Get.
// With 100 nothing of the host's state is replaced or stopped; with 0 on make 0 the library runs
// the SDK's Init and Cleanup, which ends the host's Hik login.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "compat/library.h"
#include "compat/message.h"
#include "plugins/common/PluginInterface.h"
#include "scoutel/Scoutel.h"
#include "scoutel/tests/ScoutelTesting.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace scoutel {
namespace {

using namespace std::chrono_literals;
using GetPropFn = decltype(&ScoutelGetProp);

// What the host's callbacks saw (any thread).
struct Seen {
  std::atomic<int64_t> hik_bytes{0}, dh_bytes{0}, xm_bytes{0};
};

void COMPAT_STDCALL HikData(LONG, DWORD, BYTE*, DWORD size, void* user) {
  static_cast<Seen*>(user)->hik_bytes += size;
}
void COMPAT_STDCALL DhData(LONG, LONG, const BYTE*, LONG size, intptr_t user) {
  reinterpret_cast<Seen*>(user)->dh_bytes += size;
}
void COMPAT_STDCALL XmData(LONG, LONG, const BYTE*, LONG size, intptr_t user) {
  reinterpret_cast<Seen*>(user)->xm_bytes += size;
}

// One plug-in as the host binds it (the same file the library loads, so the same instance).
struct HostPlugin {
  std::unique_ptr<compat::Library> lib;
  std::string prefix;
  template <class Fn>
  Fn Entry(const char* name) const {
    return lib->Entry<Fn>((prefix + name).c_str());
  }
  LONG login = 0, stream = 0;
};

class SdkKeep : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig() + devsim::testing::DhDeviceConfig() +
                                           devsim::testing::XmDeviceConfig());
    ASSERT_TRUE(sim_);
    window_ = compat::CreateMessageWindow(loop_, [this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == 2524) ++notices_;
      return 0;
    });
    scoutel_ = dlopen((testing::BinDir() / "libScoutel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(scoutel_, nullptr);
    get_ = reinterpret_cast<GetPropFn>(dlsym(scoutel_, "ScoutelGetProp"));
    ASSERT_NE(get_, nullptr);
  }
  void TearDown() override {
    // The host's streams end before what their callbacks write to goes.
    if (hik_stream_ >= 0) NET_DVR_StopRealPlay(hik_stream_);
    if (hik_login_ >= 0) NET_DVR_Logout_V30(hik_login_);
    if (hik_started_) NET_DVR_Cleanup();
    for (HostPlugin* p : {&dh_, &xm_}) {
      if (!p->lib) continue;
      if (p->stream > 0) p->Entry<TPluginCloseChannelFn>("CloseChannel")(p->stream);
      if (p->login > 0) p->Entry<TPluginLogoutFn>("Logout")(p->login);
      p->Entry<TPluginCleanupFn>("Cleanup")();
    }
    if (scoutel_) dlclose(scoutel_);
    if (window_) compat::DestroyWindow(window_);
  }

  void StartHik() {
    ASSERT_TRUE(NET_DVR_Init());
    hik_started_ = true;
    NET_DVR_SetDVRMessage(2524, window_);
    const auto at = sim_->DeviceEndpoint("dvr");
    NET_DVR_DEVICEINFO_V30 info{};
    hik_login_ = NET_DVR_Login_V30(at->address.c_str(), at->port, "admin", "12345", &info);
    ASSERT_GE(hik_login_, 0);
    NET_DVR_CLIENTINFO client{};
    client.lChannel = 1;
    hik_stream_ = NET_DVR_RealPlay_V30(hik_login_, &client, &HikData, &seen_, 1);
    ASSERT_GE(hik_stream_, 0);
  }
  void StartPlugin(HostPlugin& p, const char* file, const char* prefix, const char* device, const char* password,
                   TPluginDataCallback data) {
    p.lib = compat::Library::Load((testing::BinDir() / file).string());
    ASSERT_TRUE(p.lib);
    p.prefix = prefix;
    p.Entry<TPluginSetExceptMessageFn>("SetExceptMessage")(window_, 2524);
    p.Entry<TPluginStartupFn>("Startup")(0, 0);
    const auto at = sim_->DeviceEndpoint(device);
    TPluginDeviceInfo info{};
    p.login = p.Entry<TPluginLoginFn>("Login")(at->address.c_str(), "admin", password, at->port, &info);
    ASSERT_GT(p.login, 0);
    p.stream = p.Entry<TPluginOpenChannelFn>("OpenChannel")(p.login, 0, 0, 0, 0, 0);
    ASSERT_GT(p.stream, 0);
    p.Entry<TPluginSetDataCallbackFn>("SetDataCallback")(p.stream, data, reinterpret_cast<intptr_t>(&seen_));
  }
  LONG Get(BYTE make, const char* device, const char* password, BYTE keep) {
    const auto at = sim_->DeviceEndpoint(device);
    TDeviceProps props{};
    props.SdkKeep = keep;
    return get_(make, at->address.c_str(), "admin", password, at->port, &props);
  }
  // True when the counter grows within the wait (the stream still runs).
  static bool Grows(const std::atomic<int64_t>& counter) {
    const int64_t start = counter.load();
    return corvel::test::WaitFor([&] { return counter.load() > start; }, 10000ms);
  }
  bool NoticeAfterDrop(const std::string& device) {
    const int before = notices_;
    sim_->Control("drop " + device + " login");
    return loop_.RunUntil([&] { return notices_ > before; }, 15000ms);
  }

  std::unique_ptr<devsim::Simulator> sim_;
  compat::MessageLoop loop_;
  HWND window_ = nullptr;
  int notices_ = 0;  // on the loop's (the test's) thread
  Seen seen_;
  void* scoutel_ = nullptr;
  GetPropFn get_ = nullptr;
  bool hik_started_ = false;
  LONG hik_login_ = -1, hik_stream_ = -1;
  HostPlugin dh_, xm_;
};

TEST_F(SdkKeep, HostSessionsKeepStreamingAndTheirNotices) {
  StartHik();
  StartPlugin(dh_, "libDHPlugin.so", "NVR_", "dh", "admin123", &DhData);
  StartPlugin(xm_, "libMarlin.so", "Marlin_", "xm", "123456", &XmData);
  ASSERT_TRUE(Grows(seen_.hik_bytes));
  ASSERT_TRUE(Grows(seen_.dh_bytes));
  ASSERT_TRUE(Grows(seen_.xm_bytes));

  EXPECT_EQ(Get(0, "dvr", "12345", kScoutelKeepSdk), 0);
  EXPECT_EQ(Get(1, "dh", "admin123", kScoutelKeepSdk), 0);
  EXPECT_EQ(Get(18, "xm", "123456", kScoutelKeepSdk), 0);

  EXPECT_TRUE(Grows(seen_.hik_bytes));
  EXPECT_TRUE(Grows(seen_.dh_bytes));
  EXPECT_TRUE(Grows(seen_.xm_bytes));
  EXPECT_TRUE(NoticeAfterDrop("dvr"));
  EXPECT_TRUE(NoticeAfterDrop("dh"));
  EXPECT_TRUE(NoticeAfterDrop("xm"));
}

TEST_F(SdkKeep, WithoutItTheHikGetRunsInitAndCleanup) {
  StartHik();
  uint8_t record[132];
  DWORD returned = 0;
  ASSERT_TRUE(NET_DVR_GetDVRConfig(hik_login_, 100, 0, record, sizeof record, &returned));
  EXPECT_EQ(Get(0, "dvr", "12345", 0), 0);
  // The library's Cleanup ended every login of the SDK, the host's among them.
  EXPECT_FALSE(NET_DVR_GetDVRConfig(hik_login_, 100, 0, record, sizeof record, &returned));
  hik_stream_ = -1;
  hik_login_ = -1;
}

}  // namespace
}  // namespace scoutel
