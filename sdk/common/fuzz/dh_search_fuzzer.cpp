// The DH and XM plug-ins' search answer reader under libFuzzer: any datagram is an end mark, an
// answer or nothing, and every text of an answer's record ends inside its field.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/common/wire/DhSearchWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dh_search_wire;
  uint32_t nonce = 0;
  uint8_t record[kRecordSize];
  if (ReadAnswer(data, size, &nonce, record) != Datagram::kAnswer) return 0;
  const struct {
    size_t at, room;
  } texts[] = {{kRecIP, kRecIPLen},      {kRecMask, kRecIPLen},           {kRecMac, kRecMacLen},
               {kRecGateway, kRecIPLen}, {kRecDeviceId, kRecDeviceIdLen}, {kRecName, kRecNameLen}};
  for (const auto& t : texts)
    if (strnlen(reinterpret_cast<const char*>(record + t.at), t.room) == t.room) __builtin_trap();
  return 0;
}
