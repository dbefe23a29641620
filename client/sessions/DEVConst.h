#pragma once
// Make codes and device kinds: the names the device dialog shows and the device tree file's
// codes, and the text of an HCNetSDK error code.

#include <array>
#include <string>

#include "plugins/common/MakeCode.h"
#include "plugins/session/MakeNames.h"

// Indexed by make code 0 to 37 (37 = user defined, the last valid code): the session base's names.
extern const std::array<const char*, makecode::kMakeCount> VendorNames;
// Indexed by device kind: 0 None, 1 DVR, 2 DVS, 3 IPCam.
extern const std::array<const char*, 4> DeviceKindNames;

// Class codes of the session back ends: the make codes of the makes with a session class of
// their own (MakeCode.h).
inline constexpr int VENDOR_HIK = makecode::kHik;
inline constexpr int VENDOR_DH = makecode::kDah;
inline constexpr int VENDOR_ONVIF = makecode::kOnvif;
inline constexpr int VENDOR_XM = makecode::kXmv;
inline constexpr int VENDOR_USER_DEFINED = makecode::kUserDefined;

// The SDK's own text for the code (NET_DVR_GetErrorMsg), whatever the code.
std::string GetSDKErrorText(int Code);
