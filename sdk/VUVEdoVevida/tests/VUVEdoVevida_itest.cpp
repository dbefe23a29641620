// The control stand-in as its host uses it: registered by its own DllRegisterServer, made through
// the registry, and logged in to the simulated device through dispatch member 4.
#include "sdk/VUVEdoVevida/VUVEdoVevida.h"

#include <gtest/gtest.h>

#include <string>

#include "compat/fileversion.h"
#include "compat/guid.h"
#include "compat/library.h"
#include "compat/registry.h"
#include "testbed/devsim/tests/DevsimTesting.h"

namespace {

namespace fs = std::filesystem;

fs::path ControlDll(int revision) {
  return fs::path(CORVEL_CONTROLS_DIR) / ("1.0.0." + std::to_string(revision)) / "VUVEdoVevida.dll";
}

TEST(VUVEdoVevida, EachBuildCarriesItsVersionAndItsCabinets) {
  for (int revision : {1007, 1010, 1020, 1030, 1040}) {
    auto info = compat::ReadFileVersionInfo(ControlDll(revision));
    ASSERT_TRUE(info.has_value()) << revision;
    EXPECT_EQ(compat::FileVersionText(*info), "1.0.0." + std::to_string(revision));
    for (const char* cab : {"Kiosk.CAB", "ClientControl.cab"})
      EXPECT_GE(fs::file_size(ControlDll(revision).parent_path() / cab), 10240u) << revision << " " << cab;
  }
}

TEST(VUVEdoVevida, RegistersItselfAndLogsInThroughMemberFour) {
  auto sim = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
  ASSERT_TRUE(sim);
  const auto ep = sim->DeviceEndpoint("dvr");
  ASSERT_TRUE(ep.has_value());

  auto lib = compat::Library::Load(ControlDll(1010).string());
  ASSERT_TRUE(lib);
  auto reg = lib->Entry<DllRegisterServerFn>("DllRegisterServer");
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), S_OK);
  auto key = compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot,
                                       "CLSID\\" + compat::GuidToString(CLSID_NetClient) + "\\InprocServer32");
  EXPECT_EQ(key.ReadString(""), std::optional<std::string>(fs::canonical(ControlDll(1010)).string()));

  {
    compat::ComPtr<IDispatch> control;
    ASSERT_EQ(CoCreateInstance(CLSID_NetClient, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.put_void()),
              S_OK);
    // The host part of a page address, with the device's command port.
    std::vector<VARIANT> args = {compat::VariantBstr("http://" + ep->address + ":8081/"), compat::VariantBstr("admin"),
                                 compat::VariantBstr("12345"), compat::VariantI4(ep->port)};
    EXPECT_EQ(compat::InvokeMethod(control.get(), kDispidLogin, args), S_OK);
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "login user=admin session="));
    // A wrong password is the device's to refuse; a second call logs in anew.
    VariantClear(&args[2]);
    args[2] = compat::VariantBstr("wrong");
    EXPECT_EQ(compat::InvokeMethod(control.get(), kDispidLogin, args), S_OK);
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "login user=admin refused"));
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "logout"));
    // Other members and wrong arguments are refused without a login.
    EXPECT_EQ(compat::InvokeMethod(control.get(), 5, args), DISP_E_MEMBERNOTFOUND);
    args.pop_back();
    EXPECT_EQ(compat::InvokeMethod(control.get(), kDispidLogin, args), DISP_E_BADPARAMCOUNT);
    for (VARIANT& v : args) VariantClear(&v);
  }
  auto unreg = lib->Entry<DllUnregisterServerFn>("DllUnregisterServer");
  ASSERT_NE(unreg, nullptr);
  EXPECT_EQ(unreg(), S_OK);
  EXPECT_FALSE(
      compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot, "CLSID\\" + compat::GuidToString(CLSID_NetClient))
          .IsOpen());
}

}  // namespace
