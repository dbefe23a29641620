#pragma once
// Webfetch.dll: one HTTP or HTTPS GET into the caller's buffer (libcurl underneath).
//
// HTTPGet(URL, Buffer, Size, Reserved): *Size is the buffer's capacity on entry (the client passes
// 4096). On success (non-zero) the buffer holds the body and *Size its length; a body that does not
// fit the capacity is a failure, never a cut one. On failure (0) the buffer holds a zero-terminated
// error text naming the step that failed (cut to the capacity) and *Size its length. A null URL,
// Buffer or Size, or a capacity below 1, gives 0 and touches nothing.
//
// Only http and https are taken, also for redirects (at most 5); a request made over https follows
// redirects to https only, and one to plain http fails ("redirect from https to plain http refused"). HTTPS checks the
// server's certificate and name against the system's trusted authorities, or against the authorities in the PEM file
// named by the environment variable CORVEL_CA_FILE when it is set; a certificate that does not verify fails the
// request. An answer with an HTTP status of 400 or above is a failure. Connect time-out 10 s, whole request 30 s.
// Reserved is not used (callers pass 0).
//
// Threads: any thread; calls are independent (each has its own handle). Blocks until the answer
// is complete or the time-out passes: never call it on the GUI thread of a window that must stay
// responsive. No exception leaves the export.

#include <cstdint>

#include "compat/types.h"

extern "C" {

COMPAT_EXPORT int32_t COMPAT_STDCALL HTTPGet(const char* URL, char* Buffer, int32_t* Size, int32_t Reserved);

}  // extern "C"
