#pragma once
// The simulator's LAN-search protocol for Hik devices, spoken by the SADP stand-in (sdk/Sadp) and
// devsim over UDP (layouts in testbed/devsim/PROTOCOL.md, "LAN search"). The password of a modify
// never crosses the wire: the request carries the SHA-256 (lower-case hex) of the nonce text the
// device sent in its answer, a colon and the password.

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "compat/hex.h"

namespace sadp_wire {

inline constexpr char kInquiry[4] = {'H', 'K', 'S', 'I'};
inline constexpr char kAnswer[4] = {'H', 'K', 'S', 'A'};        // + u32 nonce + the 500-byte record
inline constexpr char kModify[4] = {'H', 'K', 'S', 'M'};        // + mac[20] + digest[64] + u32 nonce + param
inline constexpr char kModifyAnswer[4] = {'H', 'K', 'M', 'A'};  // + i32 result (1 / 0) + u32 error + u32 nonce
inline constexpr size_t kRecordSize = 500;
inline constexpr size_t kParamSize = 311;
inline constexpr size_t kAnswerSize = 8 + kRecordSize;
inline constexpr size_t kModifySize = 4 + 20 + 64 + 4 + kParamSize;
inline constexpr size_t kModifyAnswerSize = 16;

// Device record offsets.
inline constexpr size_t kRecSerial = 12, kRecSerialLen = 48;
inline constexpr size_t kRecMac = 60, kRecMacLen = 20;
inline constexpr size_t kRecIP = 80, kRecMask = 96, kRecIPLen = 16;
inline constexpr size_t kRecPort = 116;
inline constexpr size_t kRecGateway = 324;
inline constexpr size_t kRecIPv6 = 340, kRecIPv6Gateway = 386, kRecIPv6Len = 46;
inline constexpr size_t kRecPrefix = 432, kRecDhcp = 434, kRecHttpPort = 436;

// Network parameter record offsets.
inline constexpr size_t kParIP = 0, kParMask = 16, kParGateway = 32, kParIPLen = 16;
inline constexpr size_t kParIPv6 = 48, kParIPv6Gateway = 176, kParIPv6Len = 128;
inline constexpr size_t kParPort = 304, kParPrefix = 306, kParDhcp = 307, kParHttpPort = 308;

// Errors of a modify (SADP_GetLastError).
inline constexpr uint32_t kErrorPassword = 2001;  // the device refused the password
inline constexpr uint32_t kErrorNoDevice = 2002;  // no device with that MAC answered
inline constexpr uint32_t kErrorNoAnswer = 2003;  // no answer in time
inline constexpr uint32_t kErrorBadParam = 2004;  // nil or malformed arguments
inline constexpr uint32_t kErrorNotStarted = 2005;

inline std::string Digest(uint32_t nonce, const std::string& password) {
  const std::string text = std::to_string(nonce) + ":" + password;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  return compat::HexEncode(md, n);
}

// A device's answer: true, its nonce and the start of its record for a well-formed one (the exact
// size, the mark, a MAC text that ends inside its field); false for anything else.
inline bool ParseAnswer(const uint8_t* data, size_t size, uint32_t* nonce, const uint8_t** record) {
  if (data == nullptr || size != kAnswerSize || std::memcmp(data, kAnswer, 4) != 0) return false;
  const uint8_t* rec = data + 8;
  const auto* mac = reinterpret_cast<const char*>(rec + kRecMac);
  if (mac[0] == '\0' || strnlen(mac, kRecMacLen) == kRecMacLen) return false;
  *nonce = static_cast<uint32_t>(data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<uint32_t>(data[7]) << 24));
  *record = rec;
  return true;
}

}  // namespace sadp_wire
