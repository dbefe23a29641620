#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "compat/ascii.h"
#include "compat/debug.h"
#include "compat/paths.h"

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

const char* LevelWord(TraceLevel level) {
  switch (level) {
    case TraceLevel::Error:
      return "error";
    case TraceLevel::Warning:
      return "warning";
    case TraceLevel::Chatter:
      break;
  }
  return "debug";
}

void WriteAll(int fd, const std::string& line) {
  // One write per line, so lines of several threads (and processes) do not mix.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
}

std::mutex g_file_lock;  // the trace file's rotation within the process

// Appends one kept line to the data home's trace file, rotating it once it is full. A trace that
// cannot be written (no home, a full disk) costs the line only; standard error still has it.
void AppendTraceFile(std::string_view module, long thread_id, TraceLevel level, const std::string& text) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char head[128];
  const int n = std::snprintf(
      head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%.*s %ld %s] ", local.tm_year + 1900, local.tm_mon + 1,
      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000,
      static_cast<int>(module.size() > 40 ? 40 : module.size()), module.data(), thread_id, LevelWord(level));
  std::string line(head, n > 0 ? static_cast<size_t>(n) : 0);
  line.append(text);
  if (line.back() != '\n') line.push_back('\n');
  const std::string path = TraceFilePath().string();
  std::lock_guard lock(g_file_lock);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size + static_cast<off_t>(line.size()) > kTraceFileBytes) {
    ::close(fd);
    const std::string old = path + ".1";
    ::rename(path.c_str(), old.c_str());
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
  }
  WriteAll(fd, line);
  ::close(fd);
}
}  // namespace

std::filesystem::path TraceFilePath() {
  return DataHome() / "trace.log";
}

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

std::string DebugStderrLine(double monotonic_seconds, std::string_view module, long thread_id, std::string_view text,
                            TraceLevel level) {
  char head[112];
  const int n = std::snprintf(head, sizeof head, "[%12.6f %.*s %ld %s] ", monotonic_seconds,
                              static_cast<int>(module.size() > 40 ? 40 : module.size()), module.data(), thread_id,
                              LevelWord(level));
  std::string line(head, n > 0 ? static_cast<size_t>(n) : 0);
  line.append(text);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

bool DebugWanted(const char* module) {
  return g_has_sink.load(std::memory_order_relaxed) || ToStderr(module);
}

void TraceFrom(const char* module, TraceLevel level, const std::string& text) {
  const bool kept = level != TraceLevel::Chatter;
  if (g_has_sink.load(std::memory_order_acquire)) {
    // Called under the lock, so that once SetDebugSink has replaced a sink it runs no more.
    std::lock_guard lock(g_sink_lock);
    if (g_sink) {
      g_sink(text);
      if (!kept) return;
    }
  }
  if (!kept && !ToStderr(module)) return;
  const long thread = static_cast<long>(::gettid());
  WriteAll(STDERR_FILENO, DebugStderrLine(MonotonicSeconds(), module, thread, text, level));
  if (kept) AppendTraceFile(module, thread, level, text);
}

void OutputDebugStringFrom(const char* module, const std::string& text) {
  TraceFrom(module, TraceLevel::Chatter, text);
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
