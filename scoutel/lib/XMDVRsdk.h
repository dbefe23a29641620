#pragma once
// The XM make's loader: Marlin ("MARLIN.DLL"), entry prefix Marlin_, 44 required and 11 optional
// entries.

#include "MakeLoader.h"

namespace scoutel {

extern const TMakeTable XMEntryTable;
extern TMakeLibrary MarlinLoader;
// The loader (constant: usable in the make's constant policy row).
constexpr TMakeLibrary& MarlinLibrary() {
  return MarlinLoader;
}
// Loads and binds Marlin once; throws TLoaderError for a missing required entry.
void BindMarlinLibrary();

}  // namespace scoutel
