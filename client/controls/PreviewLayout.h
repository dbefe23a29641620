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

// Bounds of the cells at positions 0..count-1 for the layout `splitter` in a client of
// width x height; cells the layout does not use are 0 x 0. userRow and userCol are the grid of
// layout 32. A splitter below 1 places nothing.
std::vector<TCellBounds> SplitterLayout(int splitter, int width, int height, int userRow, int userCol, int count);

// The video panel's bounds in a cell of client size cw x ch; barHeight is 0 when the bar is hidden.
TCellBounds VideoPanelBounds(TPanelSize size, TPictureMode mode, int cw, int ch, int barHeight);

// The PTZ pen zone under (x, y) in video-panel coordinates, for a cell of cellWidth x
// cellHeight whose video panel is panelWidth wide. A later zone in the list wins an overlap.
TPenPosition PenZone(int x, int y, int cellWidth, int cellHeight, int panelWidth);

}  // namespace corvel
