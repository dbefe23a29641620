/*
 * Answers the window's layout questions by plain integer arithmetic on the numbers passed in;
 * apart from the constant layout tables nothing is kept between calls. Popup placement is the
 * larger part: PlaceAmongWindows collects candidate boxes, prices each one by the pixels it covers
 * and returns the cheapest, falling back on PlaceOverMain when it has no candidate. Only HelpFile
 * looks at the disk.
 */
#include "client/main/MainFrame.h"

#include <algorithm>
#include <charconv>

namespace corvel::mainwnd {

int HitZone(int X, int Y, int W, int H) {
  const auto in = [](int v, int from, int to) { return v >= from && v < to; };
  const int b = kBorderZone;
  struct Zone {
    int x0, x1, y0, y1, hit;
  };
  // The order decides where zones overlap, in a window under 20 pixels wide or high: with W = 15,
  // the point (7, 5) lies in both top corners and top-left wins.
  const Zone zones[] = {
      {0, b, 0, b, kHitTopLeft},       {W - b, W, H - b, H, kHitBottomRight},
      {W - b, W, 0, b, kHitTopRight},  {0, b, H - b, H, kHitBottomLeft},
      {b, W - b, 0, b, kHitTop},       {0, b, b, H - b, kHitLeft},
      {W - b, W, b, H - b, kHitRight}, {b, W - b, H - b, H, kHitBottom},
  };
  for (const Zone& z : zones)
    if (in(X, z.x0, z.x1) && in(Y, z.y0, z.y1)) return z.hit;
  return kHitNone;
}

TEdgeCommand BottomEdgeCommand(int X, int Width) {
  // With Width 100, X from 97 up is bottom right, 0 to 3 bottom left and 4 to 96 bottom. The right
  // side is tested first, so it wins in a very narrow sender.
  if (X > Width - 4) return {kSizeBottomRight, -8};
  if (X <= 3) return {kSizeBottomLeft, -6};
  return {kSizeBottom, -7};
}

int HitOfSizeCommand(int Command) {
  switch (Command) {
    case kSizeBottomRight:
      return kHitBottomRight;
    case kSizeBottomLeft:
      return kHitBottomLeft;
    case kSizeBottom:
      return kHitBottom;
    default:
      return kHitNone;
  }
}

bool TreeWidthAccepted(int Width) {
  return Width >= kTreeWidthMin && Width <= kTreeWidthMax;
}

int PageButtonOf(int Page) {
  // Relies on the first four TPage values being equal to their button numbers; reordering the enum
  // would break it.
  if (Page >= kPagePreview && Page <= kPageRecord) return Page;
  if (Page == kPageLog || Page == kPagePictures) return 4;
  return -1;
}

const std::vector<int>& MenuScreenLayouts() {
  static const std::vector<int> v = {1, 4, 5, 6, 8, 9, 10, 13, 16, 17, 22, 25, 28, 33, 36, 49, 64, 81};
  return v;
}

const std::vector<int>& PickerLayouts() {
  static const std::vector<int> v = {1, 2, 4, 5, 6, 8, 9, 10, 13, 16, 17, 22, 25, 28, 33, 36, 49, 64};
  return v;
}

int LayoutOfCaption(const std::string& Caption) {
  int v = 0;
  const char* end = Caption.data() + Caption.size();
  const auto [p, ec] = std::from_chars(Caption.data(), end, v);
  // The whole caption must be digits that fit an int: "16" gives 16, while "16 " stops before the
  // end and gives 1.
  return ec == std::errc() && p == end && !Caption.empty() ? v : 1;
}

bool CrossesSpeedSplitter(int Old, int New, int Speed) {
  if (Speed <= 0) return false;
  // A layout equal to Speed counts as below it. With Speed 9, 16 to 9 and 9 to 10 cross, 9 to 4
  // does not.
  return (Old > Speed && Speed >= New) || (Old <= Speed && Speed < New);
}

TBox PlaceOverMain(const TBox& Main, int Width, int Height, const TBox& Free) {
  TBox b{Main.X + (Main.W - Width) / 2, Main.Y + (Main.H - Height) / 2, Width, Height};
  if (Free.W <= 0 || Free.H <= 0) return b;
  // The size is cut before the clamps, because std::clamp needs an upper bound not below the lower
  // one. Example: Main from 0, 1000 wide, Width 400, Free from 500, 450 wide: the centred X 300 is
  // clamped to 500..550 and becomes 500.
  b.W = std::min(Width, Free.W);
  b.H = std::min(Height, Free.H);
  b.X = std::clamp(Main.X + (Main.W - b.W) / 2, Free.X, Free.X + Free.W - b.W);
  b.Y = std::clamp(Main.Y + (Main.H - b.H) / 2, Free.Y, Free.Y + Free.H - b.H);
  return b;
}

namespace {

int64_t Overlap(const TBox& a, const TBox& b) {
  const int64_t w = std::min(a.X + a.W, b.X + b.W) - std::max(a.X, b.X);
  const int64_t h = std::min(a.Y + a.H, b.Y + b.H) - std::max(a.Y, b.Y);
  // Both sides are tested, since two negative gaps would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

TBox PlaceAmongWindows(const TBox& Area, const std::vector<TWindowBox>& Windows, const TBox& Screen, const TBox& Main,
                       int Width, int Height, int MinWidth, int MinHeight) {
  constexpr int64_t kHidden = 16;  // a pixel of a playing window or of a control, against an empty window's
  const auto cost = [&](const TBox& b) {
    // With Area inside Main, the difference is the part over the main window's controls: 100
    // pixels over Main, 60 of them in Area, cost 40 * 16 = 640.
    int64_t c = (Overlap(b, Main) - Overlap(b, Area)) * kHidden;
    for (const TWindowBox& w : Windows) c += Overlap(b, w.Box) * (w.Plays ? kHidden : 1);
    return c;
  };
  // A box of at most Width x Height in a corner of Room.
  const auto at_corner = [&](const TBox& Room, bool right, bool bottom) {
    // The minimum beats the room, but never exceeds the requested size: Width 400, Room.W 300 and
    // MinWidth 320 give 320, which at the right corner starts 20 pixels left of Room.
    TBox b{0, 0, std::max(std::min(Width, Room.W), std::min(MinWidth, Width)),
           std::max(std::min(Height, Room.H), std::min(MinHeight, Height))};
    b.X = right ? Room.X + Room.W - b.W : Room.X;
    b.Y = bottom ? Room.Y + Room.H - b.H : Room.Y;
    return b;
  };
  const auto in_area = [&](TBox b) {
    // The inner max keeps the bounds in order when the box is wider than Area; it then sits at
    // Area's left edge.
    b.X = std::clamp(b.X, Area.X, std::max(Area.X, Area.X + Area.W - b.W));
    b.Y = std::clamp(b.Y, Area.Y, std::max(Area.Y, Area.Y + Area.H - b.H));
    return b;
  };
  std::vector<TBox> tried;
  // The bottom-right window first: where the popup has always opened.
  std::vector<TWindowBox> order = Windows;
  std::stable_sort(order.begin(), order.end(), [](const TWindowBox& a, const TWindowBox& b) {
    return a.Box.Y + a.Box.H + a.Box.X + a.Box.W > b.Box.Y + b.Box.H + b.Box.X + b.Box.W;
  });
  for (const TWindowBox& w : order) {
    if (w.Box.W <= 0 || w.Box.H <= 0) continue;
    // The window's corner away from the area's middle: the popup hides no window's middle.
    const bool right = 2 * w.Box.X + w.Box.W >= 2 * Area.X + Area.W;
    // Both sides are doubled middles, so no half pixel is lost to division; a tie goes to the
    // bottom.
    const bool bottom = 2 * w.Box.Y + w.Box.H >= 2 * Area.Y + Area.H;
    tried.push_back(in_area(at_corner(w.Box, right, bottom)));
  }
  if (Screen.W > 0 && Screen.H > 0)
    for (const auto& [right, bottom] : {std::pair{true, true}, {false, true}, {true, false}, {false, false}})
      tried.push_back(at_corner(Screen, right, bottom));
  if (tried.empty()) return PlaceOverMain(Main, Width, Height, Area);
  TBox best = tried.front();
  int64_t best_cost = cost(best);
  for (const TBox& b : tried) {
    const int64_t c = cost(b);
    // Strictly less, so that the earlier candidate keeps a tie.
    if (c < best_cost) {
      best = b;
      best_cost = c;
    }
  }
  return best;
}

std::filesystem::path HelpFile(const std::filesystem::path& Folder, const std::string& Language) {
  // With the error code, a path that cannot be examined counts as missing instead of throwing.
  std::error_code ec;
  const std::filesystem::path own = Folder / ("Help_" + Language + ".pdf");
  if (std::filesystem::exists(own, ec)) return own;
  if (Language != "chs") {
    const std::filesystem::path eng = Folder / "Help_eng.pdf";
    if (std::filesystem::exists(eng, ec)) return eng;
  }
  return Folder / "Help.pdf";
}

}  // namespace corvel::mainwnd
