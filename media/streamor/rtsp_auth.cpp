/*
 * Turns a server's authentication challenges into the Authorization line of later requests.
 * Challenge picks one usable challenge and stores its parameters in the object; Header then reads
 * them to build a Basic or an MD5 Digest answer, so it yields an empty string until a Challenge
 * call has succeeded. Each Challenge call first clears the earlier state, the nonce counter
 * included. The Base64 and MD5 helpers at the top keep no state of their own.
 */
#include "media/streamor/rtsp_auth.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <random>

#include "compat/ascii.h"
#include "compat/hex.h"

namespace streamor {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

std::string Md5Of(const std::string& text) {
  return Md5String(text.data(), text.size());
}

// Compares whole items with blanks trimmed, so "auth-int" alone does not match "auth", while
// "auth-int, auth" matches on its second item.
bool ListHas(std::string_view list, std::string_view item) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view v = list.substr(start, end - start);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (v == item) return true;
    // After the last item end equals list.size(), so start passes it and the loop ends.
    start = end + 1;
  }
  return false;
}

std::string LowerText(std::string_view s) {
  return compat::AsciiLower(s);
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto* b = reinterpret_cast<const uint8_t*>(data.data());
  for (; i + 2 < data.size(); i += 3) {
    const uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < data.size()) {
    // One or two bytes are left over. Missing bytes count as zero bits and "=" fills the group:
    // the single byte "M" (0x4D) gives indexes 19 and 16, so "TQ==".
    uint32_t v = b[i] << 16;
    if (i + 1 < data.size()) v |= b[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text, bool trim) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  // The bound i + 4 <= size keeps all four reads inside the text.
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    const uint32_t v = (Base64Value(text[i]) << 18) | (Base64Value(text[i + 1]) << 12) |
                       (Base64Value(text[i + 2]) << 6) | Base64Value(text[i + 3]);
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  if (trim)
    while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

std::string Md5String(const void* data, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_Digest(data, length, digest, &digest_length, EVP_md5(), nullptr);
  return compat::HexEncode(digest, digest_length);
}

void RtspAuthorizer::Reset() {
  *this = RtspAuthorizer{};
}

bool RtspAuthorizer::Challenge(const std::vector<AuthChallenge>& challenges) {
  const AuthChallenge* basic = nullptr;
  const AuthChallenge* digest = nullptr;
  for (const auto& c : challenges) {
    if (c.scheme == "digest" && digest == nullptr) {
      const std::string algorithm = LowerText(c.Param("algorithm"));
      // A Digest without a nonce or with an algorithm other than MD5 leaves digest null, so a
      // later Digest entry can still be taken, or Basic if there is none.
      if (!c.Param("nonce").empty() && (algorithm.empty() || algorithm == "md5")) digest = &c;
    } else if (c.scheme == "basic" && basic == nullptr) {
      basic = &c;
    }
  }
  // The chosen pointers lead into the caller's vector, not into this object, so they survive the
  // reset. It also runs when nothing is usable, which leaves the scheme at kNone.
  Reset();
  if (digest != nullptr) {
    scheme_ = Scheme::kDigest;
    realm_ = digest->Param("realm");
    nonce_ = digest->Param("nonce");
    opaque_ = digest->Param("opaque");
    // Kept as the server spelled it, since Header sends it back; only the comparison above used
    // lower case.
    algorithm_ = digest->Param("algorithm");
    has_qop_auth_ = ListHas(digest->Param("qop"), "auth");
    stale_ = LowerText(digest->Param("stale")) == "true";
    return true;
  }
  if (basic != nullptr) {
    scheme_ = Scheme::kBasic;
    realm_ = basic->Param("realm");
    return true;
  }
  return false;
}

std::string RtspAuthorizer::Header(std::string_view method, std::string_view uri, const std::string& user,
                                   const std::string& password) {
  if (scheme_ == Scheme::kBasic) return "Authorization: Basic " + Base64Encode(user + ":" + password) + "\r\n";
  if (scheme_ != Scheme::kDigest) return {};
  const std::string ha1 = Md5Of(user + ":" + realm_ + ":" + password);
  // The method and URI are part of the hash, so a header fits one request only and must be given
  // the same URI as the request line.
  const std::string ha2 = Md5Of(std::string(method) + ":" + std::string(uri));
  std::string line = "Authorization: Digest username=\"" + user + "\", realm=\"" + realm_ + "\", nonce=\"" + nonce_ +
                     "\", uri=\"" + std::string(uri) + "\", response=\"";
  if (has_qop_auth_) {
    char nc[9];
    // Incremented before printing, so the first request with a nonce sends 00000001. Eight hex
    // digits and the terminator fill the nine bytes.
    std::snprintf(nc, sizeof nc, "%08x", ++nonce_count_);
    // One generator per thread, seeded on first use, so authorizers on different threads share no
    // generator state.
    static thread_local std::mt19937 random{std::random_device{}()};
    char cnonce[17];
    std::snprintf(cnonce, sizeof cnonce, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
    // The nc and cnonce hashed here must be the very texts sent in the next line, or the server
    // computes another response.
    line += Md5Of(ha1 + ":" + nonce_ + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    line += std::string("\", qop=auth, nc=") + nc + ", cnonce=\"" + cnonce + "\"";
  } else {
    // Without qop the response covers only ha1, the nonce and ha2, and the counter stays
    // untouched.
    line += Md5Of(ha1 + ":" + nonce_ + ":" + ha2) + "\"";
  }
  if (!opaque_.empty()) line += ", opaque=\"" + opaque_ + "\"";
  if (!algorithm_.empty()) line += ", algorithm=" + algorithm_;
  return line + "\r\n";
}

}  // namespace streamor
