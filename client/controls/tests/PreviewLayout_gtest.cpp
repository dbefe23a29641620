/*
 * Checks the pixel arithmetic of a video preview: where a frame's cells lie for each layout
 * number, how a video panel sits inside a cell, and which direction, zoom or focus zone a point
 * falls in. SplitterLayout returns one TCellBounds per requested cell, and the tests index that
 * result by cell position. The table pins exact numbers at two frame sizes; the later tests check
 * wider rules, such as how many cells are placed, that they do not overlap and what bad input
 * gives. VideoPanelBounds and PenZone are called on their own with literal sizes.
 */
#include "client/controls/PreviewLayout.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace corvel {
namespace {

// One cell of one layout at one frame size. The position is a zero-based index into the result,
// and the braces of expected read Left, Top, Width, Height: cell 4 of layout 9 at 960 x 540 is
// {320, 180, 319, 179}.
struct LayoutCase {
  int splitter;
  int width;
  int height;
  int position;
  // In an even grid the unit is the frame less its one-pixel gaps, divided and rounded, and the
  // last column and row take what remains. Layout 16 at 1366 x 705 has units 1363 / 4 = 341 and
  // 702 / 4 = 176, so cell 15 starts at 3 * 342 = 1026 and 3 * 177 = 531 and is left with 340 x
  // 174.
  TCellBounds expected;
};

// Expected bounds of chosen cells at two frame sizes: 960 x 540, and 1366 x 705, whose unit sizes
// round both up and down (halves to even). Layout 32 is a 5-column, 3-row user grid.
const LayoutCase kCases[] = {
    {2, 960, 540, 0, {1, 136, 478, 268}},       {2, 960, 540, 1, {481, 136, 479, 268}},
    {5, 960, 540, 0, {0, 0, 719, 540}},         {5, 960, 540, 1, {720, 0, 239, 134}},
    {5, 960, 540, 4, {720, 405, 239, 134}},     {6, 960, 540, 0, {0, 0, 639, 359}},
    {6, 960, 540, 2, {640, 180, 319, 179}},     {6, 960, 540, 5, {640, 360, 319, 179}},
    {8, 960, 540, 0, {0, 0, 719, 404}},         {8, 960, 540, 3, {720, 270, 239, 134}},
    {8, 960, 540, 7, {720, 405, 239, 134}},     {10, 960, 540, 1, {480, 0, 479, 269}},
    {10, 960, 540, 2, {0, 270, 239, 134}},      {10, 960, 540, 9, {720, 405, 239, 134}},
    {12, 960, 540, 0, {0, 0, 479, 269}},        {12, 960, 540, 4, {720, 135, 239, 134}},
    {12, 960, 540, 12, {720, 405, 239, 134}},   {13, 960, 540, 0, {0, 0, 479, 269}},
    {13, 960, 540, 4, {720, 135, 239, 134}},    {13, 960, 540, 12, {720, 405, 239, 134}},
    {17, 960, 540, 0, {192, 108, 575, 323}},    {17, 960, 540, 5, {768, 0, 191, 107}},
    {17, 960, 540, 6, {768, 108, 191, 107}},    {17, 960, 540, 11, {0, 324, 191, 107}},
    {17, 960, 540, 16, {768, 432, 191, 107}},   {22, 960, 540, 0, {0, 0, 383, 215}},
    {22, 960, 540, 3, {768, 0, 191, 107}},      {22, 960, 540, 6, {768, 108, 191, 107}},
    {22, 960, 540, 21, {768, 432, 191, 107}},   {28, 960, 540, 0, {0, 0, 479, 269}},
    {28, 960, 540, 3, {800, 0, 159, 89}},       {28, 960, 540, 9, {800, 180, 159, 89}},
    {28, 960, 540, 10, {0, 269, 159, 89}},      {28, 960, 540, 21, {800, 359, 159, 89}},
    {28, 960, 540, 27, {800, 449, 159, 91}},    {33, 960, 540, 0, {0, 0, 318, 178}},
    {33, 960, 540, 1, {319, 1, 159, 89}},       {33, 960, 540, 4, {799, 1, 160, 89}},
    {33, 960, 540, 8, {799, 90, 160, 89}},      {33, 960, 540, 9, {-1, 178, 159, 89}},
    {33, 960, 540, 14, {799, 178, 159, 89}},    {33, 960, 540, 32, {799, 448, 159, 92}},
    {43, 960, 540, 0, {0, 0, 273, 153}},        {43, 960, 540, 3, {548, 1, 136, 76}},
    {43, 960, 540, 6, {548, 77, 136, 76}},      {43, 960, 540, 7, {685, 0, 274, 153}},
    {43, 960, 540, 14, {822, 154, 138, 76}},    {43, 960, 540, 36, {0, 462, 136, 78}},
    {43, 960, 540, 42, {822, 462, 138, 78}},    {1, 960, 540, 0, {0, 0, 960, 540}},
    {4, 960, 540, 1, {481, 0, 479, 270}},       {4, 960, 540, 3, {481, 271, 479, 269}},
    {9, 960, 540, 4, {320, 180, 319, 179}},     {9, 960, 540, 8, {640, 360, 320, 180}},
    {16, 960, 540, 3, {720, 0, 240, 134}},      {16, 960, 540, 15, {720, 405, 240, 135}},
    {25, 960, 540, 24, {768, 432, 192, 108}},   {36, 960, 540, 35, {800, 450, 160, 90}},
    {49, 960, 540, 48, {822, 462, 138, 78}},    {64, 960, 540, 7, {840, 0, 120, 67}},
    {64, 960, 540, 63, {840, 476, 120, 64}},    {81, 960, 540, 80, {856, 480, 104, 60}},
    {32, 960, 540, 0, {0, 0, 191, 179}},        {32, 960, 540, 4, {768, 0, 192, 179}},
    {32, 960, 540, 10, {0, 360, 191, 180}},     {32, 960, 540, 14, {768, 360, 192, 180}},
    {32, 960, 540, 15, {0, 0, 0, 0}},           {2, 1366, 705, 0, {1, 177, 682, 351}},
    {2, 1366, 705, 1, {683, 177, 683, 351}},    {5, 1366, 705, 0, {0, 0, 1025, 705}},
    {5, 1366, 705, 1, {1026, 0, 341, 176}},     {5, 1366, 705, 4, {1026, 531, 341, 176}},
    {6, 1366, 705, 0, {0, 0, 911, 469}},        {6, 1366, 705, 2, {912, 235, 455, 234}},
    {6, 1366, 705, 5, {912, 470, 455, 234}},    {8, 1366, 705, 0, {0, 0, 1025, 530}},
    {8, 1366, 705, 3, {1026, 354, 341, 176}},   {8, 1366, 705, 7, {1026, 531, 341, 176}},
    {10, 1366, 705, 1, {684, 0, 683, 353}},     {10, 1366, 705, 2, {0, 354, 341, 176}},
    {10, 1366, 705, 9, {1026, 531, 341, 176}},  {12, 1366, 705, 0, {0, 0, 683, 353}},
    {12, 1366, 705, 4, {1026, 177, 341, 176}},  {12, 1366, 705, 12, {1026, 531, 341, 176}},
    {13, 1366, 705, 0, {0, 0, 683, 353}},       {13, 1366, 705, 4, {1026, 177, 341, 176}},
    {13, 1366, 705, 12, {1026, 531, 341, 176}}, {17, 1366, 705, 0, {273, 141, 818, 422}},
    {17, 1366, 705, 5, {1092, 0, 272, 140}},    {17, 1366, 705, 6, {1092, 141, 272, 140}},
    {17, 1366, 705, 11, {0, 423, 272, 140}},    {17, 1366, 705, 16, {1092, 564, 272, 140}},
    {22, 1366, 705, 0, {0, 0, 545, 281}},       {22, 1366, 705, 3, {1092, 0, 272, 140}},
    {22, 1366, 705, 6, {1092, 141, 272, 140}},  {22, 1366, 705, 21, {1092, 564, 272, 140}},
    {28, 1366, 705, 0, {0, 0, 683, 353}},       {28, 1366, 705, 3, {1140, 0, 225, 117}},
    {28, 1366, 705, 9, {1140, 236, 225, 117}},  {28, 1366, 705, 10, {0, 350, 227, 117}},
    {28, 1366, 705, 21, {1140, 468, 225, 117}}, {28, 1366, 705, 27, {1140, 586, 225, 119}},
    {33, 1366, 705, 0, {0, 0, 454, 234}},       {33, 1366, 705, 1, {455, 1, 227, 117}},
    {33, 1366, 705, 4, {1139, 1, 226, 117}},    {33, 1366, 705, 8, {1139, 118, 226, 117}},
    {33, 1366, 705, 9, {-1, 231, 227, 117}},    {33, 1366, 705, 14, {1139, 231, 225, 117}},
    {33, 1366, 705, 32, {1139, 585, 225, 120}}, {43, 1366, 705, 0, {0, 0, 389, 201}},
    {43, 1366, 705, 3, {780, 1, 194, 100}},     {43, 1366, 705, 6, {780, 101, 194, 100}},
    {43, 1366, 705, 7, {975, 0, 390, 201}},     {43, 1366, 705, 14, {1170, 202, 196, 100}},
    {43, 1366, 705, 36, {0, 606, 194, 99}},     {43, 1366, 705, 42, {1170, 606, 196, 99}},
    {1, 1366, 705, 0, {0, 0, 1366, 705}},       {4, 1366, 705, 1, {683, 0, 683, 352}},
    {4, 1366, 705, 3, {683, 353, 683, 352}},    {9, 1366, 705, 4, {456, 235, 455, 234}},
    {9, 1366, 705, 8, {912, 470, 454, 235}},    {16, 1366, 705, 3, {1026, 0, 340, 176}},
    {16, 1366, 705, 15, {1026, 531, 340, 174}}, {25, 1366, 705, 24, {1092, 564, 274, 141}},
    {36, 1366, 705, 35, {1140, 590, 226, 115}}, {49, 1366, 705, 48, {1170, 606, 196, 99}},
    {64, 1366, 705, 7, {1197, 0, 169, 87}},     {64, 1366, 705, 63, {1197, 616, 169, 89}},
    {81, 1366, 705, 80, {1216, 624, 150, 81}},  {32, 1366, 705, 0, {0, 0, 272, 234}},
    {32, 1366, 705, 4, {1092, 0, 274, 234}},    {32, 1366, 705, 10, {0, 470, 272, 235}},
    {32, 1366, 705, 14, {1092, 470, 274, 235}}, {32, 1366, 705, 15, {0, 0, 0, 0}},
};

// Layout 4 shows the effect of rounding halves to even: 959 / 2 = 479.5 becomes 480 and its second
// column starts at 481, but 1365 / 2 = 682.5 becomes 682 and the column starts at 683. Layout 5 is
// not trimmed to the frame: at 1366 x 705 its cell 4 ends at 1026 + 341 = 1367 and 531 + 176 =
// 707.
TEST(SplitterLayout, CellBoundsFollowTheLayoutTable) {
  for (const LayoutCase& c : kCases) {
    // Three rows of five columns give layout 32 the positions 0 to 14, which is why its position
    // 15 must come back as zeros.
    const int user_row = c.splitter == 32 ? 3 : 0;
    const int user_col = c.splitter == 32 ? 5 : 0;
    const auto bounds = SplitterLayout(c.splitter, c.width, c.height, user_row, user_col, 81);
    // ASSERT, not EXPECT: with a shorter result the index below could run past the end, so the
    // test stops here.
    ASSERT_EQ(bounds.size(), 81u);
    const TCellBounds& b = bounds[static_cast<size_t>(c.position)];
    EXPECT_EQ(b, c.expected) << "layout " << c.splitter << " at " << c.width << "x" << c.height << ", cell "
                             << c.position << ": got " << b.Left << ", " << b.Top << ", " << b.Width << ", "
                             << b.Height;
  }
}

// The worked example: 64 cells, layout 9 on 960 x 540: w = round(958/3) = 319, h = round(538/3) = 179.
TEST(SplitterLayout, NineOnTheWorkedExample) {
  const auto b = SplitterLayout(9, 960, 540, 0, 0, 64);
  const int lefts[3] = {0, 320, 640};
  const int tops[3] = {0, 180, 360};
  // Cells run row by row: cell 5 is column 5 % 3 = 2 and row 5 / 3 = 1, so it lies at 640, 180.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(b[i].Left, lefts[i % 3]);
    EXPECT_EQ(b[i].Top, tops[i / 3]);
    EXPECT_EQ(b[i].Width, i % 3 == 2 ? 320 : 319);
    EXPECT_EQ(b[i].Height, i / 3 == 2 ? 180 : 179);
  }
  for (int i = 9; i < 64; ++i) EXPECT_EQ(b[i], TCellBounds{}) << i;
}

// How many cells each layout shows: every other cell is 0 x 0. 12 shows the same 13 cells as 13.
TEST(SplitterLayout, EachLayoutPlacesItsCellsAndNoOthers) {
  const std::pair<int, int> shown[] = {{1, 1},   {2, 2},   {4, 4},   {5, 5},   {6, 6},   {8, 8},   {9, 9},
                                       {10, 10}, {12, 13}, {13, 13}, {16, 16}, {17, 17}, {22, 22}, {25, 25},
                                       {28, 28}, {33, 33}, {36, 36}, {43, 43}, {49, 49}, {64, 64}, {81, 81}};
  for (auto [splitter, count] : shown) {
    const auto b = SplitterLayout(splitter, 960, 540, 0, 0, 81);
    for (int i = 0; i < 81; ++i) {
      // Comparing with i < count also demands that the placed cells come first in the result,
      // without holes: layout 12 must fill cells 0 to 12 and leave 13 to 80 empty.
      const bool is_placed = b[i].Width > 0 && b[i].Height > 0;
      EXPECT_EQ(is_placed, i < count) << "layout " << splitter << ", cell " << i;
    }
  }
}

// Inside the frame the layouts tile without overlaps, apart from the rows that layouts 28 and 33
// lay from the bottom edge, which the unit rounding can push into the rows above.
TEST(SplitterLayout, CellsDoNotOverlap) {
  // The table shows the overlap of layout 28 at 1366 x 705: cell 0 reaches down to 353 while cell
  // 10 starts at 350. At 960 x 540 the same two cells only touch, at 269.
  for (int splitter : {2, 5, 6, 8, 10, 13, 17, 22, 43, 4, 9, 16, 25, 36, 49, 64, 81}) {
    const auto b = SplitterLayout(splitter, 960, 540, 0, 0, 81);
    for (size_t i = 0; i < b.size(); ++i)
      for (size_t j = i + 1; j < b.size(); ++j) {
        const TCellBounds& p = b[i];
        const TCellBounds& q = b[j];
        // The comparisons are strict, so cells that merely share an edge do not overlap. An
        // unplaced cell has no size and lies at the origin, so it cannot meet them against a cell
        // whose Left is 0 or more.
        const bool overlaps = p.Left < q.Left + q.Width && q.Left < p.Left + p.Width && p.Top < q.Top + q.Height &&
                              q.Top < p.Top + p.Height;
        EXPECT_FALSE(overlaps) << "layout " << splitter << ": cells " << i << " and " << j;
      }
  }
}

// A user grid needs both numbers: 0 rows or 0 columns places no cells, and neither do the layout
// numbers 0 and -4. Layout 13 with only 4 cells requested returns 4 entries and does not grow to
// 13.
TEST(SplitterLayout, UserGridWithoutRowsOrColumnsAndBadSplitsPlaceNothing) {
  for (const auto& b : {SplitterLayout(32, 960, 540, 0, 4, 64), SplitterLayout(32, 960, 540, 4, 0, 64),
                        SplitterLayout(0, 960, 540, 0, 0, 64), SplitterLayout(-4, 960, 540, 0, 0, 64)})
    for (const TCellBounds& cell : b) EXPECT_EQ(cell, TCellBounds{});
  // Fewer cells than the layout wants: the layout is cut to the cells there are.
  EXPECT_EQ(SplitterLayout(13, 960, 540, 0, 0, 4).size(), 4u);
}

// Layout 5: the big cell is as high as the frame; the fourth right cell ends at 4h + 3.
TEST(SplitterLayout, FiveKeepsTheRoundingOfTheRightColumn) {
  // Five cells are just enough for b[4]. Its top is 3 * (134 + 1) = 405, so it ends at 539, one
  // pixel short of the big cell's 540.
  const auto b = SplitterLayout(5, 960, 540, 0, 0, 5);
  EXPECT_EQ(b[0].Height, 540);
  EXPECT_EQ(b[4].Top + b[4].Height, 4 * 134 + 3);
}

// The ratio cases can be retraced by hand. For 4:3 in 400 x 300 with a bar of 20, the 280 free
// rows allow 280 * 4 / 3 = 373 columns; less 2 that is 371 wide, and 280 - 3 = 277 high. Left is
// (400 - 373) / 2, cut to 13, plus 1.
TEST(VideoPanelBounds, PictureModesAndPanelSizes) {
  struct Case {
    TPanelSize size;
    TPictureMode mode;
    // In pmNormal a bar of 20 moves Top from 1 to 21 and cuts Height from 298 to 278. The psD1
    // case expects 704 x 576 centred on the whole cell, bar not counted: (320 - 704) / 2 = -192
    // and (240 - 576) / 2 = -168.
    int cw, ch, bar;
    TCellBounds expected;
  } const cases[] = {
      {TPanelSize::psDefault, TPictureMode::pm4X3, 400, 300, 20, {14, 21, 371, 277}},
      {TPanelSize::psDefault, TPictureMode::pm16X9, 400, 300, 20, {1, 48, 398, 222}},
      {TPanelSize::psDefault, TPictureMode::pmNormal, 400, 300, 20, {1, 21, 398, 278}},
      {TPanelSize::psDefault, TPictureMode::pmNormal, 400, 300, 0, {1, 1, 398, 298}},
      {TPanelSize::psFit, TPictureMode::pm4X3, 400, 300, 0, {1, 1, 398, 297}},  // exactly 4:3: unchanged
      // Taller than 4:3: the height follows the width (w * 3/4 = 150).
      {TPanelSize::psDefault, TPictureMode::pm4X3, 200, 400, 0, {1, 126, 198, 147}},
      {TPanelSize::psD1, TPictureMode::pm4X3, 320, 240, 20, {-192, -168, 704, 576}},
  };
  for (const Case& c : cases) {
    const TCellBounds b = VideoPanelBounds(c.size, c.mode, c.cw, c.ch, c.bar);
    EXPECT_EQ(b, c.expected) << c.cw << "x" << c.ch << ": got " << b.Left << ", " << b.Top << ", " << b.Width << ", "
                             << b.Height;
  }
}

// Points sit on both sides of the zone edges, as a zone excludes its end pixel. The right zone is
// hit at 365 and missed at 366, which is 32 less than the panel width 398, not the cell width 400.
TEST(PenZone, ZonesEdgesAndOverlaps) {
  // A 400 x 300 cell whose video panel is 398 wide: centre (200, 150).
  struct Case {
    int x, y;
    TPenPosition pen;
  } const cases[] = {
      {0, 100, TPenPosition::ppLeft},       {39, 287, TPenPosition::ppLeft},      {40, 100, TPenPosition::ppNone},
      {0, 5, TPenPosition::ppNone},         {0, 288, TPenPosition::ppNone},       {326, 100, TPenPosition::ppRight},
      {365, 100, TPenPosition::ppRight},    {366, 100, TPenPosition::ppNone},     {100, 0, TPenPosition::ppUp},
      {100, 39, TPenPosition::ppUp},        {5, 3, TPenPosition::ppNone},         {100, 228, TPenPosition::ppDown},
      {100, 267, TPenPosition::ppDown},     {100, 268, TPenPosition::ppNone},     {160, 100, TPenPosition::ppZoomIn},
      {160, 200, TPenPosition::ppZoomOut},  {160, 150, TPenPosition::ppFocusAdd}, {200, 150, TPenPosition::ppFocusDel},
      {249, 169, TPenPosition::ppFocusDel}, {250, 150, TPenPosition::ppNone},     {200, 90, TPenPosition::ppZoomIn},
      {200, 89, TPenPosition::ppNone},      {20, 20, TPenPosition::ppUp},  // left and up overlap: up is later
  };
  // The centre zones keep their distance from the middle whatever the cell size: zoom-in begins 60
  // above it, at 150 - 60 = 90. In the 80 x 60 cell below, that start is 30 - 60 = -30, so the
  // zone also covers y = 5.
  for (const Case& c : cases) EXPECT_EQ(PenZone(c.x, c.y, 400, 300, 398), c.pen) << c.x << ", " << c.y;
  // A very small cell: the up zone and the zoom-in zone overlap, zoom-in wins.
  EXPECT_EQ(PenZone(30, 5, 80, 60, 78), TPenPosition::ppZoomIn);
}

}  // namespace
}  // namespace corvel
