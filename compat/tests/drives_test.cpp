/*
 * Lists drives from three sources, the system, an override set in code and the CORVEL_DRIVES
 * variable, and checks their numbers, types and space. A number is the letter's place in the
 * alphabet, so C: is 3 and E: is 5. The override and the variable belong to the whole process, so
 * the tests that set them also clear them.
 */
#include "compat/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "compat/paths.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMB = 1024 * 1024;

TEST(Drives, SystemDrivesStartAtCWithTheDataHome) {
  compat::ClearDriveOverride();
  unsetenv("CORVEL_DRIVES");
  const auto drives = compat::ListDrives();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives.front().number, 3);
  const std::string home = fs::canonical(compat::DataHome()).string();
  const std::string root = drives.front().root.string();
  // rfind with position 0 is a prefix test; home was made canonical first, since a symlink in its
  // path could hide the match.
  EXPECT_TRUE(root == "/" || home.rfind(root, 0) == 0) << root << " does not hold " << home;
  auto space = compat::GetDiskFreeSpace(3);
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes, space->total_bytes);
  EXPECT_EQ(compat::DriveName(3), "C:");
  EXPECT_FALSE(compat::GetDiskFreeSpace(26 + 1).has_value());
}

TEST(Drives, OverrideFoldersHaveTheirStatedSizeAndVanish) {
  const fs::path d = corvel::test::HomeDir() / "D";
  fs::create_directories(d / "sub");
  compat::SetDriveOverride({{4, d, 64 * kMB, compat::DRIVE_REMOVABLE}});
  ASSERT_EQ(compat::ListDrives().size(), 1u);
  EXPECT_EQ(compat::DriveRoot(4), d);
  EXPECT_EQ(compat::GetDriveType(4), compat::DRIVE_REMOVABLE);
  EXPECT_EQ(compat::GetDiskFreeSpace(4)->free_bytes, 64 * kMB);

  // Files anywhere under the folder use up its space by their length (sparse ones too).
  { std::ofstream(d / "sub" / "a.bin"); }
  fs::resize_file(d / "sub" / "a.bin", 40 * kMB);
  EXPECT_EQ(compat::GetDiskFreeSpace(4)->free_bytes, 24 * kMB);
  // 80 MB in a 64 MB drive: free space stops at 0 instead of wrapping round as an unsigned
  // difference would.
  fs::resize_file(d / "sub" / "a.bin", 80 * kMB);
  EXPECT_EQ(compat::GetDiskFreeSpace(4)->free_bytes, 0u);

  fs::remove_all(d);
  EXPECT_FALSE(compat::GetDiskFreeSpace(4).has_value());
  EXPECT_EQ(compat::GetDriveType(4), compat::DRIVE_NO_ROOT_DIR);
  EXPECT_TRUE(compat::ListDrives().empty());
  EXPECT_FALSE(compat::GetDiskFreeSpace(3).has_value());  // not in the override
  compat::ClearDriveOverride();
}

TEST(Drives, EnvironmentNamesTheDrives) {
  const fs::path e = corvel::test::HomeDir() / "E";
  fs::create_directories(e);
  // An entry is letter=folder:megabytes with an optional type, so E: is 16 MB and removable by its
  // 2, and F: is 8 MB and fixed by default. The two unusable entries are dropped without spoiling
  // their neighbours.
  const std::string spec = "E=" + e.string() + ":16:2;X;Q=/nowhere:1;F=" + e.string() + ":8";
  setenv("CORVEL_DRIVES", spec.c_str(), 1);
  compat::ClearDriveOverride();
  const auto drives = compat::ListDrives();
  ASSERT_EQ(drives.size(), 2u);  // Q: has no folder; "X" is not an entry
  EXPECT_EQ(drives[0].number, 5);
  EXPECT_EQ(drives[0].type, compat::DRIVE_REMOVABLE);
  EXPECT_EQ(compat::GetDiskFreeSpace(5)->total_bytes, 16 * kMB);
  EXPECT_EQ(drives[1].type, compat::DRIVE_FIXED);
  EXPECT_EQ(compat::GetDiskFreeSpace(6)->total_bytes, 8 * kMB);
  unsetenv("CORVEL_DRIVES");
  compat::ClearDriveOverride();
}

}  // namespace
