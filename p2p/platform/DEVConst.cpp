/*
 * Holds the display names of device makes and kinds and turns SDK error codes into text.
 */
#include "DEVConst.h"

#include "HCNetSDK.h"

// A name is found by its position, so a new entry belongs at its make's index; entries left out at
// the end would be null pointers.
const std::array<const char*, makecode::kMakeCount> VendorNames = {
    "hik series",         "dah series",         "hab series",  "lac series", "hah series",  "vkr series",  "onvif",
    "tdy series",         "yan series",         "yiw series",  "hxv series", "jbv series",  "sev series",  "wwa series",
    "grt series",         "haich series",       "tps sereis",  "wsv sereis", "xmv series",  "ipnc series", "dlk series",
    "tmc series",         "qvc series",         "gsv series",  "szy series", "ant series",  "abv series",  "hwv series",
    "tan series",         "ane series",         "bst series",  "apl series", "tutk series", "tsv series",  "hyv series",
    "reserved 5(unused)", "reserved 6(unused)", "user defined"};

const std::array<const char*, 4> DeviceKindNames = {"None", "DVR", "DVS", "IPCam"};

std::string GetSDKErrorText(int Code) {
  // A null pointer must not reach the std::string constructor, so it becomes an empty text.
  const char* text = NET_DVR_GetErrorMsg(Code);
  return text ? text : "";
}
