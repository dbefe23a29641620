// The event list, the cell alarm marks, the clock's texts, the device-state and disk callbacks
// and the settings reload, against a recording view, a real operation log and a real recorder.

#include "client/main/MainEvents.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "client/core/LogCore.h"
#include "client/main/tests/TestView.h"
#include "client/recording/RecordCore.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace corvel::mainwnd;
using corvel::mainwnd::test::TestView;
using corvel::test::WaitFor;
using namespace std::chrono_literals;

std::time_t LocalStamp(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(EventLines, SixtyLinesKeepFiftyOneNewestOnTop) {
  TEventLines lines;
  for (int i = 0; i < 60; ++i) lines.Add(i, "line " + std::to_string(i), i % 3);
  ASSERT_EQ(lines.Lines().size(), 51u);
  EXPECT_EQ(lines.Lines().front().Text, "line 59");
  EXPECT_EQ(lines.Lines().back().Text, "line 9");
  // Kind modulo 4 with its name; image 1 or 2 for icon 1 or 2, else 0.
  EXPECT_EQ(lines.Lines().front().Kind, 59 % 4);
  EXPECT_EQ(lines.Lines().front().KindName, "System");
  EXPECT_EQ(lines.Lines().front().Image, 59 % 3);
}

TEST(EventLines, KindsIconsTimesAndRowColours) {
  struct Case {
    int kind, icon;
    const char* name;
    int image;
  } cases[] = {{0, 0, "Preview", 0}, {1, 1, "Control", 1}, {2, 2, "Alarm", 2},
               {3, 3, "System", 0},  {7, -1, "System", 0}, {260, 258, "Preview", 0}};
  for (const Case& c : cases) {
    TEventLines lines;
    const TEventLine& line = lines.Add(c.kind, "t", c.icon, LocalStamp(2026, 3, 4, 5, 6, 7));
    EXPECT_EQ(line.KindName, c.name) << c.kind;
    EXPECT_EQ(line.Image, c.image) << c.icon;
    EXPECT_EQ(line.Time, "2026-03-04 05:06:07");
  }
  EXPECT_EQ(TEventLines::RowColor(1, 0xF8D8AC), 0xF8D8ACu);
  EXPECT_EQ(TEventLines::RowColor(0, 0xF8D8AC), 0xEECEA2u);
  EXPECT_EQ(TEventLines::RowColor(2, 0xF8D8AC), 0xEECEA2u);
}

TEST(AlarmMarks, ClearAfterTenSecondsOnEveryCellAlsoAcrossTheTickWrap) {
  TAlarmMarks marks(81);
  const uint32_t t = 50000;
  marks.Set(3, t);
  marks.Set(80, t);
  marks.Set(81, t);  // no such cell
  marks.Set(-1, t);
  EXPECT_TRUE(marks.Expire(t + 10000).empty());  // not older than 10000 ms yet
  EXPECT_EQ(marks.Expire(t + 10001), (std::vector<int>{3, 80}));
  EXPECT_FALSE(marks.IsSet(80));
  EXPECT_TRUE(marks.Expire(t + 60000).empty());

  // A mark set just before the 32-bit tick count wrapped.
  marks.Set(64, 0xFFFFF000u);
  EXPECT_TRUE(marks.Expire(0x00001000u).empty());  // 8192 ms later
  EXPECT_EQ(marks.Expire(0x00001800u), (std::vector<int>{64}));
  // A mark at tick 0 still counts as set.
  marks.Set(0, 0);
  EXPECT_TRUE(marks.IsSet(0));
  EXPECT_EQ(marks.Expire(20000), (std::vector<int>{0}));
}

TEST(MainClock, Texts) {
  EXPECT_EQ(TMainClock::TimerText(LocalStamp(2026, 12, 19, 3, 4, 5)), "2026-12-19 03:04:05[Saturday]");
  EXPECT_EQ(TMainClock::TimerText(LocalStamp(2026, 12, 20, 23, 59, 59)), "2026-12-20 23:59:59[Sunday]");
  EXPECT_EQ(TMainClock::StateText(5, 12, 40), "CPU:  5%/12%  MEM: 40%");
  EXPECT_EQ(TMainClock::StateText(100, 0, 7), "CPU: 100%/ 0%  MEM: 7%");
  const uint64_t gib = 1024ull * 1024 * 1024;
  EXPECT_EQ(TMainClock::MemoryPercent(8 * gib, 2 * gib), 75);
  EXPECT_EQ(TMainClock::MemoryPercent(0, 0), 0);
  EXPECT_EQ(TMainClock::MemoryPercent(gib, 2 * gib), 0);

  TMainClock clock;
  clock.SetKeepAwake(false);
  TClockTexts first = clock.Tick();
  TClockTexts second = clock.Tick();
  EXPECT_EQ(clock.RunSeconds(), 2u);
  EXPECT_EQ(first.RunTime, "[00:00:01]");
  EXPECT_EQ(second.RunTime, "[00:00:02]");
  EXPECT_EQ(second.State.rfind("CPU: ", 0), 0u) << second.State;
  EXPECT_NE(second.State.find("%  MEM: "), std::string::npos) << second.State;
}

int OperationRows(corvel::TLogClass& log) {
  log.Flush();
  int count = 0;
  corvel::TLogFilter any;
  any.MT = corvel::kLogOperation;
  any.to = 1e6;  // every date
  auto result = log.OpenQuery(any, &count);
  log.CloseQuery(std::move(result));
  return count;
}

TEST(MainEvents, DeviceStateAndDiskEvents) {
  TestView view;
  corvel::TLogClass log((corvel::test::HomeDir() / "MSLog.db").string(), 3600 * 1000);
  corvel::TRecordCore recorder(nullptr, nullptr, corvel::test::HomeDir());
  int used_disks = 1;
  TMainEvents events(view, {&recorder, &log, [&] { return used_disks; }, [] { return std::string("admin"); }});

  events.DeviceStateChanged("10.0.0.5", 8000, true);
  events.DeviceStateChanged("10.0.0.5", 8000, false);
  EXPECT_TRUE(view.device_images.empty());  // queued for the UI thread
  view.RunPosted();
  using Image = std::tuple<std::string, int, int>;
  EXPECT_EQ(view.device_images, (std::vector<Image>{{"10.0.0.5", 8000, 4}, {"10.0.0.5", 8000, 5}}));

  // Full twice: the recorder is marked once and one row is written.
  events.DiskFullEvent();
  events.DiskFullEvent();
  EXPECT_TRUE(recorder.DiskFull);
  EXPECT_EQ(OperationRows(log), 1);

  // No enabled disk: the system line, no row.
  used_disks = 0;
  recorder.DiskFull = false;
  events.DiskFullEvent();
  view.RunPosted();
  ASSERT_EQ(view.lines.Lines().size(), 1u);
  EXPECT_EQ(view.lines.Lines()[0].Text, "No disk set!");
  EXPECT_EQ(view.lines.Lines()[0].Kind, 3);
  EXPECT_EQ(view.lines.Lines()[0].Image, 2);
  EXPECT_FALSE(recorder.DiskFull);

  events.DiskChangedEvent(5);
  EXPECT_EQ(recorder.RecordDisk.load(), 5);

  // Quiet: every callback is ignored, also work queued before the flag was set.
  events.DeviceStateChanged("10.0.0.5", 8000, true);
  view.quiet = true;
  events.DeviceStateChanged("10.0.0.5", 8000, false);
  used_disks = 1;
  events.DiskFullEvent();
  events.DiskChangedEvent(6);
  view.RunPosted();
  EXPECT_EQ(view.device_images.size(), 2u);
  EXPECT_FALSE(recorder.DiskFull);
  EXPECT_EQ(recorder.RecordDisk.load(), 5);
}

TEST(MainEvents, ClosingWaitsForARunningReloadAndLaterReloadsAreRefused) {
  TestView view;
  TMainEvents events(view, {});
  std::latch release(1);
  std::atomic<bool> step_ran{false};
  std::atomic<bool> quiet_inside{false};
  ASSERT_TRUE(events.ReloadAfterSetup([&] {
    quiet_inside = view.quiet.load();
    release.wait();
    step_ran = true;
  }));
  EXPECT_TRUE(events.Reloading());
  EXPECT_FALSE(events.ReloadAfterSetup([] {}));  // one at a time

  // Eight workers hand lines over while the window closes: none of them waits for it.
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&view, w] {
      for (int i = 0; i < 50; ++i) view.Post([&view, w, i] { view.AddEventLine(0, std::to_string(w * 100 + i), 0); });
    });
  }
  std::atomic<bool> closed{false};
  std::thread closing([&] {
    events.StopReloads();
    closed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(closed);  // still waiting for the reload
  release.count_down();
  for (auto& t : workers) t.join();
  closing.join();
  EXPECT_TRUE(step_ran);
  EXPECT_TRUE(quiet_inside);
  EXPECT_FALSE(view.quiet);  // the reload cleared its own flag before the closing went on
  EXPECT_FALSE(events.ReloadAfterSetup([] {}));
  EXPECT_EQ(view.RunPosted(), 400);
  EXPECT_EQ(view.lines.Lines().size(), 51u);
}

TEST(MainEvents, ReloadDoesNothingWhileQuietAndAFailingStepStillClearsTheFlag) {
  TestView view;
  TMainEvents events(view, {});
  view.quiet = true;
  EXPECT_FALSE(events.ReloadAfterSetup([] { FAIL() << "ran while quiet"; }));
  view.quiet = false;
  ASSERT_TRUE(events.ReloadAfterSetup([] { throw std::runtime_error("alarm file"); }));
  ASSERT_TRUE(WaitFor([&] { return !events.Reloading(); }, 20s));
  EXPECT_FALSE(view.quiet);
  EXPECT_TRUE(events.ReloadAfterSetup([] {}));
}

}  // namespace
