#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "compat/ascii.h"
#include "compat/debug.h"

namespace compat {
namespace {
std::mutex g_sink_lock;
DebugSink g_sink;                     // guarded by g_sink_lock
std::atomic<bool> g_has_sink{false};  // g_sink is set; read without the lock to skip it

// CORVEL_DEBUG as the process started with it; nullptr when it is not set.
const char* DebugList() {
  static const char* list = std::getenv("CORVEL_DEBUG");
  return list;
}

bool ToStderr(const char* module) {
  const char* list = DebugList();
  return list != nullptr && DebugModuleSelected(list, module);
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
}  // namespace

bool DebugModuleSelected(std::string_view list, std::string_view module) {
  bool any = false;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(at, end - at);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) {
      any = true;
      if (item == "1" || item == "*" || AsciiEqualNoCase(item, "all") || AsciiEqualNoCase(item, module)) return true;
    }
    at = end + 1;
  }
  return !any;
}

std::string DebugStderrLine(double monotonic_seconds, std::string_view module, long thread_id, std::string_view text) {
  char head[96];
  const int n = std::snprintf(head, sizeof head, "[%12.6f %.*s %ld] ", monotonic_seconds,
                              static_cast<int>(module.size() > 40 ? 40 : module.size()), module.data(), thread_id);
  std::string line(head, n > 0 ? static_cast<size_t>(n) : 0);
  line.append(text);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

bool DebugWanted(const char* module) {
  return g_has_sink.load(std::memory_order_relaxed) || ToStderr(module);
}

void OutputDebugStringFrom(const char* module, const std::string& text) {
  if (g_has_sink.load(std::memory_order_acquire)) {
    // Called under the lock, so that once SetDebugSink has replaced a sink it runs no more.
    std::lock_guard lock(g_sink_lock);
    if (g_sink) {
      g_sink(text);
      return;
    }
  }
  if (ToStderr(module)) {
    // One write per line, so lines of several threads do not mix.
    const std::string line = DebugStderrLine(MonotonicSeconds(), module, static_cast<long>(::gettid()), text);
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
  g_has_sink.store(static_cast<bool>(g_sink), std::memory_order_release);
  return old;
}

}  // namespace compat
