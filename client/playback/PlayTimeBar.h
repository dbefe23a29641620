#pragma once
// The 24-hour time bar of the playback page as arithmetic, without widgets: where a click lands
// in the day, where a record's bar is drawn, where the red position line stands, what the tip
// shows, and the three zoom levels. The page's grid draws and clicks through these alone.
//
// Geometry: column 0 holds the row titles (C0 pixels wide); columns 1..24 are the hours, each
// W pixels wide plus a 1-pixel grid line; L is the first visible hour column (1 unless zoomed and
// scrolled). Record bars are drawn from grid x 61 on (C0 + the grid line), scaled over W * 24 + 24
// pixels a day; the line, clicks and the tip use W * 24 + 23 from the same left edge. The two
// scales differ by one pixel a day, as the page has always drawn them.

#include <cstdint>
#include <optional>
#include <vector>

#include "compat/datetime.h"
#include "compat/types.h"

namespace corvel::timebar {

using compat::TDateTime;

inline constexpr int kColumn0Width = 60;
inline constexpr int kBaseColumnWidth = 42;
inline constexpr int kBarLeft = 61;  // no record bar starts left of this grid x

struct TGeometry {
  int ColWidth = kBaseColumnWidth;  // W
  int Col0Width = kColumn0Width;    // C0
  int LeftCol = 1;                  // L
};

// The base column width of a grid: (width - 90) div 24.
int BaseColumnWidth(int grid_width);

// The day's scale of the position line, the click and the tip (one mapping, so that the tip
// tells what a click there plays and the line stands where it played): the day's 00:00 lies at
// grid x DayStartX (the first hour column's left edge, less the columns scrolled off the left,
// W + 1 pixels each with their grid line) and the day spans DayPixels = W * 24 + 23 pixels.
double DayPixels(const TGeometry& g);
int DayStartX(const TGeometry& g);
// The fraction of the day at grid x (a click or the pointer): (x - DayStartX) / DayPixels, kept
// within the day (0 to its last second).
double ClickFraction(const TGeometry& g, int x);
// The grid x of the position line, its inverse: DayStartX + trunc(DayPixels * min(Frac(position), 1)).
int TimeLineX(const TGeometry& g, TDateTime position);

// A record's bar in grid x, from (inclusive) to (exclusive); Visible false when it lies wholly
// left of kBarLeft after scrolling. From is where the drawn part starts (never left of
// kBarLeft); Start is where the record itself starts, left of From when scrolled off.
struct TBarSpan {
  int From = 0;
  int To = 0;
  bool Visible = false;
  int Start = 0;
};
TBarSpan RecordBarSpan(const TGeometry& g, TDateTime start, int seconds);

// The time a click at grid x on a record's bar plays: the bar is what the operator aims at, and
// the day's scale puts a minute or more into one pixel (the click's own fraction may lie beyond a
// short file drawn under the pointer). A bar is hit from one pixel before it to one after it, the
// bar under the pointer before a neighbour; the time is the pointer's place along the whole
// record (its first pixel the record's start, wherever the bar is scrolled to), never past its
// last whole second. nullopt when no bar of the records (start and seconds of each) is hit.
struct TRecordSpan {
  TDateTime Start = 0;
  int Seconds = 0;
};
std::optional<TDateTime> ClickTimeOnRecords(const TGeometry& g, const std::vector<TRecordSpan>& records, int x);

// The bar colour of a record type ($00BBGGRR): 1 clLime, 2 clYellow, 3 clBlue, 4 the value 175,
// any other clBlack.
COLORREF RecordColor(int type);

// Zoom levels 0 -> 1 -> 2 -> 0. Level 0: the base width, column 1 first; level 1: ten times the
// base width; level 2: one hour fills the grid (grid width - C0 - 6). On levels 1 and 2 the last
// clicked column (1 when none, 0) becomes the first visible one.
struct TZoom {
  int Level = 0;
  int ColWidth = kBaseColumnWidth;
  int LeftCol = 1;
};
int NextZoomLevel(int level);
TZoom ZoomFor(int level, int base_width, int grid_width, int col0_width, int last_clicked_col);

}  // namespace corvel::timebar
