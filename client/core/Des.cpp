/*
 * Encrypts and decrypts byte strings with DES-ECB. The hex functions convert the text and go
 * through DesEncrypt and DesDecrypt, which bring the length to whole blocks of 8 bytes and call
 * Run, where the cipher does its work. The cipher is fetched on first use and shared by later
 * calls.
 */
#include "client/core/Des.h"
#include "compat/hex.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace corvel {
namespace {

// DES lives in OpenSSL 3's legacy provider; it is loaded into a library context of our own so
// that the rest of the process keeps the default algorithms only.
struct DesCipher {
  OSSL_LIB_CTX* context = nullptr;
  EVP_CIPHER* cipher = nullptr;
};

const DesCipher& Cipher() {
  static DesCipher des;
  // The fetch is tried once: when it fails, `cipher` stays null and this call and each later one
  // throws.
  static std::once_flag once;
  std::call_once(once, [] {
    des.context = OSSL_LIB_CTX_new();
    if (des.context == nullptr) return;
    OSSL_PROVIDER_load(des.context, "legacy");
    OSSL_PROVIDER_load(des.context, "default");
    des.cipher = EVP_CIPHER_fetch(des.context, "DES-ECB", nullptr);
  });
  if (des.cipher == nullptr) throw std::runtime_error("DES: the OpenSSL legacy provider is not available");
  return des;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Padding is switched off, so `data` must be whole blocks; DesEncrypt and DesDecrypt see to that,
// and EVP_CipherFinal_ex fails on a remainder.
std::string Run(std::string_view data, std::string_view key, bool encrypt) {
  unsigned char k[8] = {};
  for (size_t i = 0; i < key.size() && i < 8; ++i) k[i] = static_cast<unsigned char>(key[i]);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(data.size() + 8, '\0');
  int len = 0;
  int tail = 0;
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  bool ok = ctx != nullptr &&
            EVP_CipherInit_ex2(ctx.get(), Cipher().cipher, k, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_CipherUpdate(ctx.get(), dest, &len, reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), dest + len, &tail) == 1;
  if (!ok) throw std::runtime_error(encrypt ? "DES: encryption failed" : "DES: decryption failed");
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

}  // namespace

std::string DesEncrypt(std::string_view text, std::string_view key) {
  // Decryption strips trailing #0, so such a text would not come back the same.
  if (!text.empty() && text.back() == '\0') throw std::runtime_error("Error: the last char is NULL char.");
  std::string padded(text);
  // Rounds up: 9 bytes become 16, 8 stay 8 and an empty text stays empty.
  padded.resize((padded.size() + 7) / 8 * 8, '\0');
  return Run(padded, key, true);
}

std::string DesDecrypt(std::string_view bytes, std::string_view key) {
  // Rounds down: of 20 bytes the first 16 are decrypted.
  std::string plain = Run(bytes.substr(0, bytes.size() / 8 * 8), key, false);
  while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  return plain;
}

std::string DesEncryptHex(std::string_view text, std::string_view key) {
  const std::string bytes = DesEncrypt(text, key);
  return compat::HexEncode(bytes.data(), bytes.size());
}

std::string DesDecryptHex(std::string_view hex, std::string_view key) {
  std::string bytes;
  // "1f2" gives the single byte 0x1f, because `i + 2` passes the end at the last digit.
  for (size_t i = 0; i + 2 <= hex.size(); i += 2) bytes += static_cast<char>(HexByteToInt(hex.substr(i, 2)));
  return DesDecrypt(bytes, key);
}

int HexByteToInt(std::string_view text) {
  int value = 0;
  for (char c : text) {
    int d = compat::HexDigit(c);
    if (d < 0) throw std::runtime_error("Error: not a Hex String");
    // "1f" gives 1, then 1 * 16 + 15 = 31.
    value = value * 16 + d;
  }
  return value;
}

}  // namespace corvel
