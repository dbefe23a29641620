#pragma once
// The DH make's loader: the DH plug-in (DHPlugin.dll), entry prefix NVR_, 39 required and 12
// optional entries (no GetChannelName).

#include "MakeLoader.h"

namespace scoutel {

extern const TMakeTable DHEntryTable;
extern TMakeLibrary DHLoader;
// The loader (constant: usable in the make's constant policy row).
constexpr TMakeLibrary& DHLibrary() {
  return DHLoader;
}
// Loads and binds the DH plug-in once; throws TLoaderError for a missing required entry.
void BindDHLibrary();

}  // namespace scoutel
