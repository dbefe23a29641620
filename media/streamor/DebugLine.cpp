#include "media/streamor/DebugLine.h"

#include <cstdarg>
#include <string>

#include "compat/debug.h"

namespace streamor {

void DebugLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = compat::FormatTextV(format, args);
  va_end(args);
  compat::OutputDebugString(line + "\r\n");
}

void DebugErrorLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = compat::FormatTextV(format, args);
  va_end(args);
  compat::TraceError(line + "\r\n");
}

}  // namespace streamor
