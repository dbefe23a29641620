#pragma once
// The display-adapter flag the player library reads at start: 1 when the machine's display
// adapters allow Direct3D drawing in any number of windows, 0 when only two windows may draw
// accelerated and the rest fall back to 24-bit drawing. There is no adapter enumeration here that
// means the same, so the flag is a configured value: the environment variable
// CORVEL_DISPLAY_ADAPTER_FLAG ("0" or "1"; anything else is ignored), else 1. Tests set it for
// the process with SetDisplayAdapterOverride.

namespace compat {

// 0 or 1, as above. Any thread.
int DisplayAdapterProbe();

// Replaces the configured value (0 or 1; other values count as 1) until ClearDisplayAdapterOverride.
void SetDisplayAdapterOverride(int flag);
void ClearDisplayAdapterOverride();

}  // namespace compat
