// The recorder and its index under stress: the sqlite3 shell holding the index's write lock across
// a split, the clean-up of the oldest day while recording goes on, and the UI thread's calls in a
// loop while 16 recordings start, split and stop.
#include <fstream>
#include <set>
#include <sstream>

#include "client/base/tests/SqliteShell.h"
#include "client/recording/IndexRebuild.h"
#include "client/recording/tests/RecorderFixture.h"
#include "compat/codepage.h"

namespace corvel::rectest {
namespace {

using RecorderIndexTest = RecorderFixture;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// While another connection holds the write lock for 5 s, a split goes on: the new file is written
// from its start and its row appears once the lock is gone; no bytes are lost at the split.
TEST_F(RecorderIndexTest, BusyIndexNeverStopsARecording) {
  Start();
  core_->RecordLen = 1;
  auto* manual = MakeReader(0, 0, 2);
  std::atomic<int64_t> delivered{0};
  // Set before the stream flows: the device's thread reads them.
  manual->Mode = 5;  // counts what the stream hands it
  manual->OnRelayData = [&](TNetDVRDataBase*, const void*, int size) {
    if (manual->Recording) delivered += size;
  };
  ASSERT_TRUE(streams_->AddReader(manual));
  const ReaderGuard guard{streams_.get(), manual};  // also on an early return
  ASSERT_TRUE(streams_->OpenSubChannel(manual, true, false));
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(t->AddRecording(manual));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 1 && Rows().size() == 1; }, 10s));
  {
    test::ShellLock lock(test::HomeDir() / "fiData2.idx");
    ASSERT_TRUE(lock.locked());
    compat::AdvanceTestClock(61000);
    ASSERT_TRUE(WaitFor([&] { return Files().size() == 2; }, 10s));
    ASSERT_TRUE(WaitFor([&] { return t->QueuedRows() > 0; }, 5s));
    // The split renames the older file to its length, so the bytes are summed over the folder.
    const auto before = TotalBytes();
    EXPECT_TRUE(WaitFor([&] { return TotalBytes() > before + 20000; }, 10s));
    std::this_thread::sleep_for(5s);  // the shell holds the lock 5 s
  }
  // The pass that drains the queue writes the new file's row, then the older file's rename, and
  // only then publishes the count: the row can be read while the count still holds it, so the
  // count is waited for and the rows read after it.
  EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0; }, 10s));
  EXPECT_EQ(Rows().size(), 2u);
  t->StopRecording(manual);
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  // Every delivered block while recording is in a file, after each file's 40-byte header.
  int64_t bytes = 0;
  for (const auto& f : Files()) bytes += static_cast<int64_t>(fs::file_size(f)) - 40;
  EXPECT_GE(bytes, delivered.load() - 4096 * 2);  // the blocks of the split's own pass may fall either side
  std::vector<std::string> want;
  for (const auto& f : Files()) want.push_back(IndexPath(f));
  std::sort(want.begin(), want.end());
  // The stop's rename of the row may wait in the queue for a moment (a busy index retries).
  WaitFor([&] { return Rows() == want; }, 10s);
  EXPECT_EQ(Rows(), want);
}

// A rebuild while a recording goes on: the walk lists the first file under its start name, then a
// split renames it and starts a second one. The swap keeps the renamed row and the new one, drops
// the walk's row of the old name and a row whose file is gone, and the recorder's index object
// writes into the new index afterwards: the stop's rename of the open file lands there.
TEST_F(RecorderIndexTest, ARebuildDuringRecordingLosesNoRow) {
  Start();
  core_->RecordLen = 1;
  auto* manual = MakeReader(0, 0, 2);
  ASSERT_TRUE(streams_->AddReader(manual));
  const ReaderGuard guard{streams_.get(), manual};  // also on an early return
  ASSERT_TRUE(streams_->OpenSubChannel(manual, true, false));
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(t->AddRecording(manual));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 1 && Rows().size() == 1; }, 10s));
  const fs::path index = test::HomeDir() / "fiData2.idx";
  {
    TFileIndex own(index.string());
    TFileIndexData gone;
    gone.DT = Monday(7, 0, 0);
    gone.LOGHOST = session_->Host;
    gone.TYPE = 2;
    gone.FILE = "D:\\FDB\\" + session_->Host + "\\2000240101070000000.MPG";
    ASSERT_TRUE(own.InsertRow(gone));
  }
  ASSERT_EQ(Rows().size(), 2u);

  const fs::path fresh = index.string() + ".new";
  TIndexWalk walk;
  walk.folder_word = "FDB";
  walk.index_file = fresh.string();
  ASSERT_EQ(WalkDrive("D:", walk), 1);
  compat::AdvanceTestClock(61000);  // the split
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 2; }, 10s));
  ASSERT_TRUE(WaitPasses(2));

  std::string error;
  ASSERT_TRUE(core_->SwapIndex(index, fresh, &error)) << error;
  EXPECT_FALSE(fs::exists(fresh));
  const auto paths = [&] {
    std::vector<std::string> want;
    for (const auto& f : Files()) want.push_back(IndexPath(f));
    std::sort(want.begin(), want.end());
    return want;
  };
  EXPECT_EQ(Rows(), paths());

  t->StopRecording(manual);
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  WaitFor([&] { return t->QueuedRows() == 0 && Rows() == paths(); }, 10s);
  EXPECT_EQ(Rows(), paths());
  EXPECT_EQ(Rows().size(), 2u);
}

// DiskFull on a drive with three days of files: the oldest day's files and rows go, with the
// clean-up's lines in the text log, and the running recording goes on.
TEST_F(RecorderIndexTest, DiskFullDeletesTheOldestDayWhileRecording) {
  Start();
  {
    TFileIndex index((test::HomeDir() / "fiData2.idx").string());
    for (int day = 0; day < 3; ++day) {
      for (int n = 0; n < 4; ++n) {
        const TDateTime when = Day(2023, 12, 28 + day, 10, n, 0);
        TFileNameData name{'D', session_->Host, 3, 1, when, 60, "MPG"};
        const std::string path = index.BuildFilePath(name);
        const fs::path local = LocalFilePath(path);
        fs::create_directories(local.parent_path());
        std::ofstream(local) << std::string(20000, 'v');
        TFileIndexData row;
        row.DT = when;
        row.LOGHOST = session_->Host;
        row.SNO = 3;
        row.TYPE = 1;
        row.FILE = path;
        ASSERT_TRUE(index.InsertRow(row));
      }
    }
  }
  auto* manual = MakeReader(0, 0, 2);
  ASSERT_TRUE(streams_->AddReader(manual));
  const ReaderGuard guard{streams_.get(), manual};  // also on an early return
  ASSERT_TRUE(streams_->OpenSubChannel(manual, true, false));
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(t->AddRecording(manual));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 13; }, 10s));
  core_->SetDiskFull(true);
  ASSERT_TRUE(WaitFor([&] { return !core_->DiskFull; }, 20s));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 9 && Rows().size() == 9; }, 10s));
  for (const auto& f : Files()) EXPECT_EQ(f.filename().string().find("231228"), std::string::npos) << f;
  const auto before = TotalBytes();
  EXPECT_TRUE(WaitFor([&] { return TotalBytes() > before + 10000; }, 10s));
  // The text log of the day (in the test clock's date).
  std::string log;
  for (const auto& e : fs::directory_iterator(test::HomeDir() / "rslog")) log += ReadAll(e.path());
  const std::string text = compat::Gb2312ToUtf8(log);
  EXPECT_NE(text.find("开始清除录像文件。"), std::string::npos);
  EXPECT_NE(text.find("录像索引同步完成。"), std::string::npos);
  EXPECT_NE(text.find("完成清除：2023-12-28 COUNT: 4, DEL: 4, TIME: "), std::string::npos) << text;
  EXPECT_NE(text.find("TotalMem:0 UsedMem:0 CPU:0"), std::string::npos);
  t->StopRecording(manual);
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
}

// A stop while another program holds the index's write lock renames the file and leaves its row
// under the old name for later; a clean-up then (the lock gone just before it, or held through
// it) takes the file under its new name and its row with it: no recording stays on the drive
// without its row, and no row outlives its file (the rows a busy index kept wait for the next
// pass, not for the next clean-up).
TEST_F(RecorderIndexTest, ACleanUpWhileARowsRenameWaitsTakesTheFileWithItsRow) {
  struct Case {
    const char* name;
    bool lock_gone_first;  // released before the clean-up is asked for
  };
  for (const Case c : {Case{"the lock gone before the clean-up", true}, Case{"the lock held through it", false}}) {
    SCOPED_TRACE(c.name);
    Finish();
    fs::remove_all(disk_ / "FDB");
    fs::remove(test::HomeDir() / "fiData2.idx");
    Start();
    core_->PassMs = 3000;  // a wait between passes long enough to come inside
    core_->SetActive(true);
    TRecordThread* t = core_->Thread();
    const auto guard = OpenCell(0);  // freed after the recording let go of it, before Finish
    ASSERT_TRUE(guard);
    TNetDVRDataBase* manual = guard->reader;
    ASSERT_TRUE(t->AddRecording(manual));
    ASSERT_TRUE(WaitFor([&] { return Files().size() == 1 && Rows().size() == 1 && TotalBytes() > 30000; }, 20s));
    const fs::path planned = Files()[0];
    {
      test::ShellLock lock(test::HomeDir() / "fiData2.idx", "IMMEDIATE");
      ASSERT_TRUE(lock.locked());
      t->StopRecording(manual);
      ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0 && t->QueuedRows() > 0; }, 20s));
      ASSERT_EQ(Files().size(), 1u);
      EXPECT_NE(Files()[0], planned) << "renamed to its length";
      // At once, in the wait after the pass that could not store the rename (a reader of the
      // index here would wait for the lock itself).
      if (c.lock_gone_first) lock.Release();
      core_->SetDiskFull(true);
      ASSERT_TRUE(WaitFor([&] { return !core_->DiskFull; }, 20s));
      EXPECT_TRUE(Files().empty()) << "the clean-up took the file under its new name";
    }
    EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows().empty(); }, 10s));
    ASSERT_TRUE(WaitPasses(2));
    EXPECT_TRUE(Files().empty());
    EXPECT_TRUE(Rows().empty());
    core_->SetActive(false);
  }
}

// The UI thread adds, finds and lists recordings in a loop while 16 recordings start, split and
// stop: nothing deadlocks, every recording ends, and each row has its file.
TEST_F(RecorderIndexTest, UiCallsDuringManyRecordings) {
  Start();
  core_->RecordLen = 1;
  // Longer than the split's jump of the clock: the alarms split with the rest and end at the stop's.
  core_->AlarmLen = 120;
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  std::vector<TNetDVRDirect*> manual;
  for (int ch = 0; ch < session_->ChannelCount; ++ch) {
    for (uint8_t sub = 0; sub < 2; ++sub) {
      auto* r = MakeReader(ch, sub, 2);
      ASSERT_TRUE(streams_->AddReader(r));
      streams_->OpenSubChannel(r, false, false);
      manual.push_back(r);
    }
  }
  const size_t recordings = manual.size() + 4;
  // The recorder starts and splits the files on its own passes, which take seconds on a loaded
  // machine (each start writes the journal and a row): the loop goes on to the split, and then to
  // the stop, only once every recording writes a file of the step that is big enough to be kept
  // (a smaller one goes with its row at its stop). Two sub-streams of a channel started in the
  // same second share a file name, so a file may be listed twice.
  const auto every_file_kept = [&](const std::vector<TRecordingInfo>& rows, const std::set<std::string>& before) {
    if (rows.size() != recordings) return false;
    for (const auto& r : rows) {
      if (r.FileName.empty() || before.count(r.FileName) != 0) return false;
      std::error_code ec;
      const auto size = fs::file_size(LocalFilePath(r.FileName), ec);
      if (ec || size < static_cast<uintmax_t>(kMinRecordFileBytes)) return false;
    }
    return true;
  };
  enum { kStarting, kSplit, kStopped } step = kStarting;
  std::set<std::string> first_files;
  int alarms = 0;
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  int round = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (round < static_cast<int>(manual.size())) t->AddRecording(manual[static_cast<size_t>(round)]);
    if (alarms < 4) {
      auto* a = MakeReader(alarms, 1, 4);
      streams_->AddReader(a);
      streams_->OpenSubChannel(a, false, false);
      t->AddRecording(a);
      ++alarms;
    }
    if (step != kStopped) {
      if (TNetDVRDataBase* found = t->FindRecording(session_.get(), 4, round % 4))
        t->SetTriggerTime(found, compat::Now());
    }
    const auto rows = t->Snapshot();
    EXPECT_LE(rows.size(), recordings);
    if (step == kStarting && every_file_kept(rows, {})) {
      for (const auto& r : rows) first_files.insert(r.FileName);
      compat::AdvanceTestClock(61000);  // every file splits
      step = kSplit;
    } else if (step == kSplit && every_file_kept(rows, first_files)) {
      for (auto* r : manual) t->StopRecording(r);
      compat::AdvanceTestClock(121000);  // the alarms end
      step = kStopped;
    } else if (step == kStopped && t->RecordingCount() == 0) {
      break;
    }
    ++round;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(step, kStopped) << "round " << round;
  EXPECT_EQ(t->RecordingCount(), 0);
  EXPECT_EQ(alarms, 4);
  const auto indexed = [&] {
    std::vector<std::string> want;
    for (const auto& f : Files()) want.push_back(IndexPath(f));
    std::sort(want.begin(), want.end());
    return want;
  };
  // The last stops' renames of their rows may still wait in the recorder's queue (a loaded
  // machine): the rows are compared once it is drained.
  EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == indexed(); }, 20s));
  core_->SetActive(false);
  EXPECT_EQ(Rows(), indexed());
  EXPECT_GE(Files().size(), 16u);
  for (auto* r : manual) {
    streams_->RemoveReader(r);
    delete r;
  }
}

}  // namespace
}  // namespace corvel::rectest
