#pragma once
// The display thread's arithmetic, apart from its thread: the pacing wait, the OSD line and the
// OSD font it asks the renderer for.

#include <string>

#include "media/streamor/Streamor.h"
#include "sdk/D3DRender/D3DRender.h"

namespace vireo {

// The wait after a picture in milliseconds, 0 for none: the frame interval less the time since the
// last picture (clamped to 0..1500), lengthened when fewer than target pictures wait (fill) and
// shortened when more do, by (difference × interval / frameRate). Only a wait of 1..1499 ms with
// a target above 0 and fill below twice the target is made.
int PacingWait(int intervalMs, int elapsedMs, int fill, int target, int frameRate);

// "H264[640 x 360]  FPS: 25[I]    Bitrate: 0.29Mbps   Cache: 3 / 10" for the picture's record
// (codec, size, frame rate, kind, bit rate / 1024), the cache fill and target; empty when it
// would need more than 128 characters with its terminator.
std::u16string OsdText(const TFrameInfo& info, int fill, int target);

// "Arial Black", 2 % of the picture's width high, 2.5 times narrower.
D3DFontDesc OsdFont(int pictureWidth);

}  // namespace vireo
