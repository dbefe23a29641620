#include "compat/rawfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "compat/atomicfile.h"
#include "tests/support/TestHome.h"

namespace {

namespace fs = std::filesystem;

// A private folder is the owner's alone from the moment it exists, and is only ever made new.
TEST(RawFile, AFolderIsMadeNewWithItsModeInOneStep) {
  const fs::path folder = corvel::test::HomeDir() / "private";
  ASSERT_TRUE(compat::CreateNewFolder(folder, fs::perms::owner_all));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_FALSE(compat::CreateNewFolder(folder, fs::perms::owner_all));
  EXPECT_FALSE(compat::CreateNewFolder(corvel::test::HomeDir() / "missing" / "private", fs::perms::owner_all));
}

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
  EXPECT_TRUE(compat::CloseRawFile(f));
  EXPECT_TRUE(compat::CloseRawFile(compat::kNoFile));  // ignored
  // A close that fails says so: a number no descriptor has (f's own may already be another's,
  // opened meanwhile by another thread, and closing it again would close that).
  EXPECT_FALSE(compat::CloseRawFile(1 << 30));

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

// A file system that refuses the no-replace flag: the file moves by a link and an unlink, never
// over a file; where links are refused too the rename fails and nothing moves.
TEST(RawFile, WhereTheFlagIsRefusedARenameStillNeverReplacesAFile) {
  struct Case {
    const char* name;
    compat::RenameFault fault;
    int error;  // of a rename to a free name; 0: it succeeds
  } const cases[] = {
      {"NFS", {EINVAL, 0}, 0},
      {"FUSE without RENAME2", {ENOSYS, 0}, 0},
      {"no flags at all", {EOPNOTSUPP, 0}, 0},
      {"and no hard links", {EINVAL, EPERM}, EPERM},
  };
  struct Restore {
    ~Restore() { compat::SetRenameFault({}); }
  } restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = corvel::test::HomeDir() / c.name;
    fs::create_directories(home);
    ASSERT_TRUE(compat::WriteFileAtomically(home / "a", "older"));
    ASSERT_TRUE(compat::WriteFileAtomically(home / "b", "newer"));
    compat::SetRenameFault(c.fault);
    std::error_code ec;
    EXPECT_FALSE(compat::RenameNoReplace(home / "b", home / "a", ec));
    EXPECT_EQ(ec, c.error != 0 ? std::error_code(c.error, std::generic_category())
                               : std::make_error_code(std::errc::file_exists));
    std::string bytes;
    ASSERT_TRUE(compat::ReadWholeFile(home / "a", &bytes));
    EXPECT_EQ(bytes, "older");
    ASSERT_TRUE(compat::ReadWholeFile(home / "b", &bytes));
    EXPECT_EQ(bytes, "newer");
    EXPECT_EQ(fs::hard_link_count(home / "b"), 1u);

    EXPECT_EQ(compat::RenameNoReplace(home / "b", home / "c", ec), c.error == 0) << ec.message();
    EXPECT_EQ(ec.value(), c.error);
    EXPECT_EQ(fs::exists(home / "b"), c.error != 0);
    EXPECT_EQ(fs::exists(home / "c"), c.error == 0);
    ASSERT_TRUE(compat::ReadWholeFile(home / (c.error == 0 ? "c" : "b"), &bytes));
    EXPECT_EQ(bytes, "newer");
    EXPECT_EQ(fs::hard_link_count(home / (c.error == 0 ? "c" : "b")), 1u);

    EXPECT_FALSE(compat::RenameNoReplace(home / "none", home / "d", ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(fs::exists(home / "d"));
  }
}

// A move by link and unlink cut short between its steps leaves two names of one file: the next
// rename only takes the old one away. One name spelt twice is not two names, even when the file
// has another link elsewhere.
TEST(RawFile, AMoveCutShortIsFinishedAndOneNameIsNeverTakenForTwo) {
  struct Restore {
    ~Restore() { compat::SetRenameFault({}); }
  } restore;
  const fs::path home = corvel::test::HomeDir();
  ASSERT_TRUE(compat::WriteFileAtomically(home / "planned", "recording"));
  fs::create_hard_link(home / "planned", home / "real");
  compat::SetRenameFault({EINVAL, 0});
  std::error_code ec;
  EXPECT_TRUE(compat::RenameNoReplace(home / "planned", home / "real", ec)) << ec.message();
  EXPECT_FALSE(fs::exists(home / "planned"));
  EXPECT_EQ(fs::hard_link_count(home / "real"), 1u);

  fs::create_hard_link(home / "real", home / "elsewhere");
  EXPECT_FALSE(compat::RenameNoReplace(home / "real", home / "." / "real", ec));
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_FALSE(compat::RenameNoReplace(home / "real", home / "real", ec));
  std::string bytes;
  ASSERT_TRUE(compat::ReadWholeFile(home / "real", &bytes));
  EXPECT_EQ(bytes, "recording");
  EXPECT_EQ(fs::hard_link_count(home / "real"), 2u);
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
