// The disk manager by "create, register, try once more": the real Storvan comes up on its second
// try in a fresh registry; a library that registers but never makes its object is tried twice;
// one that does not register is tried once. Where the registry cannot take the class, the
// library's own class factory makes it.

#include "client/main/widgets/DiskManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/TestHome.h"

namespace {

using corvel::DiskManagerClient;
using corvel::test::BinDir;

TEST(DiskManager, TheRealDiskManagerComesUpAfterRegisteringItself) {
  int attempts = 0;
  auto disk = DiskManagerClient::Create((BinDir() / "libStorvan.so").string(), {}, {}, &attempts);
  ASSERT_TRUE(disk);
  EXPECT_EQ(attempts, 2);  // a fresh registry: not registered at first
  disk->Clean();
  // Registered now: the next start needs one try.
  auto again = DiskManagerClient::Create((BinDir() / "libStorvan.so").string(), {}, {}, &attempts);
  ASSERT_TRUE(again);
  EXPECT_EQ(attempts, 1);
}

TEST(DiskManager, ALibraryThatRegistersButMakesNoObjectIsTriedTwice) {
  int attempts = 0;
  EXPECT_FALSE(DiskManagerClient::Create((BinDir() / "libfake_storvan.so").string(), {}, {}, &attempts));
  EXPECT_EQ(attempts, 2);
}

TEST(DiskManager, ALibraryThatDoesNotRegisterIsTriedOnce) {
  const auto broken = corvel::test::HomeDir() / "libStorvan.so";
  std::ofstream(broken) << "not a library";
  int attempts = 0;
  EXPECT_FALSE(DiskManagerClient::Create(broken.string(), {}, {}, &attempts));
  EXPECT_EQ(attempts, 1);
}

TEST(DiskManager, WhereTheRegistryCannotBeWrittenTheLibraryBesideTheProgramMakesIt) {
  // A registry folder that is a file: nothing can be registered or read there.
  const auto blocked = corvel::test::HomeDir() / "blocked-registry";
  std::ofstream(blocked) << "a file, not a folder";
  const std::string saved = std::getenv("CORVEL_REGISTRY");
  ::setenv("CORVEL_REGISTRY", blocked.c_str(), 1);
  int attempts = 0;
  auto disk = DiskManagerClient::Create((BinDir() / "libStorvan.so").string(), {}, {}, &attempts);
  ::setenv("CORVEL_REGISTRY", saved.c_str(), 1);
  ASSERT_TRUE(disk);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(disk->Direct());
  disk->SetUserDisk(0xFFFFFFF8);
  disk->Clean();
}

}  // namespace
