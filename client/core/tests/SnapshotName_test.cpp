// Snapshot names on a stand-in record disk: folder, name, parse back, and never one name twice.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "client/base/FileIndexCore.h"
#include "client/base/tests/SqliteShell.h"
#include "client/core/SnapshotName.h"
#include "compat/drives.h"
#include "tests/support/TestHome.h"

namespace {

namespace fs = std::filesystem;

class SnapshotNameTest : public testing::Test {
 protected:
  void SetUp() override {
    disk_ = corvel::test::HomeDir() / "disk-e";
    fs::create_directories(disk_);
    compat::SetDriveOverride({{3, corvel::test::HomeDir() / "disk-c", 1ull << 30}, {5, disk_, 1ull << 30}});
    fs::create_directories(corvel::test::HomeDir() / "disk-c");
    corvel::SetCurrentDiskSource([] { return 5; });  // E:
  }
  void TearDown() override {
    corvel::SetCurrentDiskSource(nullptr);
    compat::ClearDriveOverride();
  }
  fs::path disk_;
};

TEST_F(SnapshotNameTest, LiesInTheCurrentDisksPictureFolderAndParsesBack) {
  const std::string path = corvel::MakeSnapshotNameFor("192.168.1.64", 3, 2);
  ASSERT_FALSE(path.empty());
  const fs::path p(path);
  EXPECT_EQ(p.parent_path(), disk_ / "PDB" / "192.168.1.64");
  EXPECT_TRUE(fs::is_directory(p.parent_path()));
  EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(R"(204\d{12}0000\.JPG)"))) << path;

  corvel::TFileNameData data;
  ASSERT_TRUE(corvel::ParseFilePath(path, data, true));
  EXPECT_EQ(data.type, 2);
  EXPECT_EQ(data.channel, 3);
  EXPECT_EQ(data.seconds, 0);
  EXPECT_EQ(data.extension, "JPG");
  EXPECT_NEAR(data.start, compat::Now(), 5.0 / 86400);
}

TEST_F(SnapshotNameTest, WithoutASourceTheFirstDriveIsTaken) {
  corvel::SetCurrentDiskSource(nullptr);
  const fs::path p(corvel::MakeSnapshotNameFor("cam", 0, 1));
  EXPECT_EQ(p.parent_path(), corvel::test::HomeDir() / "disk-c" / "PDB" / "cam");
}

// Many snapshots of one camera at once, from several threads: every name differs, none names a
// file that exists, and each still parses with its counted seconds field.
TEST_F(SnapshotNameTest, NamesInOneSecondNeverRepeatAndSkipFilesThatExist) {
  const std::string first = corvel::MakeSnapshotNameFor("cam", 0, 2);
  std::ofstream(first) << "jpeg";
  std::mutex lock;
  std::set<std::string> names{first};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const std::string name = corvel::MakeSnapshotNameFor("cam", 0, 2);
        ASSERT_FALSE(name.empty());
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_TRUE(names.insert(name).second) << name;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(names.size(), 101u);
  int counted = 0;
  for (const std::string& name : names) {
    corvel::TFileNameData data;
    corvel::ParseFilePath(name, data, true);
    EXPECT_EQ(data.extension, "JPG");
    if (data.seconds > 0) ++counted;
  }
  EXPECT_GT(counted, 0);  // at least one second held several snapshots
}

// Rows of many callers at once: each caller learns whether its own row is stored, also when a
// row beside it in the same transaction is refused, and every stored row is in the index once.
TEST_F(SnapshotNameTest, RowsAddedAtOnceAreEachStoredOrReported) {
  const std::string index = corvel::SnapshotIndexFile();
  ASSERT_TRUE(corvel::AddSnapshotRow("cam", 0, 4, "first"));  // the index exists
  corvel::test::RunSqliteShell(index,
                               "CREATE TRIGGER refuse BEFORE INSERT ON Data WHEN NEW.LOGHOST = 'refused' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END;\n");
  std::mutex lock;
  std::set<std::string> stored, refused;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const bool bad = (t + i) % 3 == 0;
        const std::string file = "at-once-" + std::to_string(t) + "-" + std::to_string(i);
        const bool ok = corvel::AddSnapshotRow(bad ? "refused" : "cam", 1, 4, file);
        std::lock_guard<std::mutex> hold(lock);
        (ok ? stored : refused).insert(file);
        EXPECT_EQ(ok, !bad) << file;
      }
    });
  }
  for (auto& t : threads) t.join();
  corvel::test::RunSqliteShell(index, "DROP TRIGGER refuse;\n");
  std::string expected;
  for (const std::string& f : stored) expected += "cam|1|4|" + f + "\n";  // std::set sorts as ORDER BY
  EXPECT_EQ(corvel::test::RunSqliteShell(
                index, "SELECT LOGHOST, SNO, TYPE, FILE FROM Data WHERE FILE LIKE 'at-once-%' ORDER BY FILE;\n"),
            expected);
  EXPECT_EQ(stored.size() + refused.size(), 80u);
  EXPECT_FALSE(refused.empty());
}

}  // namespace
