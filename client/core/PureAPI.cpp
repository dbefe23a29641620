#include "client/core/PureAPI.h"

#include <cstdio>
#include <cstring>

#include "compat/guid.h"

namespace corvel {

std::string NewGuidText() {
  GUID g = compat::NewGuid();
  unsigned char bytes[16];
  static_assert(sizeof(GUID) == sizeof bytes);
  std::memcpy(bytes, &g, sizeof bytes);  // the memory layout of the x86 GUID: little-endian fields
  std::string text;
  char pair[3];
  for (unsigned char b : bytes) {
    std::snprintf(pair, sizeof pair, "%.2X", b);
    text += pair;
  }
  return text;
}

}  // namespace corvel
