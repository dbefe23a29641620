/*
 * Copies the session base's name tables into the client's globals and gives SDK error texts, empty
 * for null.
 */
#include "client/sessions/DEVConst.h"

#include "sdk/HCNetSDK/HCNetSDK.h"

const std::array<const char*, makecode::kMakeCount> VendorNames = corvel::session::kMakeNames;
const std::array<const char*, 4> DeviceKindNames = corvel::session::kDeviceKindNames;

std::string GetSDKErrorText(int Code) {
  const char* text = NET_DVR_GetErrorMsg(Code);
  return text ? text : "";
}
