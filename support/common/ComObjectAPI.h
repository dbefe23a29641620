#pragma once
// Moving a block of bytes into and out of an automation variant (a one-dimensional byte array,
// VT_ARRAY | VT_UI1, lower bound 0), the form in which the disk manager passes its records, and
// the debug-text routine. The two data routines are exported by name from the libraries that
// compile them in; they throw nothing.

#include <cstdint>
#include <string>

#include "compat/debug.h"
#include "compat/types.h"
#include "compat/variant.h"

// Makes V a byte array of Len bytes copied from Data. V's former content is overwritten, not
// released: pass an empty variant. True when the bytes were copied. Otherwise false, and V is
// still VT_ARRAY | VT_UI1: without an array when it could not be made (also for a negative Len
// or a null Data with Len > 0), with Len zero bytes when its data could not be locked.
COMPAT_EXTERN_C_EXPORT bool COMObjectSetData(const void* Data, int32_t Len, VARIANT* V);

// Copies the first Len bytes of V's byte array to Dest. False, with Dest untouched, when V is
// not a byte-array variant, Len is negative or larger than the array, or the array cannot be
// locked. V is not changed.
COMPAT_EXTERN_C_EXPORT bool COMObjectGetData(void* Dest, int32_t Len, const VARIANT* V);

// Passes one trace line to the debugger output as it is (compat::OutputDebugString): no time
// stamp, no line end added. Inline, so the line is of the calling library's module.
[[maybe_unused]] static inline void DebugLog(const std::string& Text) {
  compat::OutputDebugString(Text);
}
// The same for a failed step (an error) and for something refused that the run survives (a
// warning): both are always written, to standard error and the data home's trace file.
[[maybe_unused]] static inline void DebugError(const std::string& Text) {
  compat::TraceError(Text);
}
[[maybe_unused]] static inline void DebugWarning(const std::string& Text) {
  compat::TraceWarning(Text);
}
