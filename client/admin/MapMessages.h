#pragma once
// The e-map's window message, shared by the e-map window and the main window: the number is the
// main window's (client/core/MainMessages.h), so the two can never drift apart.

#include "client/core/MainMessages.h"

using corvel::mainwnd::WM_EMAP_CHANGED;
