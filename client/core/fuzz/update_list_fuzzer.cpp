// The client's update list reader under libFuzzer: any answer of the update server (up to the
// fetch's 4096 bytes) gives an offer or nothing, in either language, and a refused list leaves
// the caller's offer as it was.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "client/core/UpdateList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(corvel::kUpdateListMaxBytes)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t sum = 0;
  for (bool english : {false, true}) {
    corvel::TSoftUpdateInfo info;
    info.VER = "untouched";
    if (corvel::ParseUpdateInfo(text, info, english))
      sum += info.FILENAME.size() + info.Info.size() + info.MD5.size() + info.FILESIZE;
    else if (info.VER != "untouched")
      __builtin_trap();
  }
  return sum == SIZE_MAX ? 1 : 0;
}
