// The frame rules of the borderless main window as tables: the border zones in their order of
// testing, the bottom strip's commands, the tree splitter's limits, the layout lists and the
// sub-stream crossing, the page buttons, and the help file by language on real files.

#include "client/main/MainFrame.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TestHome.h"

namespace {

using namespace corvel::mainwnd;

TEST(MainFrame, BorderZonesInTheirOrderWithTheirEdges) {
  struct Case {
    int x, y, hit;
  };
  // A window of 300 x 200; each zone holds its left and top edge and not its right and bottom one.
  const Case cases[] = {
      {5, 5, kHitTopLeft},      {0, 0, kHitTopLeft},         {9, 9, kHitTopLeft},         {10, 5, kHitTop},
      {5, 10, kHitLeft},        {289, 0, kHitTop},           {290, 0, kHitTopRight},      {299, 9, kHitTopRight},
      {299, 10, kHitRight},     {290, 190, kHitBottomRight}, {299, 199, kHitBottomRight}, {0, 190, kHitBottomLeft},
      {9, 199, kHitBottomLeft}, {10, 199, kHitBottom},       {289, 190, kHitBottom},      {0, 189, kHitLeft},
      {150, 100, kHitNone},     {10, 10, kHitNone},          {289, 189, kHitNone},        {300, 100, kHitNone},
      {150, 200, kHitNone},     {-1, 5, kHitNone},
  };
  for (const Case& c : cases) EXPECT_EQ(HitZone(c.x, c.y, 300, 200), c.hit) << c.x << "," << c.y;
  // In a window narrower than two zones the corners overlap: the first zone tested wins, so the
  // bottom-right corner comes before the top-right one.
  EXPECT_EQ(HitZone(12, 5, 15, 15), kHitBottomRight);
  EXPECT_EQ(HitZone(12, 2, 15, 30), kHitTopRight);
}

TEST(MainFrame, BottomStripCommandsByX) {
  struct Case {
    int x, width;
    TEdgeCommand command;
  };
  const Case cases[] = {
      {0, 100, {kSizeBottomLeft, -6}},
      {3, 100, {kSizeBottomLeft, -6}},
      {4, 100, {kSizeBottom, -7}},
      {96, 100, {kSizeBottom, -7}},
      {97, 100, {kSizeBottomRight, -8}},
      {99, 100, {kSizeBottomRight, -8}},
      // A strip too narrow for a middle: the right corner is tested first.
      {3, 6, {kSizeBottomRight, -8}},
  };
  for (const Case& c : cases) EXPECT_EQ(BottomEdgeCommand(c.x, c.width), c.command) << c.x << " of " << c.width;
  EXPECT_EQ(HitOfSizeCommand(kSizeBottomLeft), kHitBottomLeft);
  EXPECT_EQ(HitOfSizeCommand(kSizeBottomRight), kHitBottomRight);
  EXPECT_EQ(HitOfSizeCommand(kSizeBottom), kHitBottom);
  EXPECT_EQ(HitOfSizeCommand(61458), kHitNone);
}

TEST(MainFrame, TreeSplitterFrom220To279) {
  for (const auto& [width, accepted] : std::vector<std::pair<int, bool>>{
           {219, false}, {220, true}, {250, true}, {279, true}, {280, false}, {300, false}})
    EXPECT_EQ(TreeWidthAccepted(width), accepted) << width;
}

TEST(MainFrame, LayoutListsCaptionsAndTheSubStreamCrossing) {
  EXPECT_EQ(PickerLayouts().size(), 18u);
  EXPECT_EQ(PickerLayouts()[1], 2);
  EXPECT_EQ(PickerLayouts().back(), 64);
  EXPECT_EQ(MenuScreenLayouts().size(), 18u);
  EXPECT_EQ(MenuScreenLayouts()[1], 4);
  EXPECT_EQ(MenuScreenLayouts().back(), 81);
  for (const auto& [caption, layout] :
       std::vector<std::pair<std::string, int>>{{"16", 16}, {"81", 81}, {"", 1}, {"x", 1}, {"9a", 1}, {"&9", 1}})
    EXPECT_EQ(LayoutOfCaption(caption), layout) << caption;
  struct Case {
    int old_layout, new_layout, speed;
    bool crosses;
  };
  const Case cases[] = {
      {4, 9, 4, true},  {9, 4, 4, true},  {9, 16, 4, false}, {1, 4, 4, false}, {4, 5, 4, true},  {5, 4, 4, true},
      {4, 9, 0, false}, {9, 1, 0, false}, {1, 2, 1, true},   {16, 9, 9, true}, {4, 4, 4, false}, {9, 9, 4, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CrossesSpeedSplitter(c.old_layout, c.new_layout, c.speed), c.crosses)
        << c.old_layout << "->" << c.new_layout << " at " << c.speed;
}

TEST(MainFrame, PageButtonsAndInfoPanelHeight) {
  const int expected[] = {0, 1, 2, 3, 4, 4};
  for (int page = 0; page < kPageCount; ++page) EXPECT_EQ(PageButtonOf(page), expected[page]) << page;
  EXPECT_EQ(PageButtonOf(6), -1);
  EXPECT_EQ(PageButtonOf(-1), -1);
  EXPECT_EQ(InfoPanelHeight(5, true), 120);
  EXPECT_EQ(InfoPanelHeight(5, false), 5);
}

TEST(MainFrame, HelpFileByLanguage) {
  const auto folder = corvel::test::HomeDir() / "help";
  std::filesystem::create_directories(folder);
  const auto touch = [&](const char* name) { std::ofstream(folder / name) << "%PDF"; };
  // Nothing there: Help.pdf is named all the same (opening it then reports the missing file).
  EXPECT_EQ(HelpFile(folder, "eng"), folder / "Help.pdf");
  touch("Help.pdf");
  EXPECT_EQ(HelpFile(folder, "eng"), folder / "Help.pdf");  // English without Help_eng.pdf
  touch("Help_eng.pdf");
  EXPECT_EQ(HelpFile(folder, "cht"), folder / "Help_eng.pdf");
  EXPECT_EQ(HelpFile(folder, "chs"), folder / "Help.pdf");
  touch("Help_chs.pdf");
  EXPECT_EQ(HelpFile(folder, "chs"), folder / "Help_chs.pdf");
  EXPECT_EQ(HelpFile(folder, "eng"), folder / "Help_eng.pdf");
}

// The popup video (384 x 282) and the e-map viewer (800 x 560) over a main window of 1366 x 768
// whose cells lie right of the 230-pixel left bar, under the 42-pixel top bar and above the
// event list: centred on the window where that stays among the cells, else moved in among them.
TEST(MainFrame, WindowsOverTheMainWindowOpenAmongItsCells) {
  const TBox main{0, 0, 1366, 768}, cells{230, 42, 1136, 604};
  struct Case {
    TBox main, free;
    int w, h;
    TBox placed;
  };
  for (const Case& c : {
           Case{main, cells, 384, 282, {491, 243, 384, 282}},  // centred: among the cells already
           Case{main, cells, 800, 560, {283, 86, 800, 560}},   // up off the event list
           Case{{100, 50, 1050, 666}, {330, 92, 820, 502}, 800, 560, {330, 92, 800, 502}},  // shrunk to the cells
           Case{main, {}, 384, 282, {491, 243, 384, 282}},                                  // no cells known
           Case{{0, 0, 600, 500}, {230, 42, 370, 300}, 384, 282, {230, 60, 370, 282}},      // right of the left bar
       }) {
    EXPECT_EQ(PlaceOverMain(c.main, c.w, c.h, c.free), c.placed) << c.w << "x" << c.h << " in " << c.main.W;
  }
}

// The alarm's popup (384 x 310 with its bars) over the playback page's four windows, at the
// smallest window (1050 x 666, where a window is smaller than the popup) and larger, maximised
// (the screen is the main window) or not. Where the screen has room outside the main window it
// goes there. Else among the windows, over no control: one that may shrink covers one window
// only, an empty one when there is one; one of a fixed size larger than a window covers that
// window and the least of a neighbour, an empty one where there is one.
TEST(MainFrame, ThePopupOverThePlaybackWindowsCoversTheLeastOfWhatPlays) {
  const auto quarters = [](TBox a, std::vector<bool> plays) {
    std::vector<TWindowBox> w;
    for (int k = 0; k < 4; ++k)
      w.push_back({{a.X + (k % 2) * (a.W / 2), a.Y + (k / 2) * (a.H / 2), a.W / 2, a.H / 2}, plays[size_t(k)]});
    return w;
  };
  const auto overlap = [](TBox a, TBox b) {
    const int w = std::min(a.X + a.W, b.X + b.W) - std::max(a.X, b.X);
    const int h = std::min(a.Y + a.H, b.Y + b.H) - std::max(a.Y, b.Y);
    return w > 0 && h > 0 ? w * h : 0;
  };
  const TBox small{0, 0, 1050, 666}, cells{232, 72, 818, 420};  // maximised at 1050: 409 x 210 a window
  struct Case {
    const char* what;
    TBox main, screen, area;
    std::vector<bool> plays;
    bool fixed;                // the popup keeps its size
    std::vector<int> covered;  // the windows (1..4) it lies over; empty: outside the main window
  };
  // clang-format off
  const Case cases[] = {
      {"1050, all play", small, small, cells, {1, 1, 1, 1}, false, {4}},
      {"1050, window 3 empty", small, small, cells, {1, 1, 0, 1}, false, {3}},
      {"1050, all play, fixed size", small, small, cells, {1, 1, 1, 1}, true, {2, 4}},
      {"1050, windows 1 and 3 empty, fixed size", small, small, cells, {0, 1, 0, 1}, true, {1, 3}},
      {"1050 on a larger screen", {100, 50, 1050, 666}, {0, 0, 1920, 1040}, {332, 122, 818, 420}, {1, 1, 1, 1}, true, {}},
      {"1600, all play, fixed size", {0, 0, 1600, 900}, {0, 0, 1600, 900}, {232, 72, 1368, 654}, {1, 1, 1, 1}, true, {4}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TWindowBox> windows = quarters(c.area, c.plays);
    const TBox b =
        PlaceAmongWindows(c.area, windows, c.screen, c.main, 384, 310, c.fixed ? 384 : 100, c.fixed ? 310 : 80);
    const std::string at =
        std::to_string(b.X) + "," + std::to_string(b.Y) + " " + std::to_string(b.W) + "x" + std::to_string(b.H);
    if (c.fixed) {
      EXPECT_TRUE(b.W == 384 && b.H == 310) << at;
    }
    if (c.covered.empty()) {
      EXPECT_EQ(overlap(b, c.main), 0) << at;
      continue;
    }
    EXPECT_EQ(overlap(b, c.area), b.W * b.H) << "over a control: " << at;
    for (int k = 1; k <= 4; ++k) {
      const bool under = std::find(c.covered.begin(), c.covered.end(), k) != c.covered.end();
      EXPECT_EQ(overlap(b, windows[size_t(k - 1)].Box) > 0, under) << "window " << k << ": " << at;
    }
  }
}

}  // namespace
