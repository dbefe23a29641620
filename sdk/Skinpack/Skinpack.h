#pragma once
// Skinpack.dll: the client's resource library. It carries string 1, the line the picture
// manager's about box shows, and icon 112, the picture that marks the client's record folders.
// Read them through compat/resource.h (LoadStringResource, FindResource with RT_ICON); the icon's
// bytes are an XPM picture.

#include "compat/resource.h"
#include "compat/types.h"

extern "C" {

COMPAT_EXPORT const compat::ResourceEntry* CompatResourceTable();

}  // extern "C"
