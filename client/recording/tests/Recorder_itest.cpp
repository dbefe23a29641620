// The recorder on the simulated NVR with the test clock: plan spans, splits with real lengths,
// alarms and manual recordings, small files, midnight and ReloadSchedule, silence, the record
// disk, an absent device and a hidden notify window; a closed cell's reader held by the recorder,
// and files of one stem never replaced.
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "client/recording/tests/RecorderFixture.h"

namespace corvel::rectest {
namespace {

using RecorderTest = RecorderFixture;

std::string FileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A Monday span starts a file within a pass of 08:00 and stops at 09:00; with RecordLen 1 the
// recording is split, and each closed file carries its real length in its name and its row.
TEST_F(RecorderTest, PlanSpanStartsSplitsAndStopsWithRealLengths) {
  Start();
  WritePlan({{0, 1, Monday(8, 0, 0), Monday(8, 59, 59)}});
  core_->RecordLen = 1;
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_TRUE(Files().empty());  // 07:59:5x: nothing yet
  compat::SetTestClock(Monday(7, 59, 59));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 1; }, 10s));
  const fs::path first = Files()[0];
  EXPECT_EQ(first.filename().string().substr(0, 3), "101");
  EXPECT_EQ(NameSeconds(first), 60);  // the planned length until it stops
  EXPECT_TRUE(WaitFor([&] { return Rows().size() == 1; }, 5s));
  EXPECT_EQ(Rows()[0], IndexPath(first));
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(first) > 20000; }, 10s));

  compat::AdvanceTestClock(61000);  // past the record length: a split
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 2; }, 10s));
  ASSERT_TRUE(WaitFor([&] { return Rows().size() == 2; }, 5s));
  const auto files = Files();
  int closed = 0;
  for (const auto& f : files) {
    if (NameSeconds(f) == 60) continue;  // the new file
    ++closed;
    EXPECT_GE(NameSeconds(f), 61);
    EXPECT_LE(NameSeconds(f), 61 + 15);
  }
  EXPECT_EQ(closed, 1);
  // The split's rename of the older row may wait in the recorder's queue (a busy index).
  EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == Indexed(); }, 10s));
  EXPECT_EQ(Rows(), Indexed());

  // 09:00: the span is over and the recording stops; every file is closed with its length.
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(Files().back()) > 20000; }, 10s));
  compat::SetTestClock(Monday(8, 59, 59));
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  for (const auto& f : Files()) EXPECT_NE(NameSeconds(f), 60) << f;
  // Likewise the stop's rename of the last row.
  EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == Indexed(); }, 10s));
  EXPECT_EQ(Rows(), Indexed());
  EXPECT_TRUE(WaitFor([&] { return window_.Count(kNoticeFileCompleted) >= 2; }, 5s));
  EXPECT_EQ(window_.Count(kNoticeFileStarted), 2);
  EXPECT_GE(window_.Count(kNoticeRemoved), 1);
}

// A second alarm only moves the end; a second manual start adds nothing; a manual recording that
// stops under 10240 bytes leaves no file and no row.
TEST_F(RecorderTest, AlarmsManualAndSmallFiles) {
  Start();
  core_->AlarmLen = 10;
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitPasses(1));

  auto* alarm = MakeReader(1, 0, 4);
  ASSERT_TRUE(streams_->AddReader(alarm));
  ASSERT_TRUE(streams_->OpenSubChannel(alarm, false, true));
  ASSERT_TRUE(t->AddRecording(alarm));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 1; }, 10s));
  EXPECT_EQ(t->FindRecording(session_.get(), 4, 1), alarm);
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(Files()[0]) > 20000; }, 10s));
  compat::AdvanceTestClock(6000);
  auto* again = MakeReader(1, 0, 4);
  EXPECT_TRUE(t->AddRecording(again));  // not taken: the first recording's end moves
  EXPECT_EQ(t->RecordingCount(), 1);
  delete again;
  compat::AdvanceTestClock(6000);  // 12 s after the first alarm, 6 after the second
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(t->RecordingCount(), 1);
  compat::AdvanceTestClock(5000);  // 11 s after the second
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_GE(NameSeconds(Files()[0]), 17);
  // A rename the busy index does not take at the stop waits in the recorder's queue for a later
  // pass: the row is compared once the queue is drained.
  const std::vector<std::string> alarm_row{IndexPath(Files()[0])};
  EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == alarm_row; }, 10s));
  EXPECT_EQ(Rows(), alarm_row);

  // Manual: the second start on the same stream is not taken.
  auto* manual = MakeReader(2, 0, 2);
  auto* twin = MakeReader(2, 0, 2);
  ASSERT_TRUE(streams_->AddReader(manual));
  ASSERT_TRUE(streams_->OpenSubChannel(manual, true, false));
  ASSERT_TRUE(t->AddRecording(manual));
  ASSERT_TRUE(t->AddRecording(twin));
  EXPECT_EQ(t->RecordingCount(), 1);
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 2; }, 10s));
  ASSERT_TRUE(WaitPasses(3));
  EXPECT_EQ(t->RecordingCount(), 1);  // a manual recording stays until it is stopped
  // Stalled before it has 10240 bytes: the file and its row go at the stop.
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(Files()[1]) > 20000; }, 10s));
  t->StopRecording(manual);
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  ASSERT_EQ(sim_->Control("stall dvr 3 0 on"), "ok");
  ASSERT_TRUE(t->AddRecording(manual));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 3; }, 10s));
  t->StopRecording(manual);
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 2; }, 10s)) << [&] {
    std::string s;
    for (const auto& f : Files()) s += f.filename().string() + " " + std::to_string(fs::file_size(f)) + "\n";
    return s;
  }();
  // A busy index leaves the small file's row delete in the recorder's queue for a later pass: the
  // rows are compared once it is drained.
  EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == Indexed(); }, 10s));
  EXPECT_EQ(Rows(), Indexed());
  EXPECT_EQ(Rows().size(), 2u);
  streams_->RemoveReader(manual);
  delete manual;
  delete twin;
}

// A channel's main and sub stream recorded manually from the same second each get a file of their
// own (the name holds no stream: the later one is named a second on), and both keep their rows.
TEST_F(RecorderTest, MainAndSubStreamsOfAChannelStartedInOneSecondKeepTwoFiles) {
  Start();
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitPasses(1));
  ReaderGuard main_stream(streams_.get(), MakeReader(1, 0, 2));
  ReaderGuard sub_stream(streams_.get(), MakeReader(1, 1, 2));
  struct StopFirst {  // the recorder lets the readers go before they are freed, also on an early return
    TRecordCore* core;
    ~StopFirst() { core->SetActive(false); }
  } stop_first{core_.get()};
  for (auto* r : {main_stream.reader, sub_stream.reader}) {
    ASSERT_TRUE(streams_->AddReader(r));
    ASSERT_TRUE(streams_->OpenSubChannel(r, true, false));
  }
  // The test clock stands still: both files start in the same second.
  ASSERT_TRUE(t->AddRecording(main_stream.reader));
  ASSERT_TRUE(t->AddRecording(sub_stream.reader));
  EXPECT_EQ(t->RecordingCount(), 2);
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 2; }, 10s));
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto files = Files();
        return files.size() == 2 && fs::file_size(files[0]) > 20000 && fs::file_size(files[1]) > 20000;
      },
      20s));
  t->StopRecording(main_stream.reader);
  t->StopRecording(sub_stream.reader);
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == Indexed(); }, 10s));
  EXPECT_EQ(Files().size(), 2u);
  EXPECT_EQ(Rows(), Indexed());
}

// Midnight stops every plan recording (notification 6) and the new day's plan starts;
// ReloadSchedule does the same at once.
TEST_F(RecorderTest, MidnightAndReloadScheduleStopThePlanRecordings) {
  Start();
  compat::SetTestClock(Day(2023, 12, 31, 23, 59, 55));  // a Sunday
  WritePlan({{0, 0, Monday(23, 0, 0), Monday(23, 59, 59)}, {0, 1, Monday(0, 0, 0), Monday(0, 59, 59)}});
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  // Listed before its file starts: the file is waited for as well.
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 1 && Files().size() == 1; }, 10s));
  const int stopped = window_.Count(kNoticePlanStopped);
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(Files()[0]) > 20000; }, 10s));
  compat::SetTestClock(Day(2024, 1, 1, 0, 0, 1));
  ASSERT_TRUE(WaitFor([&] { return window_.Count(kNoticePlanStopped) > stopped; }, 10s));
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 1 && Files().size() == 2; }, 10s));
  const auto day2 = Files();
  EXPECT_NE(day2[0].filename().string().substr(3, 6), day2[1].filename().string().substr(3, 6));

  // The plan loses Monday's span; ReloadSchedule stops the recording at once and reads it anew.
  WritePlan({{0, 0, Monday(23, 0, 0), Monday(23, 59, 59)}});
  const int before = window_.Count(kNoticePlanStopped);
  core_->ReloadSchedule();
  ASSERT_TRUE(WaitFor([&] { return window_.Count(kNoticePlanStopped) > before; }, 10s));
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(t->RecordingCount(), 0);
}

// A stream silent for 16 s is opened again into a new file; with RecordDisk 200 nothing starts
// until a disk change; a device absent at its span records nothing; a hidden notify window gets
// nothing while recording goes on.
TEST_F(RecorderTest, SilenceDiskCodeAbsentDeviceAndHiddenWindow) {
  Start();
  compat::SetTestClock(Monday(8, 0, 1));
  TRecordTaskMgr plan;
  TRecordTask* absent = plan.Add();
  absent->Host = "127.0.0.99";
  absent->Port = 8000;
  ConvertSlotsToWorkTime(*absent->Days.GetDay(1)->AddWorkTime(), 16, 17);
  TRecordTask* here = plan.Add();
  here->Host = session_->Host;
  here->Port = static_cast<uint16_t>(session_->Port);
  ConvertSlotsToWorkTime(*here->Days.GetDay(1)->AddWorkTime(), 16, 17);
  ASSERT_EQ(plan.Save(), 1);
  compat::ShowWindow(window_.hwnd(), compat::SW_HIDE);
  core_->RecordDisk = 200;
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 1; }, 10s));  // the absent device: none
  ASSERT_TRUE(WaitPasses(3));
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(fs::is_empty(disk_));
  EXPECT_EQ(window_.Total(), 0u);

  compat::ShowWindow(window_.hwnd(), compat::SW_SHOW);
  core_->SetRecordDisk(4);
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 1; }, 10s));
  EXPECT_TRUE(WaitFor([&] { return window_.Count(kNoticeFileStarted) >= 1; }, 5s));
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(Files()[0]) > 20000; }, 10s));

  compat::ShowWindow(window_.hwnd(), compat::SW_HIDE);
  const size_t seen = window_.Total();
  ASSERT_EQ(sim_->Control("stall dvr 1 0 on"), "ok");
  compat::AdvanceTestClock(16000);
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 2; }, 15s));
  ASSERT_EQ(sim_->Control("stall dvr 1 0 off"), "ok");
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto f = Files();
        return f.size() == 2 && fs::file_size(f[1]) > 20000;
      },
      20s));
  EXPECT_EQ(window_.Total(), seen);
  EXPECT_EQ(t->RecordingCount(), 1);
}

// A cell closed while the recorder still works on its manual recording: the cell stops it and
// releases its reader at once (as the main window's close does), and the recorder's pass is held
// past the stream manager's free delay. The reader is freed only once the recorder let go of it.
TEST_F(RecorderTest, AClosedCellsReaderOutlivesTheRecordersHold) {
  Start();
  streams_->SetFreeDelay(300ms);
  std::mutex lock;
  std::condition_variable wake;
  bool hold = false, held = false;  // guarded by lock
  core_->OnRecordEvent = [&](TRecordCore*, int, uint8_t, TNetDVRDataBase*) {
    std::unique_lock<std::mutex> g(lock);
    if (!hold) return;
    held = true;
    wake.notify_all();
    wake.wait_for(g, 10s, [&] { return !hold; });
  };
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitPasses(1));
  TNetDVRDataBase* cell = MakeReader(1, 0, 2);
  ASSERT_TRUE(streams_->AddReader(cell));
  ASSERT_TRUE(streams_->OpenSubChannel(cell, true, false));
  ASSERT_TRUE(t->AddRecording(cell));
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 1 && fs::file_size(Files()[0]) > 20000; }, 20s));
  {
    std::unique_lock<std::mutex> g(lock);
    hold = true;
    ASSERT_TRUE(wake.wait_for(g, 10s, [&] { return held; }));
  }
  t->StopRecording(cell);
  streams_->RemoveReader(cell);
  streams_->ReleaseReader(cell);
  std::this_thread::sleep_for(1s);  // past the free delay, the pass still held
  EXPECT_EQ(streams_->DeferredCount(), 1u) << "freed while the recorder holds it";
  {
    std::lock_guard<std::mutex> g(lock);
    hold = false;
  }
  wake.notify_all();
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  EXPECT_TRUE(WaitFor([&] { return streams_->DeferredCount() == 0; }, 10s));
  EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == Indexed(); }, 10s));
  EXPECT_EQ(Files().size(), 1u);
  EXPECT_NE(NameSeconds(Files()[0]), 1800);
}

// Files of one stream, kind and start second: a manual file stops, and a second manual file
// starts in the same second (the test clock held there). Files of that stem with every length
// the second one may reach lie beside them, so its rename would meet one of them if it took the
// same stem; it takes the next second, and no file is replaced.
TEST_F(RecorderTest, FilesOfOneStreamSecondAndLengthAreNeverReplaced) {
  Start();
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitPasses(1));
  ReaderGuard manual(streams_.get(), MakeReader(1, 0, 2));
  struct StopFirst {
    TRecordCore* core;
    ~StopFirst() { core->SetActive(false); }
  } stop_first{core_.get()};
  ASSERT_TRUE(streams_->AddReader(manual.reader));
  ASSERT_TRUE(streams_->OpenSubChannel(manual.reader, true, false));
  // start: the wall time the file starts at, held there until it started.
  auto record = [&](size_t files_after, TDateTime start) {
    ASSERT_TRUE(t->AddRecording(manual.reader));
    ASSERT_TRUE(WaitFor(
        [&] {
          compat::SetTestClock(start);
          return Files().size() == files_after;
        },
        10s));
    ASSERT_TRUE(WaitFor([&] { return t->Snapshot().size() == 1 && t->Snapshot()[0].Seconds >= 2; }, 10s));
    t->StopRecording(manual.reader);
    ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  };
  const TDateTime second = Monday(7, 59, 52);
  record(1, second);
  ASSERT_FALSE(HasFatalFailure());
  const fs::path first = Files()[0];
  const std::string first_bytes = FileText(first);
  ASSERT_GT(first_bytes.size(), 10240u);
  const std::string stem = first.filename().string().substr(0, 15);
  std::vector<fs::path> others;
  for (int length = 0; length <= 12; ++length) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d.MPG", stem.c_str(), length);
    if (first.filename() == name) continue;
    others.push_back(first.parent_path() / name);
    std::ofstream(others.back()) << "another file " << length;
  }
  record(others.size() + 2, second);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(FileText(first) == first_bytes) << first << " was replaced";
  for (size_t i = 0; i < others.size(); ++i) {
    EXPECT_EQ(FileText(others[i]).rfind("another file ", 0), 0u) << others[i];
    fs::remove(others[i]);
  }
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) EXPECT_GT(fs::file_size(f), 10240u) << f;
  EXPECT_NE(NameSeconds(files[1]), 1800);
  EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == Indexed(); }, 10s));
  EXPECT_EQ(Rows(), Indexed());
}
}  // namespace
}  // namespace corvel::rectest
