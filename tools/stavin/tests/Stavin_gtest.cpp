// Stavin as a program, from a temporary install tree, against the simulated device's web port
// and the control stand-in's cabinets. Message boxes are answered through STAVIN_ANSWER and read
// from standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "compat/fileversion.h"
#include "compat/registry.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"
#include "tools/stavin/Installer.h"
#include "tools/stavin/StavinDlg.h"
#include "tools/stavin/tests/StavinHarness.h"

namespace {

namespace fs = std::filesystem;
using namespace stavin::testing;

constexpr const char* kLow =
    "error: The activeX version of the device is so low,Please update activex to the device or reinstall exe";
constexpr const char* kNotFound = "error: Not found webpage in the device,Maybe the network is unreachable";

std::vector<std::string> Args(const devsim::Simulator& sim, const std::string& password = "12345") {
  return {WebAddress(sim), "admin", password, std::to_string(CommandPort(sim))};
}

fs::path ControlFolder(const fs::path& tree) {
  return tree / kClsidText;
}

std::string Sha256Sum(const fs::path& file) {
  std::string out;
  if (FILE* p = popen(("sha256sum '" + file.string() + "'").c_str(), "r")) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, p) != nullptr) out = std::string(line).substr(0, 64);
    pclose(p);
  }
  return out;
}

// The version rule of the registry and the page, row by row: what is registered before the run
// (nothing, a file without a version, or a control of version L), the device's version D, and
// what the run does: ends with the low-version message, or hosts the control (installed from
// the device's cabinet, or the registered one).
TEST(Stavin, TheVersionTable) {
  enum Local { kNone, kUnreadable, kRegistered };
  enum Outcome { kLowVersion, kHostsInstalled, kHostsLocal };
  struct Row {
    Local local;
    int l;
    int d;
    Outcome outcome;
  } rows[] = {
      {kNone, 0, 1007, kLowVersion},               // not registered, D not acceptable
      {kNone, 0, 1010, kHostsInstalled},           // not registered, D acceptable
      {kUnreadable, 0, 1030, kLowVersion},         // version unreadable, D not acceptable
      {kUnreadable, 0, 1010, kHostsInstalled},     // version unreadable, D acceptable
      {kRegistered, 1010, 1007, kHostsLocal},      // D below 1008, L 1008 or above
      {kRegistered, 1007, 1007, kLowVersion},      // D below 1008, L below 1008
      {kRegistered, 1020, 1030, kLowVersion},      // D 1030, L below D
      {kRegistered, 1020, 1040, kHostsInstalled},  // D acceptable, L below D
      {kRegistered, 1020, 1010, kHostsLocal},      // D acceptable, D not above L
      // Beside the nine: a control above 1030 is hosted for a 1030 device, a local 1030 is refused
      // at the final test, and the final test after an installation takes the installed version.
      {kRegistered, 1040, 1030, kHostsLocal},
      {kRegistered, 1030, 1030, kLowVersion},
      {kRegistered, 1007, 1010, kHostsInstalled},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(n) + ": L=" + std::to_string(row.l) + " D=" + std::to_string(row.d));
    compat::DeleteRegistryTree(compat::RegistryRoot::kClassesRoot, "CLSID");
    const fs::path tree = MakeInstallTree(corvel::test::HomeDir() / ("tree" + std::to_string(n++)));
    if (row.local == kUnreadable) {
      std::ofstream(tree / "old.dll") << "not a library";
      RegisterControlPath((tree / "old.dll").string());
    } else if (row.local == kRegistered) {
      RegisterControlPath(ControlFile(row.l).string());
    }
    auto sim = StartDevice(row.d);
    ASSERT_TRUE(sim);
    const RunResult run = RunToEnd(tree, Args(*sim), {{"STAVIN_ANSWER", "yes"}}, sim.get());
    const bool fetched_cabinet = CountLog(*sim, "web get path=/Kiosk.CAB") > 0;
    switch (row.outcome) {
      case kLowVersion:
        EXPECT_NE(run.err.find(kLow), std::string::npos) << run.err;
        EXPECT_FALSE(run.hosted);
        EXPECT_FALSE(fetched_cabinet);
        EXPECT_EQ(CountLog(*sim, "login"), 0u);
        EXPECT_EQ(run.exit_code, 1);
        break;
      case kHostsInstalled: {
        EXPECT_TRUE(run.hosted) << run.err;
        EXPECT_TRUE(fetched_cabinet);
        const fs::path dll = ControlFolder(tree) / "VUVEdoVevida.dll";
        EXPECT_NE(run.out.find("Extracted " + ControlFolder(tree).string()), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("/VUVEdoVevida.dll\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("/VUVEdoVevida.inf\n"), std::string::npos) << run.out;
        EXPECT_EQ(RegisteredControlPath(), std::optional<std::string>(fs::canonical(dll).string()));
        auto info = compat::ReadFileVersionInfo(dll);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(compat::FileVersionText(*info), "1.0.0." + std::to_string(row.d));
        EXPECT_FALSE(fs::exists(ControlFolder(tree) / "Kiosk.CAB"));
        EXPECT_EQ(run.exit_code, 0) << run.err;
        break;
      }
      case kHostsLocal:
        EXPECT_TRUE(run.hosted) << run.err;
        EXPECT_FALSE(fetched_cabinet);
        EXPECT_EQ(RegisteredControlPath(), std::optional<std::string>(ControlFile(row.l).string()));
        EXPECT_EQ(run.exit_code, 0) << run.err;
        break;
    }
  }
}

// Short cabinets: a short Kiosk.CAB falls back to ClientControl.cab; two short ones end the
// run with the row's message.
TEST(Stavin, ShortCabinets) {
  {
    const fs::path tree = MakeInstallTree(corvel::test::HomeDir() / "fallback");
    auto sim = StartDevice(1010, "web.short = kiosk\n");
    ASSERT_TRUE(sim);
    const RunResult run = RunToEnd(tree, Args(*sim), {{"STAVIN_ANSWER", "yes"}}, sim.get());
    EXPECT_TRUE(run.hosted) << run.err;
    EXPECT_EQ(CountLog(*sim, "web get path=/Kiosk.CAB status=200 bytes=4096"), 1u);
    EXPECT_EQ(CountLog(*sim, "web get path=/ClientControl.cab status=200"), 1u);
    EXPECT_NE(run.out.find("Extracted "), std::string::npos);
    EXPECT_NE(run.err.find("ClientControl.cab"), std::string::npos) << "the question names the cabinet";
  }
  {
    compat::DeleteRegistryTree(compat::RegistryRoot::kClassesRoot, "CLSID");
    const fs::path tree = MakeInstallTree(corvel::test::HomeDir() / "both");
    auto sim = StartDevice(1010, "web.short = kiosk client\n");
    ASSERT_TRUE(sim);
    const RunResult run = RunToEnd(tree, Args(*sim), {{"STAVIN_ANSWER", "yes"}}, sim.get());
    EXPECT_FALSE(run.hosted);
    EXPECT_NE(run.err.find("error: The activeX is not regester!"), std::string::npos) << run.err;
    EXPECT_FALSE(RegisteredControlPath().has_value());
    EXPECT_EQ(run.out.find("Extracted"), std::string::npos);
  }
}

// Pages without the control: an HTTP error page, a page without its tokens, no device at all;
// the usage message for a wrong count.
TEST(Stavin, PagesWithoutAControl) {
  const fs::path tree = MakeInstallTree(corvel::test::HomeDir() / "tree");
  for (const char* extra : {"web.error = on\n", "web.missing = clsid\n", "web.missing = version\n"}) {
    auto sim = StartDevice(1010, extra);
    ASSERT_TRUE(sim);
    const RunResult run = RunToEnd(tree, Args(*sim), {}, sim.get());
    EXPECT_NE(run.err.find(kNotFound), std::string::npos) << extra << run.err;
    EXPECT_EQ(CountLog(*sim, "web get path=/ status="), 1u);
    EXPECT_EQ(run.exit_code, 1);
  }
  // A loopback port nobody listens on.
  RunResult run = RunToEnd(tree, {"127.0.0.9:1", "admin", "8000"}, {}, nullptr);
  EXPECT_NE(run.err.find(kNotFound), std::string::npos) << run.err;
  run = RunToEnd(tree, {"127.0.0.2", "admin"}, {}, nullptr);
  EXPECT_NE(run.err.find("error: Param error\n[[IP][username][password][command port]\n[IP][username][command port]]"),
            std::string::npos)
      << run.err;
}

// The hosted control logs in with the command line's user and password, again on the OK
// command, and the program ends on WM_STAVIN_QUIT.
TEST(Stavin, LoginAgainOnOkAndQuitOnTheMessage) {
  const fs::path tree = MakeInstallTree(corvel::test::HomeDir() / "tree");
  RegisterControlPath(ControlFile(1020).string());
  auto sim = StartDevice(1010);
  ASSERT_TRUE(sim);
  StavinProcess program(tree, Args(*sim), {});
  ASSERT_TRUE(program.WaitHosted(std::chrono::seconds(60))) << program.Result().err;
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "login user=admin session=", 20000));
  EXPECT_TRUE(program.Post(stavin::WM_COMMAND, stavin::IDOK));
  EXPECT_TRUE(corvel::test::WaitFor([&] { return CountLog(*sim, "login user=admin session=") == 2; },
                                    std::chrono::seconds(20)));
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "logout"));
  EXPECT_FALSE(program.WaitExit(std::chrono::milliseconds(200)));  // the OK command leaves it open
  EXPECT_TRUE(program.Post(stavin::WM_STAVIN_QUIT, 0));
  ASSERT_TRUE(program.WaitExit(std::chrono::seconds(30)));
  EXPECT_EQ(program.Result().exit_code, 0);
  EXPECT_EQ(CountLog(*sim, "login user=admin refused"), 0u);
  // A wrong password reaches the device and is refused there.
  // The control logs in on its own thread: the program is told to end only once the device refused.
  StavinProcess wrong(tree, Args(*sim, "wrong"), {});
  ASSERT_TRUE(wrong.WaitHosted(std::chrono::seconds(60))) << wrong.Result().err;
  EXPECT_TRUE(
      corvel::test::WaitFor([&] { return CountLog(*sim, "login user=admin refused") == 1; }, std::chrono::seconds(20)));
  EXPECT_TRUE(wrong.Post(stavin::WM_STAVIN_QUIT, 0));
  EXPECT_TRUE(wrong.WaitExit(std::chrono::seconds(30)));
}

// A downloaded control loads only when the operator allows it (shown where it came from and its
// SHA-256) or its SHA-256 is trusted.
TEST(Stavin, ADownloadedControlLoadsOnlyWhenAllowedOrTrusted) {
  const std::string sha = Sha256Sum(ControlFile(1010));
  ASSERT_EQ(sha.size(), 64u);
  {
    const fs::path tree = MakeInstallTree(corvel::test::HomeDir() / "refused");
    auto sim = StartDevice(1010);
    ASSERT_TRUE(sim);
    const RunResult run = RunToEnd(tree, Args(*sim), {{"STAVIN_ANSWER", "no"}}, sim.get());
    EXPECT_NE(run.err.find("SHA-256: " + sha), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(WebAddress(*sim) + "/Kiosk.CAB"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("error: The activeX is not regester!"), std::string::npos) << run.err;
    EXPECT_FALSE(run.hosted);
    EXPECT_FALSE(RegisteredControlPath().has_value());
    EXPECT_FALSE(fs::exists(ControlFolder(tree) / "VUVEdoVevida.dll"));
    EXPECT_TRUE(fs::is_empty(ControlFolder(tree)));
  }
  {
    auto trust = compat::RegistryKey::Open(compat::RegistryRoot::kLocalMachine, stavin::kTrustKey, true);
    ASSERT_TRUE(trust.WriteString(stavin::kTrustValue, std::string(64, '0') + "; " + sha));
    const fs::path tree = MakeInstallTree(corvel::test::HomeDir() / "trusted");
    auto sim = StartDevice(1010);
    ASSERT_TRUE(sim);
    const RunResult run = RunToEnd(tree, Args(*sim), {{"STAVIN_ANSWER", "no"}}, sim.get());
    EXPECT_TRUE(run.hosted) << run.err;
    EXPECT_EQ(run.err.find("SHA-256"), std::string::npos) << "no question for a trusted control";
    EXPECT_TRUE(fs::exists(ControlFolder(tree) / "VUVEdoVevida.dll"));
  }
}

// Cabinet entries that name anything but a plain file refuse the whole cabinet.
TEST(Stavin, CabinetEntriesThatLeaveTheFolderAreRefused) {
  const fs::path work = corvel::test::HomeDir() / "cab";
  fs::create_directories(work / "zz");
  std::ofstream(work / "zz" / "evil.txt") << "escaped";
  fs::copy_file(ControlFile(1010), work / "VUVEdoVevida.dll");
  ASSERT_EQ(std::system(("cd '" + work.string() + "' && gcab -c plain.cab VUVEdoVevida.dll zz/evil.txt").c_str()), 0);
  std::ifstream in(work / "plain.cab", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string plain = s.str();
  const size_t at = plain.find("zz\\evil.txt");
  ASSERT_NE(at, std::string::npos);
  int n = 0;
  for (const char* name : {"..\\evil.txt", "zz\\evil.txt", "\\z\\evil.txt"}) {
    SCOPED_TRACE(name);
    std::string hostile = plain;
    hostile.replace(at, 11, name);
    const fs::path cab = work / ("hostile" + std::to_string(n) + ".cab");
    std::ofstream(cab, std::ios::binary) << hostile;
    const fs::path tree = MakeInstallTree(work / ("tree" + std::to_string(n++)));
    auto sim = devsim::testing::StartSimulator(
        devsim::testing::HikDeviceConfig("web.port = 0\nweb.clsid = " + std::string(kClsidText) +
                                         "\nweb.version = 1,0,0,1010\nweb.kiosk = " + cab.string() + "\n"));
    ASSERT_TRUE(sim);
    const RunResult run = RunToEnd(tree, Args(*sim), {{"STAVIN_ANSWER", "yes"}}, sim.get());
    EXPECT_NE(run.err.find("SetupIterateCabinet() Error :: the cabinet entry"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("error: The activeX is not regester!"), std::string::npos) << run.err;
    EXPECT_FALSE(run.hosted);
    EXPECT_FALSE(fs::exists(tree / "evil.txt"));
    EXPECT_FALSE(fs::exists(tree / "z" / "evil.txt"));
    EXPECT_FALSE(fs::exists(tree / kClsidText / "zz"));
    EXPECT_TRUE(fs::is_empty(ControlFolder(tree)));
    EXPECT_FALSE(RegisteredControlPath().has_value());
  }
}

// A cabinet that does not read, and one whose control has no DllRegisterServer: the installer's
// own box, then the row's message; nothing is registered.
TEST(Stavin, BrokenCabinetsAndControls) {
  const fs::path work = corvel::test::HomeDir() / "broken";
  fs::create_directories(work);
  std::string noise(20000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 131) ^ (i >> 3));
  std::ofstream(work / "noise.cab", std::ios::binary) << noise;
  // A library without the export: zlib, which every Debian system has.
  fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", work / "VUVEdoVevida.dll");
  ASSERT_EQ(std::system(("cd '" + work.string() + "' && gcab -c -n other.cab VUVEdoVevida.dll").c_str()), 0);
  struct Case {
    const char* cabinet;
    const char* box;
    bool placed;  // the files were placed (the operator allowed them) before the registration failed
  } cases[] = {
      {"noise.cab", "SetupIterateCabinet() Error :: ", false},
      {"other.cab", "失败ing..: 调用DllRegisterServer失败!", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cabinet);
    const fs::path tree = MakeInstallTree(work / ("tree" + std::to_string(n++)));
    auto sim = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig(
        "web.port = 0\nweb.clsid = " + std::string(kClsidText) +
        "\nweb.version = 1,0,0,1010\nweb.kiosk = " + (work / c.cabinet).string() + "\n"));
    ASSERT_TRUE(sim);
    const RunResult run = RunToEnd(tree, Args(*sim), {{"STAVIN_ANSWER", "yes"}}, sim.get());
    EXPECT_NE(run.err.find(c.box), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("error: The activeX is not regester!"), std::string::npos) << run.err;
    EXPECT_FALSE(run.hosted);
    EXPECT_FALSE(RegisteredControlPath().has_value());
    EXPECT_EQ(fs::exists(ControlFolder(tree) / "VUVEdoVevida.dll"), c.placed);
    EXPECT_FALSE(fs::exists(ControlFolder(tree) / "Kiosk.CAB"));
  }
}

// An address, user or password longer than its field is refused before anything is fetched.
TEST(Stavin, OverLongFieldsAreRefusedNotCut) {
  const fs::path tree = MakeInstallTree(corvel::test::HomeDir() / "tree");
  auto sim = StartDevice(1010);
  ASSERT_TRUE(sim);
  const std::string port = std::to_string(CommandPort(*sim));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{WebAddress(*sim) + "/" + std::string(250, 'x'), "admin", "12345", port},
       "error: The address is too long (at most 255 bytes)"},
      {{WebAddress(*sim), std::string(32, 'u'), "12345", port}, "error: The user is too long (at most 31 bytes)"},
      {{WebAddress(*sim), "admin", std::string(32, 'p'), port}, "error: The password is too long (at most 31 bytes)"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunToEnd(tree, c.args, {}, nullptr);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_EQ(CountLog(*sim, "web get"), 0u);
  // A 20-character address with its prefix is whole, not cut to 19.
  const RunResult run =
      RunToEnd(tree, {"http://" + WebAddress(*sim), "admin", "12345", port}, {{"STAVIN_ANSWER", "yes"}}, sim.get());
  EXPECT_TRUE(run.hosted) << run.err;
  EXPECT_EQ(CountLog(*sim, "web get path=/ status=200"), 1u);
}

}  // namespace
