/*
 * Runs the file writers on real files in the test home and checks the bytes, the mode and the
 * error text they leave. The replacing write is tried over existing files and in a folder that
 * does not exist. The write for new files must also refuse a name that is taken.
 */
#include "compat/atomicfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TestHome.h"

namespace {

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
  auto file = corvel::test::HomeDir() / "a.txt";
  ASSERT_TRUE(compat::WriteFileAtomically(file, "old content"));
  ASSERT_TRUE(compat::WriteFileAtomically(file, "new"));
  std::string bytes;
  ASSERT_TRUE(compat::ReadWholeFile(file, &bytes));
  EXPECT_EQ(bytes, "new");
  // A temporary file left in the folder by either write would raise this count.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(corvel::test::HomeDir())) ++entries;
  EXPECT_EQ(entries, 2);  // a.txt beside the test home's own registry folder
}

TEST(AtomicFile, FailedWriteKeepsOldFileAndNamesStep) {
  auto folder = corvel::test::HomeDir() / "ro";
  std::filesystem::create_directories(folder);
  auto file = folder / "b.txt";
  ASSERT_TRUE(compat::WriteFileAtomically(file, "kept"));
  std::string error;
  // The folder "missing" is never made, so no file can be created in it; the error text has to
  // name that step.
  EXPECT_FALSE(compat::WriteFileAtomically(folder / "missing" / "c.txt", "x", &error));
  EXPECT_NE(error.find("create"), std::string::npos) << error;
  std::string bytes;
  ASSERT_TRUE(compat::ReadWholeFile(file, &bytes));
  EXPECT_EQ(bytes, "kept");
}

TEST(AtomicFile, NewFileGetsAskedModeExistingKeepsItsOwn) {
  auto file = corvel::test::HomeDir() / "secret";
  ASSERT_TRUE(compat::WriteFileAtomically(file, "k", nullptr,
                                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type and keeps the nine permission bits; owner read and write give
  // 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No mode is passed this time, so the 0600 checked below has to be carried over from the file
  // that is replaced.
  ASSERT_TRUE(compat::WriteFileAtomically(file, "k2"));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A new file is made only where no file has the name: with its mode exactly and all its bytes
// on the disk; an existing file is refused, named, and left as it was; a missing folder fails.
TEST(AtomicFile, NewFileIsMadeOnlyWhereNoneIsAndNeverReplaces) {
  namespace fs = std::filesystem;
  const fs::path file = corvel::test::HomeDir() / "key.pem";
  std::string error;
  ASSERT_TRUE(compat::WriteNewFile(file, "private", &error, fs::perms::owner_read | fs::perms::owner_write)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::error_code ec;
  EXPECT_TRUE(compat::SyncFile(file, ec)) << ec.message();

  // The bytes differ from the first write, so a replacement would show when the file is read back.
  EXPECT_FALSE(compat::WriteNewFile(file, "other", &error));
  EXPECT_NE(error.find("has the name already"), std::string::npos) << error;
  std::string bytes;
  ASSERT_TRUE(compat::ReadWholeFile(file, &bytes));
  EXPECT_EQ(bytes, "private");

  EXPECT_FALSE(compat::WriteNewFile(corvel::test::HomeDir() / "no-folder" / "x", "x", &error));
  EXPECT_NE(error.find("create"), std::string::npos) << error;
  // ec comes from the successful sync above; the failing one must return false and also set it.
  EXPECT_FALSE(compat::SyncFile(corvel::test::HomeDir() / "no-such-file", ec));
  EXPECT_TRUE(ec);
}

}  // namespace
