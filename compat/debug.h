#pragma once
// The trace line of the system debugger output. Lines go to standard error when CORVEL_DEBUG is
// set, and to a sink that tests install to read them.

#include <cstdarg>
#include <functional>
#include <string>

namespace compat {

// Passes one text to the debug output as it is: no time stamp, no line end added.
void OutputDebugString(const std::string& text);

// The printf-style text of a format and its arguments, at any length; for trace lines.
std::string FormatTextV(const char* format, va_list args);

// Replaces the sink (nullptr restores the default); returns the previous one. Thread-safe; the
// sink runs on the calling thread and must not call OutputDebugString itself.
using DebugSink = std::function<void(const std::string&)>;
DebugSink SetDebugSink(DebugSink sink);

}  // namespace compat
