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
  return ec == std::errc() && p == end && !Caption.empty() ? v : 1;
}

bool CrossesSpeedSplitter(int Old, int New, int Speed) {
  if (Speed <= 0) return false;
  return (Old > Speed && Speed >= New) || (Old <= Speed && Speed < New);
}

TBox PlaceOverMain(const TBox& Main, int Width, int Height, const TBox& Free) {
  TBox b{Main.X + (Main.W - Width) / 2, Main.Y + (Main.H - Height) / 2, Width, Height};
  if (Free.W <= 0 || Free.H <= 0) return b;
  b.W = std::min(Width, Free.W);
  b.H = std::min(Height, Free.H);
  b.X = std::clamp(Main.X + (Main.W - b.W) / 2, Free.X, Free.X + Free.W - b.W);
  b.Y = std::clamp(Main.Y + (Main.H - b.H) / 2, Free.Y, Free.Y + Free.H - b.H);
  return b;
}

std::filesystem::path HelpFile(const std::filesystem::path& Folder, const std::string& Language) {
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
