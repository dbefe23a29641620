#include "compat/rawfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "compat/atomicfile.h"
#include "tests/support/TestHome.h"

namespace {

namespace fs = std::filesystem;

TEST(RawFile, WritesWholeBlocksSizesCutsAndEmptiesOnCreate) {
  const fs::path path = corvel::test::HomeDir() / "r.bin";
  int f = compat::CreateRawFile(path);
  ASSERT_NE(f, compat::kNoFile);
  const std::string block(100000, 'x');
  ASSERT_TRUE(compat::WriteRawFile(f, block.data(), block.size()));
  EXPECT_EQ(compat::RawFileSize(f), 100000);
  ASSERT_TRUE(compat::TruncateRawFile(f, 40));
  EXPECT_EQ(compat::RawFileSize(f), 40);
  compat::CloseRawFile(f);
  EXPECT_EQ(fs::file_size(path), 40u);

  f = compat::CreateRawFile(path);  // an existing file starts empty
  ASSERT_NE(f, compat::kNoFile);
  EXPECT_EQ(compat::RawFileSize(f), 0);
  compat::CloseRawFile(f);
  compat::CloseRawFile(compat::kNoFile);  // ignored

  EXPECT_EQ(compat::CreateNewRawFile(path), compat::kNoFile);  // never over a file
  EXPECT_EQ(fs::file_size(path), 0u);
  f = compat::CreateNewRawFile(path.string() + ".new");
  EXPECT_NE(f, compat::kNoFile);
  compat::CloseRawFile(f);

  EXPECT_EQ(compat::CreateRawFile(corvel::test::HomeDir() / "missing" / "r.bin"), compat::kNoFile);
  EXPECT_EQ(compat::RawFileSize(compat::kNoFile), -1);
}

TEST(RawFile, AFullDiskFailsTheWrite) {
  const int f = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (f < 0) GTEST_SKIP() << "no /dev/full";
  const char byte = 'x';
  EXPECT_FALSE(compat::WriteRawFile(f, &byte, 1));
  EXPECT_EQ(errno, ENOSPC);
  compat::CloseRawFile(f);
}

TEST(RawFile, ARenameNeverReplacesAFile) {
  const fs::path home = corvel::test::HomeDir();
  ASSERT_TRUE(compat::WriteFileAtomically(home / "a", "older"));
  ASSERT_TRUE(compat::WriteFileAtomically(home / "b", "newer"));
  std::error_code ec;
  EXPECT_FALSE(compat::RenameNoReplace(home / "b", home / "a", ec));
  EXPECT_EQ(ec, std::errc::file_exists);
  std::string bytes;
  ASSERT_TRUE(compat::ReadWholeFile(home / "a", &bytes));
  EXPECT_EQ(bytes, "older");
  ASSERT_TRUE(compat::ReadWholeFile(home / "b", &bytes));
  EXPECT_EQ(bytes, "newer");
  EXPECT_TRUE(compat::RenameNoReplace(home / "b", home / "c", ec)) << ec.message();
  EXPECT_FALSE(fs::exists(home / "b"));
}

TEST(RawFile, ModifiedTimeIsTheSystemClocks) {
  const fs::path path = corvel::test::HomeDir() / "m";
  const int64_t before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE(compat::WriteFileAtomically(path, "x"));
  const int64_t ms = compat::FileModifiedMs(path);
  EXPECT_GE(ms, before - 1000);
  EXPECT_LE(ms, before + 10000);
  EXPECT_EQ(compat::FileModifiedMs(path.string() + ".none"), -1);
}

}  // namespace
