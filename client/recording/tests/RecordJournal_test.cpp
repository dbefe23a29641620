// The recovery's phases on a test drive and a real index: the journal's lines (good, malformed,
// cut and of unknown kinds), the file of a row's stem with its rivals, the open files settled and
// the waiting rows replayed, and a clean-up step finished.
#include "client/recording/RecordJournal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "client/core/FileIndex.h"
#include "compat/drives.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using recjournal::TJournal;
using recjournal::TRowChange;
using test::HomeDir;

// Kind 1, channel 1, started 2026-12-20 10:30:00: the stem of every file below.
constexpr const char* kStem = "101261220103000";
constexpr const char* kFolder = "D:\\FDB\\cam\\";
constexpr int kPlanned = 1800;  // the planned length a file is created with

std::string Name(int seconds) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", seconds);
  return std::string(kStem) + digits + ".MPG";
}
std::string PathOf(int seconds) {
  return kFolder + Name(seconds);
}

// ---- the lines

struct LineCase {
  const char* name;
  std::string line;  // with its newline when it has one
  const char* kind;  // "open", "insert", "delete", "rename", "cleaning" or "rejected"
};

const std::string kOpen = "{A}\t46376.4375\t1\t0\t45\t1797762600000\t" + PathOf(kPlanned) + "\tcam";
const std::string kInsert = "insert\t{B}\t46376.4375\t3\t2\t" + PathOf(60) + "\tcam";

const LineCase kLines[] = {
    {"an open file", kOpen + "\n", "open"},
    {"a waiting row", kInsert + "\n", "insert"},
    {"a deferred delete", "delete\t{C}\n", "delete"},
    {"a deferred rename", "rename\t{D}\t" + PathOf(45) + "\n", "rename"},
    {"a clean-up under way", "cleaning\n", "cleaning"},
    {"an empty line", "\n", "rejected"},
    {"zeros a crash left", std::string(40, '\0') + "\n", "rejected"},
    {"an unknown kind", "move\t{E}\t" + PathOf(45) + "\n", "rejected"},
    {"an unknown kind of eight fields", "future\tkind\tof\tline\twith\teight\tfields\there\n", "rejected"},
    {"cleaning with more", "cleaning\tnow\n", "rejected"},
    {"a delete without its GUID", "delete\n", "rejected"},
    {"a rename without its path", "rename\t{D}\n", "rejected"},
    {"a rename with an empty path", "rename\t{D}\t\n", "rejected"},
    {"an insert short of its host", "insert\t{B}\t46376.4375\t3\t2\t" + PathOf(60) + "\n", "rejected"},
    {"an insert of an empty GUID", "insert\t\t46376.4375\t3\t2\t" + PathOf(60) + "\tcam\n", "rejected"},
    {"an insert whose time is not a number", "insert\t{B}\tsoon\t3\t2\t" + PathOf(60) + "\tcam\n", "rejected"},
    {"an open file of seven fields", "{A}\t46376.4375\t1\t0\t45\t1797762600000\t" + PathOf(kPlanned) + "\n",
     "rejected"},
    {"an open file of nine fields", kOpen + "\tmore\n", "rejected"},
    {"an open file whose seconds are not a number",
     "{A}\t46376.4375\t1\t0\t4x\t1797762600000\t" + PathOf(kPlanned) + "\tcam\n", "rejected"},
    {"an open file cut in its host", kOpen.substr(0, kOpen.size() - 1), "rejected"},
    {"a rename cut in its path", "rename\t{D}\t" + PathOf(45).substr(0, 20), "rejected"},
};

std::string KindOf(const TJournal& j) {
  const size_t kinds = (j.cleaning ? 1u : 0u) + j.changes.size() + j.inserts.size() + j.open_files.size() +
                       static_cast<size_t>(j.rejected);
  if (kinds != 1) return "lines: " + std::to_string(kinds);
  if (j.cleaning) return "cleaning";
  if (!j.inserts.empty()) return "insert";
  if (!j.open_files.empty()) return "open";
  if (!j.changes.empty()) return j.changes[0].remove ? "delete" : "rename";
  return "rejected";
}

TEST(RecordJournalParse, EachLineIsTakenWholeOrRejected) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.name);
    const TJournal j = recjournal::Parse(c.line);
    EXPECT_EQ(KindOf(j), c.kind);
    if (std::string(c.kind) == "rejected") {
      EXPECT_EQ(j.first_rejected + '\n', c.line.back() == '\n' ? c.line : c.line + '\n') << "the line logged";
    }
  }
}

// Every bad line between good ones: the good ones keep their fields, their order and their claims.
TEST(RecordJournalParse, BadLinesLoseNoGoodOne) {
  std::string text;
  int bad = 0;
  for (const LineCase& c : kLines) {
    if (std::string(c.kind) != "rejected" || c.line.back() != '\n') continue;
    text += c.line + kOpen + "\n" + c.line + kInsert + "\n" + c.line + "delete\t{C}\n" + c.line + "rename\t{D}\t" +
            PathOf(45) + "\n";
    bad += 4;
  }
  text += "cleaning\n" + kOpen.substr(0, 30);  // the cut end of the file
  const TJournal j = recjournal::Parse(text);
  EXPECT_EQ(j.rejected, bad + 1);
  EXPECT_TRUE(j.cleaning);
  ASSERT_EQ(j.open_files.size(), static_cast<size_t>(bad / 4));
  ASSERT_EQ(j.inserts.size(), static_cast<size_t>(bad / 4));
  ASSERT_EQ(j.changes.size(), static_cast<size_t>(bad / 2));
  const auto& open = j.open_files.front();
  EXPECT_EQ(open.row.GUID, "{A}");
  EXPECT_DOUBLE_EQ(open.row.DT, 46376.4375);
  EXPECT_EQ(open.row.TYPE, 1);
  EXPECT_EQ(open.row.SNO, 0);
  EXPECT_EQ(open.seconds, 45);
  EXPECT_EQ(open.written_ms, 1797762600000);
  EXPECT_EQ(open.row.FILE, PathOf(kPlanned));
  EXPECT_EQ(open.row.LOGHOST, "cam");
  const auto& row = j.inserts.front();
  EXPECT_EQ(row.GUID, "{B}");
  EXPECT_EQ(row.TYPE, 3);
  EXPECT_EQ(row.SNO, 2);
  EXPECT_EQ(row.FILE, PathOf(60));
  EXPECT_EQ(row.LOGHOST, "cam");
  for (size_t i = 0; i < j.changes.size(); ++i) {
    EXPECT_EQ(j.changes[i].remove, i % 2 == 0);
    EXPECT_EQ(j.changes[i].guid, i % 2 == 0 ? "{C}" : "{D}");
    EXPECT_EQ(j.changes[i].path, i % 2 == 0 ? "" : PathOf(45));
  }
  EXPECT_EQ(j.claimed, (std::map<std::string, std::string>{{PathOf(kPlanned), "{A}"}, {PathOf(60), "{B}"}}));
}

// ---- the phases on a test drive

class RecordRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = HomeDir() / "diskD";
    fs::create_directories(disk_ / "FDB" / "cam");
    compat::SetDriveOverride({{4, disk_, 1ull << 30, compat::DRIVE_FIXED}});
    index_ = std::make_unique<TFileIndex>((HomeDir() / "fiData2.idx").string());
  }
  void TearDown() override {
    index_.reset();
    compat::ClearDriveOverride();
  }

  fs::path Local(const std::string& name) const { return disk_ / "FDB" / "cam" / name; }
  void Put(const std::string& name, size_t bytes = 20000) const {
    std::ofstream(Local(name), std::ios::binary) << std::string(bytes, 'r');
  }
  void Store(const std::string& guid, const std::string& path) {
    TFileInfo row;
    row.GUID = guid;
    row.FILE = path;
    row.LOGHOST = "cam";
    row.TYPE = 1;
    row.DT = 46376.4375;
    ASSERT_TRUE(index_->AddFiles(&row, 1, -1));
  }
  // The FILE of the GUID's row, empty when it has none.
  std::string RowFile(const std::string& guid) {
    std::string file;
    return index_->FileOfGuid(guid, &file) == 1 ? file : std::string();
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& f : fs::directory_iterator(disk_ / "FDB" / "cam")) names.insert(f.path().filename().string());
    return names;
  }
  // Sets the file's last change to the given milliseconds of the system clock.
  void ChangedAt(const std::string& name, int64_t ms) const {
    const std::chrono::system_clock::time_point when{std::chrono::milliseconds(ms)};
    fs::last_write_time(Local(name), std::chrono::file_clock::from_sys(when));
  }

  fs::path disk_;
  std::unique_ptr<TFileIndex> index_;
};

// The file a journaled path's row takes: the path's own, or the one file of its stem that nothing
// else names.
TEST_F(RecordRecovery, TheFileOfTheStem) {
  struct Case {
    const char* name;
    std::vector<std::string> files;         // in the folder besides nothing else
    std::map<int, std::string> line_names;  // length -> GUID of a journal line naming that file
    std::map<int, std::string> row_names;   // length -> GUID of a stored row naming it
    int want;                               // the length of the file taken; 0: none
  };
  const Case cases[] = {
      {"the path's own file, beside its real-length name", {Name(kPlanned), Name(45)}, {}, {}, kPlanned},
      {"the one file of the stem", {Name(45)}, {}, {}, 45},
      {"two files of the stem: none is taken", {Name(30), Name(45)}, {}, {}, 0},
      {"a file another line names is passed over", {Name(30), Name(45)}, {{30, "{OTHER}"}}, {}, 45},
      {"a file another row names is passed over", {Name(30), Name(45)}, {}, {{30, "{OTHER}"}}, 45},
      {"the file its own row names", {Name(30), Name(45)}, {}, {{30, "{OTHER}"}, {45, "{MINE}"}}, 45},
      {"the file its own line names", {Name(45)}, {{45, "{MINE}"}}, {}, 45},
      {"the only file named by another line", {Name(45)}, {{45, "{OTHER}"}}, {}, 0},
      {"other stems and shapes are not candidates",
       {"102261220103000"
        "0045.MPG",
        "101261220103001"
        "0045.MPG",
        std::string(kStem) + "0045.AVI", std::string(kStem) + "0045.MPG.tmp", std::string(kStem) + "45.MPG"},
       {},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : Files()) fs::remove(Local(f));
    index_->DeleteByGuids({"{OTHER}", "{MINE}"}, 255);
    for (const auto& f : c.files) Put(f);
    TJournal journal;
    journal.claimed[PathOf(kPlanned)] = "{MINE}";
    for (const auto& [seconds, guid] : c.line_names) journal.claimed[PathOf(seconds)] = guid;
    for (const auto& [seconds, guid] : c.row_names) Store(guid, PathOf(seconds));
    EXPECT_EQ(recjournal::FileOfStem(*index_, journal, "{MINE}", PathOf(kPlanned)), c.want ? PathOf(c.want) : "");
    EXPECT_EQ(Files().size(), c.files.size()) << "every file stays";
  }
  EXPECT_EQ(recjournal::FileOfStem(*index_, {}, "{MINE}", "E:\\FDB\\cam\\" + Name(45)), "") << "a drive not here";
}

// Each open file's line settled: its length in its name, its row with that name, or both gone.
TEST_F(RecordRecovery, OpenFilesSettled) {
  constexpr int64_t kWritten = 1797762600000;  // when the journal's line was written
  struct Case {
    const char* name;
    int64_t bytes;        // the planned file's size; -1: it is not there
    int64_t after_ms;     // its last change after the line
    int other;            // the length of another file of the stem; 0: none
    bool stored;          // a row of the GUID with the planned name is in the index
    int want_row;         // the length in its row's name after; 0: no row
    std::set<int> files;  // the lengths of the files after
  };
  const Case cases[] = {
      {"a file left open gets its length", 20000, 2400, 0, false, 47, {47}},
      {"the time written after the line counts up to 5 s", 20000, 9000, 0, false, 50, {50}},
      {"its stored row takes the new name", 20000, 0, 0, true, 45, {45}},
      {"a name another file has is not taken", 20000, 0, 45, false, kPlanned, {45, kPlanned}},
      {"a leftover under 10240 bytes goes with its row", 10239, 0, 0, true, 0, {}},
      {"renamed before the kill: the file of its stem", -1, 0, 45, false, 45, {45}},
      {"never created: its row goes", -1, 0, 0, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : Files()) fs::remove(Local(f));
    index_->DeleteByGuids({"{MINE}"}, 255);
    if (c.bytes >= 0) {
      Put(Name(kPlanned), static_cast<size_t>(c.bytes));
      ChangedAt(Name(kPlanned), kWritten + c.after_ms);
    }
    if (c.other) Put(Name(c.other));
    if (c.stored) Store("{MINE}", PathOf(kPlanned));
    const TJournal journal = recjournal::Parse("{MINE}\t46376.4375\t1\t0\t45\t" + std::to_string(kWritten) + "\t" +
                                               PathOf(kPlanned) + "\tcam\n");
    std::vector<TRowChange> later;
    recjournal::SettleOpenFiles(*index_, journal, later);
    EXPECT_TRUE(later.empty()) << "the index took every change";
    EXPECT_EQ(RowFile("{MINE}"), c.want_row ? PathOf(c.want_row) : "");
    std::set<std::string> want_files;
    for (int seconds : c.files) want_files.insert(Name(seconds));
    EXPECT_EQ(Files(), want_files);
  }
}

// The rows that waited for a busy index: written with their file (or the file of their stem),
// gone when there is none, and only once per GUID; an open file's line has settled its own.
TEST_F(RecordRecovery, WaitingRowsReplayed) {
  Put(Name(60));
  Put(Name(45));  // the file of {RENAMED}'s planned name, renamed before the kill
  Store("{GONE}", PathOf(30));
  Store("{OPEN}", PathOf(kPlanned));
  const std::string row = "\t46376.4375\t3\t2\t";
  const TJournal journal =
      recjournal::Parse("insert\t{HERE}" + row + PathOf(60) + "\tcam\n" +        //
                        "insert\t{HERE}" + row + PathOf(90) + "\tcam\n" +        // a second line of the GUID
                        "insert\t{RENAMED}" + row + PathOf(1200) + "\tcam\n" +   //
                        "insert\t{GONE}" + row + PathOf(30) + "\tcam\n" +        //
                        "insert\t{OPEN}" + row + PathOf(kPlanned) + "\tcam\n" +  // settled by its open file's line
                        "{OPEN}\t46376.4375\t1\t0\t45\t0\t" + PathOf(kPlanned) + "\tcam\n");
  ASSERT_EQ(journal.rejected, 0);
  std::vector<TRowChange> later;
  recjournal::ReplayQueuedRows(*index_, journal, later);
  EXPECT_TRUE(later.empty());
  EXPECT_EQ(RowFile("{HERE}"), PathOf(60));
  EXPECT_EQ(RowFile("{RENAMED}"), PathOf(45));
  EXPECT_EQ(RowFile("{GONE}"), "");
  EXPECT_EQ(RowFile("{OPEN}"), PathOf(kPlanned)) << "left to the open files' phase";
  std::vector<TFileIndexData> rows;
  index_->ReadAllRows(rows, 0);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    if (r.GUID != "{HERE}") continue;
    EXPECT_DOUBLE_EQ(r.DT, 46376.4375);
    EXPECT_EQ(r.TYPE, 3);
    EXPECT_EQ(r.SNO, 2);
    EXPECT_EQ(r.LOGHOST, "cam");
  }
}

// A clean-up step cut short: of the oldest day, the rows whose files are gone go; other days'
// rows stay, whatever their files.
TEST_F(RecordRecovery, CleaningFinished) {
  TFileIndex& index = *index_;
  std::vector<TFileInfo> rows;
  for (const auto& [guid, day, there] : std::vector<std::tuple<std::string, double, bool>>{
           {"{OLD-GONE}", 46000.25, false}, {"{OLD-HERE}", 46000.5, true}, {"{NEW-GONE}", 46001.25, false}}) {
    TFileNameData name{'D', "cam", 0, 1, day, 60, "MPG"};
    TFileInfo row;
    row.GUID = guid;
    row.FILE = index.BuildFilePath(name);
    row.LOGHOST = "cam";
    row.TYPE = 1;
    row.DT = day;
    if (there) std::ofstream(LocalFilePath(row.FILE)) << "x";
    rows.push_back(row);
  }
  ASSERT_TRUE(index.AddFiles(rows.data(), static_cast<int>(rows.size()), -1));
  recjournal::FinishCleaning(index);
  EXPECT_EQ(RowFile("{OLD-GONE}"), "");
  EXPECT_EQ(RowFile("{OLD-HERE}"), rows[1].FILE);
  EXPECT_EQ(RowFile("{NEW-GONE}"), rows[2].FILE);
}

}  // namespace
}  // namespace corvel
