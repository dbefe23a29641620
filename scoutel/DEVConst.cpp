#include "DEVConst.h"

namespace scoutel {

// The library's own names of four codes; every other code is named as in the client.
const std::array<const char*, 38> VendorNames = corvel::session::MakeNamesWith({
    {6, "onvif series"},
    {12, "ssv series(unused)"},
    {35, "csv series"},
    {36, "ysv series"},
});

const std::array<const char*, 4> DeviceKindNames = corvel::session::kDeviceKindNames;

}  // namespace scoutel
