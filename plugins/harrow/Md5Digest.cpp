/*
 * Hashes the text with OpenSSL's one-shot digest call and hex-encodes as many bytes as it reports.
 */
#include "plugins/harrow/Md5Digest.h"

#include <openssl/evp.h>

#include "compat/hex.h"

std::string CMd5Digest::HexDigest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return compat::HexEncode(digest, length);
}
