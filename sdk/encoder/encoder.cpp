/*
 * Puts argument checks in front of the g711 block coders and OpenSSL's MD5. The two audio calls
 * check pointers, length and capacity before they touch the output, then convert in one pass and
 * replace the caller's capacity with the bytes written. The file call hashes in chunks and fills
 * the buffer only once the digest is complete.
 */
#include "sdk/encoder/encoder.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "compat/hex.h"
#include "sdk/encoder/g711.h"

COMPAT_EXTERN_C_EXPORT int COMPAT_STDCALL EncodeG711a(const unsigned char* in, int inLength, unsigned char* out,
                                                      int* outLength) {
  if (!in || !out || !outLength || inLength < 0) return -1;
  const int samples = inLength / 2;
  if (*outLength < samples) return -1;
  g711::EncodeBlock(true, in, samples, out);
  *outLength = samples;
  return samples;
}

COMPAT_EXTERN_C_EXPORT int COMPAT_STDCALL DecodeG711a(const unsigned char* in, int inLength, unsigned char* out,
                                                      int* outLength) {
  if (!in || !out || !outLength || inLength < 0) return -1;
  // Halving the capacity, rather than doubling inLength, keeps this check free of int overflow.
  if (*outLength / 2 < inLength) return -1;
  g711::DecodeBlock(true, in, inLength, out);
  *outLength = inLength * 2;
  return inLength * 2;
}

COMPAT_EXTERN_C_EXPORT int COMPAT_STDCALL EncodeFileMD5(const char* path, char* buffer, int length) {
  if (!path || !buffer || length < 33) return 0;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) return 0;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return 0;
  unsigned char chunk[64 * 1024];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    if (EVP_DigestUpdate(ctx.get(), chunk, n) != 1) return 0;
  // fread returns 0 at end of file and on error alike; without this test a partly read file would
  // yield a digest and success.
  if (std::ferror(file.get())) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1 || digest_len != 16) return 0;
  const std::string hex = compat::HexEncode(digest, 16);
  std::memcpy(buffer, hex.c_str(), hex.size() + 1);
  return 1;
}
