// The relay client's frame readers under libFuzzer: any message body, read in direct and in proxy
// mode, gives a frame whose payload lies within the bytes, and the payload readers take only
// what they were given (ASan sees any read past it).
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "client/core/RelayWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvel::relay;
  unsigned sum = 0;
  for (bool proxy : {false, true}) {
    TRelayFrameView f;
    if (!ParseRelayFrame(data, size, proxy, &f)) continue;
    if (f.Payload + f.PayloadSize > data + size) __builtin_trap();
    for (size_t i = 0; i < f.PayloadSize; ++i) sum += f.Payload[i];
    TRelayPTZ ptz;
    if (ParsePTZ(f.Payload, f.PayloadSize, &ptz)) sum += ptz.Command + ptz.Speed + ptz.Camera;
    uint16_t value = 0;
    if (ParseRemoteCommand(f.Payload, f.PayloadSize, &value)) sum += value;
    SYSTEMTIME t{};
    if (ParseSetTime(f.Payload, f.PayloadSize, &t)) sum += t.wYear;
  }
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
