#pragma once
// CMd5Digest: MD5 (RFC 1321) of a text, as the P2P relay checks stream-address signatures.

#include <string>
#include <string_view>

class CMd5Digest {
 public:
  // 32 lower-case hexadecimal characters.
  static std::string HexDigest(std::string_view text);
};
