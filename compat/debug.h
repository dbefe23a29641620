#pragma once
// The trace line of the system debugger output. Every line belongs to a module: the library or
// program whose code wrote it (CORVEL_MODULE, which the build sets per folder: "streamor",
// "linquet", "compat", "platform", ...). Lines go to standard error when CORVEL_DEBUG is set, and
// to a sink that tests install to read them.
//
// CORVEL_DEBUG lists the modules whose lines are written, separated by commas, without regard to
// case (CORVEL_DEBUG=streamor,linquet); set but empty (or "1", "all", "*") means every module. On
// standard error each line starts with the monotonic time in seconds, the module and the thread:
//   [   12.345678 streamor 4321] RTSP: OPTIONS ...
// and then carries the text exactly as written (a line end is added when it has none). The sink
// gets the text alone, of every module.

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

#ifndef CORVEL_MODULE
#define CORVEL_MODULE "corvel"
#endif

namespace compat {

// Passes one text of the module to the debug output as it is.
void OutputDebugStringFrom(const char* module, const std::string& text);

// Passes one text to the debug output as it is: no time stamp, no line end added. The caller's
// module is the one of the code that calls it (internal linkage, so each library keeps its own).
[[maybe_unused]] static inline void OutputDebugString(const std::string& text) {
  OutputDebugStringFrom(CORVEL_MODULE, text);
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
std::string DebugStderrLine(double monotonic_seconds, std::string_view module, long thread_id, std::string_view text);

}  // namespace compat
