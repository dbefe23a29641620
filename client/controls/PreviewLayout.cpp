/*
 * Computes rectangles for the split view from plain arithmetic, keeping no state beyond one
 * constant table. SplitterLayout finds the table row of a splitter value and lets that row's
 * function fill a vector of cell bounds, indexed by layout position. The lookup functions read the
 * same table, so a new layout needs only its function and a row whose Cells covers every index
 * that function writes. VideoPanelBounds then places the picture inside one cell, and PenZone maps
 * a point on the panel to a pen position.
 */
#include "client/controls/PreviewLayout.h"

#include <cmath>

#include "client/controls/ControlTypes.h"

namespace corvel {
namespace {

// A grid of n columns and rows with 1-pixel separators: unit sizes w x h.
struct Grid {
  int w = 0;
  int h = 0;
  // The n - 1 separators come off before dividing, and the result is rounded, so n units may miss
  // or overrun the total by a few pixels. Width 102 with n = 4 gives 99 / 4 = 24.75, so w = 25 and
  // the units with separators span 103. Layouts that must end exactly at the edge compute their
  // last column or row from W or H instead.
  Grid(int n, int width, int height)
      : w(RoundHalfEven(static_cast<double>(width - (n - 1)) / n)),
        h(RoundHalfEven(static_cast<double>(height - (n - 1)) / n)) {}
  int Col(int c) const { return c * (w + 1); }
  int Row(int r) const { return r * (h + 1); }
  // A unit cell at column c, row r.
  TCellBounds At(int c, int r) const { return {Col(c), Row(r), w, h}; }
  // A k x k cell whose top-left unit is at column c, row r.
  TCellBounds Big(int k, int c, int r) const { return {Col(c), Row(r), k * w + (k - 1), k * h + (k - 1)}; }
};

// Two cells of half height, centred vertically. The right one is placed from the right edge and
// ends exactly at W: for W = 801, w is 399, the left cell covers x 1 to 399 and the right one
// starts at 401 with width 400.
void Layout2(std::vector<TCellBounds>& b, int W, int H) {
  const int w = RoundHalfEven(static_cast<double>(W - 3) / 2);
  const int h = RoundHalfEven(static_cast<double>(H - 3) / 2);
  const int top = (H - h) / 2;
  b[0] = {1, top, w, h};
  b[1] = {W - w - 1, top, w + 1, h};
}

// The big cell takes three of four columns, including the two separators between them, and uses H
// directly, so rounding of the row height does not affect it.
void Layout5(std::vector<TCellBounds>& b, int W, int H) {
  const Grid g(4, W, H);
  b[0] = {0, 0, 3 * g.w + 2, H};
  for (int i = 1; i <= 4; ++i) b[i] = {3 * g.w + 3, (i - 1) * (g.h + 1), g.w, g.h};
}

void Layout6(std::vector<TCellBounds>& b, int W, int H) {
  const Grid g(3, W, H);
  b[0] = g.Big(2, 0, 0);
  b[1] = g.At(2, 0);
  b[2] = g.At(2, 1);
  for (int i = 3; i <= 5; ++i) b[i] = g.At(i - 3, 2);
}

void Layout8(std::vector<TCellBounds>& b, int W, int H) {
  const Grid g(4, W, H);
  b[0] = g.Big(3, 0, 0);
  for (int i = 1; i <= 3; ++i) b[i] = g.At(3, i - 1);
  for (int i = 4; i <= 7; ++i) b[i] = g.At(i - 4, 3);
}

void Layout10(std::vector<TCellBounds>& b, int W, int H) {
  const Grid g(4, W, H);
  b[0] = g.Big(2, 0, 0);
  b[1] = g.Big(2, 2, 0);
  for (int i = 2; i <= 9; ++i) b[i] = g.At((i - 2) % 4, 2 + (i - 2) / 4);
}

void Layout13(std::vector<TCellBounds>& b, int W, int H) {
  const Grid g(4, W, H);
  b[0] = g.Big(2, 0, 0);
  // Fills the 2 x 2 block right of the big cell row by row: 1 and 2 go to row 0, 3 and 4 to row 1,
  // odd numbers on the left.
  for (int i = 1; i <= 4; ++i) b[i] = g.At(i % 2 == 1 ? 2 : 3, i < 3 ? 0 : 1);
  for (int i = 5; i <= 8; ++i) b[i] = g.At(i - 5, 2);
  for (int i = 9; i <= 12; ++i) b[i] = g.At(i - 9, 3);
}

void Layout17(std::vector<TCellBounds>& b, int W, int H) {
  const Grid g(5, W, H);
  for (int i = 1; i <= 5; ++i) b[i] = g.At(i - 1, 0);
  b[0] = g.Big(3, 1, 1);
  // Each pair goes to the two sides of the big cell, right side first: 6 is at column 4 and 7 at
  // column 0 of row 1, 8 and 9 follow in row 2.
  for (int i = 6; i <= 11; ++i) b[i] = g.At(i % 2 == 0 ? 4 : 0, 1 + (i - 6) / 2);
  for (int i = 12; i <= 16; ++i) b[i] = g.At(i - 12, 4);
}

// Column of the cells right of a big cell, three to a row: 1, 2, 0 for i mod 3.
int ThreeColumn(int i, int first) {
  return first + (i % 3 == 0 ? 2 : i % 3 - 1);
}

void Layout22(std::vector<TCellBounds>& b, int W, int H) {
  const Grid g(5, W, H);
  b[0] = g.Big(2, 0, 0);
  for (int i = 1; i <= 6; ++i) b[i] = g.At(ThreeColumn(i, 2), i < 4 ? 0 : 1);
  for (int i = 7; i <= 11; ++i) b[i] = g.At(i - 7, 2);
  for (int i = 12; i <= 16; ++i) b[i] = g.At(i - 12, 3);
  for (int i = 17; i <= 21; ++i) b[i] = g.At(i - 17, 4);
}

void Layout28(std::vector<TCellBounds>& b, int W, int H) {
  const Grid g(6, W, H);
  // Column 5 starts at 5 * w + 5, so this width absorbs the rounding and ends the column at W - 1.
  const int last_width = W - 5 * g.w - 6;
  b[0] = g.Big(3, 0, 0);
  for (int i = 1; i <= 9; ++i) {
    const int c = ThreeColumn(i, 3);
    b[i] = g.At(c, (i - 1) / 3);
    if (c == 5) b[i].Width = last_width;
  }
  // Three rows laid from the bottom edge; the last one reaches down to it.
  const int tops[3] = {H - 3 * g.h - 4, H - 2 * g.h - 3, H - g.h - 2};
  for (int i = 10; i <= 27; ++i) {
    const int row = (i - 10) / 6;
    const int c = (i - 10) % 6;
    b[i] = {g.Col(c), tops[row], c == 5 ? last_width : g.w, row == 2 ? g.h + 2 : g.h};
  }
}

// Cells beyond rows x cols, or beyond the vector, are left as they were. The last column and row
// take what remains: W = 100 with 3 columns gives cw = 33, so column 2 starts at 68 and is 32
// wide.
void Layout32(std::vector<TCellBounds>& b, int W, int H, int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  const int cw = RoundHalfEven(static_cast<double>(W - (cols - 1)) / cols);
  const int ch = RoundHalfEven(static_cast<double>(H - (rows - 1)) / rows);
  const int n = static_cast<int>(b.size());
  for (int i = 0; i < n && i < rows * cols; ++i) {
    const int c = i % cols;
    const int r = i / cols;
    b[i] = {c * (cw + 1), r * (ch + 1), c == cols - 1 ? W - c * (cw + 1) : cw, r == rows - 1 ? H - r * (ch + 1) : ch};
  }
}

void Layout33(std::vector<TCellBounds>& b, int W, int H) {
  const Grid g(6, W, H);
  const int w = g.w;
  const int h = g.h;
  b[0] = {0, 0, 2 * w, 2 * h};
  // A multiple of 4 is the rightmost cell of its row, so index 0 holds the last column.
  const int lefts[4] = {5 * w + 4, 2 * w + 1, 3 * w + 2, 4 * w + 3};  // by i mod 4
  for (int i = 1; i <= 8; ++i) {
    const bool is_last = i % 4 == 0;
    b[i] = {lefts[i % 4], i < 5 ? 1 : h + 1, is_last ? W - 5 * w - 5 : w, h};
  }
  const int tops[4] = {H - 4 * h - 6, H - 3 * h - 5, H - 2 * h - 4, H - h - 3};
  for (int i = 9; i <= 32; ++i) {
    const int row = (i - 9) / 6;
    const int k = (i - 9) % 6;
    // The - 1 lines columns 2 to 5 up with the lefts of cells 1 to 8: k = 2 gives 2 * w + 1, the
    // same as cell 1. Changing one formula means changing the other.
    b[i] = {k * (w + 1) - 1, tops[row], k == 5 ? W - 5 * w - 6 : w, row == 3 ? h + 3 : h};
  }
}

void Layout43(std::vector<TCellBounds>& b, int W, int H) {
  const Grid g(7, W, H);
  b[0] = g.Big(2, 0, 0);
  for (int i = 1; i <= 6; ++i) b[i] = {g.Col(ThreeColumn(i, 2)), i < 4 ? 1 : g.h + 1, g.w, g.h};
  // A second large cell, two columns wide, at the right end of the top two rows; the 35 unit cells
  // below start at row 2.
  b[7] = {5 * g.w + 5, 0, W - 5 * g.w - 6, 2 * g.h + 1};
  for (int i = 8; i <= 42; ++i) {
    const int c = (i - 8) % 7;
    const int r = 2 + (i - 8) / 7;
    b[i] = g.At(c, r);
    if (c == 6) b[i].Width = W - 6 * g.w - 6;
    if (r == 6) b[i].Height = H - 6 * g.h - 6;
  }
}

void LayoutSquare(std::vector<TCellBounds>& b, int splitter, int W, int H) {
  // The callers pass N * N, whose square root is exact, so the truncation loses nothing.
  const int n = static_cast<int>(std::sqrt(static_cast<double>(splitter)));
  const Grid g(n, W, H);
  const int count = static_cast<int>(b.size());
  for (int i = 0; i < splitter && i < count; ++i) {
    const int c = i % n;
    const int r = i / n;
    b[i] = g.At(c, r);
    if (c == n - 1) b[i].Width = W - c * (g.w + 1);
    if (r == n - 1) b[i].Height = H - r * (g.h + 1);
  }
}

using LayFn = void (*)(std::vector<TCellBounds>& b, int W, int H, int userRow, int userCol);

// Adapts a layout that has no use for the user's rows and columns to the LayFn signature, so that
// the table can hold one pointer type.
template <void (*F)(std::vector<TCellBounds>&, int, int)>
void Fixed(std::vector<TCellBounds>& b, int W, int H, int, int) {
  F(b, W, H);
}

template <int N>
void Square(std::vector<TCellBounds>& b, int W, int H, int, int) {
  LayoutSquare(b, N * N, W, H);
}

struct TLayoutRow {
  TLayoutKind kind;
  LayFn lay;
};

// Every layout of the frame, one row each: the splitter value, the positions it places (0: the
// user's grid of layout 32, rows x columns), whether position 0 is a big cell, and what lays it out.
// A value without a row is refused.
constexpr TLayoutRow kLayouts[] = {
    {{1, 1, false}, Square<1>},         {{2, 2, false}, Fixed<Layout2>},    {{4, 4, false}, Square<2>},
    {{5, 5, true}, Fixed<Layout5>},     {{6, 6, true}, Fixed<Layout6>},     {{8, 8, true}, Fixed<Layout8>},
    {{9, 9, false}, Square<3>},         {{10, 10, false}, Fixed<Layout10>}, {{12, 13, false}, Fixed<Layout13>},
    {{13, 13, true}, Fixed<Layout13>},  {{16, 16, false}, Square<4>},       {{17, 17, true}, Fixed<Layout17>},
    {{22, 22, true}, Fixed<Layout22>},  {{25, 25, false}, Square<5>},       {{28, 28, true}, Fixed<Layout28>},
    {{32, 0, false}, Layout32},         {{33, 33, true}, Fixed<Layout33>},  {{36, 36, false}, Square<6>},
    {{43, 43, false}, Fixed<Layout43>}, {{49, 49, false}, Square<7>},       {{64, 64, false}, Square<8>},
    {{81, 81, false}, Square<9>},
};

const TLayoutRow* FindRow(int splitter) {
  for (const TLayoutRow& row : kLayouts)
    if (row.kind.Splitter == splitter) return &row;
  return nullptr;
}

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed; null means the splitter value is unknown.
const TLayoutKind* FindLayout(int splitter) {
  const TLayoutRow* row = FindRow(splitter);
  return row != nullptr ? &row->kind : nullptr;
}

std::vector<int> KnownLayouts() {
  std::vector<int> out;
  for (const TLayoutRow& row : kLayouts) out.push_back(row.kind.Splitter);
  return out;
}

// Answers from the table's flag, not from the geometry: 12 and 13 share one layout function, yet
// only 13 returns true.
bool IsBigCellLayout(int splitter) {
  const TLayoutKind* kind = FindLayout(splitter);
  return kind != nullptr && kind->BigCell;
}

// Returns exactly count entries, or none for a negative count. Entries without a position keep
// their initial value: splitter 9 with count 81 fills the first 9, and an unknown splitter fills
// none.
std::vector<TCellBounds> SplitterLayout(int splitter, int width, int height, int userRow, int userCol, int count) {
  std::vector<TCellBounds> bounds(static_cast<size_t>(count > 0 ? count : 0));
  const TLayoutRow* row = FindRow(splitter);
  if (row == nullptr || count <= 0) return bounds;
  // The user's grid has no fixed size, and its function checks the vector's length itself, so it
  // can write straight into the result.
  if (row->kind.Cells == 0) {
    row->lay(bounds, width, height, userRow, userCol);
    return bounds;
  }
  // A layout is laid into a full table and cut to the cells that exist.
  std::vector<TCellBounds> all(static_cast<size_t>(row->kind.Cells));
  // The fixed layouts write to constant indexes without looking at the vector's size; given a
  // vector of only count entries, they would write past its end.
  row->lay(all, width, height, userRow, userCol);
  for (int i = 0; i < row->kind.Cells && i < count; ++i) bounds[i] = all[i];
  return bounds;
}

TCellBounds VideoPanelBounds(TPanelSize size, TPictureMode mode, int cw, int ch, int barHeight) {
  const int b = barHeight;
  // This size wins over the picture mode and ignores the bar. In a smaller cell the offsets turn
  // negative, so the panel is cropped evenly: cw = 500 gives left = -102.
  if (size == TPanelSize::psD1) return {(cw - 704) / 2, (ch - 576) / 2, 704, 576};
  if (mode == TPictureMode::pmNormal) return {1, b + 1, cw - 2, ch - 2 - b};
  const double ratio = mode == TPictureMode::pm4X3 ? 4.0 / 3.0 : 16.0 / 9.0;
  const double inverse = mode == TPictureMode::pm4X3 ? 0.75 : 0.5625;
  int w = cw;
  int h = ch - b;
  // Shrinks only the side that is too long for the ratio. For 16:9 with cw = 400, ch = 320 and a
  // bar of 20, the free area is 400 x 300; 0.75 exceeds 0.5625, so h becomes 225 and the result is
  // {1, 58, 398, 222}. The checks for positive sizes prevent division by zero; a cell no taller
  // than its bar gets a negative height.
  if (h > 0 && static_cast<double>(w) / h > ratio)
    w = RoundHalfEven(h * ratio);
  else if (w > 0 && static_cast<double>(h) / w > inverse)
    h = RoundHalfEven(w * inverse);
  return {(cw - w) / 2 + 1, (b + ch - h) / 2 + 1, w - 2, h - 3};
}

// The zones overlap and the last match wins, so the order of the tests is part of the result. With
// W = PW = 400 and H = 300, point (20, 20) matches left and then up, giving ppUp; (180, 140)
// matches zoom in and then ppFocusAdd. The right zone alone is measured from PW.
TPenPosition PenZone(int x, int y, int W, int H, int PW) {
  const int cx = W / 2;
  const int cy = H / 2;
  // Left and top edges included, right and bottom excluded.
  auto in = [x, y](int x0, int x1, int y0, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
  TPenPosition pen = TPenPosition::ppNone;
  if (in(0, 40, 6, H - 12)) pen = TPenPosition::ppLeft;
  if (in(PW - 72, PW - 32, 6, H - 12)) pen = TPenPosition::ppRight;
  if (in(6, W - 12, 0, 40)) pen = TPenPosition::ppUp;
  if (in(6, W - 12, H - 72, H - 32)) pen = TPenPosition::ppDown;
  if (in(cx - 50, cx + 50, cy - 60, cy)) pen = TPenPosition::ppZoomIn;
  if (in(cx - 50, cx + 50, cy, cy + 60)) pen = TPenPosition::ppZoomOut;
  if (in(cx - 50, cx, cy - 20, cy + 20)) pen = TPenPosition::ppFocusAdd;
  if (in(cx, cx + 50, cy - 20, cy + 20)) pen = TPenPosition::ppFocusDel;
  return pen;
}

}  // namespace corvel
