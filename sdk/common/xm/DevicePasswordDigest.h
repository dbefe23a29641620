#pragma once
// The stored form of an XM device user's password: eight characters of "0-9A-Za-z" folded from
// the MD5 of the password's bytes. The devices keep it in their user records and compare it in a
// password change; the configuration dialog computes it from what the operator typed, and the
// simulator's user store keeps it for the passwords it receives in clear.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace xm {

// MD5 (RFC 1321) of the bytes.
std::array<uint8_t, 16> Md5Digest(std::span<const uint8_t> bytes);
// The 8 characters of a password (its bytes as typed, in the device's code page).
std::string DevicePasswordDigest(std::string_view password);
// The same into out[0..7]; no terminator is written.
void DevicePasswordDigest(char* out, const char* password);

}  // namespace xm
