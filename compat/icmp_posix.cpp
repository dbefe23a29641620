/*
 * Builds an ICMP echo request by hand, sends it and reads packets until one matches or the
 * deadline passes. OpenIcmpSocket reports which kind of socket it got, and that kind decides how
 * IcmpEcho parses and matches what arrives. Calls share just the atomic sequence counter.
 */
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "compat/icmp.h"

namespace compat {
namespace {

constexpr size_t kIcmpHeader = 8;
std::atomic<uint16_t> g_sequence{0};

// Adds the data as big-endian 16-bit words, an odd last byte counting as a high half, folds the
// carries back in and inverts the sum. For 08 00 00 00 12 34 00 01 the sum is 0x1A35 and the
// result 0xE5CA.
uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 != 0) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// When both attempts fail, errno is the one from the raw socket, and IcmpEcho reports it.
int OpenIcmpSocket(IcmpSocketKind* kind) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (fd >= 0) {
    *kind = IcmpSocketKind::kDatagram;
    return fd;
  }
  fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  *kind = fd >= 0 ? IcmpSocketKind::kRaw : IcmpSocketKind::kNone;
  return fd;
}

}  // namespace

IcmpSocketKind IcmpSocketAvailable() {
  IcmpSocketKind kind = IcmpSocketKind::kNone;
  const int fd = OpenIcmpSocket(&kind);
  if (fd >= 0) ::close(fd);
  return kind;
}

IcmpEchoResult IcmpEcho(uint32_t address, std::span<const uint8_t> payload, int ttl, int timeout_ms) {
  IcmpEchoResult result;
  const int fd = OpenIcmpSocket(&result.kind);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);

  // The datagram socket's kernel puts its own identifier into the request and checks replies
  // against it; on a raw socket the identifier is ours and every ICMP packet of the host arrives.
  const uint16_t sequence = g_sequence.fetch_add(1);
  // Mixing in the address of this call's result helps tell apart echoes that run at once in one
  // process.
  const auto identifier = static_cast<uint16_t>(::getpid() ^ (reinterpret_cast<uintptr_t>(&result) >> 4));
  std::vector<uint8_t> request(kIcmpHeader + payload.size());
  request[0] = ICMP_ECHO;
  request[4] = static_cast<uint8_t>(identifier >> 8);
  request[5] = static_cast<uint8_t>(identifier);
  request[6] = static_cast<uint8_t>(sequence >> 8);
  request[7] = static_cast<uint8_t>(sequence);
  if (!payload.empty()) std::memcpy(request.data() + kIcmpHeader, payload.data(), payload.size());
  // The checksum field must still be zero here and all other bytes final, since the sum covers the
  // whole message.
  const uint16_t sum = Checksum(request.data(), request.size());
  request[2] = static_cast<uint8_t>(sum >> 8);
  request[3] = static_cast<uint8_t>(sum);

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) < 0) {
    // Saved before close, which may change errno.
    result.error = errno;
    ::close(fd);
    return result;
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  std::vector<uint8_t> reply(65536);
  // Stands until a matching reply sets it to 0.
  result.error = ETIMEDOUT;
  for (;;) {
    // Worked out anew each round, so unrelated packets do not extend the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, left < 0 ? 0 : static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t got = ::recvfrom(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) continue;
    size_t offset = 0;
    if (result.kind == IcmpSocketKind::kRaw) {
      if (got < 20) continue;
      // The low four bits count 4-byte words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
      offset = static_cast<size_t>(reply[0] & 0x0F) * 4;  // the IP header comes first
      if (from.sin_addr.s_addr != address) continue;
    }
    if (static_cast<size_t>(got) < offset + kIcmpHeader) continue;
    const uint8_t* icmp = reply.data() + offset;
    // The type check matters when a host pings itself: a raw socket then also receives the
    // request, which has the same identifier and sequence.
    const bool ours = icmp[0] == ICMP_ECHOREPLY && icmp[6] == request[6] && icmp[7] == request[7] &&
                      (result.kind == IcmpSocketKind::kDatagram || (icmp[4] == request[4] && icmp[5] == request[5]));
    if (!ours) continue;
    result.data.assign(icmp + kIcmpHeader, static_cast<const uint8_t*>(reply.data()) + got);
    result.error = 0;
    break;
  }
  ::close(fd);
  return result;
}

}  // namespace compat
