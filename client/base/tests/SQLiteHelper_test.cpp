// TSQLiteHelper over the real SQLite library.

#include "client/base/SQLiteHelper.h"

#include <gtest/gtest.h>

#include <string>

#include "client/base/tests/SqliteShell.h"
#include "compat/debug.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

// Home() is a folder per test, so equal file names in different tests are different databases.
std::string DbPath(const char* name) {
  return (test::Home() / name).string();
}

// Each test starts with a connected helper and an empty table t. A failing ASSERT in SetUp makes
// GoogleTest skip the test body, so the tests need not check the connection again.
class Helper : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.SetConnected(true);
    ASSERT_TRUE(db_.Connected()) << db_.LastErrorText();
    ASSERT_TRUE(db_.ExecSQL("CREATE TABLE t (a INT, b TEXT)"));
  }
  TSQLiteHelper db_{DbPath("helper.db")};
};

TEST_F(Helper, QueryIntegerGivesTheDefaultOnAFailingStatement) {
  EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM missing", -1), -1);
  EXPECT_NE(db_.LastErrorCode(), 0);
  EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM t", -1), 0);
  // The error code belongs to the latest statement: a success sets it back to 0.
  EXPECT_EQ(db_.LastErrorCode(), 0);
  EXPECT_EQ(db_.QueryString("SELECT b FROM t", "none"), "none");
  // COUNT(*) gives one row even for an empty table, so Exists must look at the value in it, here
  // 0, and not just at whether a row came back.
  EXPECT_FALSE(db_.Exists("SELECT COUNT(*) FROM t"));
}

TEST_F(Helper, BatchSkipsTheFailingStatementAndKeepsTheOthers) {
  // True although the second statement names a missing table; the sum 1 + 3 = 4 proves that the
  // statements on both sides of it were kept.
  EXPECT_TRUE(db_.ExecBatch(
      {"INSERT INTO t VALUES (1, 'x')", "INSERT INTO nowhere VALUES (2)", "INSERT INTO t VALUES (3, 'y')"}));
  EXPECT_EQ(db_.QueryInteger("SELECT SUM(a) FROM t", 0), 4);
}

TEST_F(Helper, ValuesAreBoundNeverPasted) {
  const std::string hostile = "x'); DROP TABLE t; --";
  EXPECT_TRUE(db_.ExecSQL("INSERT INTO t VALUES (?, ?)", {"5", hostile}));
  auto q = db_.OpenQuery("SELECT a, b FROM t WHERE b = ?", {hostile});
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->RecordCount(), 1);
  // The text "5" went into an INT column, whose affinity turns it into a number.
  EXPECT_EQ(q->AsInteger(0), 5);
  EXPECT_EQ(q->AsString(1), hostile);
  EXPECT_TRUE(db_.ExecSQLParams("INSERT INTO t VALUES (?, ?)", MakeParams(int64_t{6}, 2.5)));
  auto typed = db_.OpenQueryParams("SELECT a, b FROM t WHERE a = ?", MakeParams(int64_t{6}));
  ASSERT_NE(typed, nullptr);
  EXPECT_DOUBLE_EQ(typed->AsFloat(1), 2.5);
  EXPECT_FALSE(db_.ExecSQLParams("INSERT INTO t VALUES (?, ?)", MakeParams(int64_t{1})));  // one value short
}

TEST_F(Helper, ReconnectingTheSameFileKeepsTheConnection) {
  // A temporary table lives only as long as its connection.
  ASSERT_EQ(db_.ExecDirect("CREATE TEMP TABLE mark (x)"), 0);
  // Neither connecting again nor setting the same path may reopen the file, or the temporary table
  // would be gone.
  db_.SetConnected(true);
  db_.SetDatabase(DbPath("helper.db"));
  EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM temp.mark", -1), 0);
  db_.SetDatabase(DbPath("other.db"));
  EXPECT_TRUE(db_.Connected());
  // The new path opened a new connection, so the count fails and the default comes back.
  EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM temp.mark", -1), -1);
}

TEST_F(Helper, TableNamesVacuumAndClear) {
  ASSERT_TRUE(db_.ExecSQL("INSERT INTO t VALUES (1, 'a')"));
  // The old entry must vanish, which shows that GetTableNames replaces the list.
  std::vector<std::string> names{"stale"};
  EXPECT_TRUE(db_.GetTableNames(names));
  EXPECT_EQ(names, std::vector<std::string>{"t"});
  EXPECT_TRUE(db_.ClearTable("t"));
  EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM t", -1), 0);
  EXPECT_TRUE(db_.Vacuum(""));
  EXPECT_EQ(db_.ReservedA(), 0);
}

TEST(HelperOpen, AFailedOpenLeavesItDisconnectedAndEveryOperationFails) {
  std::string trace;
  // The sink holds a reference to the local trace, so it is taken out again at the end of the
  // test, before trace is destroyed.
  compat::SetDebugSink([&](const std::string& line) { trace += line + "\n"; });
  TSQLiteHelper no_library(DbPath("a.db"));
  no_library.SetDriverDll("libNoSuchSqlite.so");
  no_library.SetConnected(true);
  EXPECT_FALSE(no_library.Connected());
  EXPECT_FALSE(no_library.ExecSQL("CREATE TABLE t (a)"));
  EXPECT_EQ(no_library.OpenQuery("SELECT 1"), nullptr);
  EXPECT_NE(trace.find("OpenSQL: "), std::string::npos);

  // SQLite creates a missing database file but not a missing folder, so this open fails with the
  // library loaded.
  TSQLiteHelper no_folder(DbPath("missing-folder/b.db"));
  no_folder.SetConnected(true);
  EXPECT_FALSE(no_folder.Connected());
  EXPECT_EQ(no_folder.QueryInteger("SELECT 1", 7), 7);
  compat::SetDebugSink(nullptr);
}

TEST(HelperOpen, TheSystemNameAndAnExplicitLibraryBothLoad) {
  // The Windows library name is accepted in either case, next to the default name.
  for (const char* library : {"sqlite.dll", "SQLITE.DLL", kDefaultSQLiteLibrary}) {
    TSQLiteHelper db(DbPath("lib.db"));
    db.SetDriverDll(library);
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected()) << library << ": " << db.LastErrorText();
    EXPECT_EQ(db.QueryInteger("SELECT 40 + 2", 0), 42);
  }
}

}  // namespace
}  // namespace corvel
