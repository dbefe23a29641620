#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

// The head of a trace file line: the local date and time, the module, the thread and the level.
std::string FileLine(std::string_view module, long thread_id, TraceLevel level, std::string_view text) {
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
  return line;
}

// The data home's trace file, shared by every process of that home (the client, rec-host, the
// updater). Each line is written under an exclusive lock on the file (flock), after checking that
// the file held is still the one of that name: a turn-over (trace.log becomes trace.log.1) is made
// by one process under the same lock, and the others then move to the new file, so no process
// renames over another's lines. The file never passes kTraceFileBytes: when it is full and cannot
// be turned over (a folder that refuses the rename, a trace.log.1 that cannot be replaced) it
// stops growing, with one line saying so. The descriptor stays open between lines.
class TraceFile {
 public:
  void Append(std::string_view module, long thread_id, TraceLevel level, const std::string& text) {
    const std::string line = FileLine(module, thread_id, level, text);
    const std::string path = TraceFilePath().string();
    std::lock_guard lock(lock_);
    if (path != path_ || opener_ != ::getpid()) {
      // A forked child shares the parent's open file and so its lock: it opens its own.
      Close();
      path_ = path;
      opener_ = ::getpid();
      stuck_ = false;
    }
    // Each round either writes, gives up, or finds the file at the name changed (turned over by
    // us or another process); a few rounds are enough unless the file is turned over again and
    // again, and then the line is let go.
    for (int round = 0; round < 4; ++round) {
      if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd_ < 0) return;  // no home, no room: standard error still has the line
      if (::flock(fd_, LOCK_EX) != 0) return;
      struct stat held {};
      struct stat named {};
      if (::fstat(fd_, &held) != 0 || ::stat(path_.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
          held.st_dev != named.st_dev) {
        Close();  // turned over or removed: the file of that name is the one to write
        continue;
      }
      const long size = static_cast<long>(held.st_size);
      if (size + static_cast<long>(line.size()) <= kTraceFileBytes) {
        WriteAll(fd_, line);
        ::flock(fd_, LOCK_UN);
        return;
      }
      const std::string old = path_ + ".1";
      if (::rename(path_.c_str(), old.c_str()) == 0) {
        stuck_ = false;
        Close();
        continue;
      }
      if (!stuck_) {
        stuck_ = true;
        const std::string notice =
            FileLine("compat", thread_id, TraceLevel::Error,
                     "compat: " + path_ + " is full and cannot become " + old + " (" + std::strerror(errno) +
                         "): process " + std::to_string(::getpid()) + " adds no more lines to it until it can");
        if (size + static_cast<long>(notice.size()) <= kTraceFileBytes) WriteAll(fd_, notice);
      }
      ::flock(fd_, LOCK_UN);
      return;
    }
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);  // also lets go of the lock
    fd_ = -1;
  }

  std::mutex lock_;
  std::string path_;    // guarded by lock_: the file fd_ was opened as
  int fd_ = -1;         // guarded by lock_
  pid_t opener_ = 0;    // guarded by lock_: the process that opened fd_
  bool stuck_ = false;  // guarded by lock_: a turn-over failed and was noted; until one succeeds
};

// A kept line that repeats (the same module, level and text: the same place, the same peer) is
// written once; its repeats within the next second are counted, and a summary line with the count
// follows a second at most after the last line of it written: one noisy peer costs a line a
// second, not the trace's history. The table of recent lines is bounded; a line pushed out of it
// takes its count along in a summary first.
class RepeatFilter {
 public:
  struct Out {
    std::string module;
    TraceLevel level;
    std::string text;
  };

  // The lines to write for this one, and the summaries that have come due.
  std::vector<Out> Take(std::string_view module, TraceLevel level, const std::string& text) {
    std::vector<Out> out;
    const auto now = std::chrono::steady_clock::now();
    std::string key;
    key.reserve(module.size() + text.size() + 2);
    key.append(module).push_back('\0');
    key.push_back(static_cast<char>('0' + static_cast<int>(level)));
    key.append(text);
    std::lock_guard lock(lock_);
    if (now - swept_ >= kWindow) Sweep(now, out);
    auto it = seen_.find(key);
    if (it == seen_.end()) {
      if (seen_.size() >= kTable) Evict(out);
      seen_.emplace(std::move(key), Seen{std::string(module), level, text, now, 0});
      out.push_back({std::string(module), level, text});
    } else if (now - it->second.written < kWindow) {
      ++it->second.more;
    } else {
      // Due: this line stands for itself and the repeats counted before it.
      out.push_back(Summary(it->second, it->second.more + 1, now));
      it->second.more = 0;
      it->second.written = now;
    }
    return out;
  }

  // The counts not yet written, at the end of the process.
  std::vector<Out> TakeAll() {
    std::vector<Out> out;
    std::lock_guard lock(lock_);
    const auto now = std::chrono::steady_clock::now();
    for (auto& [key, seen] : seen_)
      if (seen.more > 0) out.push_back(Summary(seen, seen.more, now));
    seen_.clear();
    return out;
  }

 private:
  static constexpr auto kWindow = std::chrono::seconds(1);
  static constexpr size_t kTable = 256;
  static constexpr auto kForget = std::chrono::seconds(60);

  struct Seen {
    std::string module;
    TraceLevel level;
    std::string text;
    std::chrono::steady_clock::time_point written;  // the last line of it written
    uint64_t more = 0;                              // repeats since, not written
  };

  static Out Summary(const Seen& seen, uint64_t times, std::chrono::steady_clock::time_point now) {
    std::string text = seen.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const long ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - seen.written).count());
    text += " [" + std::to_string(times) + " more times in the last " + std::to_string(ms / 1000) + "." +
            std::to_string(ms % 1000 / 100) + " s]";
    return {seen.module, seen.level, std::move(text)};
  }

  // Writes the counts that are due and forgets what has been quiet for a while.
  void Sweep(std::chrono::steady_clock::time_point now, std::vector<Out>& out) {
    swept_ = now;
    for (auto it = seen_.begin(); it != seen_.end();) {
      Seen& seen = it->second;
      if (seen.more > 0 && now - seen.written >= kWindow) {
        out.push_back(Summary(seen, seen.more, now));
        seen.more = 0;
        seen.written = now;
      }
      if (seen.more == 0 && now - seen.written >= kForget)
        it = seen_.erase(it);
      else
        ++it;
    }
  }

  // Makes room for one more: the line written longest ago goes, its count first.
  void Evict(std::vector<Out>& out) {
    auto oldest = std::min_element(seen_.begin(), seen_.end(),
                                   [](const auto& a, const auto& b) { return a.second.written < b.second.written; });
    if (oldest->second.more > 0)
      out.push_back(Summary(oldest->second, oldest->second.more, std::chrono::steady_clock::now()));
    seen_.erase(oldest);
  }

  std::mutex lock_;
  std::unordered_map<std::string, Seen> seen_;     // guarded by lock_
  std::chrono::steady_clock::time_point swept_{};  // guarded by lock_
};

// Never destroyed: threads still tracing while the process ends find them in place.
TraceFile& TheTraceFile() {
  static TraceFile* file = new TraceFile;
  return *file;
}

void WriteKept(const RepeatFilter::Out& line) {
  const long thread = static_cast<long>(::gettid());
  WriteAll(STDERR_FILENO, DebugStderrLine(MonotonicSeconds(), line.module, thread, line.text, line.level));
  TheTraceFile().Append(line.module, thread, line.level, line.text);
}

RepeatFilter& TheRepeatFilter() {
  static RepeatFilter* filter = [] {
    // The counts still open when the process ends are written then.
    std::atexit([] {
      for (const auto& line : TheRepeatFilter().TakeAll()) WriteKept(line);
    });
    return new RepeatFilter;
  }();
  return *filter;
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
  if (!kept) {
    if (ToStderr(module))
      WriteAll(STDERR_FILENO, DebugStderrLine(MonotonicSeconds(), module, static_cast<long>(::gettid()), text, level));
    return;
  }
  for (const auto& line : TheRepeatFilter().Take(module, level, text)) WriteKept(line);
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
