#include <unistd.h>

#include <cstdio>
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

std::string FormatTextV(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  char small[256];
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
    text.assign(small, static_cast<size_t>(needed));
  } else if (needed >= 0) {
    text.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(again);
  return text;
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard lock(g_sink_lock);
  DebugSink old = std::move(g_sink);
  g_sink = std::move(sink);
  return old;
}

}  // namespace compat
