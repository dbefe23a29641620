#pragma once
// Credentials on RTSP requests: Base64, the MD5 text digest, and the Basic and Digest
// (RFC 2617) Authorization header built for each request from the server's last challenge and
// the session's own user and password.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/streamor/rtsp_response.h"

namespace streamor {

std::string Base64Encode(std::string_view data);

// Groups of four characters give three bytes; a character outside the alphabet (the "=" fill
// included) counts as 0; a final group of fewer than four characters is ignored. With trim,
// trailing zero bytes are removed (parameter sets never end in one).
std::vector<uint8_t> Base64Decode(std::string_view text, bool trim);

// RFC 1321 MD5 of the bytes as 32 lower-case hexadecimal characters.
std::string Md5String(const void* data, size_t length);

class RtspAuthorizer {
 public:
  enum class Scheme { kNone = 0, kBasic, kDigest };

  // Takes the challenges of a 401; Digest is preferred over Basic. Returns false when none of
  // them is a scheme we speak (then no Authorization is sent).
  bool Challenge(const std::vector<AuthChallenge>& challenges);
  void Reset();

  Scheme scheme() const { return scheme_; }
  const std::string& realm() const { return realm_; }
  const std::string& nonce() const { return nonce_; }
  bool stale() const { return stale_; }

  // The whole "Authorization: ...\r\n" line for this request, or "" before any challenge.
  std::string Header(std::string_view method, std::string_view uri, const std::string& user,
                     const std::string& password);

 private:
  Scheme scheme_ = Scheme::kNone;
  std::string realm_;
  std::string nonce_;
  std::string opaque_;
  std::string algorithm_;
  bool has_qop_auth_ = false;
  bool stale_ = false;
  uint32_t nonce_count_ = 0;  // requests sent with this nonce (qop=auth)
};

}  // namespace streamor
