/*
 * Turns printf-style variadic calls into trace lines; the two entry points differ only in level
 * and share one helper.
 */
#include "media/streamor/DebugLine.h"

#include <cstdarg>
#include <string>

#include "compat/debug.h"

namespace streamor {

namespace {
// One line of the printf-style text at its level.
void LineAt(compat::TraceLevel level, const char* format, va_list args) {
  compat::TraceFrom(CORVEL_MODULE, level, compat::FormatTextV(format, args) + "\r\n");
}
}  // namespace

void DebugLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LineAt(compat::TraceLevel::Chatter, format, args);
  // The helper only uses args; ending them is left to the function that started them.
  va_end(args);
}

void DebugErrorLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LineAt(compat::TraceLevel::Error, format, args);
  va_end(args);
}

}  // namespace streamor
