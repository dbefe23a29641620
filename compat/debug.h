#pragma once
// The trace line of the system debugger output. Every line belongs to a module: the library or
// program whose code wrote it (CORVEL_MODULE, which the build sets per folder: "streamor",
// "linquet", "compat", "platform", ...), and has a level: an error (a boundary's catch, a failed
// step), a warning (something refused or retried that the run survives) or chatter (what ran).
//
// Errors and warnings are always written: to standard error and to the trace file of the data
// home (trace.log, at most kTraceFileBytes; when full it becomes trace.log.1 and a new one starts,
// under a lock on the file that the processes of one home share), so that a normal run's failures
// reach a bug report. A kept line that repeats is written once and then counted, the count a second
// at most later (the line with " [N more times in the last S s]"); the sink still gets every line. Chatter goes to
// standard error only when CORVEL_DEBUG selects its module. A sink that tests install gets every line's text.
//
// CORVEL_DEBUG lists the modules whose chatter is written, separated by commas, without regard to
// case (CORVEL_DEBUG=streamor,linquet); set but empty (or "1", "all", "*") means every module. On
// standard error each line starts with the monotonic time in seconds, the module, the thread and
// the level:
//   [   12.345678 streamor 4321 debug] RTSP: OPTIONS ...
// and then carries the text exactly as written (a line end is added when it has none). The trace
// file's lines start with the local date and time instead of the monotonic time.

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#ifndef CORVEL_MODULE
#define CORVEL_MODULE "corvel"
#endif

namespace compat {

enum class TraceLevel : uint8_t { Error, Warning, Chatter };

inline constexpr long kTraceFileBytes = 1L << 20;

// Passes one text of the module at its level to the debug output as it is.
void TraceFrom(const char* module, TraceLevel level, const std::string& text);

// Passes one chatter text of the module to the debug output as it is.
void OutputDebugStringFrom(const char* module, const std::string& text);

// Passes one text to the debug output as it is: no time stamp, no line end added. The caller's
// module is the one of the code that calls it (internal linkage, so each library keeps its own).
[[maybe_unused]] static inline void OutputDebugString(const std::string& text) {
  OutputDebugStringFrom(CORVEL_MODULE, text);
}
// The same for an error and a warning, which are always written.
[[maybe_unused]] static inline void TraceError(const std::string& text) {
  TraceFrom(CORVEL_MODULE, TraceLevel::Error, text);
}
[[maybe_unused]] static inline void TraceWarning(const std::string& text) {
  TraceFrom(CORVEL_MODULE, TraceLevel::Warning, text);
}

// True when a line of the module would go anywhere (a sink is set, or CORVEL_DEBUG selects it):
// a caller may skip building a costly text otherwise.
bool DebugWanted(const char* module);

// The printf-style text of a format and its arguments, at any length; for trace lines.
std::string FormatTextV(const char* format, va_list args);

// Replaces the sink (nullptr restores the default); returns the previous one. Thread-safe; the
// sink runs on the calling thread and must not call OutputDebugString itself.
using DebugSink = std::function<void(const std::string&)>;
DebugSink SetDebugSink(DebugSink sink);

// What CORVEL_DEBUG's value selects, and the line standard error gets; for tests.
bool DebugModuleSelected(std::string_view list, std::string_view module);
std::string DebugStderrLine(double monotonic_seconds, std::string_view module, long thread_id, std::string_view text,
                            TraceLevel level = TraceLevel::Chatter);
// The trace file of the data home (which may change while the process runs).
std::filesystem::path TraceFilePath();

}  // namespace compat
