#pragma once
// The two guards of the boundaries no exception may cross, each of one spelling.
//
// GuardExport, at a library's C exports: the export's body runs inside it, and whatever the body
// throws becomes the export's failure result and one trace line naming the export. No exception
// crosses the C boundary, whatever its type.
//
// GuardBoundary, where there is no result to fail with: a callback on a device's, library's or
// timer's thread, a thread's body, a handler called out to. Whatever the body throws is traced as
// one line naming where it ran ("<module>: <what was running> threw: <what>") and is not let out;
// the guard says whether the body ran through. Code that is not such a boundary catches only what
// can be thrown there, by type.

#include <exception>
#include <string>
#include <utility>

#include "compat/debug.h"

namespace compat {

// The trace line of a failed export; never throws.
inline void TraceExportFailure(const char* export_name, const char* what) noexcept {
  try {
    TraceError(std::string(export_name) + " failed: " + what + "\r\n");
  } catch (...) {
    // No memory for the trace line itself: the result still says the export failed.
  }
}

// The trace line of a boundary's failure; never throws.
inline void TraceBoundaryFailure(const char* where, const char* what) noexcept {
  try {
    TraceError(std::string(where) + " threw: " + what + "\r\n");
  } catch (...) {
    // No memory for the trace line itself: the boundary still holds.
  }
}

template <typename Body>
bool GuardBoundary(const char* where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const std::exception& e) {
    TraceBoundaryFailure(where, e.what());
  } catch (...) {
    TraceBoundaryFailure(where, "an exception of unknown type");
  }
  return false;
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
