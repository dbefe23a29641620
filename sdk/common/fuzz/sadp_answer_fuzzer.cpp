// The SADP stand-in's answer parser under libFuzzer: any datagram is accepted or refused, and an
// accepted record is read the way Probel reads it (every text within its field).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/common/wire/SadpWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sadp_wire;
  uint32_t nonce = 0;
  const uint8_t* record = nullptr;
  if (!ParseAnswer(data, size, &nonce, &record)) return 0;
  size_t total = nonce & 1;
  for (size_t at : {kRecSerial, kRecMac, kRecIP, kRecMask, kRecGateway})
    total += strnlen(reinterpret_cast<const char*>(record + at), 16);
  total += strnlen(reinterpret_cast<const char*>(record + kRecIPv6), kRecIPv6Len);
  total += record[kRecPrefix] + record[kRecDhcp] + record[kRecHttpPort];
  return total > 1000000 ? 1 : 0;
}
