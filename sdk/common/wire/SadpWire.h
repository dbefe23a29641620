#pragma once
// The simulator's LAN-search protocol for Hik devices, spoken by the SADP stand-in (sdk/Sadp) and
// devsim over UDP (layouts in testbed/devsim/PROTOCOL.md, "LAN search"). The password of a modify
// never crosses the wire: the request carries the SHA-256 (lower-case hex) of the nonce text the
// device sent in its answer, a colon and the password.

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace sadp_wire {

inline constexpr char kInquiry[4] = {'H', 'K', 'S', 'I'};
inline constexpr char kAnswer[4] = {'H', 'K', 'S', 'A'};        // + u32 nonce + the 500-byte record
inline constexpr char kModify[4] = {'H', 'K', 'S', 'M'};        // + mac[20] + digest[64] + u32 nonce + param
inline constexpr char kModifyAnswer[4] = {'H', 'K', 'M', 'A'};  // + i32 result (1 / 0) + u32 error
inline constexpr size_t kRecordSize = 500;
inline constexpr size_t kParamSize = 311;
inline constexpr size_t kAnswerSize = 8 + kRecordSize;
inline constexpr size_t kModifySize = 4 + 20 + 64 + 4 + kParamSize;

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
  std::string hex;
  char b[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

}  // namespace sadp_wire
