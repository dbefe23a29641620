/*
 * Keeps a grid of marked cells and draws a picture with those cells outlined, and tinted if asked.
 * EnableMotionGraph stores the settings under the graph's lock and, for GDI drawing, prepares the
 * marks and the drawing state. The display thread copies these out under the same lock and passes
 * them to DrawMotionPicture, which takes no lock itself. FreeMotionGraph empties everything, and a
 * later enable builds it anew.
 */
#include "media/vireo/MotionGraph.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vireo {

namespace {

// The tint's colour (yellow) and the outline's (red), as 32-bit B, G, R, unused words.
constexpr uint32_t kYellow = 0xFFFFFF00u;
constexpr uint32_t kRed = 0xFFFF0000u;

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The stride is in bytes, so the row is found before the cast to 32-bit pixels. The caller must
// keep y inside the picture.
uint32_t* Row(const compat::VideoPicture& p, int y) {
  return reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p.data[0]) + static_cast<ptrdiff_t>(y) * p.stride[0]);
}

// A pen line from (x0, y0) towards (x1, y1), horizontal or vertical, without its end point.
void Line(const compat::VideoPicture& p, int x0, int y0, int x1, int y1) {
  const int dx = x1 > x0 ? 1 : x1 < x0 ? -1 : 0;
  const int dy = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
  // Ends only when both coordinates match, so a slanted line with unequal sides would never stop.
  // Pixels outside are skipped because a last column's right edge can lie at x = width.
  for (int x = x0, y = y0; x != x1 || y != y1; x += dx, y += dy)
    if (x >= 0 && x < p.width && y >= 0 && y < p.height) Row(p, y)[x] = kRed;
}

}  // namespace

int EnableMotionGraph(TMotionGraph& graph, bool gdi, uint8_t rows, uint8_t cols, const uint8_t* cells, uint8_t fill,
                      uint8_t enable) {
  // Cells are the client size divided by the rows and columns: none of either has no grid.
  if (rows == 0 || cols == 0 || cells == nullptr) return -1;
  const size_t count = static_cast<size_t>(rows) * cols;
  std::lock_guard lock(graph.lock);
  // The grid is resized only here, so rows * cols must stay equal to its size or the copy below
  // would overrun it.
  if (rows != graph.rows || cols != graph.cols) {
    graph.grid.assign(count, 0);
    graph.rows = rows;
    graph.cols = cols;
  }
  std::memcpy(graph.grid.data(), cells, count);
  graph.enable = enable;
  graph.fill = fill;
  if (enable == 1 && gdi) {
    if (!graph.state) {
      graph.state.reset(new (std::nothrow) TMotionDrawState);
      if (!graph.state) return -1;
    }
    graph.marks.resize(count);
    // Only a cell value of exactly 1 marks a cell.
    for (size_t i = 0; i < count; ++i) graph.marks[i] = cells[i] == 1 ? 1 : 0;
  }
  return 0;
}

void DrawMotionPicture(TMotionDrawState& state, int rows, int cols, const std::vector<uint8_t>& marks, HWND window,
                       const uint8_t* picture, int width, int height, int fill) {
  RECT client{};
  // The marks must cover the whole grid, since the cell loop below indexes them without a check.
  if (picture == nullptr || width < 1 || height < 1 || rows < 1 || cols < 1 ||
      marks.size() < static_cast<size_t>(rows) * cols || !compat::GetClientRect(window, &client))
    return;
  const int cw = client.right - client.left;
  const int ch = client.bottom - client.top;
  const compat::VideoSurfacePtr surface = compat::GetSurface(window);
  if (cw < 1 || ch < 1 || !surface) return;
  // The pool is replaced when the client rectangle changes, and kept from picture to picture
  // otherwise.
  if (!SameRect(client, state.client) || !state.pictures) {
    state.pictures = std::make_unique<compat::PicturePool>();
    state.client = client;
  }
  auto out = state.pictures->Take(cw, ch);
  if (!out) return;
  // The picture stretched to the client size, each pixel the nearest of the picture.
  std::vector<int> columns(static_cast<size_t>(cw));
  // Worked out once and used for every row. A 640-wide picture in a 320-wide window takes source
  // column 638 for x = 319; the 64-bit product cannot overflow.
  for (int x = 0; x < cw; ++x) columns[x] = static_cast<int>(static_cast<int64_t>(x) * width / cw);
  for (int y = 0; y < ch; ++y) {
    // Source rows are packed at 3 bytes a pixel with no padding between them.
    const uint8_t* src = picture + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * height / ch) * width * 3;
    uint32_t* dst = Row(*out, y);
    for (int x = 0; x < cw; ++x) {
      const uint8_t* px = src + 3 * columns[x];
      // The source bytes are blue, green, red; the top byte is set to 0xFF.
      dst[x] = 0xFF000000u | (uint32_t{px[2]} << 16) | (uint32_t{px[1]} << 8) | px[0];
    }
  }
  // The cells, row after row; the pixels beyond the last whole cell belong to none.
  const int cellW = cw / cols;
  // Whole-number division: 100 pixels in 3 columns give cells 33 wide, and column 99 lies outside
  // the grid.
  const int cellH = ch / rows;
  state.cells.resize(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      TMotionCell& cell = state.cells[static_cast<size_t>(r) * cols + c];
      cell.rect = RECT{c * cellW, r * cellH, (c + 1) * cellW, (r + 1) * cellH};
      cell.marked = marks[static_cast<size_t>(r) * cols + c];
    }
  }
  for (const TMotionCell& cell : state.cells) {
    if (cell.marked == 0) continue;
    const RECT& k = cell.rect;
    if (fill == 1) {
      for (int y = k.top; y < std::min<int>(k.bottom, ch); ++y) {
        uint32_t* row = Row(*out, y);
        // The mask clears blue and keeps red and green, so white turns yellow. A red outline
        // already drawn by a neighbouring cell passes through unchanged.
        for (int x = k.left; x < std::min<int>(k.right, cw); ++x) row[x] &= kYellow;
      }
    }
    // Each line leaves out its end point, which the next one starts with, so the four close the
    // outline. They follow the tint so that they lie on top.
    Line(*out, k.left, k.top, k.right, k.top);
    Line(*out, k.right, k.top, k.right, k.bottom);
    Line(*out, k.right, k.bottom, k.left, k.bottom);
    Line(*out, k.left, k.bottom, k.left, k.top);
  }
  surface->Present(std::move(out));
}

void FreeMotionGraph(TMotionGraph& graph) {
  std::lock_guard lock(graph.lock);
  graph.state.reset();
  graph.marks.clear();
  graph.grid.clear();
  // With rows and cols at 0 the next enable sees a new size and allocates the grid again.
  graph.rows = graph.cols = graph.fill = graph.enable = 0;
}

}  // namespace vireo
