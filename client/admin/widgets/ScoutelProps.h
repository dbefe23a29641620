#pragma once
// The device-properties read of the discovery library Scoutel ("Scoutel.dll"), as its callers
// see it: the 206-byte record and the entry ScoutelGetProp, loaded by name for each use.

#include <cstdint>

#include "compat/types.h"

COMPAT_PACK_BEGIN
struct TDeviceProps {
  uint8_t Reserved[201];  // neither read nor written
  uint8_t AlarmInCount;
  uint8_t AlarmOutCount;
  uint8_t SdkKeep;  // in: 100, the caller keeps its own Hik SDK running; out: 0 after a read
  uint8_t DeviceType;
  uint8_t ChannelCount;
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(TDeviceProps, 206);
COMPAT_CHECK_OFFSET(TDeviceProps, AlarmInCount, 201);
COMPAT_CHECK_OFFSET(TDeviceProps, AlarmOutCount, 202);
COMPAT_CHECK_OFFSET(TDeviceProps, SdkKeep, 203);
COMPAT_CHECK_OFFSET(TDeviceProps, DeviceType, 204);
COMPAT_CHECK_OFFSET(TDeviceProps, ChannelCount, 205);

inline constexpr uint8_t kScoutelSdkKeep = 100;

// Results: 0 read, 1 make not served (or its library did not start), 2 login failed, any other
// value a failure. The port travels in a 32-bit slot of which the low 16 bits are read.
using TScoutelGetProp = int(COMPAT_STDCALL*)(uint8_t Make, const char* Host, const char* User, const char* Password,
                                             uint32_t Port, TDeviceProps* Props);
