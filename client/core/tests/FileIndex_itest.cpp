// The file index against the real sqlite3 shell: the schema text, rows written by either side,
// the open check (damaged, foreign and merely locked files) and the queued insert.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "client/base/tests/SqliteShell.h"
#include "client/core/FileIndex.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::RunSqliteShell;
using test::ShellLock;

// Lets a TFileIndex and the sqlite3 shell work on the same file under the test home, so that what
// one side writes is judged by what the other reads. An index often lives in an inner block, so
// that it is destroyed before the shell or a second index opens its file. Reading rows takes two
// calls in order: QueryFiles keeps a result set in the index and returns its size, then
// FetchResults copies that set out and empties it. Tests that hold a ShellLock against an index
// build it with this short time-out, so that calls on the busy file give up soon.
constexpr int kShortBusyMs = 200;

std::string IndexPath(const char* name = "fiData2.idx") {
  return (test::Home() / name).string();
}

// Files beside the index whose names are the index's name, a dot and a number.
std::vector<fs::path> SetAside(const std::string& index) {
  std::vector<fs::path> found;
  const std::string prefix = fs::path(index).filename().string() + ".";
  for (const auto& e : fs::directory_iterator(fs::path(index).parent_path())) {
    const std::string name = e.path().filename().string();
    // The size test is needed because a bare "fiData2.idx." has nothing after the dot, and
    // find_first_not_of would then also return npos. So "fiData2.idx.12" counts, while
    // "fiData2.idx.bak" and "fiData2.idx-journal" do not.
    if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
      found.push_back(e.path());
  }
  return found;
}

TEST(FileIndexShell, SchemaIsTheTableTextAndTheTimeIndex) {
  for (const char* name : {"fiData2.idx", "piData2.idx", "aiData2.idx"}) {
    { TFileIndex index(IndexPath(name)); }
    const std::string schema = RunSqliteShell(IndexPath(name), ".schema\n");
    // SQLite keeps the text of a CREATE statement as it was given, so this comparison also pins
    // the tabs and the double space after [SNO] BYTE.
    EXPECT_EQ(schema,
              "CREATE TABLE [Data] (\t[GUID] varchar(32) PRIMARY KEY NOT NULL ,\t[GNO] INT NOT NULL,"
              "\t[PHYHOST] INT NULL,\t[LOGHOST] varchar(32) NOT NULL,\t[PORT] INT NULL,\t[SNO] BYTE  NOT NULL,"
              "\t[TYPE] BYTE NOT NULL,\t[FILE] varchar(100) NOT NULL,\t[DT] Double NOT NULL,"
              "\t[DISK] varchar(2) NULL,\t[R1] varchar(10) NULL);\n"
              "CREATE INDEX [DataDT] ON [Data] ([DT]);\n");
  }
}

TEST(FileIndexShell, RowsWrittenByTheShellAreReadByTheIndex) {
  { TFileIndex create(IndexPath()); }
  // The rows name no columns, so they depend on the column order of the table text. A1 alone has
  // DISK '0', and A3 is the oldest although it is inserted last.
  RunSqliteShell(IndexPath(),
                 "INSERT INTO Data VALUES ('A1', 0, 4000000000, 'cam.example.org', 8000, 2, 1, "
                 "'C:\\FDB\\cam.example.org\\1031203051407091800.MPG', 40973.588298611, '0', '');\n"
                 "INSERT INTO Data VALUES ('A2', 0, 0, 'cam.example.org', 0, 2, 3, 'f2', 40974.25, '', '');\n"
                 "INSERT INTO Data VALUES ('A3', 0, 0, 'other', 0, 0, 1, 'f3', 40972.75, '', '');\n");
  TFileIndex index(IndexPath());
  // Rows added by another program do not make the open check replace the file.
  EXPECT_FALSE(index.Rebuilt());
  EXPECT_EQ(index.GetCount(), 3);
  TFileQuery q;
  q.from = 40973;
  q.to = 40975;
  q.LOGHOST = "cam.example.org";
  // A limit of 0 sets no limit and disk 255 sets no disk condition. A3 falls out twice over: its
  // time 40972.75 lies before 40973 and its host differs.
  ASSERT_EQ(index.QueryFiles(q, 0, 255), 2);
  std::vector<TFileInfo> rows(2);
  // The size is given in bytes and must match the result set exactly, here two records.
  ASSERT_TRUE(index.FetchResults(rows.data(), rows.size() * sizeof(TFileInfo)));
  EXPECT_EQ(rows[0].GUID, "A1");
  EXPECT_EQ(rows[0].PHYHOST, 4000000000u);  // above 2^31 survives
  EXPECT_EQ(rows[0].PORT, 8000);
  EXPECT_EQ(rows[0].SNO, 2);
  EXPECT_EQ(rows[0].FILE, "C:\\FDB\\cam.example.org\\1031203051407091800.MPG");
  EXPECT_EQ(rows[1].GUID, "A2");
  EXPECT_EQ(rows[1].TYPE, 3);
  // Over all disks the oldest row is A3; with disk 0 just A1 qualifies, so its time comes back.
  EXPECT_DOUBLE_EQ(index.GetOldestTime(255), 40972.75);
  EXPECT_DOUBLE_EQ(index.GetOldestTime(0), 40973.588298611);
  std::vector<std::string> days;
  index.GetRecordDays(days);
  // Sorted here so that the test does not depend on the order of the days. Each entry is the whole
  // part of DT, so 40973.588298611 gives "40973".
  std::sort(days.begin(), days.end());
  EXPECT_EQ(days, (std::vector<std::string>{"40972", "40973", "40974"}));
  std::vector<std::string> pairs;
  EXPECT_EQ(index.ReadGuidFiles(pairs), 3);
  // Each entry is GUID=FILE, and the row with the earliest DT comes first, not the one inserted
  // first.
  EXPECT_EQ(pairs.front(), "A3=f3");
  EXPECT_TRUE(index.HasRow("FILE", "f2"));
  EXPECT_FALSE(index.HasRow("FILE", "f9"));
  // Pasted between brackets, this name would read [FILE] = 'f2' OR [FILE] = 'x' and match A2, so a
  // true result would mean that the name had reached the statement unchecked.
  EXPECT_FALSE(index.HasRow("FILE] = 'f2' OR [FILE", "x"));  // only the table's columns
}

TEST(FileIndexShell, RowsWrittenByTheIndexAreReadByTheShell) {
  {
    TFileIndex index(IndexPath());
    // The new object already carries a GUID of 32 upper-case hex digits, and its Add() writes it
    // to the index that made it.
    auto data = index.NewFileData();
    EXPECT_EQ(data->GUID.size(), 32u);
    EXPECT_EQ(data->GUID.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    data->LOGHOST = "10.0.0.7";
    data->PHYHOST = 3000000000u;
    data->SNO = 1;
    data->TYPE = 2;
    data->FILE = "C:\\FDB\\10.0.0.7\\2021203051407090030.MPG";
    data->DT = 40973.5;
    EXPECT_TRUE(data->Add());
    TFileInfo batch[2];
    batch[0].GUID = "B1";
    batch[0].FILE = "f'1";  // a quote is data, not statement text
    batch[0].DT = 40973.6;
    batch[1].FILE = "f2";
    batch[1].DT = 40973.7;
    // With -1 as the disk the rows show a blank DISK in the shell's output below, whereas the row
    // written by Add() shows 0.
    EXPECT_TRUE(index.AddFiles(batch, 2, -1));
    EXPECT_EQ(batch[1].GUID.size(), 32u);  // made and written back
    EXPECT_TRUE(index.UpdateFileName("B1", "renamed"));
    // This works because AddFiles stored the made GUID in the caller's array; the delete is why
    // the shell sees two rows, not three.
    EXPECT_TRUE(index.DeleteByGuid(batch[1].GUID));
  }
  // In list mode NULL and an empty string both print as nothing, so quote() is used on R1: it
  // prints '' for an empty string and NULL for a null.
  EXPECT_EQ(RunSqliteShell(IndexPath(),
                           ".mode list\nSELECT PHYHOST, LOGHOST, PORT, SNO, TYPE, FILE, DISK, "
                           "quote(R1) FROM Data ORDER BY DT;\n"),
            "3000000000|10.0.0.7|0|1|2|C:\\FDB\\10.0.0.7\\2021203051407090030.MPG|0|''\n"
            "0||0|0|0|renamed||''\n");
}

class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    TFileInfo rows[6];
    const struct {
      uint16_t gno;
      const char* host;
      uint8_t sno;
      int type;
      double dt;
    } spec[] = {{0, "10.0.0.1", 0, 1, 100.1}, {0, "10.0.0.1", 1, 3, 100.2}, {5, "10.0.0.2", 0, 1, 100.3},
                {0, kLongHost, 2, 4, 100.4},  {0, "10.0.0.1", 0, 1, 101.5}, {7, "10.0.0.1", 0, 2, 100.6}};
    for (int i = 0; i < 6; ++i) {
      rows[i].GUID = "G" + std::to_string(i);
      rows[i].GNO = spec[i].gno;
      rows[i].LOGHOST = spec[i].host;
      rows[i].SNO = spec[i].sno;
      rows[i].TYPE = spec[i].type;
      rows[i].DT = spec[i].dt;
      rows[i].FILE = "f" + std::to_string(i);
    }
    ASSERT_TRUE(index_.AddFiles(rows, 6, -1));
    TFileIndexData on_disk0;
    on_disk0.GUID = "D0";
    on_disk0.DT = 100.7;
    on_disk0.LOGHOST = "10.0.0.1";
    ASSERT_TRUE(index_.InsertRow(on_disk0));  // DISK "0"
  }
  // Runs a query and fetches its rows into a buffer of just the size it reported. A negative error
  // code is raised to 0, since as a size_t it would ask for an enormous vector. An empty result is
  // fetched too, with 0 bytes, and that must succeed.
  std::vector<std::string> Guids(const TFileQuery& q, int limit, int disk) {
    const int n = index_.QueryFiles(q, limit, disk);
    std::vector<TFileInfo> rows(static_cast<size_t>(std::max(n, 0)));
    EXPECT_TRUE(index_.FetchResults(rows.data(), rows.size() * sizeof(TFileInfo)));
    std::vector<std::string> guids;
    for (const auto& r : rows) guids.push_back(r.GUID);
    return guids;
  }
  // The column is declared varchar(32), but SQLite does not enforce declared lengths, so the whole
  // name is stored.
  static constexpr const char* kLongHost = "a-very-long-ddns-name.cameras.example.org";  // 41 characters
  TFileIndex index_{IndexPath()};
};

TEST_F(Queries, CameraConditionsTypeDiskAndLimit) {
  using V = std::vector<std::string>;
  TFileQuery day;
  day.from = 100;
  day.to = 101;
  EXPECT_EQ(Guids(day, 0, 255), (V{"G0", "G1", "G2", "G3", "G5", "D0"}));
  // The limit keeps the earliest rows of the range.
  EXPECT_EQ(Guids(day, 2, 255), (V{"G0", "G1"}));
  EXPECT_EQ(Guids(day, 0, 0), (V{"D0"}));

  TFileQuery host = day;
  host.LOGHOST = "10.0.0.1";
  EXPECT_EQ(Guids(host, 0, 255), (V{"G0", "G1", "G5", "D0"}));
  host.SNO[0] = 1;
  // 0xFF ends the SNO list, so the list here holds just 1.
  host.SNO[1] = 0xFF;
  EXPECT_EQ(Guids(host, 0, 255), (V{"G1"}));
  host.TYPE = 1;
  // Conditions add up: G1 is the one row with SNO 1 in range, but its TYPE is 3.
  EXPECT_EQ(Guids(host, 0, 255), V{});

  TFileQuery gno = day;
  gno.LOGHOST = "10.0.0.2";  // ignored: the GNO list wins
  gno.GNO[0] = 7;
  gno.GNO[1] = 5;
  gno.GNO[2] = 0xFFFF;
  gno.GNO[3] = 0;  // after the end of the list
  // The result follows time, not the order of the list: G2 has GNO 5 and G5 has GNO 7. If the host
  // counted as well, G5 would be missing; if the 0 after 0xFFFF were read, G0, G1 and G3 would
  // join.
  EXPECT_EQ(Guids(gno, 0, 255), (V{"G2", "G5"}));

  TFileQuery whole_host = day;
  whole_host.LOGHOST = kLongHost;
  EXPECT_EQ(Guids(whole_host, 0, 255), (V{"G3"}));
  whole_host.LOGHOST = std::string(kLongHost).substr(0, 31);
  // The first 31 characters of a stored host match nothing, so neither side of the comparison is
  // shortened.
  EXPECT_EQ(Guids(whole_host, 0, 255), V{});
}

TEST_F(Queries, FetchNeedsTheExactSizeAndAFailedQueryKeepsTheRows) {
  TFileQuery day;
  day.from = 100;
  day.to = 101;
  ASSERT_EQ(index_.QueryFiles(day, 0, 255), 6);
  std::vector<TFileInfo> rows(7);
  // A refused fetch, whether the buffer is too small or too large, leaves the rows in place for
  // the later fetch of six.
  EXPECT_FALSE(index_.FetchResults(rows.data(), 5 * sizeof(TFileInfo)));
  EXPECT_FALSE(index_.FetchResults(rows.data(), 7 * sizeof(TFileInfo)));
  index_.SetConnected(false);
  // A failed query returns a negative code and leaves the earlier result set alone, which can
  // still be fetched while disconnected.
  EXPECT_EQ(index_.QueryFiles(day, 0, 255), -11);
  EXPECT_EQ(index_.ResultCount(), 6);
  EXPECT_TRUE(index_.FetchResults(rows.data(), 6 * sizeof(TFileInfo)));
  EXPECT_EQ(rows[5].GUID, "D0");
  EXPECT_EQ(index_.ResultCount(), 0);
  index_.SetConnected(true);
  // Seven, not six: the count covers the table, including G4 outside the queried day.
  EXPECT_EQ(index_.GetCount(), 7);
}

TEST(FileIndexCheck, DamagedAndForeignFilesAreSetAsideAndReplaced) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"random bytes",
       [](const std::string& f) {
         // The fixed seed gives the same bytes on each run.
         std::mt19937 gen(7);
         std::ofstream out(f, std::ios::binary);
         for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(gen()));
       }},
      {"no table Data", [](const std::string& f) { RunSqliteShell(f, "CREATE TABLE Other (x);\n"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory per case keeps SetAside from finding the file that an earlier case left.
    const std::string file = (test::Home() / ("case" + std::to_string(++n)) / "fiData2.idx").string();
    fs::create_directories(fs::path(file).parent_path());
    c.make(file);
    // Taken before the index opens the file; the equal size below shows that the old file was
    // moved whole, not cut or rewritten.
    const auto before = fs::file_size(file);
    TFileIndex index(file);
    EXPECT_TRUE(index.Rebuilt());
    const auto aside = SetAside(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::file_size(aside[0]), before);
    EXPECT_EQ(index.GetCount(), 0);
    TFileIndexData row;
    row.FILE = "x";
    EXPECT_TRUE(index.InsertRow(row));
    EXPECT_EQ(RunSqliteShell(file, "SELECT COUNT(*) FROM Data;\n"), "1\n");
  }
}

TEST(FileIndexCheck, ALockedFileIsKeptAndItsRowsQueued) {
  const std::string file = IndexPath();
  {
    TFileIndex index(file);
    TFileIndexData row;
    row.GUID = "KEEP";
    row.FILE = "kept";
    ASSERT_TRUE(index.InsertRow(row));
  }
  ShellLock lock(file);
  ASSERT_TRUE(lock.locked());
  // The index is opened while the shell holds the lock. Failing to read a busy file must not count
  // as damage, or the stored KEEP row would be moved away with it.
  TFileIndex index(file, "", kShortBusyMs);
  EXPECT_FALSE(index.Rebuilt());
  EXPECT_TRUE(SetAside(file).empty());

  // The recorder's insert while the index is locked: kept, renamed, written later.
  TFileIndexData row;
  row.GUID = "LATE";
  row.FILE = "C:\\FDB\\h\\1011203051407091800.MPG";
  // False means not stored yet; the row now waits in the index's queue.
  EXPECT_FALSE(index.InsertRowQueued(row));
  EXPECT_EQ(index.QueuedRowCount(), 1);
  // The row is not in the table yet, so the rename has to reach the queued copy. The final SELECT
  // shows that the new name is the one written.
  EXPECT_TRUE(index.UpdateFileName("LATE", "C:\\FDB\\h\\1011203051407090042.MPG"));
  // Returns how many rows still wait: 1 while the lock holds, 0 once it is released.
  EXPECT_EQ(index.RetryQueuedRows(), 1);
  lock.Release();
  EXPECT_EQ(index.RetryQueuedRows(), 0);
  EXPECT_EQ(RunSqliteShell(file, "SELECT GUID, FILE FROM Data ORDER BY GUID;\n"),
            "KEEP|kept\nLATE|C:\\FDB\\h\\1011203051407090042.MPG\n");
}

// Rows written together: one commit, yet each row says for itself whether it is stored; a
// transaction that cannot start stores none and says so for every row.
TEST(FileIndexShell, RowsOfOneTransactionAreReportedOneByOne) {
  const std::string file = IndexPath("piData2.idx");
  TImageIndex index(file, "", kShortBusyMs);
  // RAISE(ABORT) undoes the failing statement but leaves the transaction open, so the rows around
  // the refused one can still be committed.
  ASSERT_EQ(RunSqliteShell(file,
                           "CREATE TRIGGER refuse BEFORE INSERT ON Data WHEN NEW.LOGHOST = 'refused' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;\n"),
            "");
  std::vector<TFileIndexData> rows(4);
  const char* hosts[] = {"a", "refused", "b", "c"};
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].LOGHOST = hosts[i];
    rows[i].FILE = std::string("f") + hosts[i];
    rows[i].TYPE = 4;
  }
  // A given GUID is kept, hence length 5 for this row and 32 for the others, whose GUIDs are made
  // on insert.
  rows[3].GUID = "GIVEN";
  EXPECT_EQ(index.InsertRows(rows), (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(RunSqliteShell(file, "SELECT LOGHOST, FILE, TYPE, length(GUID) FROM Data ORDER BY FILE;\n"),
            "a|fa|4|32\nb|fb|4|32\nc|fc|4|5\n");
  {
    ShellLock lock(file);
    ASSERT_TRUE(lock.locked());
    EXPECT_EQ(index.InsertRows({rows[0], rows[2]}), (std::vector<bool>{false, false}));
  }
  EXPECT_EQ(RunSqliteShell(file, "SELECT COUNT(*) FROM Data;\n"), "3\n");
  EXPECT_TRUE(index.InsertRows({}).empty());
}

TEST(FileIndexCheck, TheTimeIndexIsAddedToAnOlderFile) {
  const std::string file = IndexPath();
  RunSqliteShell(file, std::string(kDataTableDDL) + ";\n");
  { TFileIndex index(file); }
  // The primary key has an automatic index of its own, whose sql is NULL; the last condition
  // leaves it out.
  EXPECT_EQ(RunSqliteShell(file,
                           "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Data' "
                           "AND sql IS NOT NULL;\n"),
            "DataDT\n");
}

}  // namespace
}  // namespace corvel
