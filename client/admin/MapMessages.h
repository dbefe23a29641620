#pragma once
// The e-map's window message, shared by the e-map window and the main window (MainMessages.h
// takes it from here, so the two can never drift apart).

#include "compat/types.h"

// Posted to the main window after the editor saved or closed, and by it to the viewer (reload).
inline constexpr UINT WM_EMAP_CHANGED = 11024;
