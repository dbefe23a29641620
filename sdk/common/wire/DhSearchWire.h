#pragma once
// The DH make's LAN search as the simulator answers it (PROTOCOL.md, LAN search), shared by the DH
// plug-in stand-in and the simulator. Datagrams over UDP, integers little-endian:
// - probe "DHSR"; every DH device answers "DHSA", u32 nonce, then its 200-byte search record (the
//   plug-in interface's TSearchResult: IP at 0, mask 16, MAC text 32, gateway 50, device id 66,
//   name 98, u16 port 198); an end mark "DHSE" follows the answers;
// - modify "DHNS", u32 nonce, user[32], digest[64], then a 200-byte record with the new address,
//   mask, gateway and port of the device whose MAC text it carries; the digest is the lower-case
//   hex SHA-256 of the nonce's decimal text, ":" and the user's password (sadp_wire::Digest), over
//   the device's current nonce; answered "DHNA", i32 result: 1 applied, 0 refused (user or digest),
//   -1 no device with that MAC.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace dh_search_wire {

inline constexpr char kProbe[4] = {'D', 'H', 'S', 'R'};
inline constexpr char kAnswer[4] = {'D', 'H', 'S', 'A'};
inline constexpr char kEnd[4] = {'D', 'H', 'S', 'E'};
inline constexpr char kModify[4] = {'D', 'H', 'N', 'S'};
inline constexpr char kModifyAnswer[4] = {'D', 'H', 'N', 'A'};

inline constexpr size_t kRecordSize = 200;
inline constexpr size_t kAnswerSize = 4 + 4 + kRecordSize;
inline constexpr size_t kUserSize = 32, kDigestSize = 64;
inline constexpr size_t kModifyUser = 8, kModifyDigest = kModifyUser + kUserSize;
inline constexpr size_t kModifyRecord = kModifyDigest + kDigestSize;
inline constexpr size_t kModifySize = kModifyRecord + kRecordSize;

// Places in the record (TSearchResult).
inline constexpr size_t kRecIP = 0, kRecMask = 16, kRecMac = 32, kRecGateway = 50, kRecDeviceId = 66, kRecName = 98;
inline constexpr size_t kRecIPLen = 16, kRecMacLen = 18, kRecDeviceIdLen = 32, kRecNameLen = 100;
inline constexpr size_t kRecPort = 198;

inline constexpr int32_t kApplied = 1, kRefused = 0, kNoDevice = -1;

enum class Datagram { kOther, kAnswer, kEnd };

// One datagram of a search: the end mark, an answer (its nonce and record copied out, each text of
// the record ending inside its field, since the texts come from the network) or anything else.
inline Datagram ReadAnswer(const uint8_t* data, size_t n, uint32_t* nonce, uint8_t (&record)[kRecordSize]) {
  if (data == nullptr) return Datagram::kOther;
  if (n >= 4 && std::memcmp(data, kEnd, 4) == 0) return Datagram::kEnd;
  if (n != kAnswerSize || std::memcmp(data, kAnswer, 4) != 0) return Datagram::kOther;
  *nonce = static_cast<uint32_t>(data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<uint32_t>(data[7]) << 24));
  std::memcpy(record, data + 8, kRecordSize);
  for (size_t end : {kRecMask, kRecMac, kRecGateway, kRecDeviceId, kRecName, kRecPort}) record[end - 1] = 0;
  return Datagram::kAnswer;
}

}  // namespace dh_search_wire
