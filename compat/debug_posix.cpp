#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "debug.h"

namespace compat {
namespace {
std::mutex g_sink_lock;
DebugSink g_sink;  // guarded by g_sink_lock

bool DebugToStderr() {
  static const bool enabled = std::getenv("CORVEL_DEBUG") != nullptr;
  return enabled;
}
}  // namespace

void OutputDebugString(const std::string& text) {
  {
    std::lock_guard lock(g_sink_lock);
    if (g_sink) {
      g_sink(text);
      return;
    }
  }
  if (DebugToStderr()) {
    std::string line = text;
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  }
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard lock(g_sink_lock);
  DebugSink old = std::move(g_sink);
  g_sink = std::move(sink);
  return old;
}

}  // namespace compat
