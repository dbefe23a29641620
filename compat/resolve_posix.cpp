/*
 * Turns host text into an IPv4 address by trying the dotted form first, then the override table if
 * one is set, and the system's lookup only when none is. One mutex guards the table, so it can be
 * swapped while other threads resolve.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "compat/resolve.h"

namespace compat {

bool ParseIPv4(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

namespace {

std::mutex override_lock;
std::optional<std::map<std::string, std::string>> override_names;  // guarded by override_lock

}  // namespace

void SetResolverOverride(std::map<std::string, std::string> names) {
  std::lock_guard<std::mutex> g(override_lock);
  override_names = std::move(names);
}

void ClearResolverOverride() {
  std::lock_guard<std::mutex> g(override_lock);
  override_names.reset();
}

bool ResolveIPv4(const std::string& host, uint32_t* address) {
  if (ParseIPv4(host, address)) return true;
  if (host.empty()) return false;
  {
    std::lock_guard<std::mutex> g(override_lock);
    // An empty table still counts as set and makes every name lookup fail. Names match exactly,
    // case included, and an entry must hold a dotted address, not another name.
    if (override_names) {
      const auto found = override_names->find(host);
      return found != override_names->end() && ParseIPv4(found->second, address);
    }
  }
  // The lock is already released here, so a slow lookup does not block a change of the table.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  sockaddr_in first{};
  std::memcpy(&first, found->ai_addr, sizeof first);
  ::freeaddrinfo(found);
  *address = first.sin_addr.s_addr;
  return true;
}

std::string FormatIPv4(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace compat
