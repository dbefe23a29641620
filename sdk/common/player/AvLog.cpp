// The process's one libavcodec message hook (AvLog.h).

#include "sdk/common/player/AvLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include "compat/debug.h"

namespace sdkplayer {

void AvLogToTrace(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_VERBOSE || !compat::DebugWanted("ffmpeg")) return;
  char line[1024];
  int prefix = 1;
  // Formatting uses up a va_list, so it works on a copy and leaves the caller's list untouched.
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(avcl, level, format, copy, line, sizeof line, &prefix);
  va_end(copy);
  compat::OutputDebugStringFrom("ffmpeg", line);
}

bool RouteAvLog() {
  // The static's initialiser runs once, even with several first callers at the same time; later
  // calls only read the result.
  static const bool routed = [] {
    av_log_set_callback(AvLogToTrace);
    return true;
  }();
  return routed;
}

}  // namespace sdkplayer
