#pragma once
// The geometry of the preview frame and its cells as pure functions: the split layouts, the
// placement of a cell's video panel by picture mode, and the PTZ pen zones.

#include <vector>

namespace corvel {

struct TCellBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TCellBounds&) const = default;
};

enum class TPictureMode { pmNormal, pm4X3, pm16X9 };
enum class TPanelSize { psDefault, psFit, psD1 };
enum class TPenPosition {
  ppNone = 0,
  ppLeft = 1,
  ppRight = 2,
  ppUp = 3,
  ppDown = 4,
  ppZoomIn = 5,
  ppZoomOut = 6,
  ppFocusAdd = 7,
  ppFocusDel = 8,
};

// A layout of the split frame, named by its splitter value: the squares 1, 4, 9, ... 81, the fixed
// layouts 2, 5, 6, 8, 10, 12, 13, 17, 22, 28, 33, 43 and the user's grid 32. Cells: the positions it
// places (0 for layout 32, which places userRow x userCol). BigCell: position 0 is a big cell, and
// a double click on another cell swaps the two instead of showing the clicked one alone.
struct TLayoutKind {
  int Splitter = 0;
  int Cells = 0;
  bool BigCell = false;
};

// The layout of the splitter value; nullptr for a value that is no layout (it is refused).
const TLayoutKind* FindLayout(int splitter);
// Every splitter value that is a layout, in increasing order.
std::vector<int> KnownLayouts();
bool IsBigCellLayout(int splitter);

// Bounds of the cells at positions 0..count-1 for the layout `splitter` in a client of
// width x height; cells the layout does not use are 0 x 0. userRow and userCol are the grid of
// layout 32. A value that is no layout places nothing.
std::vector<TCellBounds> SplitterLayout(int splitter, int width, int height, int userRow, int userCol, int count);

// The video panel's bounds in a cell of client size cw x ch; barHeight is 0 when the bar is hidden.
TCellBounds VideoPanelBounds(TPanelSize size, TPictureMode mode, int cw, int ch, int barHeight);

// The PTZ pen zone under (x, y) in video-panel coordinates, for a cell of cellWidth x
// cellHeight whose video panel is panelWidth wide. A later zone in the list wins an overlap.
TPenPosition PenZone(int x, int y, int cellWidth, int cellHeight, int panelWidth);

}  // namespace corvel
