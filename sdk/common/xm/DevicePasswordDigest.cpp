/*
 * Folds a password's MD5 into eight printable characters; the pointer overload wraps the
 * string_view one.
 */
#include "sdk/common/xm/DevicePasswordDigest.h"

#include <openssl/evp.h>

#include <cstring>

namespace xm {

std::array<uint8_t, 16> Md5Digest(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 16> out{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_md5(), nullptr);
  return out;
}

std::string DevicePasswordDigest(std::string_view password) {
  const auto d = Md5Digest({reinterpret_cast<const uint8_t*>(password.data()), password.size()});
  std::string out(8, '0');
  for (size_t i = 0; i < 8; ++i) {
    // The remainder 0..61 picks a digit, capital or small letter: bytes 200 and 100 give 300 % 62
    // = 52, so 'a' + 16 = 'q'.
    const int v = (d[2 * i] + d[2 * i + 1]) % 62;
    out[i] = static_cast<char>(v < 10 ? '0' + v : v < 36 ? 'A' + (v - 10) : 'a' + (v - 36));
  }
  return out;
}

void DevicePasswordDigest(char* out, const char* password) {
  if (!out) return;
  // A null password gives the same digest as an empty one.
  const std::string d = DevicePasswordDigest(password ? std::string_view(password) : std::string_view());
  std::memcpy(out, d.data(), 8);
}

}  // namespace xm
