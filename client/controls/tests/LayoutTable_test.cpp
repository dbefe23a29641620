// The layout table of the split frame: every layout it knows places exactly its cells inside the
// frame, and a value it does not know places nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "client/controls/PreviewLayout.h"

namespace corvel {
namespace {

bool IsEmpty(const TCellBounds& b) {
  return b.Width == 0 && b.Height == 0;
}

TEST(LayoutTable, TheKnownLayoutsAndTheirBigCells) {
  EXPECT_EQ(KnownLayouts(),
            (std::vector<int>{1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 16, 17, 22, 25, 28, 32, 33, 36, 43, 49, 64, 81}));
  std::vector<int> big;
  for (int s : KnownLayouts()) {
    ASSERT_NE(FindLayout(s), nullptr) << s;
    EXPECT_EQ(FindLayout(s)->Splitter, s);
    EXPECT_EQ(IsBigCellLayout(s), FindLayout(s)->BigCell) << s;
    if (IsBigCellLayout(s)) big.push_back(s);
  }
  EXPECT_EQ(big, (std::vector<int>{5, 6, 8, 13, 17, 22, 28, 33}));
}

TEST(LayoutTable, EachLayoutPlacesItsCellsInsideTheFrame) {
  constexpr int kRounding = 2;
  struct Size {
    int w;
    int h;
  };
  for (const Size size : {Size{960, 540}, Size{1366, 705}, Size{352, 288}}) {
    for (int s : KnownLayouts()) {
      const TLayoutKind* kind = FindLayout(s);
      const int cells = kind->Cells == 0 ? 5 * 3 : kind->Cells;
      const auto bounds = SplitterLayout(s, size.w, size.h, 5, 3, 81);
      ASSERT_EQ(bounds.size(), 81u);
      for (int i = 0; i < 81; ++i) {
        const TCellBounds& b = bounds[static_cast<size_t>(i)];
        if (i >= cells) {
          EXPECT_TRUE(IsEmpty(b)) << "layout " << s << " position " << i;
          continue;
        }
        EXPECT_GT(b.Width, 0) << "layout " << s << " position " << i;
        EXPECT_GT(b.Height, 0) << "layout " << s << " position " << i;
        EXPECT_GE(b.Left, -kRounding) << "layout " << s << " position " << i;
        EXPECT_GE(b.Top, -kRounding) << "layout " << s << " position " << i;
        // The fixed layouts' rounding may reach a pixel or two past an edge.
        EXPECT_LE(b.Left + b.Width, size.w + kRounding) << "layout " << s << " position " << i << " at " << size.w;
        EXPECT_LE(b.Top + b.Height, size.h + kRounding) << "layout " << s << " position " << i << " at " << size.h;
      }
      if (kind->BigCell) {
        EXPECT_GT(bounds[0].Width * bounds[0].Height, bounds[1].Width * bounds[1].Height) << "layout " << s;
      }
    }
  }
}

// A cell count without a layout (the squares' neighbours, counts above 81, zero and below) is
// refused: nothing is placed, not a grid that runs below the frame.
TEST(LayoutTable, ACountWithoutALayoutIsRefused) {
  const auto known = KnownLayouts();
  for (int s = -2; s <= 100; ++s) {
    if (std::find(known.begin(), known.end(), s) != known.end()) continue;
    EXPECT_EQ(FindLayout(s), nullptr) << s;
    EXPECT_FALSE(IsBigCellLayout(s)) << s;
    const auto bounds = SplitterLayout(s, 960, 540, 5, 3, 81);
    EXPECT_TRUE(std::all_of(bounds.begin(), bounds.end(), IsEmpty)) << s;
  }
}

}  // namespace
}  // namespace corvel
