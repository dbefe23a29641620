// Install mode of the real program, as the client's program block starts it after its restart:
// a fake client holds the client's mutex, the package lies in update/, the program starts the
// client again when it is done.
#include <gtest/gtest.h>

#include "compat/named_mutex.h"
#include "compat/registry.h"
#include "tests/support/TestHome.h"
#include "tools/renovar/tests/support/RenovarTesting.h"

namespace renovar {
namespace {

using namespace renovar::test;
using namespace std::chrono_literals;

// The cases start the updater with MODE 1 over a signed package and judge it from outside: by exit
// code, log, installed files, registry and the started.txt that the restarted client writes.
// InstallArgs and InstallEnv prepare the start, and ClientArguments collects the client's answer.
// Where a client is still running, its process must hold the mutex before the updater starts, so
// those cases poll for the mutex first.
constexpr char kClientMutex[] = "Global\\Vantor.PRO.Ver1.0";

// The mutex name has to be the one the fake client is told to hold, or the updater would wait for
// nothing.
TUpdaterArgs InstallArgs(const TInstallTree& tree) {
  TUpdaterArgs a;
  a.MODE = 1;
  a.SAVEFILE = (tree.dir / "update" / "U4711.dat").string();
  a.MUTEX = kClientMutex;
  a.EXEFILE = tree.Client().string();
  return a;
}

// The Windows folder is moved below the test's home, so an entry with DIRTYPE="1" lands in
// windows/system32 there and not in a system folder of the machine.
std::vector<std::string> InstallEnv(bool chinese) {
  std::vector<std::string> env = RenovarEnv(chinese);
  env.push_back("CORVEL_WINDOWS_DIR=" + (corvel::test::HomeDir() / "windows").string());
  return env;
}

// The fake client's arguments once it has run; nullopt when it was not started.
std::optional<std::string> ClientArguments(const TInstallTree& tree) {
  const fs::path started = tree.dir / "started.txt";
  // Waits up to 5 s (500 times 10 ms). An empty string means that the client ran without
  // arguments, which is a different answer from nullopt.
  for (int i = 0; i < 500 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
  if (!fs::exists(started)) return std::nullopt;
  return ReadFile(started);
}

TEST(RenovarInstall, WaitsForTheClientInstallsAndStartsItWithUpdateok) {
  TKeyPair key;
  TInstallTree tree("client", &key);
  WriteFile(tree.dir / "Corvel.dat", "old data");
  // One library is packed under two names, so the path found in the registry tells which entry was
  // registered.
  const std::string server = ReadFile(corvel::test::BinDir() / "librenovar_testserver.so");
  MakePackage(tree.dir / "update" / "U4711.dat",
              {{"Corvel.dat", "new data"}, {"srv_yes.so", server}, {"srv_one.so", server}, {"sys.dll", "system"}},
              R"(<?xml version="1.0" encoding="gb2312"?>
<Root>
  <Item FILENAME="Corvel.dat" DIRTYPE="0" DESTDIR="" FILETIME="45000,5" ISREGISTER="False"/>
  <Item FILENAME="srv_yes.so" DESTDIR="\plugins\com" ISREGISTER="Yes"/>
  <Item FILENAME="srv_one.so" DESTDIR="\plugins\com" ISREGISTER="1"/>
  <Item FILENAME="sys.dll" DIRTYPE="1" DESTDIR="\system32"/>
</Root>)",
              &key);
  // The client ends 2 s after the updater starts.
  TChild client(corvel::test::BinDir() / "renovar_fakeclient", {"hold", kClientMutex, "2000"}, RenovarEnv(false));
  // An updater started before the mutex exists would see no running client, and the wait would go
  // untested.
  for (int i = 0; i < 500 && !compat::NamedMutex::Exists(kClientMutex); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(compat::NamedMutex::Exists(kClientMutex));
  TChild renovar(tree.Renovar(), {WriteUpdaterArgs(InstallArgs(tree))}, InstallEnv(false));
  EXPECT_EQ(renovar.Wait(60s), 0);
  const std::string log = renovar.Log();
  // One second is enough here: the updater has already ended, and it had to wait for this client
  // first.
  EXPECT_EQ(client.Wait(1s), 0);
  EXPECT_NE(log.find("tray hint: Exit..."), std::string::npos) << log;
  EXPECT_NE(log.find("balloon: Update: Upgrading..."), std::string::npos) << log;
  EXPECT_NE(log.find("balloon: Update: Update Successful"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(tree.dir / "Corvel.dat"), "new data");
  EXPECT_TRUE(ReadFile(tree.dir / "plugins" / "com" / "srv_yes.so") == server);
  // DIRTYPE="1" selects the Windows folder as the base of DESTDIR; the entries without it or with
  // "0" go below the install tree.
  EXPECT_EQ(ReadFile(corvel::test::HomeDir() / "windows" / "system32" / "sys.dll"), "system");
  const auto registered =
      compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot, "RenovarTestServers").ValueNames();
  // Only ISREGISTER="Yes" leads to a registration here. The entry with "1" is not registered.
  EXPECT_EQ(registered, std::vector<std::string>{(tree.dir / "plugins" / "com" / "srv_yes.so").string()});
  EXPECT_EQ(ClientArguments(tree), "updateok\n");
}

TEST(RenovarInstall, ARefusedPackageChangesNothingAndTheClientStartsWithoutUpdateok) {
  TKeyPair key;
  TInstallTree tree("client", &key);
  WriteFile(tree.dir / "Corvel.dat", "old data");
  // The first entry is fine by itself and the second leaves the tree, so the case shows that one
  // bad entry refuses the package as a whole.
  MakePackage(tree.dir / "update" / "U4711.dat", {{"Corvel.dat", "new data"}, {"x", "escaped"}},
              "<Root><Item FILENAME=\"Corvel.dat\"/><Item FILENAME=\"../x\"/></Root>", &key);
  const auto before = TreeFiles(tree.dir, {"temp", "update"});
  TChild renovar(tree.Renovar(), {WriteUpdaterArgs(InstallArgs(tree))}, InstallEnv(true));
  EXPECT_EQ(renovar.Wait(60s), 0);
  const std::string log = renovar.Log();
  EXPECT_NE(log.find("balloon: 升级: 升级失败"), std::string::npos) << log;
  // This also proves the start: nullopt would not equal the empty string.
  EXPECT_EQ(ClientArguments(tree), "");
  // The client wrote this file into the tree after the first snapshot, so it has to go before the
  // second one is compared.
  fs::remove(tree.dir / "started.txt");
  EXPECT_EQ(TreeFiles(tree.dir, {"temp", "update"}), before);
  EXPECT_FALSE(fs::exists(corvel::test::HomeDir() / "x"));
}

TEST(RenovarInstall, AClientThatHoldsItsMutexSeventySecondsGetsNothingInstalledNorStarted) {
  TKeyPair key;
  TInstallTree tree("client", &key);
  WriteFile(tree.dir / "Corvel.dat", "old data");
  MakePackage(tree.dir / "update" / "U4711.dat", {{"Corvel.dat", "new data"}},
              "<Root><Item FILENAME=\"Corvel.dat\"/></Root>", &key);
  // The 70 s outlast the updater's limit of 60 s by 10 s. The updater must end within that gap for
  // the client to be still running afterwards.
  TChild client(corvel::test::BinDir() / "renovar_fakeclient", {"hold", kClientMutex, "70000"}, RenovarEnv(false));
  for (int i = 0; i < 500 && !compat::NamedMutex::Exists(kClientMutex); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(compat::NamedMutex::Exists(kClientMutex));
  TChild renovar(tree.Renovar(), {WriteUpdaterArgs(InstallArgs(tree))}, InstallEnv(false));
  EXPECT_EQ(renovar.Wait(90s), 0);
  EXPECT_TRUE(client.Running());  // the updater ended while the client still ran
  const std::string log = renovar.Log();
  EXPECT_NE(log.find("the client still runs after 60 s"), std::string::npos) << log;
  EXPECT_NE(log.find("install outcome 100"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(tree.dir / "Corvel.dat"), "old data");
  EXPECT_FALSE(fs::exists(tree.dir / "started.txt"));
}

}  // namespace
}  // namespace renovar
