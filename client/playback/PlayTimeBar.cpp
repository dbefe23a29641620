/*
 * Converts between times of day and grid pixels for the playback time bar. The functions keep no
 * state: each takes the geometry or sizes it needs, and the positions all start from DayStartX, so
 * scrolling is handled in one place. RecordBarSpan gives the drawn bar, and ClickTimeOnRecords
 * runs it again for each record, so hits match what is drawn.
 */
#include "client/playback/PlayTimeBar.h"

#include <algorithm>
#include <cmath>

namespace corvel::timebar {

namespace {

// Floor keeps the result in 0 to 1 for negative values too: -0.25 gives 0.75.
double Frac(double v) {
  return v - std::floor(v);
}

// Nearest integer, halves to even (the controls' rounding).
int RoundHalfEven(double v) {
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int>(std::nearbyint(v));
}

}  // namespace

int BaseColumnWidth(int grid_width) {
  return (grid_width - 90) / 24;
}

double DayPixels(const TGeometry& g) {
  return g.ColWidth * 24 + 23;
}

// With the default widths 00:00 lies at 61; with LeftCol 3 it lies at 61 - 43 * 2 = -25.
int DayStartX(const TGeometry& g) {
  return g.Col0Width + 1 - (g.ColWidth + 1) * (g.LeftCol - 1);
}

double ClickFraction(const TGeometry& g, int x) {
  // Past the last hour's column (the grid's room after it) is still the day's last second.
  return std::clamp((x - DayStartX(g)) / DayPixels(g), 0.0, 86399.0 / 86400);
}

int TimeLineX(const TGeometry& g, TDateTime position) {
  const double f = std::min(Frac(position), 1.0);
  return DayStartX(g) + static_cast<int>(std::trunc(DayPixels(g) * f));
}

TBarSpan RecordBarSpan(const TGeometry& g, TDateTime start, int seconds) {
  const double day = g.ColWidth * 24 + 24;
  int from = RoundHalfEven(Frac(start) * day);
  const int to = RoundHalfEven((Frac(start) + seconds / 86400.0) * day);
  // A short record still gets one pixel, taken on its left: ten seconds at noon at width 42 round
  // to 516 and 516, so the bar becomes 515 to 516.
  if (from >= to) from = to - 1;
  TBarSpan span;
  span.Start = DayStartX(g) + from;
  span.From = std::max(span.Start, kBarLeft);
  span.To = DayStartX(g) + to;
  span.Visible = span.To > kBarLeft;
  return span;
}

std::optional<TDateTime> ClickTimeOnRecords(const TGeometry& g, const std::vector<TRecordSpan>& records, int x) {
  const TRecordSpan* best = nullptr;
  TBarSpan best_span;
  int best_distance = 2;  // pixels outside a bar; 0 inside
  for (const TRecordSpan& r : records) {
    if (r.Seconds <= 0) continue;
    const TBarSpan span = RecordBarSpan(g, r.Start, r.Seconds);
    if (!span.Visible) continue;
    // To is exclusive, so x == To already counts as one pixel outside.
    const int distance = x < span.From ? span.From - x : (x >= span.To ? x - span.To + 1 : 0);
    // Strictly less: among equally near bars the first in the list wins, and the starting 2
    // rejects anything farther than one pixel.
    if (distance < best_distance) {
      best = &r;
      best_span = span;
      best_distance = distance;
    }
  }
  if (best == nullptr) return std::nullopt;
  // Along the whole record, not only its drawn part: a bar scrolled off the left still starts
  // where the record does.
  const int width = std::max(best_span.To - best_span.Start, 1);
  const int along = std::clamp(x - best_span.Start, 0, width - 1);
  // For 600 seconds drawn over 7 pixels, the last pixel (6) gives 600 * 6 / 7 = 514.
  const int second = std::min(best->Seconds * along / width, std::max(best->Seconds - 1, 0));
  return best->Start + second / 86400.0;
}

COLORREF RecordColor(int type) {
  switch (type) {
    case 1:
      return 0x00FF00;  // clLime
    case 2:
      return 0x00FFFF;  // clYellow
    case 3:
      return 0xFF0000;  // clBlue
    case 4:
      return 175;
    default:
      return 0;  // clBlack
  }
}

int NextZoomLevel(int level) {
  return level >= 2 || level < 0 ? 0 : level + 1;
}

// An unknown level falls back to level 0, and a clicked column above 24 counts as 24.
TZoom ZoomFor(int level, int base_width, int grid_width, int col0_width, int last_clicked_col) {
  TZoom z;
  z.Level = level;
  const int first = last_clicked_col >= 1 ? std::min(last_clicked_col, 24) : 1;
  switch (level) {
    case 1:
      z.ColWidth = base_width * 10;
      z.LeftCol = first;
      break;
    case 2:
      z.ColWidth = std::max(grid_width - col0_width - 6, 1);
      z.LeftCol = first;
      break;
    default:
      z.Level = 0;
      z.ColWidth = base_width;
      z.LeftCol = 1;
      break;
  }
  return z;
}

}  // namespace corvel::timebar
