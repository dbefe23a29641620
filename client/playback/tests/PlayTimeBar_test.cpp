// The time bar's arithmetic and the day search of a playback window over a real index file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "client/core/FileIndex.h"
#include "client/playback/PlayTimeBar.h"
#include "client/playback/PlaybackSearch.h"
#include "compat/drives.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace timebar;

TDateTime At(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  compat::DateTimeParts p{y, m, d, hh, mm, ss, 0};
  TDateTime v = 0;
  compat::TryEncodeDateTime(p, &v);
  return v;
}

TEST(PlayTimeBar, GeometryTable) {
  const TGeometry base;  // W 42, C0 60, L 1
  // 61 + 21 px into the grid (the first hour column's edge): about half past midnight.
  const double click = ClickFraction(base, 61 + 21);
  EXPECT_NEAR(click * 24 * 60, 30, 1.0);
  EXPECT_DOUBLE_EQ(click, 21.0 / (42 * 24 + 23));

  // A 10:00:00 record of 1800 s: from 61 + 10/24 * (W * 24 + 24), half an hour wide.
  const TBarSpan bar = RecordBarSpan(base, At(2024, 3, 5, 10), 1800);
  EXPECT_TRUE(bar.Visible);
  EXPECT_EQ(bar.From, 61 + static_cast<int>(std::nearbyint(10.0 / 24 * (42 * 24 + 24))));
  EXPECT_NEAR(bar.To - bar.From, (42 * 24 + 24) / 48.0, 1.0);
  EXPECT_EQ(RecordColor(1), 0x00FF00u);  // clLime

  struct Case {
    int w, l, x;
    double fraction;
  };
  // Clicks with scrolling: column L first adds (L - 1) * (W + 1) pixels.
  for (const Case& c : {Case{42, 1, 61, 0.0}, Case{42, 3, 61, 2 * 43 / 1031.0},
                        Case{420, 5, 100, (100 + 4 * 421 - 61) / (420.0 * 24 + 23)}}) {
    const TGeometry g{c.w, 60, c.l};
    EXPECT_DOUBLE_EQ(ClickFraction(g, c.x), c.fraction) << c.w << " " << c.l << " " << c.x;
  }

  // The line at 12:00 and its inverse with the click: within a pixel of each other.
  const int x = TimeLineX(base, At(2024, 3, 5, 12));
  EXPECT_EQ(x, 60 + 1031 / 2 + 1);
  EXPECT_NEAR(ClickFraction(base, x), 0.5, 2.0 / 1031);

  // A record left of the visible columns is not drawn; one that straddles them starts at 61.
  const TGeometry scrolled{42, 60, 12};
  EXPECT_FALSE(RecordBarSpan(scrolled, At(2024, 3, 5, 2), 600).Visible);
  const TBarSpan straddle = RecordBarSpan(scrolled, At(2024, 3, 5, 10), 7200);
  EXPECT_TRUE(straddle.Visible);
  EXPECT_EQ(straddle.From, kBarLeft);
  // A record of 0 s is still a pixel wide.
  const TBarSpan thin = RecordBarSpan(base, At(2024, 3, 5, 8), 0);
  EXPECT_EQ(thin.To - thin.From, 1);

  EXPECT_EQ(RecordColor(2), 0x00FFFFu);
  EXPECT_EQ(RecordColor(3), 0xFF0000u);
  EXPECT_EQ(RecordColor(4), 175u);
  EXPECT_EQ(RecordColor(9), 0u);
  EXPECT_EQ(BaseColumnWidth(42 * 24 + 90), 42);
}

// The click, the line and the tip share one scale at every zoom and scroll: the line drawn for
// the time a pixel gives stands on that pixel, and a time's line gives that time back to within
// a pixel (the tip once showed (L - 1) pixels earlier than the click played).
TEST(PlayTimeBar, TheLineStandsWhereTheClickAtItPlaysAtEveryZoom) {
  const int grid = 1100;
  const int base = BaseColumnWidth(grid);
  for (int level : {0, 1, 2}) {
    for (int left : {1, 12, 20, 24}) {
      const TZoom z = ZoomFor(level, base, grid, kColumn0Width, left);
      const TGeometry g{z.ColWidth, kColumn0Width, z.LeftCol};
      SCOPED_TRACE(testing::Message() << "level " << level << ", first column " << g.LeftCol);
      for (int x = kBarLeft; x < grid; x += 37) {
        const double f = ClickFraction(g, x);
        if (x < DayStartX(g) || x >= DayStartX(g) + DayPixels(g)) {
          EXPECT_TRUE(f >= 0 && f < 1) << x << " lies outside the day, its time within it";
          continue;
        }
        EXPECT_EQ(TimeLineX(g, 1.0 + f + 1e-9), x);
      }
      for (int minute = 0; minute < 24 * 60; minute += 7) {
        const double f = minute / 1440.0;
        EXPECT_NEAR(ClickFraction(g, TimeLineX(g, 1.0 + f)), f, 1 / DayPixels(g)) << minute;
      }
    }
  }
}

TEST(PlayTimeBar, ZoomLevelsCycleAndTakeTheLastClickedColumn) {
  EXPECT_EQ(NextZoomLevel(0), 1);
  EXPECT_EQ(NextZoomLevel(1), 2);
  EXPECT_EQ(NextZoomLevel(2), 0);
  const int grid = 42 * 24 + 90;
  TZoom z = ZoomFor(1, 42, grid, 60, 11);
  EXPECT_EQ(z.ColWidth, 420);
  EXPECT_EQ(z.LeftCol, 11);
  z = ZoomFor(2, 42, grid, 60, 0);  // nothing clicked yet: column 1
  EXPECT_EQ(z.ColWidth, grid - 60 - 6);
  EXPECT_EQ(z.LeftCol, 1);
  z = ZoomFor(0, 42, grid, 60, 11);
  EXPECT_EQ(z.ColWidth, 42);
  EXPECT_EQ(z.LeftCol, 1);
  // At level 2 one hour fills the grid: the line for 11:30 in column 12 first lies mid-grid.
  const TZoom z2 = ZoomFor(2, 42, grid, 60, 12);
  const int x = TimeLineX({z2.ColWidth, 60, z2.LeftCol}, At(2024, 3, 5, 11, 30));
  EXPECT_NEAR(x, 60 + z2.ColWidth / 2, 24);
}

// A click on a record's bar plays that record: on the day's scale (W 35, about 98 s a pixel) a
// file of 11 s is one pixel, and the click's own fraction lies beside it.
TEST(PlayTimeBar, AClickOnARecordsBarLandsInThatRecord) {
  const TGeometry day{35, 60, 1};
  const TDateTime start = At(2024, 3, 5, 6, 22, 38);
  const std::vector<TRecordSpan> one = {{start, 11}};
  const TBarSpan bar = RecordBarSpan(day, start, 11);
  ASSERT_EQ(bar.To - bar.From, 1);
  const double own = std::floor(start) + ClickFraction(day, bar.From);
  // What the bare click gives: beside the file (a pixel's 98 s from the bar's own rounding).
  EXPECT_TRUE(own < start || own >= start + 11 / 86400.0) << (own - start) * 86400 << " s";
  struct Case {
    int dx;                     // from the bar's first pixel
    std::optional<int> second;  // into the record; nullopt: no record hit
  };
  for (const Case& c : {Case{0, 0}, Case{-1, 0}, Case{1, 0}, Case{-2, std::nullopt}, Case{2, std::nullopt}}) {
    const auto t = ClickTimeOnRecords(day, one, bar.From + c.dx);
    ASSERT_EQ(t.has_value(), c.second.has_value()) << c.dx;
    if (t) {
      EXPECT_NEAR((*t - start) * 86400, *c.second, 1e-3) << c.dx;
    }
  }

  // Zoomed to an hour the grid (W 886, about 4 s a pixel): the pointer's place along the bar, never
  // past the last whole second.
  const TGeometry hour{886, 60, 7};
  const std::vector<TRecordSpan> two = {{start, 11}, {start + 13 / 86400.0, 9}};
  const TBarSpan first = RecordBarSpan(hour, two[0].Start, 11), second = RecordBarSpan(hour, two[1].Start, 9);
  ASSERT_GE(first.To - first.From, 2);
  for (int x = first.From; x < first.To; ++x) {
    const auto t = ClickTimeOnRecords(hour, two, x);
    ASSERT_TRUE(t);
    const double s = (*t - start) * 86400;
    EXPECT_GE(s, 11.0 * (x - first.From) / (first.To - first.From) - 1) << x;
    EXPECT_LE(s, 10.0 + 1e-6) << x;
  }
  // Each bar's own pixels take that bar, not its neighbour one pixel away.
  EXPECT_NEAR((*ClickTimeOnRecords(hour, two, second.From) - two[1].Start) * 86400, 0, 1e-3);
  EXPECT_LT(*ClickTimeOnRecords(hour, two, first.To - 1), two[1].Start);
  EXPECT_FALSE(ClickTimeOnRecords(hour, {}, first.From));
}

// Zoomed, a click on a mark plays the time under the pointer, whatever part of the mark is shown:
// its seconds count from the record's own start, also when that start is scrolled off the left
// (the drawn part then begins at the grid's edge) or its end off the right.
TEST(PlayTimeBar, AZoomedClickOnAMarkPlaysThePointersTimeWhereverTheMarkStarts) {
  const int grid = 1100;  // the page's grid: base width 42
  const int base = BaseColumnWidth(grid);
  const TZoom ten = ZoomFor(1, base, grid, kColumn0Width, 11), hour = ZoomFor(2, base, grid, kColumn0Width, 11);
  struct Case {
    const char* what;
    TZoom zoom;
    int left_col;  // the first hour column shown (hour + 1)
    TDateTime start;
    int seconds;
    TDateTime pointer;
  };
  const Case cases[] = {
      {"x10, start off the left", ten, 11, At(2024, 3, 5, 9, 50), 1800, At(2024, 3, 5, 10, 0, 25)},
      {"x10, start off the left, later", ten, 11, At(2024, 3, 5, 9, 50), 1800, At(2024, 3, 5, 10, 10, 20)},
      {"hour, start off the left", hour, 11, At(2024, 3, 5, 9, 50), 1800, At(2024, 3, 5, 10, 10, 11)},
      {"hour, start off the left, end off the right", hour, 11, At(2024, 3, 5, 9, 30), 7200, At(2024, 3, 5, 10, 40, 3)},
      {"hour, end off the right", hour, 10, At(2024, 3, 5, 9, 50), 1800, At(2024, 3, 5, 9, 57, 30)},
      {"x10, all shown", ten, 10, At(2024, 3, 5, 9, 50), 1800, At(2024, 3, 5, 10, 5, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TGeometry g{c.zoom.ColWidth, kColumn0Width, c.left_col};
    const int x = TimeLineX(g, c.pointer);
    ASSERT_GT(x, kBarLeft);
    ASSERT_LT(x, grid);
    const auto t = ClickTimeOnRecords(g, {{c.start, c.seconds}}, x);
    ASSERT_TRUE(t);
    // Within the pixel under the pointer (the bars' scale is a pixel a day wider than the line's).
    const double pixel = 86400.0 / (g.ColWidth * 24 + 23);
    EXPECT_NEAR((*t - c.pointer) * 86400, 0, 2 * pixel + 1) << (*t - c.start) * 86400 << " s into the file";
  }
}

TEST(PlaybackSearch, DayRowsOfOneCameraFromTheIndexWithTheWholeHost) {
  const fs::path disk = test::HomeDir() / "diskD";
  const std::string host = "a-very-long-ddns-name-of-the-recorder.example.net";  // over 32 characters
  fs::create_directories(disk / "FDB" / host);
  compat::SetDriveOverride({{4, disk, 64ull << 30, compat::DRIVE_FIXED}});
  TFileIndex index((test::HomeDir() / "fiData2.idx").string());
  struct Row {
    const char* name;
    int channel, type;
    TDateTime dt;
    bool on_disk;
  };
  const TDateTime day = At(2024, 3, 5);
  const Row rows[] = {
      {"101240305100000"
       "1800.MPG",
       0, 1, At(2024, 3, 5, 10), true},
      {"301240305120000"
       "0600.MPG",
       0, 3, At(2024, 3, 5, 12), false},
      {"102240305100000"
       "1800.MPG",
       1, 1, At(2024, 3, 5, 10), true},  // another channel
      {"101240304100000"
       "1800.MPG",
       0, 1, At(2024, 3, 4, 10), true},  // another day
  };
  for (const Row& r : rows) {
    TFileIndexData d;
    d.LOGHOST = host;
    d.SNO = static_cast<uint8_t>(r.channel);
    d.TYPE = static_cast<uint8_t>(r.type);
    d.DT = r.dt;
    d.FILE = "D:\\FDB\\" + host + "\\" + r.name;
    ASSERT_TRUE(index.InsertRow(d));
    if (r.on_disk) std::ofstream(disk / "FDB" / host / r.name) << "x";
  }
  std::vector<TRecordRow> found;
  ASSERT_TRUE(QueryDayRecords(index, host, 0, day, kRecTypeAll, &found));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Seconds, 1800);
  EXPECT_NEAR(found[0].Start, At(2024, 3, 5, 10), 1e-6);
  EXPECT_TRUE(RecordFileExists(found[0].File));
  EXPECT_FALSE(RecordFileExists(found[1].File));
  EXPECT_EQ(FirstRowAt(found, At(2024, 3, 5, 10, 29, 59)), &found[0]);
  EXPECT_EQ(FirstRowAt(found, At(2024, 3, 5, 10, 30)), nullptr);
  ASSERT_TRUE(QueryDayRecords(index, host, 0, day, 3, &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Type, 3);
  // The host cut to 32 characters finds nothing: the filter takes the whole host.
  ASSERT_TRUE(QueryDayRecords(index, host.substr(0, 32), 0, day, kRecTypeAll, &found));
  EXPECT_TRUE(found.empty());
  compat::ClearDriveOverride();
}

TEST(PlaybackSearch, PesDurationFromTheName) {
  EXPECT_EQ(GetPesDuration("/x/100000-101500.pes"), 900);
  EXPECT_EQ(GetPesDuration("101500-100000.pes"), 600);
  EXPECT_EQ(GetPesDuration("garbage.pes"), 600);
}

}  // namespace
}  // namespace corvel
