#include "scoutel/DEVConst.h"

namespace scoutel {

// The library's own names of four codes; every other code is named as in the client.
const std::array<const char*, makecode::kMakeCount> VendorNames = corvel::session::MakeNamesWith({
    {makecode::kOnvif, "onvif series"},
    {makecode::kSev, "ssv series(unused)"},
    {makecode::kCs, "csv series"},
    {makecode::kYs, "ysv series"},
});

const std::array<const char*, 4> DeviceKindNames = corvel::session::kDeviceKindNames;

}  // namespace scoutel
