// The updater's argument reader over any bytes: it refuses or reads, and never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/renovar/UpdaterArgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto args = renovar::ReadUpdaterArgs(text)) {
    // What it read survives a round trip through the writer.
    auto again = renovar::ReadUpdaterArgs(renovar::WriteUpdaterArgs(*args));
    if (!again || again->MODE != args->MODE) __builtin_trap();
  }
  return 0;
}
