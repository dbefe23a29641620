#pragma once
// The one guard at a library's C exports: the export's body runs inside it, and whatever the body
// throws becomes the export's failure result and one trace line naming the export. No exception
// crosses the C boundary, whatever its type.

#include <exception>
#include <string>
#include <utility>

#include "compat/debug.h"

namespace compat {

// The trace line of a failed export; never throws.
inline void TraceExportFailure(const char* export_name, const char* what) noexcept {
  try {
    OutputDebugString(std::string(export_name) + " failed: " + what + "\r\n");
  } catch (...) {
    // No memory for the trace line itself: the result still says the export failed.
  }
}

template <typename Result, typename Body>
Result GuardExport(const char* export_name, Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    TraceExportFailure(export_name, e.what());
  } catch (...) {
    TraceExportFailure(export_name, "an exception of unknown type");
  }
  return failure;
}

}  // namespace compat
