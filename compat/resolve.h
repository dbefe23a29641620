#pragma once
// IPv4 addresses from text: dotted addresses and host names through the system's name lookup.
// Addresses are in network byte order, as the socket layer holds them.

#include <cstdint>
#include <string>

namespace compat {

// A dotted IPv4 address ("a.b.c.d") only; false for anything else, names included.
bool ParseIPv4(const std::string& text, uint32_t* address);

// A dotted IPv4 address, or else a host name resolved by the system (its first IPv4 address).
// False when neither gives an address.
bool ResolveIPv4(const std::string& host, uint32_t* address);

// "a.b.c.d" of an address.
std::string FormatIPv4(uint32_t address);

}  // namespace compat
