#pragma once
// The motion grid overlay of a render record drawn with 24-bit pictures: rows × columns cells
// over the picture stretched to the window's client size, the marked ones outlined in red and,
// with fill 1, tinted yellow (their blue cleared). The picture goes to the window's video surface.
//
// Threads: Player_EnableMotionGraph (caller threads) writes the grid under TMotionGraph::lock;
// the display thread copies the grid out under it and draws with the drawing state's buffers,
// which only it uses. The state is made by the first enabling call and freed with the record once
// its threads have ended.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/types.h"
#include "compat/video_surface.h"

namespace vireo {

struct TMotionCell {
  RECT rect{};
  int marked = 0;
};

// What DrawMotionPicture keeps between pictures (the display thread's).
struct TMotionDrawState {
  RECT client{};                                  // the client rectangle the buffers were made for
  std::unique_ptr<compat::PicturePool> pictures;  // the picture stretched to the client size
  std::vector<TMotionCell> cells;                 // the last drawn cells and their marks
};

struct TMotionGraph {
  std::mutex lock;
  uint8_t enable = 0;                       // guarded by lock
  uint8_t rows = 0;                         // guarded by lock
  uint8_t cols = 0;                         // guarded by lock
  uint8_t fill = 0;                         // guarded by lock
  std::vector<uint8_t> grid;                // guarded by lock: rows × cols, 1 = marked
  std::unique_ptr<TMotionDrawState> state;  // made under lock; freed only with the record's threads stopped
  std::vector<uint8_t> marks;               // guarded by lock: the drawing state's cell marks
};

// Stores the grid; with enable 1 and a 24-bit record (gdi), makes the drawing state if there is
// none and sets its marks. 0; -1 for 0 rows or columns, nil cells or when the state cannot be made.
int EnableMotionGraph(TMotionGraph& graph, bool gdi, uint8_t rows, uint8_t cols, const uint8_t* cells, uint8_t fill,
                      uint8_t enable);

// Draws the 24-bit top-down picture (B, G, R) of width × height stretched to the window's client
// size (nearest pixel), the grid of rows × cols with the marks over it, into the window's surface.
// Nothing for an empty client area or a window without a surface.
void DrawMotionPicture(TMotionDrawState& state, int rows, int cols, const std::vector<uint8_t>& marks, HWND window,
                       const uint8_t* picture, int width, int height, int fill);

// Frees the drawing state and the grid (the record's threads have ended).
void FreeMotionGraph(TMotionGraph& graph);

}  // namespace vireo
