#pragma once
// The XM make's loader: Marlin ("MARLIN.DLL"), entry prefix Marlin_, 44 required and 11 optional
// entries.

#include "scoutel/lib/MakeTables.h"

namespace scoutel {

// The loader (constant: usable in the make's constant policy row).
constexpr TMakeLibrary& MarlinLibrary() {
  return MakeLoaders.Marlin;
}
// Loads and binds Marlin once; throws TLoaderError for a missing required entry.
void BindMarlinLibrary();

}  // namespace scoutel
