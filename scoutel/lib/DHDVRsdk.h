#pragma once
// The DH make's loader: the DH plug-in (DHPlugin.dll), entry prefix NVR_, 39 required and 12
// optional entries (no GetChannelName).

#include "scoutel/lib/MakeTables.h"

namespace scoutel {

// The loader (constant: usable in the make's constant policy row).
constexpr TMakeLibrary& DHLibrary() {
  return MakeLoaders.DH;
}
// Loads and binds the DH plug-in once; throws TLoaderError for a missing required entry.
void BindDHLibrary();

}  // namespace scoutel
