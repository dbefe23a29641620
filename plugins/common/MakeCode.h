#pragma once
// The make codes: one byte per device that says whose firmware it runs, and so which session,
// player and search path serve it. The device tree file stores them (Vendor, SDKVendor), the relay
// peers send them (VENDOR), and the client and the discovery library key their tables by them, so
// the values never change. The names follow the client's make names ("hik series" ... "user
// defined"); the discovery library serves 35 and 36, reserved in the client, as the CS and YS makes.

#include <cstdint>

namespace makecode {

enum MakeCode : uint8_t {
  kHik = 0,
  kDah = 1,
  kHab = 2,
  kLac = 3,
  kHah = 4,
  kVkr = 5,
  kOnvif = 6,
  kTdy = 7,
  kYan = 8,
  kYiw = 9,
  kHxv = 10,
  kJbv = 11,
  kSev = 12,
  kWwa = 13,
  kGrt = 14,
  kHaich = 15,
  kTps = 16,
  kWsv = 17,
  kXmv = 18,
  kIpnc = 19,
  kDlk = 20,
  kTmc = 21,
  kQvc = 22,
  kGsv = 23,
  kSzy = 24,
  kAnt = 25,
  kAbv = 26,
  kHwv = 27,
  kTan = 28,
  kAne = 29,
  kBst = 30,
  kApl = 31,
  kTutk = 32,
  kTsv = 33,
  kHyv = 34,
  kReserved5 = 35,
  kReserved6 = 36,
  kUserDefined = 37,  // the last valid code; no player port is made for it
  // The discovery library's makes behind the two codes the client keeps reserved.
  kCs = kReserved5,
  kYs = kReserved6,
};

inline constexpr int kMakeCount = kUserDefined + 1;

}  // namespace makecode
