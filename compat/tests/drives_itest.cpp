// The system's drives, with a real filesystem mounted and unmounted in a mount namespace of the
// test's own (root in CI), so that nothing outside the test sees it.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "compat/drives.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMB = 1024 * 1024;

bool Shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

const compat::Drive* Find(const std::vector<compat::Drive>& drives, const fs::path& root) {
  for (const auto& d : drives)
    if (d.root == root) return &d;
  return nullptr;
}

TEST(SystemDrives, MountedFilesystemIsADriveUntilItIsUnmounted) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here (needs root): " << std::strerror(errno);
  const fs::path image = corvel::test::HomeDir() / "disk.img";
  const fs::path point = fs::canonical(corvel::test::HomeDir()) / "mnt";
  fs::create_directories(point);
  ASSERT_TRUE(Shell("truncate -s 32M " + image.string() + " && mkfs.ext4 -q -F " + image.string()));
  const std::string mount_cmd = "mount -o loop " + image.string() + " " + point.string();
  if (!Shell(mount_cmd)) GTEST_SKIP() << "loop devices are not available";

  compat::ClearDriveOverride();
  auto drives = compat::ListDrives();
  ASSERT_FALSE(drives.empty());
  const fs::path first_root = drives.front().root;
  const compat::Drive* disk = Find(drives, point);
  ASSERT_NE(disk, nullptr);
  const int number = disk->number;
  EXPECT_GE(number, 4);  // the data home's filesystem is C:
  EXPECT_EQ(disk->type, compat::DRIVE_FIXED);
  EXPECT_EQ(compat::DriveRoot(number), point);
  auto space = compat::GetDiskFreeSpace(number);
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(space->total_bytes, 20 * kMB);
  EXPECT_LE(space->total_bytes, 32 * kMB);

  {
    std::ofstream file(point / "fill.bin", std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 8; ++i) file << block;
  }
  Shell("sync");
  auto after = compat::GetDiskFreeSpace(number);
  ASSERT_TRUE(after.has_value());
  EXPECT_LE(after->free_bytes + 7 * kMB, space->free_bytes);

  ASSERT_TRUE(Shell("umount " + point.string()));
  EXPECT_FALSE(compat::GetDiskFreeSpace(number).has_value());
  EXPECT_EQ(compat::GetDriveType(number), compat::DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(Find(compat::ListDrives(), point), nullptr);
  EXPECT_EQ(compat::ListDrives().front().root, first_root);  // the others keep their numbers

  // Mounted again, it is the same drive.
  ASSERT_TRUE(Shell(mount_cmd));
  const auto drives_again = compat::ListDrives();  // Find points into the list: keep it
  const compat::Drive* again = Find(drives_again, point);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->number, number);
  Shell("umount " + point.string());
}

}  // namespace
