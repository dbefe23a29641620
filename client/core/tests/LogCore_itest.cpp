// The operation and alarm logs against the real sqlite3 shell.

#include "client/core/LogCore.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "client/base/tests/SqliteShell.h"
#include "compat/debug.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::RunSqliteShell;
using test::ShellLock;

// Sends log lines through a TLogClass and checks the LOG table with the sqlite3 shell, or plants
// rows with the shell and reads them through the log. WriteOperationLog and WriteAlarmLog put a
// record in a queue, and a flush, started by the timer, by Flush() or by destruction, takes the
// queue out as one batch and writes it. A batch that the file refuses goes back to wait, up to a
// bound. The tests decide when flushes happen and use ShellLock to make the file refuse them. The
// directory is made here first because SQLite creates a missing file but not a missing directory.
std::string LogPath(const char* name = "MSLog.db") {
  fs::create_directories(test::Home() / "logdata");
  return (test::Home() / "logdata" / name).string();
}

// One hour in milliseconds, far longer than a test runs, so that the timer does not flush behind
// the test's back.
constexpr int kNoTimer = 3600 * 1000;

TEST(LogShell, SchemaIsTheTableText) {
  { TLogClass log(LogPath(), kNoTimer); }
  EXPECT_EQ(RunSqliteShell(LogPath(), ".schema\n"),
            "CREATE TABLE [LOG] (\t[MT] BYTE NOT NULL,\t[ST] BYTE NOT NULL,\t[LEVEL] BYTE NOT NULL,"
            "\t[DT] Double NOT NULL,\t[HOST] Double NOT NULL,\t[USER] varchar(15) NULL,"
            "\t[DESC] varchar(100) NOT NULL,\t[R1] varchar(10) NULL);\n");
}

TEST(LogShell, LinesAreCutStampedAndWrittenAtDestruction) {
  const TDateTime before = compat::Now();
  {
    TLogClass log(LogPath(), kNoTimer);
    EXPECT_TRUE(WriteOperationLog(&log, 9, std::string(300, 'd'), std::string(20, 'u'), 0, 7));
    // Lengths are cut by characters, not bytes. The four Chinese characters take 12 bytes in
    // UTF-8, so a cut at 100 bytes would leave 4 + 88 = 92 characters, while the test expects 100.
    EXPECT_TRUE(WriteOperationLog(&log, 6, "打开预览" + std::string(120, 'x'), "管理员"));
    // A time of 0 is replaced by the current time; the next line gives 40000.5, which is stored as
    // it is.
    EXPECT_TRUE(WriteAlarmLog(&log, 2, "Video Motion", 0, 0, "system"));
    EXPECT_TRUE(WriteAlarmLog(&log, 1, "at a given time", 0, 40000.5, "system"));
    EXPECT_EQ(log.QueuedCount(), 4u);
  }
  // MT is 2 for operation lines and 3 for alarm lines, and rowid order is the order of writing.
  const std::string rows = RunSqliteShell(
      LogPath(), ".mode list\nSELECT MT, ST, LEVEL, length(USER), length(DESC), quote(R1) FROM LOG ORDER BY rowid;\n");
  EXPECT_EQ(rows, "2|9|0|15|100|''\n2|6|0|3|100|''\n3|2|0|6|12|''\n3|1|0|6|15|''\n");
  const double stamped = std::stod(RunSqliteShell(LogPath(), "SELECT DT FROM LOG WHERE ST = 2 AND MT = 3;\n"));
  // The small margin, about 0.09 seconds in units of days, allows for rounding in the printed
  // number.
  EXPECT_GE(stamped, before - 1e-6);
  EXPECT_LE(stamped, compat::Now());
  EXPECT_EQ(RunSqliteShell(LogPath(), "SELECT DT FROM LOG WHERE MT = 3 AND ST = 1;\n"), "40000.5\n");
}

TEST(LogShell, QueryIsNewestFirstAndCountIgnoresCase) {
  TLogClass log(LogPath(), kNoTimer);
  RunSqliteShell(LogPath(),
                 "INSERT INTO LOG VALUES (2, 9, 0, 45000.25, 0, 'admin', 'login', '');\n"
                 "INSERT INTO LOG VALUES (2, 9, 0, 45000.75, 0, 'admin', 'logout', '');\n"
                 "INSERT INTO LOG VALUES (2, 6, 0, 45000.50, 3232235876, 'guest', 'preview', '');\n"
                 "INSERT INTO LOG VALUES (3, 1, 0, 45000.60, 0, 'system', 'alarm', '');\n"
                 "INSERT INTO LOG VALUES (2, 9, 0, 44000.00, 0, 'admin', 'too old', '');\n");
  TLogFilter any;
  any.from = 45000;
  any.to = 45001;
  int count = 0;
  auto all = log.OpenQuery(any, &count);
  ASSERT_EQ(count, 4);
  TLogRecord r;
  std::vector<std::string> order;
  while (log.NextRecord(all.get(), &r)) order.push_back(r.DESC);
  // By DT: 45000.75, 45000.60, 45000.50, 45000.25. The row at 44000 lies before the range.
  EXPECT_EQ(order, (std::vector<std::string>{"logout", "alarm", "preview", "login"}));
  // Reading past the end keeps returning false, and so does a null query.
  EXPECT_FALSE(log.NextRecord(all.get(), &r));
  EXPECT_FALSE(log.NextRecord(nullptr, &r));
  EXPECT_TRUE(log.CloseQuery(std::move(all)));

  TLogFilter host = any;
  // HOST is a Double column, which holds each unsigned 32-bit value exactly.
  host.HOST = 3232235876u;  // 192.168.1.100, above 2^31
  auto by_host = log.OpenQuery(host, &count);
  ASSERT_EQ(count, 1);
  EXPECT_TRUE(log.NextRecord(by_host.get(), &r));
  EXPECT_EQ(r.HOST, 3232235876u);

  TLogFilter user = any;
  user.USER = "Admin";
  user.MT = 2;
  user.ST = 9;
  log.OpenQuery(user, &count);
  EXPECT_EQ(count, 0);  // the query matches the case exactly
  int logins = 0;
  TDateTime newest = 0;
  // With the same filter CountRecords takes "Admin" for 'admin' and finds login and logout, where
  // OpenQuery found none. It also reports the later of the two times.
  ASSERT_TRUE(log.LogFile().CountRecords(user, &logins, &newest));
  EXPECT_EQ(logins, 2);
  EXPECT_DOUBLE_EQ(newest, 45000.75);

  // An age of 0 keeps nothing: even the newest row goes.
  log.DeleteOlderThan(0);
  EXPECT_EQ(RunSqliteShell(LogPath(), "SELECT COUNT(*) FROM LOG;\n"), "0\n");
}

TEST(LogShell, TheTimerFlushesAndAutoDeleteRemovesOldRows) {
  const std::string file = LogPath("AlarmLog.db");
  TLogClass log(file, 50);
  RunSqliteShell(file, "INSERT INTO LOG VALUES (3, 1, 0, 1000.0, 0, 'system', 'ancient', '');\n");
  log.SetAutoDelete(true);
  // Checked straight after the call, without waiting, so switching automatic deletion on must
  // itself remove the old row.
  EXPECT_EQ(RunSqliteShell(file, "SELECT COUNT(*) FROM LOG;\n"), "0\n");
  WriteAlarmLog(&log, 3, "Video Lost", 0, 0, "system");
  std::string rows;
  // Polls for at least 10 seconds before giving up, and leaves as soon as the timer has written
  // the line. Nothing here calls Flush().
  for (int i = 0; i < 1000 && rows != "1\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rows = RunSqliteShell(file, "SELECT COUNT(*) FROM LOG;\n");
  }
  EXPECT_EQ(rows, "1\n");
}

TEST(LogShell, WritersNeverWaitForAFlushStuckOnTheDisk) {
  const std::string file = LogPath();
  TLogClass log(file, kNoTimer);
  WriteOperationLog(&log, 1, "first", "admin");
  ShellLock lock(file);
  ASSERT_TRUE(lock.locked());
  std::thread flusher([&] { log.Flush(); });  // waits on the locked file
  // Waits until the flusher has taken the batch. Without this, "second" could slip into the first
  // batch and the test would prove nothing.
  for (int i = 0; i < 5000 && log.QueuedCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(log.QueuedCount(), 0u);  // the batch is out of the queue, its write is blocked
  // This returns while the flush is still blocked: it cannot finish before the lock goes.
  EXPECT_TRUE(WriteOperationLog(&log, 1, "second", "admin"));
  EXPECT_EQ(log.QueuedCount(), 1u);
  // Must come before the join, since the flusher is still waiting for this lock.
  lock.Release();
  flusher.join();
  // Writes "second", which came too late for the blocked batch.
  log.Flush();
  EXPECT_EQ(RunSqliteShell(file, "SELECT DESC FROM LOG ORDER BY rowid;\n"), "first\nsecond\n");
}

TEST(LogShell, ABatchTheFileRefusesWaitsForTheNextFlush) {
  const std::string file = LogPath();
  TLogClass log(file, kNoTimer);
  log.LogFile().SetBusyTimeout(50);
  WriteOperationLog(&log, 1, "early", "admin");
  {
    ShellLock lock(file);
    ASSERT_TRUE(lock.locked());
    log.Flush();  // busy past the time-out
    // The refused line is back in the queue. "late" is then added behind it, so the next flush
    // writes both in their original order.
    EXPECT_EQ(log.QueuedCount(), 1u);
    WriteOperationLog(&log, 1, "late", "admin");
  }
  log.Flush();
  EXPECT_EQ(log.QueuedCount(), 0u);
  EXPECT_EQ(RunSqliteShell(file, "SELECT DESC FROM LOG ORDER BY rowid;\n"), "early\nlate\n");
}

// Lines the file keeps refusing wait up to the queue's bound; past it the refused batch is
// dropped, and one trace line gives how many.
TEST(LogShell, PastTheBoundARefusedBatchIsDroppedWithOneTraceLine) {
  const std::string file = LogPath();
  TLogClass log(file, kNoTimer);
  log.LogFile().SetBusyTimeout(50);
  std::string trace;
  std::mutex trace_lock;
  compat::SetDebugSink([&](const std::string& line) {
    std::lock_guard hold(trace_lock);
    // Other trace output is ignored, so that the exact comparison below sees the log's own lines.
    if (line.rfind("logs: ", 0) == 0) trace += line + "\n";
  });
  {
    ShellLock lock(file);
    ASSERT_TRUE(lock.locked());
    // Queues ten records fewer than the bound.
    for (size_t i = 0; i + 10 < TLogCore::kMaxQueuedRecords; ++i) WriteOperationLog(&log, 1, "held", "admin");
    log.Flush();  // refused: all of it waits, under the bound
    EXPECT_EQ(log.QueuedCount(), TLogCore::kMaxQueuedRecords - 10);
    // Twenty more bring the queue to the bound plus 10, so the next refusal drops the whole batch,
    // not just the ten in excess.
    for (int i = 0; i < 20; ++i) WriteOperationLog(&log, 1, "more", "admin");
    log.Flush();  // refused again, now past the bound
    EXPECT_EQ(log.QueuedCount(), 0u);
    // Queued after the drop, this line is unaffected by it and is the one row that reaches the
    // file.
    WriteOperationLog(&log, 1, "after", "admin");
  }
  log.Flush();
  // The sink refers to trace and trace_lock, which are destroyed before log because they are
  // declared after it, so it must be removed before the test ends.
  compat::SetDebugSink(nullptr);
  EXPECT_EQ(trace, "logs: " + std::to_string(TLogCore::kMaxQueuedRecords + 10) + " lines that " + file +
                       " refused are dropped (with 0 newer ones waiting, past the bound of " +
                       std::to_string(TLogCore::kMaxQueuedRecords) + ")\n");
  EXPECT_EQ(RunSqliteShell(file, "SELECT DESC FROM LOG;\n"), "after\n");
}

}  // namespace
}  // namespace corvel
