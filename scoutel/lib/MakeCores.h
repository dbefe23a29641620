#pragma once
// Which device core serves which make code, and how the exports bracket it.

#include <cstdint>

#include "scoutel/NetDVRCore.h"

namespace scoutel {

struct TMakeCore {
  uint8_t Make;
  const TNetDVRClass* Class;
  // The class Startup runs whatever SdkKeep says (its result decides); else (Hik) only without it.
  bool StartupAlways;
  // Cleanup runs whatever SdkKeep says.
  bool CleanupAlways;
  // The make offers a LAN search through the exports.
  bool Searches;
};

// The core of the make code; nullptr for a code that no core serves.
const TMakeCore* CoreOfMake(uint8_t make);

}  // namespace scoutel
