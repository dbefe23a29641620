#pragma once
// Pingard: ICMP echo tests of a host and a TCP port test. Every export may be called from any
// thread, several at once; each echo and each port test uses a socket of its own.

#include <cstdint>

#include "compat/types.h"

extern "C" {

// Count echoes one after the other, each with a 16-byte payload and a 1000 ms time-out.
// Returns 1 when the last echo was answered, else 0; Count <= 0 sends nothing and returns 0.
// Host: a dotted IPv4 address or a host name (the system's name lookup, first address).
COMPAT_EXPORT int32_t COMPAT_STDCALL NetSDK_Ping(const char* Host, int32_t Count);

// One echo with a 4-byte payload, waiting at most TimeOut ms; 1 answered, 0 not.
COMPAT_EXPORT int32_t COMPAT_STDCALL NetSDK_PingFast(const char* Host, int32_t TimeOut);

// One echo with a payload of Size bytes (only the low 8 bits count: 0 to 255), waiting at most
// TimeOut ms; Reserved is ignored; 1 answered, 0 not.
COMPAT_EXPORT int32_t COMPAT_STDCALL NetSDK_PingEx(const char* Host, int32_t Reserved, int32_t Size, int32_t TimeOut);

// An echo counts as answered only when exactly its own reply came back with the same payload.
// A failed echo leaves the reason in errno: ETIMEDOUT, the failed step's error, or EPROTO for a
// reply of the wrong size or content.

// TCP connect test to a dotted IPv4 address (a host name is not looked up and reaches nobody) on
// the low 16 bits of Port: 0 connected; -2 no connection within TimeOut ms; -1 no socket could
// be made; a positive value: the system's error of the attempt (ECONNREFUSED at once for a closed
// port, EADDRNOTAVAIL for a Host that is not a dotted address). Writes "Connected!" and a line
// end to standard error, whatever the result.
COMPAT_EXPORT int32_t COMPAT_STDCALL NetSDK_TestPort(const char* Host, int32_t Port, int32_t TimeOut);

}  // extern "C"
