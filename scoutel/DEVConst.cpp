#include "DEVConst.h"

namespace scoutel {

const std::array<const char*, makecode::kMakeCount> VendorNames = {
    "hik series", "dah series",   "hab series",  "lac series", "hah series",  "vkr series",         "onvif series",
    "tdy series", "yan series",   "yiw series",  "hxv series", "jbv series",  "ssv series(unused)", "wwa series",
    "grt series", "haich series", "tps sereis",  "wsv sereis", "xmv series",  "ipnc series",        "dlk series",
    "tmc series", "qvc series",   "gsv series",  "szy series", "ant series",  "abv series",         "hwv series",
    "tan series", "ane series",   "bst series",  "apl series", "tutk series", "tsv series",         "hyv series",
    "csv series", "ysv series",   "user defined"};

const std::array<const char*, 4> DeviceKindNames = {"None", "DVR", "DVS", "IPCam"};

}  // namespace scoutel
