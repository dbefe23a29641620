// The test server's readers under libFuzzer: any message body is a frame or refused, a 30013
// payload a part within its bytes or refused, and login and SID texts are read or refused.
#include <cstddef>
#include <cstdint>

#include "testbed/relaysrv/RelayCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace relaysrv;
  size_t sum = 0;
  const auto frame = DecodeFrame(data, size);
  if (!frame) return 0;
  const uint8_t* p = frame->payload.data();
  const size_t n = frame->payload.size();
  if (const auto part = DecodeStreamPart(p, n)) {
    if (part->data + part->data_size > p + n) __builtin_trap();
    sum += part->data_size;
  }
  if (const auto login = DecodeLogin(p, n)) sum += login->entries.size() + login->sid.size();
  if (const auto sid = DecodeSid(p, n)) sum += sid->size();
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
