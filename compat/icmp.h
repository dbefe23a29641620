#pragma once
// ICMP echo (ping) of an IPv4 address. An unprivileged datagram ICMP socket is used where the
// system allows it (net.ipv4.ping_group_range holds the process's group); otherwise a raw ICMP
// socket, which needs CAP_NET_RAW. Each echo opens and closes its own socket, so echoes may run
// on several threads at once.

#include <cstdint>
#include <span>
#include <vector>

namespace compat {

enum class IcmpSocketKind { kNone = 0, kDatagram, kRaw };

// The kind of ICMP socket this process can open now (datagram first); kNone when neither.
IcmpSocketKind IcmpSocketAvailable();

struct IcmpEchoResult {
  // 0 when the reply came; ETIMEDOUT when none came in time; otherwise the errno of the step
  // that failed (opening the socket, sending).
  int error = 0;
  std::vector<uint8_t> data;  // the reply's payload
  IcmpSocketKind kind = IcmpSocketKind::kNone;
};

// Sends one echo request carrying `payload` with the given TTL to the address (network byte
// order) and waits at most timeout_ms for its reply. Only the reply to this very request counts.
IcmpEchoResult IcmpEcho(uint32_t address, std::span<const uint8_t> payload, int ttl, int timeout_ms);

}  // namespace compat
