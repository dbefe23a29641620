#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "compat/debug.h"

namespace {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = compat::FormatTextV(format, args);
  va_end(args);
  return text;
}

TEST(DebugText, FormatsShortAndLongLinesWhole) {
  EXPECT_EQ(Format("Sokect Err: %d,%d,%d", 1, -2, 3), "Sokect Err: 1,-2,3");
  EXPECT_EQ(Format("%s", ""), "");
  const std::string long_text(5000, 'x');
  EXPECT_EQ(Format("[%s]", long_text.c_str()), "[" + long_text + "]");
}

}  // namespace
