#pragma once
// The IPv4 addresses of the machine's network adapters, as the plug-ins' searches pick the address
// they send from: the first IPv4 address of each interface, in the order the system lists the
// interfaces, at most kMaxAdapterAddresses of them. Tests replace the list for the whole process,
// as they replace the drive list.

#include <string>
#include <vector>

namespace compat {

inline constexpr size_t kMaxAdapterAddresses = 10;

// Dotted texts; empty when the list cannot be read.
std::vector<std::string> AdapterAddresses();

// Replaces the list (kept to its first kMaxAdapterAddresses) until ClearAdapterOverride.
void SetAdapterOverride(std::vector<std::string> addresses);
void ClearAdapterOverride();

}  // namespace compat
