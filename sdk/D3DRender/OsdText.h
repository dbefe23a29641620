#pragma once
// The renderer's on-screen text: one line drawn into a 32-bit picture with FreeType, in the
// installed face that fontconfig matches best to the name asked for (bold). Glyphs are rasterised
// once per face, pixel height and character and kept for the process (a bounded cache).

#include <cstdint>
#include <string_view>

namespace d3drender {

// Draws text at (x, y) (the top-left corner of its line) into rgb32 (width × height pixels of
// B, G, R, unused, rows stride bytes apart), white on a one-pixel black shadow, clipped to the
// picture. Characters the face lacks are skipped. False when no face could be loaded. Any thread.
bool DrawOsdText(uint8_t* rgb32, int stride, int width, int height, std::u16string_view face, int pixelHeight, int x,
                 int y, std::u16string_view text);

}  // namespace d3drender
