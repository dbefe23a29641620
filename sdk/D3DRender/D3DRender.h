#pragma once
// D3DRender.dll stand-in (libD3DRender.so): the picture renderer the player library Vireo draws
// through. A renderer presents the pictures given to it to a window's video surface
// (compat/video_surface.h), converted once per picture (libyuv) to 32-bit RGB at the window's
// client size, with an optional one-line on-screen text (OSD) in the top band, drawn with FreeType
// in the face the font description names (fontconfig finds the nearest installed face). The
// window's owner paints the surface. A window without a surface cannot be drawn into.
//
// C calling convention; no function throws. Renderer handles are ids from a table (1 and up,
// never reused while the process runs): a released or foreign handle gets the failure result.
// One renderer is used by one thread at a time; different renderers run in parallel.
//
// Picture layouts by render format (packed, top-down rows, w × h pixels):
//   21, 22       B, G, R, A (4 bytes)            23  RGB 5-6-5 little-endian (2 bytes)
//   25           RGB 5-5-5 little-endian (2)     26  B, G, R (3 bytes), drawn by D3D_RenderRGB24ByGDI
//   "YV12"       planar Y, then V, then U at half width and height (w and h even)
//   "YUY2"       packed Y0 U Y1 V (w even)       "UYVY" packed U Y0 V Y1 (w even)

#include <cstdint>

#include "compat/types.h"

COMPAT_PACK_BEGIN
// The OSD font the caller asks for: a face name and a character height and width in pixels of the
// picture (the text is drawn at that height scaled to the window, at least 10 pixels).
struct D3DFontDesc {
  char16_t faceName[36];  // UTF-16, terminated
  int32_t height;
  int32_t width;
  int32_t reserved;
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(D3DFontDesc, 84);
COMPAT_CHECK_OFFSET(D3DFontDesc, height, 72);

inline constexpr int kD3dFormatYV12 = 0x32315659;
inline constexpr int kD3dFormatYUY2 = 0x32595559;
inline constexpr int kD3dFormatUYVY = 0x59565955;
// D3D_GetSupportFormat's list: a count and at most this many codes.
inline constexpr int kD3dMaxFormats = 8;

// What the renderer was asked, for tests: calls since the process began.
struct D3DTestStats {
  int initialCalls;   // D3D_Initial, successful or not
  int initialFailed;  // of which failed
  int releaseCalls;   // D3D_Release of a live handle
  int lastWidth;      // the size and format of the last successful D3D_Initial
  int lastHeight;
  int lastFormat;
  int live;  // renderers not yet released
};

extern "C" {

// Writes the formats it draws into formats: formats[0] = their count (8), then the codes 21, 22,
// 23, 25, "YV12", "YUY2", "UYVY", 26 (formats holds at least 1 + kD3dMaxFormats ints): 0; -1
// for nil.
COMPAT_EXPORT int D3D_GetSupportFormat(int* formats);
// Makes a renderer for the window's pictures of width × height in the render format (the two
// reserved arguments are 0 and 1) and sets *handle to it: 0. -1 with *handle 0 for a window that
// does not exist or has no video surface, a format not listed above, a size below 1, a nil handle
// or font, or while the test switch D3DTest_FailInitial is on.
COMPAT_EXPORT int D3D_Initial(int* handle, HWND window, int width, int height, int reserved1, int reserved2, int format,
                              const D3DFontDesc* font);
// Stores a display flag on the renderer (the player passes 8; no flag changes the drawing here): 0;
// -1 for an unknown handle.
COMPAT_EXPORT int D3D_SetDisplayFlag(int handle, int flag);
// Takes the next picture (width × height in the renderer's format; source the part of it to show,
// empty or nil for all of it, clipped to the picture) and converts it for the window's current
// client size, with osdText (UTF-16, terminated) in the top band when osdOn: 0. The picture is
// read only during the call. -1 for an unknown handle, a nil picture or a size below 1.
COMPAT_EXPORT int D3D_UpdateData(int handle, int reserved1, const uint8_t* picture, int width, int height,
                                 const RECT* source, int reserved2, BOOL osdOn, const char16_t* osdText);
// Presents the last converted picture to the window's surface (client is the caller's view of the
// client area; the picture was sized to the surface's): 0, also when nothing was converted yet.
// -2 when the window is gone or has no surface (the caller makes a new renderer); -1 for an
// unknown handle.
COMPAT_EXPORT int D3D_Render(int handle, HWND window, const RECT* client, int reserved1, int reserved2);
// Draws a 24-bit (B, G, R) picture into the window without a renderer, as D3D_UpdateData and
// D3D_Render together do: 0; -2 when the window is gone or has no surface; -1 for a nil picture
// or a size below 1.
COMPAT_EXPORT int D3D_RenderRGB24ByGDI(HWND window, const uint8_t* picture, int width, int height, BOOL osdOn,
                                       const char16_t* osdText);
// Releases the renderer and sets *handle to 0: 0; -1 for nil or an unknown handle (which is also
// set to 0).
COMPAT_EXPORT int D3D_Release(int* handle);

// Test switch: while on (nonzero), D3D_Initial fails.
COMPAT_EXPORT void D3DTest_FailInitial(int on);
// The counters above.
COMPAT_EXPORT void D3DTest_GetStats(D3DTestStats* stats);

}  // extern "C"
