#pragma once
// The one libavcodec message hook of the process. libavutil keeps a single process-wide log
// callback; every decoder library (the player stand-ins and FFDecoder) asks for it at its load,
// and all of them get the same hook from libsdk_avlog.so. That library is linked never to be
// unmapped (-z nodelete), so the callback stays valid after any or every decoder library has
// been unloaded again; a hook inside a decoder library would point into unmapped code then.
//
// The hook sends libavcodec's own messages ("non-existing PPS 0 referenced", "no frame!" on a
// stream joined between key frames, and the like) to the trace of module "ffmpeg"
// (CORVEL_DEBUG=ffmpeg shows them), never straight to standard error. It keeps no state of its
// own and may run on any thread.

#include <cstdarg>

namespace sdkplayer {

// libavutil's callback form.
__attribute__((visibility("default"))) void AvLogToTrace(void* avcl, int level, const char* format, va_list args);

// Installs AvLogToTrace once per process, at the first call; later calls do nothing, so a program
// that installs its own callback afterwards keeps it however many decoder libraries load later.
// Returns true.
__attribute__((visibility("default"))) bool RouteAvLog();

}  // namespace sdkplayer
