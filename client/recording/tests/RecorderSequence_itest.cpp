// Operator sequences on the recorder against the simulator: a Stop and a Record of one cell in
// quick succession, with the recorder's pass held or free, and a disk clean-up while files of the
// day before and of more than an hour ago are still being written.
#include <fstream>

#include "client/recording/tests/RecorderFixture.h"
#include "client/recording/tests/SentTap.h"

namespace corvel::rectest {
namespace {

using RecorderSequenceTest = RecorderFixture;

// A recorded file begins with this many bytes of stream header; they are cut off before its body
// is matched against the tapped blocks.
constexpr size_t kHeaderBytes = 40;

// With the error code overload a file that vanishes meanwhile gets a meaningless size in the text
// instead of throwing out of a failure message.
std::string Listing(const std::vector<fs::path>& files) {
  std::string s;
  for (const auto& f : files) {
    std::error_code ec;
    s += f.filename().string() + " " + std::to_string(fs::file_size(f, ec)) + "\n";
  }
  return s;
}

TEST_F(RecorderSequenceTest, StopThenRecordOnOneReaderGivesEachRecordingItsFile) {
  struct Case {
    const char* name;
    bool held;  // the pass is held while the cell's button is clicked twice
  };
  for (const Case c : {Case{"pass held", true}, Case{"pass free", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path tap = test::HomeDir() / (std::string("tap-") + (c.held ? "held" : "free"));
    // Both cases share one home, so files and index rows left by the first would upset the
    // second's counts.
    fs::remove_all(disk_ / "FDB");
    fs::remove(test::HomeDir() / "fiData2.idx");
    Start();
    // The tap starts before the first click, so every block a file can hold is in it.
    ASSERT_EQ(sim_->Control("tap dvr 1 0 " + tap.string()), "ok");
    PassHold hold;
    hold.Install(*core_);
    core_->SetActive(true);
    TRecordThread* t = core_->Thread();
    ASSERT_TRUE(WaitPasses(1));
    {
      const auto guard = OpenCell(0);
      ASSERT_TRUE(guard);
      TNetDVRDataBase* cell = guard->reader;
      ASSERT_TRUE(t->AddRecording(cell));
      // Waiting for 40000 bytes keeps the first file well above the 10240 demanded of each file
      // below.
      ASSERT_TRUE(WaitFor([&] { return Files().size() == 1 && fs::file_size(Files()[0]) > 40000; }, 15s));
      std::this_thread::sleep_for(2s);
      if (c.held) {
        hold.Hold();
        // Without this wait the clicks could still be handled by a pass not yet held; here both
        // land before the recorder can act on either.
        ASSERT_TRUE(hold.WaitInside());
      }
      t->StopRecording(cell);
      // The same reader goes in again while its stopped recording may still be waiting for a pass
      // to close it.
      ASSERT_TRUE(t->AddRecording(cell));
      if (c.held) {
        std::this_thread::sleep_for(1500ms);
        hold.Release();
      }
      std::this_thread::sleep_for(6s);
      const auto listed = t->Snapshot();
      // One entry means the stopped recording has left the list and only the second remains.
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_TRUE(listed[0].Recording) << "the second recording writes its file";
      t->StopRecording(cell);
      ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
    }
    ASSERT_EQ(sim_->Control("tap dvr 1 0 off"), "ok");
    const auto files = Files();
    ASSERT_EQ(files.size(), 2u) << Listing(files);
    // Rows can lag behind the files through the queue, so this polls; the comparison after it
    // prints both sides if they still differ.
    EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == Indexed(); }, 10s));
    EXPECT_EQ(Rows(), Indexed()) << "one row for each file";
    Sent sent;
    sent.Load(tap);
    // Carried from file to file: if the first run starts at 8000 and is 50000 long, the second is
    // searched from 58000 on, so a block written to both files is not found. Blocks skipped
    // between the two are allowed.
    size_t end = 0;
    for (const auto& f : files) {
      SCOPED_TRACE(f.filename().string());
      const std::string content = ReadAll(f);
      ASSERT_GT(content.size(), 10240u);
      const std::string body = content.substr(kHeaderBytes);
      const size_t at = sent.RunAt(body, end);
      ASSERT_NE(at, std::string::npos) << "the blocks sent while it ran, once each, after the file before";
      EXPECT_NEAR(NameSeconds(f), sent.RunSeconds(at, body.size()), 1.5) << "its real length in its name";
      end = at + body.size();
    }
    EXPECT_GE(NameSeconds(files[1]), 5) << "the second recording ran six seconds";
    Finish();
  }
}

TEST_F(RecorderSequenceTest, TheCleanUpRemovesNoFileTheRecorderHasOpen) {
  Start();
  core_->RecordLen = 60;
  WritePlan({{1, 1, Monday(8, 0, 0), Monday(9, 59, 59)}});
  // Ten seconds before midnight: the manual file has to open within them to carry Sunday's date.
  compat::SetTestClock(Day(2023, 12, 31, 23, 59, 50));  // a Sunday
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitPasses(1));
  const auto guard = OpenCell(0);
  ASSERT_TRUE(guard);
  ASSERT_TRUE(t->AddRecording(guard->reader));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 1; }, 10s));
  const fs::path manual = Files()[0];
  // Lengths are measured on the steady clock, because the test clock is about to jump by hours.
  const auto manual_seen = std::chrono::steady_clock::now();
  // Kind 2, channel 01, then the date 231231.
  ASSERT_EQ(manual.filename().string().substr(0, 9), "201231231") << "a manual file of the day before";
  // One second before the plan's span begins, so the plan file opens as the clock runs into
  // 8:00:00.
  compat::SetTestClock(Monday(7, 59, 59));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 2; }, 10s));
  fs::path plan;
  for (const auto& f : Files())
    if (f != manual) plan = f;
  ASSERT_EQ(plan.filename().string().substr(0, 3), "102") << "the plan file of channel 2";
  const auto plan_seen = std::chrono::steady_clock::now();
  // 61 minutes after the plan file's start; the file goes on (60-minute files, the span runs on).
  compat::SetTestClock(Monday(9, 1, 0));
  // A closed file of the day, which the clean-up may take.
  const std::string closed = [&] {
    TFileIndex index((test::HomeDir() / "fiData2.idx").string());
    // It starts at 8:00:30, later than both open files, so going by age alone would not spare
    // those.
    TFileNameData name{'D', session_->Host, 3, 1, Monday(8, 0, 30), 60, "MPG"};
    const std::string path = index.BuildFilePath(name);
    std::ofstream(LocalFilePath(path)) << std::string(20000, 'v');
    TFileIndexData row;
    row.DT = name.start;
    row.LOGHOST = session_->Host;
    row.SNO = 3;
    row.TYPE = 1;
    row.FILE = path;
    // An ASSERT cannot be used in a lambda that returns a value; the HasFailure check after it
    // stops the test instead.
    EXPECT_TRUE(index.InsertRow(row));
    return path;
  }();
  ASSERT_FALSE(HasFailure());
  // Once the closed file is gone, a further clean-up has only the two open files left to choose
  // from.
  for (int step = 0; step < 2; ++step) {
    core_->SetDiskFull(true);
    ASSERT_TRUE(WaitFor([&] { return !core_->DiskFull; }, 20s));
  }
  EXPECT_FALSE(fs::exists(LocalFilePath(closed))) << "the closed file went";
  ASSERT_TRUE(fs::exists(manual)) << "the manual file of the day before is still written";
  ASSERT_TRUE(fs::exists(plan)) << "the plan file of more than an hour ago is still written";
  // Existing is not enough: growth under the old names shows that blocks still go there. The sum
  // could grow through one file alone, so the Recording flags are checked for each.
  const auto before = fs::file_size(manual) + fs::file_size(plan);
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(manual) + fs::file_size(plan) > before + 40000; }, 10s));
  const auto listed = t->Snapshot();
  EXPECT_EQ(listed.size(), 2u);
  for (const auto& r : listed) EXPECT_TRUE(r.Recording);
  // Deactivating closes and names the files before it returns, so files and rows are compared
  // without waiting.
  core_->SetActive(false);
  const auto stopped = std::chrono::steady_clock::now();
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u) << Listing(files);
  EXPECT_EQ(Rows(), Indexed());
  // By the test clock the manual file would span 23:59:50 to past 9:01:00, over nine hours; its
  // name must give the real seconds since it was first seen.
  auto ran = [&](auto seen) { return std::chrono::duration<double>(stopped - seen).count(); };
  for (const auto& f : files) {
    // The first character of a name is its kind: 2 for manual, 1 for the plan.
    const bool is_manual = f.filename().string()[0] == '2';
    EXPECT_NEAR(NameSeconds(f), ran(is_manual ? manual_seen : plan_seen), 1.5) << f.filename() << ": its real length";
  }
}

}  // namespace
}  // namespace corvel::rectest
