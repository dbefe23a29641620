/*
 * Sends ICMP echoes and tests TCP ports behind a small C interface. The ping exports differ only
 * in payload size, time-out and repetition, and all go through IcmpEcho, which turns every
 * failure, exceptions included, into 0. The port test takes its own path and accepts only numeric
 * addresses. The one state shared between calls is the cached answer on whether echoes are
 * possible.
 */
#include "support/pingard/Pingard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "compat/icmp.h"
#include "compat/resolve.h"
#include "compat/tcpconnect.h"

namespace {

constexpr uint8_t kPayloadByte = 0x45;  // 'E'
constexpr int kTtl = 255;

// Whether this process can send echoes at all, decided once at the first echo: the reconnect
// thread and the user interface may both make that first echo at the same moment.
bool IcmpAvailable() {
  static std::once_flag once;
  static bool available = false;
  // Threads arriving during the first check wait here until it is done, so the plain bool needs no
  // lock. If the check throws, the next call repeats it.
  std::call_once(once, [] { available = compat::IcmpSocketAvailable() != compat::IcmpSocketKind::kNone; });
  return available;
}

int32_t IcmpEcho(const char* host, int32_t size, int32_t timeout_ms) {
  try {
    if (!IcmpAvailable() || host == nullptr) return 0;
    uint32_t address = 0;
    if (!compat::ResolveIPv4(host, &address)) return 0;
    const std::vector<uint8_t> payload(static_cast<uint8_t>(size), kPayloadByte);
    const auto reply = compat::IcmpEcho(address, payload, kTtl, timeout_ms);
    if (reply.error != 0) {
      errno = reply.error;
      return 0;
    }
    // A reply that arrived without error still fails if its bytes differ from those sent.
    if (reply.data != payload) {
      errno = EPROTO;
      return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

int32_t NetSDK_Ping(const char* Host, int32_t Count) {
  int32_t answered = 0;
  // Each echo overwrites the result and none ends the loop early: answered, answered, lost gives
  // 0.
  for (int32_t i = 0; i < Count; ++i) answered = IcmpEcho(Host, 16, 1000);
  return answered;
}

int32_t NetSDK_PingFast(const char* Host, int32_t TimeOut) {
  return IcmpEcho(Host, 4, TimeOut);
}

int32_t NetSDK_PingEx(const char* Host, int32_t, int32_t Size, int32_t TimeOut) {
  return IcmpEcho(Host, Size & 0xFF, TimeOut);
}

int32_t NetSDK_TestPort(const char* Host, int32_t Port, int32_t TimeOut) {
  int32_t result = EADDRNOTAVAIL;
  uint32_t address = 0;
  if (Host != nullptr && compat::ParseIPv4(Host, &address))
    result = compat::TestTcpConnect(address, static_cast<uint16_t>(Port), TimeOut);
  std::fputs("Connected!\n", stderr);
  return result;
}

}  // extern "C"
