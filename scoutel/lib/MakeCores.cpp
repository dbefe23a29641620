#include "MakeCores.h"

#include <array>

#include "DHNetDVRCore.h"
#include "HikNetDVRCore.h"
#include "MarlinDVRCore.h"

namespace scoutel {
namespace {

// One row per served make code; every other code answers 1 at once.
constexpr TMakeCore kCores[] = {
    {0, &THikNetDVR::Class, false, false, true},
    {1, &TDHNetDVR::Class, true, false, false},
    {5, &THikNetDVR::Class, false, false, true},
    {18, &TMarlinDVR::Class, true, false, false},
};

}  // namespace

const TMakeCore* CoreOfMake(uint8_t make) {
  for (const TMakeCore& core : kCores)
    if (core.Make == make) return &core;
  return nullptr;
}

}  // namespace scoutel
