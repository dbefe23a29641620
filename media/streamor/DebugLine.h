#pragma once
// The library's diagnostics: one formatted line per event to the debugger output.

namespace streamor {

// Formats printf-style (at most 2047 characters; longer output is cut), appends "\r\n" and
// writes the line to the debug output.
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace streamor
