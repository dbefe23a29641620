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
  std::string line;         // with its newline when it has one
  const char* kind;         // "open", "insert", "delete", "rename", "cleaning" or "rejected"
  std::string before = {};  // lines the journal holds before it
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
    {"a rename cut in its path, a newline after", "rename\t{D}\t" + PathOf(45).substr(0, 20) + "\n", "rejected"},
    {"a rename cut in its name, a newline after", "rename\t{D}\t" + PathOf(45).substr(0, 30) + "\n", "rejected"},
    {"a rename cut after its folder, a newline after", "rename\t{D}\t" + std::string(kFolder) + "\n", "rejected"},
    {"an open file cut in its path, its host after", "{A}\t46376.4375\t1\t0\t45\t1797762600000\tD:\\FDB\\ca\tcam\n",
     "rejected"},
    {"an insert of a path of another folder word",
     "insert\t{B}\t46376.4375\t3\t2\tD:\\PDB\\cam\\" + Name(60) + "\tcam\n", "rejected"},
    {"a rename onto a file another line names", "rename\t{D}\t" + PathOf(60) + "\n", "rejected", kInsert + "\n"},
    {"a rename onto its own line's file", "rename\t{B}\t" + PathOf(60) + "\n", "rename", kInsert + "\n"},
    {"a rename onto a file another rename took", "rename\t{D}\t" + PathOf(45) + "\n", "rejected",
     "rename\t{E}\t" + PathOf(45) + "\n"},
    {"an open file with CRLF", kOpen + "\r\n", "open"},
    {"a waiting row with CRLF", kInsert + "\r\n", "insert"},
    {"a deferred delete with CRLF", "delete\t{C}\r\n", "delete"},
    {"a deferred rename with CRLF", "rename\t{D}\t" + PathOf(45) + "\r\n", "rename"},
    {"a clean-up under way with CRLF", "cleaning\r\n", "cleaning"},
};

// What the last line added to the journal of the lines before it.
std::string KindOf(const TJournal& j, const TJournal& before) {
  const auto count = [](const TJournal& t) {
    return (t.cleaning ? 1u : 0u) + t.changes.size() + t.inserts.size() + t.open_files.size() +
           static_cast<size_t>(t.rejected);
  };
  const size_t kinds = count(j) - count(before);
  if (kinds != 1) return "lines: " + std::to_string(kinds);
  if (j.cleaning != before.cleaning) return "cleaning";
  if (j.inserts.size() > before.inserts.size()) return "insert";
  if (j.open_files.size() > before.open_files.size()) return "open";
  if (j.changes.size() > before.changes.size()) return j.changes.back().remove ? "delete" : "rename";
  return "rejected";
}

TEST(RecordJournalParse, EachLineIsTakenWholeOrRejected) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.name);
    const TJournal before = recjournal::Parse(c.before);
    ASSERT_EQ(before.rejected, 0);
    const TJournal j = recjournal::Parse(c.before + c.line);
    EXPECT_EQ(KindOf(j, before), c.kind);
    std::string line = c.line.back() == '\n' ? c.line : c.line + '\n';
    if (line.size() > 1 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
    if (std::string(c.kind) == "rejected") {
      EXPECT_EQ(j.first_rejected + '\n', line) << "the line logged";
    }
  }
}

// A journal with CRLF line ends reads as the same journal with LF: no field keeps the '\r'.
TEST(RecordJournalParse, CrlfLinesReadAsLines) {
  const std::string text = "cleaning\n" + kOpen + "\n" + kInsert + "\ndelete\t{C}\nrename\t{D}\t" + PathOf(45) + "\n";
  std::string crlf;
  for (const char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const TJournal lf = recjournal::Parse(text);
  const TJournal j = recjournal::Parse(crlf);
  EXPECT_EQ(j.rejected, 0) << j.first_rejected;
  EXPECT_TRUE(j.cleaning);
  ASSERT_EQ(j.open_files.size(), 1u);
  ASSERT_EQ(j.inserts.size(), 1u);
  ASSERT_EQ(j.changes.size(), 2u);
  EXPECT_EQ(j.open_files[0].row.LOGHOST, "cam");
  EXPECT_EQ(j.inserts[0].LOGHOST, "cam");
  EXPECT_EQ(j.changes[0].guid, "{C}");
  EXPECT_EQ(j.changes[1].path, lf.changes[1].path);
  EXPECT_EQ(j.claimed, lf.claimed);
}

// Every bad line between good ones: the good ones keep their fields, their order and their claims.
TEST(RecordJournalParse, BadLinesLoseNoGoodOne) {
  std::string text;
  int bad = 0;
  for (const LineCase& c : kLines) {
    if (std::string(c.kind) != "rejected" || c.line.back() != '\n' || !c.before.empty()) continue;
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
    int linked;           // the length of a second name of the planned file (a move cut short); 0: none
    bool stored;          // a row of the GUID with the planned name is in the index
    int want_row;         // the length in its row's name after; 0: no row
    std::set<int> files;  // the lengths of the files after
  };
  const Case cases[] = {
      {"a file left open gets its length", 20000, 2400, 0, 0, false, 47, {47}},
      {"the time written after the line counts up to 5 s", 20000, 9000, 0, 0, false, 50, {50}},
      {"its stored row takes the new name", 20000, 0, 0, 0, true, 45, {45}},
      {"a name another file has is not taken", 20000, 0, 45, 0, false, kPlanned, {45, kPlanned}},
      {"a leftover under 10240 bytes goes with its row", 10239, 0, 0, 0, true, 0, {}},
      {"renamed before the kill: the file of its stem", -1, 0, 45, 0, false, 45, {45}},
      {"never created: its row goes", -1, 0, 0, 0, true, 0, {}},
      // The stop named it 44 s and was killed before the unlink; the journal and the file's time
      // say 47: the stop's name stays, no third one is made.
      {"killed between link and unlink: the stop's name stays", 20000, 2400, 0, 44, false, 44, {44}},
      {"killed between link and unlink: its stored row follows", 20000, 0, 0, 44, true, 44, {44}},
      {"a second name of its stem beside another file of it", 20000, 0, 30, 44, false, 44, {30, 44}},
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
    if (c.linked) fs::create_hard_link(Local(Name(kPlanned)), Local(Name(c.linked)));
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
    for (const auto& f : Files()) EXPECT_EQ(fs::hard_link_count(Local(f)), 1u) << f << ": one name";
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

// A clean-up step cut short: of the rows it may have taken, those whose files are gone go, of
// whatever day: a step that passed over an open file of the oldest day ({OLD-HERE}, still there)
// deleted the files of the next day ({NEW-GONE}).
TEST_F(RecordRecovery, CleaningFinished) {
  TFileIndex& index = *index_;
  std::vector<TFileInfo> rows;
  for (const auto& [guid, day, there] :
       std::vector<std::tuple<std::string, double, bool>>{{"{OLD-GONE}", 46000.25, false},
                                                          {"{OLD-HERE}", 46000.5, true},
                                                          {"{NEW-GONE}", 46001.25, false},
                                                          {"{OLD-RENAMED}", 46000.75, false}}) {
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
  // {OLD-RENAMED}'s file has its length in its name, its row not yet.
  const std::string renamed = TStoreIndex::ReplaceSeconds(rows[3].FILE, 42);
  std::ofstream(LocalFilePath(renamed)) << "x";
  recjournal::FinishCleaning(index, {{false, "{OLD-RENAMED}", renamed}, {true, "{OLD-HERE}", {}}}, 1);
  EXPECT_EQ(RowFile("{OLD-GONE}"), "");
  EXPECT_EQ(RowFile("{OLD-HERE}"), rows[1].FILE);
  EXPECT_EQ(RowFile("{NEW-GONE}"), "") << "the day the step took";
  EXPECT_EQ(RowFile("{OLD-RENAMED}"), rows[3].FILE) << "its file is there under its new name";
}

// A rename the journal holds onto a file another stored row names is not kept: the row keeps its
// name, and the other row its file.
TEST_F(RecordRecovery, ARenameOntoAnotherStoredRowsFileIsDropped) {
  Put(Name(45));
  Put(Name(60));
  Put(Name(70));
  Store("{OTHER}", PathOf(45));
  Store("{MINE}", PathOf(60));
  Store("{SELF}", PathOf(70));
  const TJournal journal = recjournal::Parse("rename\t{MINE}\t" + PathOf(45) + "\nrename\t{SELF}\t" + PathOf(70) +
                                             "\ndelete\t{GONE}\nrename\t{MINE}\t" + PathOf(61) + "\n");
  ASSERT_EQ(journal.rejected, 0);
  const std::vector<TRowChange> kept = recjournal::KeptChanges(*index_, journal);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].guid, "{SELF}") << "its own file";
  EXPECT_TRUE(kept[1].remove);
  EXPECT_EQ(kept[2].path, PathOf(61));
}

}  // namespace
}  // namespace corvel
