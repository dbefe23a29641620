#include "media/streamor/DebugLine.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "compat/debug.h"

namespace streamor {

void DebugLine(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  compat::OutputDebugString(std::string(buffer) + "\r\n");
}

}  // namespace streamor
