/*
 * Settles a 0 or 1 flag from an atomic override first, then the environment, then 1; the setter
 * and the clearer only store into that atomic.
 */
#include "compat/display_adapter.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace compat {
namespace {

// Lies outside the stored flags 0 and 1, so it can mean unset.
constexpr int kNoOverride = -1;
std::atomic<int> g_override{kNoOverride};

}  // namespace

int DisplayAdapterProbe() {
  const int forced = g_override.load();
  if (forced != kNoOverride) return forced;
  const char* configured = std::getenv("CORVEL_DISPLAY_ADAPTER_FLAG");
  if (configured != nullptr && std::strcmp(configured, "0") == 0) return 0;
  return 1;
}

void SetDisplayAdapterOverride(int flag) {
  g_override = flag == 0 ? 0 : 1;
}

void ClearDisplayAdapterOverride() {
  g_override = kNoOverride;
}

}  // namespace compat
