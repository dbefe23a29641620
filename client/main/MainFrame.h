#pragma once
// The main window's frame rules that need no widget: the border zones of the borderless window,
// the bottom strip's size commands, the tree splitter's limits, the page buttons, the layout
// numbers of the "MenuScreen" menu and the picker, the crossing of the sub-stream threshold, and
// the help file of a language. The window (MainPages.cpp) turns the zones into system moves and
// resizes of the window manager.

#include <filesystem>
#include <string>
#include <vector>

namespace corvel::mainwnd {

// Hit-test results of the window's border zones (the window system's codes).
inline constexpr int kHitNone = 0, kHitLeft = 10, kHitRight = 11, kHitTop = 12, kHitTopLeft = 13, kHitTopRight = 14,
                     kHitBottom = 15, kHitBottomLeft = 16, kHitBottomRight = 17;
// The width of the border zones.
inline constexpr int kBorderZone = 10;

// The zone of the client point (X, Y) in a window of W x H: the first of top-left, bottom-right,
// top-right, bottom-left, top, left, right, bottom that holds it (each zone holds its left and top
// edge, not its right and bottom one); kHitNone outside all of them.
int HitZone(int X, int Y, int W, int H);

// The bottom strip's size commands (the system-menu codes) and their cursors.
inline constexpr int kSizeBottom = 61446, kSizeBottomLeft = 61447, kSizeBottomRight = 61448;
struct TEdgeCommand {
  int Command;  // kSizeBottom...
  int Cursor;   // -7 bottom, -6 bottom left, -8 bottom right (the system's cursor numbers)
  bool operator==(const TEdgeCommand&) const = default;
};
// By the mouse's X within a sender of Width: above Width - 4 bottom right, 3 or less bottom
// left, otherwise bottom.
TEdgeCommand BottomEdgeCommand(int X, int Width);
// The hit zone a size command stands for (kHitBottom...).
int HitOfSizeCommand(int Command);

// The device-tree splitter takes a new width only from 220 to 279 pixels.
inline constexpr int kTreeWidthMin = 220, kTreeWidthMax = 279;
bool TreeWidthAccepted(int Width);

// Pages (the current page of the window) and the page button each one presses: 0 preview,
// 1 setup, 2 player, 3 record, 4 the tools button for pages 4 (log) and 5 (pictures); -1 none.
enum TPage { kPagePreview = 0, kPageSetup, kPagePlayer, kPageRecord, kPageLog, kPagePictures, kPageCount };
int PageButtonOf(int Page);

// The layouts of the "MenuScreen" menu (81 and no 2) and of the picker (2 and no 81).
const std::vector<int>& MenuScreenLayouts();
const std::vector<int>& PickerLayouts();
// A menu item's caption as a layout: its number, 1 when it is no number.
int LayoutOfCaption(const std::string& Caption);
// Whether a change of layout from Old to New crosses the sub-stream threshold (Speed > 0 only):
// Old > Speed >= New or Old <= Speed < New. Every camera then reopens on the stream that fits.
bool CrossesSpeedSplitter(int Old, int New, int Speed);

// The information panel's height: the hide button's plus 115 while the list shows.
inline constexpr int kInfoListHeight = 115;
inline int InfoPanelHeight(int ButtonHeight, bool ListVisible) {
  return ButtonHeight + (ListVisible ? kInfoListHeight : 0);
}

// A rectangle on the screen.
struct TBox {
  int X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const TBox&) const = default;
};
// Where a window the main window shows over itself (the alarm's popup video, the e-map viewer)
// opens: centred on the main window (Main), then moved into Free, the part of the window where
// pictures are (the preview cells or the page's own area), so that it hides no control of the
// window (the top bar, the left bar, the event list); a window larger than Free is made Free's
// size. Free empty: centred on Main alone.
TBox PlaceOverMain(const TBox& Main, int Width, int Height, const TBox& Free);

// A playback window's box on the screen and whether it shows something (a camera's recording).
struct TWindowBox {
  TBox Box;
  bool Plays = false;
};
// Where the alarm's popup video (Width x Height, no smaller than MinWidth x MinHeight) goes over
// the playback page: where it covers the least of the windows that play. Tried in turn (the first
// of equal cost wins): in each window's corner away from the middle of Area (the windows' part of
// the page), made no larger than that window where it may shrink (a popup larger than a window
// reaches into its neighbour, never out of Area); then each corner of Screen at its own size,
// outside the main window (Main) when the screen has room there. Cost: each pixel over a playing
// window or over the main window outside Area (its controls) counts 16, over a window that shows
// nothing 1; the screen's room outside the main window nothing.
TBox PlaceAmongWindows(const TBox& Area, const std::vector<TWindowBox>& Windows, const TBox& Screen, const TBox& Main,
                       int Width, int Height, int MinWidth, int MinHeight);

// The help file of Folder for the language code: "Help_<code>.pdf"; when missing, "Help.pdf" for
// "chs" and otherwise "Help_eng.pdf" when present, else "Help.pdf".
std::filesystem::path HelpFile(const std::filesystem::path& Folder, const std::string& Language);

}  // namespace corvel::mainwnd
