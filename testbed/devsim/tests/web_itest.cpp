// The web port of a simulated device, read by curl (an HTTP client nobody here wrote).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testbed/devsim/tests/DevsimTesting.h"

namespace {

namespace fs = std::filesystem;

struct Fetched {
  // Stays 0 if curl could not be run. curl prints 000 when it got no response, which also becomes
  // 0.
  int status = 0;
  std::string body;
};

Fetched Curl(const std::string& url) {
  // CORVEL_HOME must be set. Each fetch writes to the same file.
  const fs::path out = fs::path(std::getenv("CORVEL_HOME")) / "body.bin";
  // The body goes to the file and only the status code to the pipe. Without curl's fail option the
  // body of a 404 is written too, which the error page check relies on.
  const std::string cmd = "curl -s --max-time 20 -o '" + out.string() + "' -w '%{http_code}' '" + url + "'";
  Fetched f;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char code[16] = {};
    if (std::fgets(code, sizeof code, p) != nullptr) f.status = std::atoi(code);
    // Waits for curl to exit, so the body file is complete before it is read.
    pclose(p);
  }
  std::ifstream in(out, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  f.body = s.str();
  return f;
}

TEST(DeviceWeb, StartPageCabinetsAndTheirSwitches) {
  const fs::path cab = fs::path(std::getenv("CORVEL_HOME")) / "k.cab";
  std::string cabinet(20000, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, zeros and line
  // ends included, so any text handling on the way would show.
  for (size_t i = 0; i < cabinet.size(); ++i) cabinet[i] = static_cast<char>(i * 7);
  std::ofstream(cab, std::ios::binary) << cabinet;
  auto sim = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig(
      "web.port = 0\nweb.clsid = 5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A17\nweb.version = 1,0,0,1010\n"
      "web.kiosk = " +
      cab.string() + "\nweb.client = " + cab.string() + "\n"));
  ASSERT_TRUE(sim);
  const auto ep = sim->WebEndpoint("dvr");
  ASSERT_TRUE(ep.has_value());
  const std::string base = "http://" + ep->address + ":" + std::to_string(ep->port);

  Fetched page = Curl(base + "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("classid=\"CLSID:5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A17\""), std::string::npos) << page.body;
  // The page uses a fixed name for the cabinet, whatever the configured file is called; here that
  // is k.cab.
  EXPECT_NE(page.body.find("Kiosk.CAB#version=1,0,0,1010\""), std::string::npos) << page.body;
  Fetched kiosk = Curl(base + "/Kiosk.CAB");
  EXPECT_EQ(kiosk.status, 200);
  EXPECT_EQ(kiosk.body, cabinet);

  EXPECT_EQ(sim->Control("web dvr short kiosk"), "ok");
  // A shortened cabinet is the first 4096 of its 20000 bytes. The client cabinet stays whole,
  // although both are configured from the same file.
  EXPECT_EQ(Curl(base + "/Kiosk.CAB").body, cabinet.substr(0, 4096));
  EXPECT_EQ(Curl(base + "/ClientControl.cab").body, cabinet);
  EXPECT_EQ(sim->Control("web dvr short kiosk client"), "ok");
  EXPECT_EQ(Curl(base + "/ClientControl.cab").body.size(), 4096u);
  // One "off" ends the shortening of both cabinets.
  EXPECT_EQ(sim->Control("web dvr short off"), "ok");
  EXPECT_EQ(Curl(base + "/ClientControl.cab").body, cabinet);

  EXPECT_EQ(sim->Control("web dvr missing clsid"), "ok");
  page = Curl(base + "/");
  EXPECT_EQ(page.body.find("CLSID:"), std::string::npos);
  // Leaving out the class id does not take the version with it; each can be missing on its own.
  EXPECT_NE(page.body.find("#version="), std::string::npos);
  EXPECT_EQ(sim->Control("web dvr missing version clsid"), "ok");
  page = Curl(base + "/");
  EXPECT_EQ(page.body.find("#version="), std::string::npos);
  EXPECT_EQ(sim->Control("web dvr missing off"), "ok");

  EXPECT_EQ(sim->Control("web dvr error on"), "ok");
  page = Curl(base + "/");
  EXPECT_EQ(page.status, 404);
  EXPECT_NE(page.body.find("Not Found"), std::string::npos);
  EXPECT_EQ(page.body.find("CLSID:"), std::string::npos);
  // The error switch covers the cabinets as well as the start page.
  EXPECT_EQ(Curl(base + "/Kiosk.CAB").status, 404);
  EXPECT_EQ(sim->Control("web dvr error off"), "ok");
  // With the switch off again, this 404 is due to the unknown path.
  EXPECT_EQ(Curl(base + "/nothing.html").status, 404);

  EXPECT_EQ(sim->Control("web dvr short everything"),
            "error usage: web <device> short kiosk|client|off... | error on|off | missing clsid|version|off...");
  // Log lines are waited for, since curl may have its answer before the entry is there.
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "web get path=/nothing.html status=404"));
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "web get path=/Kiosk.CAB status=200 bytes=20000"));
}

TEST(DeviceWeb, ADeviceWithoutAWebPortHasNone) {
  auto sim = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
  ASSERT_TRUE(sim);
  // Without web keys the device has no endpoint at all, and the web command says so, although the
  // device itself exists.
  EXPECT_FALSE(sim->WebEndpoint("dvr").has_value());
  EXPECT_EQ(sim->Control("web dvr error on"), "error dvr has no web port");
}

}  // namespace
