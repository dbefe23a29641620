#pragma once
// The library's diagnostics: one formatted line per event to the debugger output.

namespace streamor {

// Formats printf-style (whole, at any length), appends "\r\n" and writes the line to the debug
// output as a line of the module "streamor" (compat/debug.h: CORVEL_DEBUG=streamor).
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a step that failed: an error line, always written (compat/debug.h).
void DebugErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace streamor
