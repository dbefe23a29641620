#pragma once
// Free helper routines of the client over the operating system. Only what the core needs so far.

#include <string>

namespace corvel {

// A new GUID as 32 upper-case hexadecimal digits: its 16 bytes in memory order (the first three
// fields little-endian), no separators. Role IDs, index row keys and device numbers.
std::string NewGuidText();

}  // namespace corvel
