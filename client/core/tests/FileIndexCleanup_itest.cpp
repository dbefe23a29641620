// The clean-up of the oldest day on a temporary record disk: steps of 3000 files, the journals,
// deletions that fail for real, and steps interrupted part-way.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "client/base/TextLogFile.h"
#include "client/base/tests/SqliteShell.h"
#include "client/core/FileIndex.h"
#include "client/core/tests/CoreTestFiles.h"
#include "compat/codepage.h"
#include "compat/drives.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::RunSqliteShell;

TDateTime At(int y, int mo, int d, int h, int mi, int s) {
  TDateTime t = 0;
  EXPECT_TRUE(compat::TryEncodeDateTime({y, mo, d, h, mi, s, 0}, &t));
  return t;
}

class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = test::Home() / "disk3";
    fs::create_directories(disk_);
    compat::SetDriveOverride({{3, disk_, uint64_t{1} << 34}});
    index_ = std::make_unique<TFileIndex>((test::Home() / "fiData2.idx").string());
    index_->SetLogEnabled(true);
  }
  void TearDown() override {
    compat::ClearDriveOverride();
    for (const auto& f : immutable_) std::system(("chattr -i '" + f.string() + "' 2>/dev/null").c_str());
  }

  // Rows and files of one camera channel, one every 10 seconds from start; their paths.
  std::vector<std::string> Record(TDateTime start, int count, uint8_t channel = 0, double step_days = 10.0 / 86400) {
    std::vector<TFileInfo> rows(static_cast<size_t>(count));
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      TFileNameData name;
      name.drive = 'C';
      name.host = "10.0.0.9";
      name.channel = channel;
      name.type = 1;
      name.start = start + i * step_days;
      name.seconds = 10;
      name.extension = "MPG";
      auto& r = rows[static_cast<size_t>(i)];
      r.FILE = index_->BuildFilePath(name);
      r.LOGHOST = name.host;
      r.SNO = channel;
      r.TYPE = 1;
      r.DT = name.start;
      const fs::path local = LocalFilePath(r.FILE);
      fs::create_directories(local.parent_path());
      std::ofstream(local) << "frames";
      paths.push_back(r.FILE);
    }
    EXPECT_TRUE(index_->AddFiles(rows.data(), count, -1));
    return paths;
  }
  // The recorder's clean-up step.
  bool Step(int* found = nullptr) {
    TDateTime oldest = 0;
    int f = 0, moved = 0;
    index_->PurgeDeletedRows(255);
    const bool ok = index_->DeleteOldestDay(255, &oldest, &f, &moved);
    index_->PurgeDeletedRows(255);
    if (found) *found = f;
    return ok;
  }
  int JournalRows(const std::string& journal) {
    return std::stoi("0" + RunSqliteShell(journal, "SELECT COUNT(*) FROM Data;\n"));
  }
  std::string Log() {
    std::string all;
    for (const auto& e : fs::directory_iterator(test::HomeDir() / "rslog")) {
      all += compat::Gb2312ToUtf8(test::FileBytes(e.path()));
    }
    return all;
  }
  bool MakeImmutable(const std::string& file) {
    const fs::path local = LocalFilePath(file);
    if (std::system(("chattr +i '" + local.string() + "' 2>/dev/null").c_str()) != 0) return false;
    immutable_.push_back(local);
    std::error_code ec;
    if (fs::remove(local, ec) || !fs::exists(local)) return false;  // not enforced here
    return true;
  }

  fs::path disk_;
  std::unique_ptr<TFileIndex> index_;
  std::vector<fs::path> immutable_;
};

TEST_F(Cleanup, AnEmptyIndexLeavesTheOutputsAlone) {
  TDateTime oldest = 5;
  int found = 6, moved = 7;
  EXPECT_FALSE(index_->DeleteOldestDay(255, &oldest, &found, &moved));
  EXPECT_EQ(oldest, 5);
  EXPECT_EQ(found, 6);
  EXPECT_EQ(moved, 7);
  EXPECT_FALSE(index_->PurgeDeletedRows(255));  // no journal yet
}

TEST_F(Cleanup, ADayOf3001FilesTakesTwoStepsAndOnlyJournaledRowsLeave) {
  const TDateTime day = At(2020, 5, 1, 0, 0, 0);
  auto paths = Record(day + 1.0 / 24, 3000);
  // The 3001st file (another channel) starts in the same second as the 3000th: a purge by time
  // would drop its row while its file stays on the disk.
  auto same_second = Record(day + 1.0 / 24 + 2999 * 10.0 / 86400, 1, 1);
  auto next_day = Record(At(2020, 5, 2, 8, 0, 0), 1);

  int found = 0;
  EXPECT_TRUE(Step(&found));
  EXPECT_EQ(found, 3000);
  int left = 0;
  for (const auto& p : paths) left += fs::exists(LocalFilePath(p)) ? 1 : 0;
  EXPECT_EQ(left + (fs::exists(LocalFilePath(same_second[0])) ? 1 : 0), 1);
  EXPECT_EQ(index_->GetCount(), 2);  // the remaining file of the day and the next day's
  EXPECT_EQ(JournalRows(index_->DeletedRowsJournal()), 0);

  EXPECT_TRUE(Step(&found));
  EXPECT_EQ(found, 1);
  for (const auto& p : paths) EXPECT_FALSE(fs::exists(LocalFilePath(p)));
  EXPECT_FALSE(fs::exists(LocalFilePath(same_second[0])));
  EXPECT_TRUE(fs::exists(LocalFilePath(next_day[0])));
  EXPECT_EQ(index_->GetCount(), 1);

  const std::string log = Log();
  EXPECT_NE(log.find("将删除的文件数：3000"), std::string::npos);
  EXPECT_NE(log.find("写入临时索引: 1"), std::string::npos);
  EXPECT_NE(log.find("将删除的索引有3000个。"), std::string::npos);
  EXPECT_NE(log.find("已删除索引3000个,失败0个,用时"), std::string::npos);
  EXPECT_NE(log.find("已删除文件: " + paths[0]), std::string::npos);
}

TEST_F(Cleanup, TodaySparesTheFilesOfTheLastHour) {
  const TDateTime now = compat::Now();
  const bool past_one = now - compat::DateOf(now) > 1.0 / 24 + 1.0 / 1440;
  std::vector<std::string> midnight;
  if (past_one) midnight = Record(compat::DateOf(now), 1);
  auto current = Record(now, 1);
  int found = -5;
  EXPECT_EQ(Step(&found), past_one);
  EXPECT_EQ(found, past_one ? 1 : 0);
  if (past_one) {
    EXPECT_FALSE(fs::exists(LocalFilePath(midnight[0])));
  }
  EXPECT_TRUE(fs::exists(LocalFilePath(current[0])));
  EXPECT_EQ(index_->GetCount(), 1);
}

// Asked for the files being written, a step passes them over with their rows, whatever their day
// or age, and takes the oldest day that has another file.
TEST_F(Cleanup, FilesBeingWrittenStayAndTheStepTakesTheNextDay) {
  const TDateTime day = At(2024, 3, 4, 0, 0, 0);
  const auto yesterday = Record(day - 1 + 23.0 / 24, 2);  // 23:00:00 and 23:00:10
  const auto today = Record(day + 1.0 / 24, 2, 1);
  std::vector<std::string> open{yesterday[0], yesterday[1]};
  index_->SetOpenFiles([&] { return open; });
  TDateTime oldest = 0;
  int found = 0, moved = 0;
  index_->PurgeDeletedRows(255);
  ASSERT_TRUE(index_->DeleteOldestDay(255, &oldest, &found, &moved));
  index_->PurgeDeletedRows(255);
  EXPECT_EQ(found, 2);
  EXPECT_DOUBLE_EQ(compat::DateOf(oldest), day) << "the day of the first file not being written";
  for (const auto& f : yesterday) EXPECT_TRUE(fs::exists(LocalFilePath(f))) << f;
  for (const auto& f : today) EXPECT_FALSE(fs::exists(LocalFilePath(f))) << f;
  EXPECT_EQ(index_->GetCount(), 2);
  // Only files being written are left: the step takes nothing.
  EXPECT_FALSE(index_->DeleteOldestDay(255, &oldest, &found, &moved));
  EXPECT_EQ(found, 0);
  EXPECT_EQ(index_->GetCount(), 2);
  // Closed, the first one goes with the next step.
  open.erase(open.begin());
  ASSERT_TRUE(Step(&found));
  EXPECT_EQ(found, 1);
  EXPECT_FALSE(fs::exists(LocalFilePath(yesterday[0])));
  EXPECT_TRUE(fs::exists(LocalFilePath(yesterday[1])));
}

TEST_F(Cleanup, AFailedDeletionIsJournaledOnceAndRetried) {
  auto paths = Record(At(2020, 5, 1, 10, 0, 0), 3);
  if (!MakeImmutable(paths[1]))
    GTEST_SKIP() << "this filesystem does not keep files immutable (chattr +i), so no deletion fails for real";

  // The step is interrupted after its journal write and repeated: the resisting file is found
  // twice but journaled once.
  TDateTime oldest = 0;
  int found = 0, moved = 0;
  ASSERT_TRUE(index_->DeleteOldestDay(255, &oldest, &found, &moved));
  EXPECT_EQ(moved, 3);
  ASSERT_TRUE(index_->DeleteOldestDay(255, &oldest, &found, &moved));
  EXPECT_EQ(found, 3);
  EXPECT_EQ(JournalRows(index_->FailedFilesJournal()), 1);
  EXPECT_TRUE(index_->IsPendingDelete(paths[1]));
  EXPECT_TRUE(index_->PurgeDeletedRows(255));
  EXPECT_EQ(index_->GetCount(), 0);
  EXPECT_TRUE(fs::exists(LocalFilePath(paths[1])));
  EXPECT_NE(Log().find("删除文件失败：原因1"), std::string::npos);  // EPERM
  EXPECT_NE(Log().find("已转移文件: " + paths[1]), std::string::npos);
  EXPECT_NE(Log().find("文件不存在: " + paths[0]), std::string::npos);  // the second time round

  // Still immutable: the row stays.
  index_->RetryFailedDeletes(true);
  EXPECT_EQ(JournalRows(index_->FailedFilesJournal()), 1);
  EXPECT_TRUE(index_->IsPendingDelete(paths[1]));
  EXPECT_NE(Log().find("文件删除失败:" + paths[1] + ",1"), std::string::npos);

  // A new object (a restart) learns the pending file again from the journal.
  index_ = std::make_unique<TFileIndex>((test::Home() / "fiData2.idx").string());
  index_->RetryFailedDeletes(true);
  EXPECT_TRUE(index_->IsPendingDelete(paths[1]));

  ASSERT_EQ(std::system(("chattr -i '" + LocalFilePath(paths[1]).string() + "'").c_str()), 0);
  index_->RetryFailedDeletes(false);
  EXPECT_FALSE(fs::exists(LocalFilePath(paths[1])));
  EXPECT_EQ(JournalRows(index_->FailedFilesJournal()), 0);
  EXPECT_FALSE(index_->IsPendingDelete(paths[1]));
}

// The deleted-rows journal cannot be written (a folder holds its name, as a full disk would refuse
// it): the files go, and their rows straight from the index. When the index cannot be written
// either (another program holds it), the rows wait in memory: the next step does not take them
// again, and a purge once the index is free removes them.
TEST_F(Cleanup, AStepWhoseJournalCannotBeWrittenTakesItsRowsFromTheIndexAtOnceOrAtThePurge) {
  auto paths = Record(At(2020, 5, 1, 10, 0, 0), 4);
  fs::create_directory(index_->DeletedRowsJournal());
  TDateTime oldest = 0;
  int found = 0, moved = 0;
  EXPECT_FALSE(index_->DeleteOldestDay(255, &oldest, &found, &moved));
  EXPECT_EQ(found, 4);
  EXPECT_EQ(moved, 0);
  for (const auto& p : paths) EXPECT_FALSE(fs::exists(LocalFilePath(p)));
  EXPECT_EQ(index_->GetCount(), 0) << "no row without its file";
  EXPECT_TRUE(fs::is_directory(index_->DeletedRowsJournal()));  // never taken for a damaged index
  EXPECT_NE(Log().find("写入临时索引: 3"), std::string::npos);

  const auto next_day = Record(At(2020, 5, 2, 10, 0, 0), 2);
  TFileIndex index((test::Home() / "fiData2.idx").string(), "", 200);
  {
    test::ShellLock lock(test::Home() / "fiData2.idx", "IMMEDIATE");
    ASSERT_TRUE(lock.locked());
    EXPECT_FALSE(index.DeleteOldestDay(255, &oldest, &found, &moved));
    EXPECT_EQ(found, 2);
    for (const auto& p : next_day) EXPECT_FALSE(fs::exists(LocalFilePath(p)));
    EXPECT_EQ(index.UnjournaledDeletes().size(), 2u);
    EXPECT_TRUE(index.PurgePending());
    EXPECT_FALSE(index.DeleteOldestDay(255, &oldest, &found, &moved));
    EXPECT_EQ(found, 0) << "the rows dealt with are not taken again";
  }
  fs::remove(index_->DeletedRowsJournal());
  index.PurgeDeletedRows(255);
  EXPECT_EQ(index.GetCount(), 0);
  EXPECT_TRUE(index.UnjournaledDeletes().empty());
  EXPECT_FALSE(index.PurgePending());
}

TEST_F(Cleanup, AStepInterruptedAfterItsJournalIsFinishedByThePurge) {
  auto paths = Record(At(2020, 5, 1, 10, 0, 0), 5);
  auto later = Record(At(2020, 5, 1, 11, 0, 0), 1);
  TDateTime oldest = 0;
  int found = 0, moved = 0;
  ASSERT_TRUE(index_->DeleteOldestDay(255, &oldest, &found, &moved));
  EXPECT_EQ(found, 6);
  EXPECT_EQ(index_->GetCount(), 6);  // interrupted here, before the purge
  index_.reset();
  index_ = std::make_unique<TFileIndex>((test::Home() / "fiData2.idx").string());
  EXPECT_TRUE(index_->PurgeDeletedRows(255));
  EXPECT_EQ(index_->GetCount(), 0);
  EXPECT_EQ(JournalRows(index_->DeletedRowsJournal()), 0);
}

// Rows whose files a step deleted while another program holds the index: the purge cannot remove
// them, and they stay journaled (and the store says a purge is pending) until one can, so a file
// deleted leaves the timeline without waiting for the next clean-up.
TEST_F(Cleanup, RowsABusyIndexKeepsStayJournaledUntilTheyLeave) {
  auto paths = Record(At(2020, 5, 1, 10, 0, 0), 3);
  index_ = std::make_unique<TFileIndex>((test::Home() / "fiData2.idx").string(), "", 100);
  EXPECT_FALSE(index_->PurgePending());
  TDateTime oldest = 0;
  int found = 0, moved = 0;
  {
    test::ShellLock lock(test::Home() / "fiData2.idx", "IMMEDIATE");
    ASSERT_TRUE(lock.locked());
    ASSERT_TRUE(index_->DeleteOldestDay(255, &oldest, &found, &moved));
    EXPECT_EQ(moved, 3);
    EXPECT_FALSE(index_->PurgeDeletedRows(255));
    EXPECT_TRUE(index_->PurgePending());
    EXPECT_FALSE(index_->PurgeDeletedRows(255));
  }
  EXPECT_EQ(JournalRows(index_->DeletedRowsJournal()), 3);
  EXPECT_EQ(index_->GetCount(), 3);
  // Known again by a store opened later (a restart).
  EXPECT_TRUE(TFileIndex((test::Home() / "fiData2.idx").string()).PurgePending());
  EXPECT_TRUE(index_->PurgeDeletedRows(255));
  EXPECT_FALSE(index_->PurgePending());
  EXPECT_EQ(index_->GetCount(), 0);
  EXPECT_EQ(JournalRows(index_->DeletedRowsJournal()), 0);
  for (const auto& p : paths) EXPECT_FALSE(fs::exists(LocalFilePath(p)));
}

// A row whose file was renamed while the index was busy still names the old name: the step takes
// the file under the name the writer says it has now, and the row with it; a rename for another
// row changes nothing.
TEST_F(Cleanup, ARowWithARenameNotYetStoredTakesTheFileOfItsNewName) {
  auto paths = Record(At(2020, 5, 1, 10, 0, 0), 2);
  std::vector<TFileIndexData> rows;
  index_->ReadAllRows(rows, 0);
  ASSERT_EQ(rows.size(), 2u);
  const std::string renamed = TStoreIndex::ReplaceSeconds(rows[0].FILE, 7);
  fs::rename(LocalFilePath(rows[0].FILE), LocalFilePath(renamed));
  index_->SetRenamedFiles([&] {
    return std::map<std::string, std::string>{{rows[0].GUID, renamed}, {"{NO-SUCH-ROW}", paths[1]}};
  });
  int found = 0;
  EXPECT_TRUE(Step(&found));
  EXPECT_EQ(found, 2);
  EXPECT_FALSE(fs::exists(LocalFilePath(renamed)));
  EXPECT_FALSE(fs::exists(LocalFilePath(rows[1].FILE)));
  EXPECT_EQ(index_->GetCount(), 0);
  EXPECT_NE(Log().find("已删除文件: " + renamed), std::string::npos);
  EXPECT_EQ(Log().find("文件不存在"), std::string::npos);
}

}  // namespace
}  // namespace corvel
