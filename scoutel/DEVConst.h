#pragma once
// Make codes and device kinds of the discovery library: the session base's table with the
// library's own names of codes 6, 12, 35 and 36 (rows in DEVConst.cpp).

#include <array>
#include <cstdint>

#include "plugins/common/MakeCode.h"
#include "plugins/session/MakeNames.h"

namespace scoutel {

// Indexed by make code 0 to 37 (stored texts; shown translated).
extern const std::array<const char*, makecode::kMakeCount> VendorNames;
// Indexed by device kind: 0 None, 1 DVR, 2 DVS, 3 IPCam.
extern const std::array<const char*, 4> DeviceKindNames;

// The library's names of the make codes it picks by (MakeCode.h).
inline constexpr uint8_t VENDOR_HIK = makecode::kHik;
inline constexpr uint8_t VENDOR_DH = makecode::kDah;
inline constexpr uint8_t VENDOR_VKR = makecode::kVkr;
inline constexpr uint8_t VENDOR_XM = makecode::kXmv;

}  // namespace scoutel
