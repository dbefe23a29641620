/*
 * Maps a make code to the core class that serves it and to the flags that tell callers how to run
 * Startup, Cleanup and search for it. The table is constant and its rows point at the classes'
 * static Class records, so a lookup allocates nothing. Several codes may share a class: kHik and
 * kVkr both lead to THikNetDVR. The flags belong to the code, not the class: kHxv and kHaich share
 * THXNetDVR, but of the two only kHxv searches.
 */
#include "scoutel/lib/MakeCores.h"

#include <array>
#include <iterator>

#include "plugins/common/MakeCode.h"
#include "scoutel/lib/DHNetDVRCore.h"
#include "scoutel/lib/HikNetDVRCore.h"
#include "scoutel/lib/JBNetDVRCore.h"
#include "scoutel/lib/MarlinDVRCore.h"
#include "scoutel/lib/PluginMakes.h"
#include "scoutel/lib/TANetDVRCore.h"

namespace scoutel {
namespace {

// One row per served make code; every other code answers 1 at once (17 has no core, and 36's
// units YSDVRsdk and YSNetDVRCore are empty). Make, class, Startup always, Cleanup always, searches.
constexpr TMakeCore kCores[] = {
    {makecode::kHik, &THikNetDVR::Class, false, false, true}, {makecode::kDah, &TDHNetDVR::Class, true, false, false},
    {makecode::kHab, &THBNetDVR::Class, true, false, false},  {makecode::kLac, &TLCNetDVR::Class, true, false, false},
    {makecode::kHah, &THHNetDVR::Class, true, false, false},  {makecode::kVkr, &THikNetDVR::Class, false, false, true},
    {makecode::kTdy, &TTDNetIPC::Class, true, false, false},  {makecode::kYan, &TLCNetDVR::Class, true, false, false},
    {makecode::kYiw, &TLCNetDVR::Class, true, false, false},  {makecode::kHxv, &THXNetDVR::Class, true, false, true},
    {makecode::kJbv, &TJBNetDVS::Class, true, false, false},  {makecode::kWwa, &TWWANetDVR::Class, true, true, false},
    {makecode::kGrt, &TGRTNetDVR::Class, true, false, false}, {makecode::kHaich, &THXNetDVR::Class, true, false, false},
    {makecode::kTps, &TTPSNetDVR::Class, true, false, false}, {makecode::kXmv, &TMarlinDVR::Class, true, false, false},
    {makecode::kIpnc, &TIPNCNet::Class, true, true, false},   {makecode::kDlk, &TDLKNetIPC::Class, true, true, false},
    {makecode::kTmc, &TTMCNetDVR::Class, true, false, false}, {makecode::kQvc, &TQVNetIPC::Class, true, false, false},
    {makecode::kGsv, &TGSNetDVR::Class, true, false, false},  {makecode::kAnt, &TAntsNetDVR::Class, true, false, false},
    {makecode::kAbv, &TABNetDVR::Class, true, true, false},   {makecode::kHwv, &THWNetDVR::Class, true, false, false},
    {makecode::kTan, &TTANetDVR::Class, true, false, false},  {makecode::kAne, &TJBNetDVS::Class, true, false, false},
    {makecode::kBst, &TBSTNetDVR::Class, true, false, false}, {makecode::kApl, &TAPLNetDVR::Class, true, true, false},
    {makecode::kHyv, &THYNetDVR::Class, true, false, false},  {makecode::kCs, &TCSNetDVR::Class, true, false, false},
};
// Stops the build when a row is added or removed without changing this count; it does not notice a
// code entered twice.
static_assert(std::size(kCores) == 30);

}  // namespace

// Returns a pointer into the constant table, which the caller must not free.
const TMakeCore* CoreOfMake(uint8_t make) {
  // The first matching row wins, so a second row for the same code would have no effect.
  for (const TMakeCore& core : kCores)
    if (core.Make == make) return &core;
  return nullptr;
}

}  // namespace scoutel
