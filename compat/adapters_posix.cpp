/*
 * Lists one IPv4 address per network interface as dotted text. AdapterAddresses answers from the
 * override when one is set and otherwise walks the system's list. Reader and setters share
 * override_lock, so a replaced list is seen whole by a call on any thread.
 */
#include "compat/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace compat {
namespace {

std::mutex override_lock;
std::optional<std::vector<std::string>> override_list;  // guarded by override_lock

}  // namespace

std::vector<std::string> AdapterAddresses() {
  {
    std::lock_guard hold(override_lock);
    // An empty override still counts as one and gives an empty list; only a cleared one leads to
    // the system.
    if (override_list) return *override_list;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // getifaddrs lists every address of every interface; an interface counts once, by its first
  // IPv4 address.
  std::vector<std::string> names;
  std::vector<std::string> out;
  for (ifaddrs* a = list; a != nullptr && out.size() < kMaxAdapterAddresses; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
    if (std::find(names.begin(), names.end(), a->ifa_name) != names.end()) continue;
    names.emplace_back(a->ifa_name);
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

void SetAdapterOverride(std::vector<std::string> addresses) {
  if (addresses.size() > kMaxAdapterAddresses) addresses.resize(kMaxAdapterAddresses);
  std::lock_guard hold(override_lock);
  override_list = std::move(addresses);
}

void ClearAdapterOverride() {
  std::lock_guard hold(override_lock);
  override_list.reset();
}

}  // namespace compat
