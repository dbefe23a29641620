#pragma once
// IPv4 addresses from text: dotted addresses and host names through the system's name lookup.
// Addresses are in network byte order, as the socket layer holds them.

#include <cstdint>
#include <map>
#include <string>

namespace compat {

// A dotted IPv4 address ("a.b.c.d") only; false for anything else, names included.
bool ParseIPv4(const std::string& text, uint32_t* address);

// A dotted IPv4 address, or else a host name resolved by the system (its first IPv4 address).
// False when neither gives an address. While an override is set, names are looked up in it
// alone (no query leaves the process): a name it does not hold does not resolve.
bool ResolveIPv4(const std::string& host, uint32_t* address);

// Replaces the system's name lookup with a table of names and their dotted addresses (tests);
// ClearResolverOverride gives the system's lookup back. Any thread.
void SetResolverOverride(std::map<std::string, std::string> names);
void ClearResolverOverride();

// "a.b.c.d" of an address.
std::string FormatIPv4(uint32_t address);

}  // namespace compat
