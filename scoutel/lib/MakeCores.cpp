#include "MakeCores.h"

#include <array>
#include <iterator>

#include "DHNetDVRCore.h"
#include "HikNetDVRCore.h"
#include "JBNetDVRCore.h"
#include "MarlinDVRCore.h"
#include "PluginMakes.h"
#include "TANetDVRCore.h"

namespace scoutel {
namespace {

// One row per served make code; every other code answers 1 at once (17 has no core, and 36's
// units YSDVRsdk and YSNetDVRCore are empty). Make, class, Startup always, Cleanup always, searches.
constexpr TMakeCore kCores[] = {
    {0, &THikNetDVR::Class, false, false, true},  {1, &TDHNetDVR::Class, true, false, false},
    {2, &THBNetDVR::Class, true, false, false},   {3, &TLCNetDVR::Class, true, false, false},
    {4, &THHNetDVR::Class, true, false, false},   {5, &THikNetDVR::Class, false, false, true},
    {7, &TTDNetIPC::Class, true, false, false},   {8, &TLCNetDVR::Class, true, false, false},
    {9, &TLCNetDVR::Class, true, false, false},   {10, &THXNetDVR::Class, true, false, true},
    {11, &TJBNetDVS::Class, true, false, false},  {13, &TWWANetDVR::Class, true, true, false},
    {14, &TGRTNetDVR::Class, true, false, false}, {15, &THXNetDVR::Class, true, false, false},
    {16, &TTPSNetDVR::Class, true, false, false}, {18, &TMarlinDVR::Class, true, false, false},
    {19, &TIPNCNet::Class, true, true, false},    {20, &TDLKNetIPC::Class, true, true, false},
    {21, &TTMCNetDVR::Class, true, false, false}, {22, &TQVNetIPC::Class, true, false, false},
    {23, &TGSNetDVR::Class, true, false, false},  {25, &TAntsNetDVR::Class, true, false, false},
    {26, &TABNetDVR::Class, true, true, false},   {27, &THWNetDVR::Class, true, false, false},
    {28, &TTANetDVR::Class, true, false, false},  {29, &TJBNetDVS::Class, true, false, false},
    {30, &TBSTNetDVR::Class, true, false, false}, {31, &TAPLNetDVR::Class, true, true, false},
    {34, &THYNetDVR::Class, true, false, false},  {35, &TCSNetDVR::Class, true, false, false},
};
static_assert(std::size(kCores) == 30);

}  // namespace

const TMakeCore* CoreOfMake(uint8_t make) {
  for (const TMakeCore& core : kCores)
    if (core.Make == make) return &core;
  return nullptr;
}

}  // namespace scoutel
