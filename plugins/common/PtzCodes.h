#pragma once
// The program's PTZ codes (10 left ... 32 go to preset) as the makes' SDKs and plug-ins number
// their commands, and the speed scaling they share. The client's sessions and the discovery
// library send the same commands to the same devices, so the tables live here once.
//
// Program codes: 10 left, 11 right, 12 up, 13 down, 14 up-left, 15 down-left, 16 up-right,
// 17 down-right, 18 run sequence, 19 stop sequence, 20 iris open, 21 iris close, 22 focus near,
// 23 focus far, 24 zoom in, 25 zoom out, 26 light, 27 wiper, 28 fan, 29 auxiliary, 30 set preset,
// 31 clear preset, 32 go to preset. With 10..29 the value is a speed 0..100, with 30..32 a preset.

#include <array>
#include <cstdint>

namespace ptzcodes {

inline constexpr int kFirstCode = 10;
inline constexpr int kLastCode = 32;
using TCommandTable = std::array<uint8_t, kLastCode - kFirstCode + 1>;

// HCNetSDK's commands (NET_DVR_PTZControlWithSpeed_Other; 8, 9 and 39 are NET_DVR_PTZPreset_Other's).
inline constexpr TCommandTable kHikCommands = {23, 24, 21, 22, 25, 27, 26, 28, 37, 38, 15, 16,
                                               13, 14, 11, 12, 2,  3,  4,  6,  8,  9,  39};
// The DH plug-in's commands (also the HY make's).
inline constexpr TCommandTable kDhCommands = {2, 3, 0, 1, 32, 34, 33, 35, 39, 40, 8, 9,
                                              6, 7, 4, 5, 13, 14, 43, 44, 11, 12, 10};
// Marlin's (the XM make's) commands.
inline constexpr TCommandTable kXmCommands = {2,  3,  0, 1, 4,  5,  6,  7,  24, 25, 12, 13,
                                              10, 11, 9, 8, 15, 16, 43, 44, 17, 18, 19};

// The table's command for a program code; `other` for a code outside 10..32.
constexpr int MapCommand(const TCommandTable& table, int code, int other) {
  return code >= kFirstCode && code <= kLastCode ? table[static_cast<size_t>(code - kFirstCode)] : other;
}

constexpr bool IsPresetCode(int code) {
  return code >= 30 && code <= 32;
}

// The moves that run until their stop: pan and tilt (10..17), iris, focus and zoom (20..25).
// Each code is a direction of its own.
constexpr bool IsContinuousCode(int code) {
  return (code >= 10 && code <= 17) || (code >= 20 && code <= 25);
}

// speed * top / 100 rounded to the nearest whole number (halves to even).
constexpr int RoundedSpeed(int speed, int top) {
  const int num = speed * top;
  int q = num / 100;
  const int r = num % 100;
  if (r > 50 || (r == 50 && (q & 1) != 0)) ++q;
  return q;
}

// A speed 0..100 on the device's scale 1..top: RoundedSpeed, 0 becoming 1.
constexpr int ScaledSpeed(int speed, int top) {
  const int q = RoundedSpeed(speed, top);
  return q == 0 ? 1 : q;
}

static_assert(ScaledSpeed(50, 7) == 4 && ScaledSpeed(100, 7) == 7 && ScaledSpeed(5, 7) == 1);
static_assert(RoundedSpeed(50, 63) == 32 && RoundedSpeed(0, 63) == 0 && RoundedSpeed(100, 63) == 63);
static_assert(ScaledSpeed(100, 8) == 8 && ScaledSpeed(1, 8) == 1 && ScaledSpeed(50, 8) == 4);

}  // namespace ptzcodes
