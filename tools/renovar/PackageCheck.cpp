#include "PackageCheck.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "client/core/SettingsFile.h"
#include "client/core/unBase64.h"
#include "compat/atomicfile.h"
#include "encoder.h"

namespace renovar {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

std::string FileMD5Text(const std::string& path) {
  char buffer[100] = {};
  if (EncodeFileMD5(path.c_str(), buffer, sizeof buffer) == 0) return "-";
  return buffer;
}

std::optional<TSha256> FileSHA256(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!file || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[256 * 1024]);
  size_t n = 0;
  while ((n = std::fread(chunk.get(), 1, 256 * 1024, file.get())) > 0)
    if (EVP_DigestUpdate(ctx.get(), chunk.get(), n) != 1) return std::nullopt;
  if (std::ferror(file.get())) return std::nullopt;
  TSha256 digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return digest;
}

std::optional<TEd25519Key> DeployedUpdateKey() {
  std::string bytes;
  corvel::DecodeBase64(corvel::DeploymentSetting("UpdatePublicKey"), bytes);
  TEd25519Key key{};
  if (bytes.size() != key.size()) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::optional<TEd25519Signature> ParseSignature(std::string_view body) {
  std::string bytes(body);
  if (bytes.size() != 64) corvel::DecodeBase64(body, bytes);
  TEd25519Signature signature{};
  if (bytes.size() != signature.size()) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), signature.begin());
  return signature;
}

bool VerifyDigestSignature(const TEd25519Key& key, const TSha256& digest, const TEd25519Signature& signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

bool VerifyPackage(const std::string& package_path, const std::optional<TEd25519Key>& key,
                   const TEd25519Signature& signature, std::string* error) {
  auto fail = [&](const char* step) {
    if (error != nullptr) *error = step;
    return false;
  };
  if (!key) return fail("no update key in Deploy.xml");
  const std::optional<TSha256> digest = FileSHA256(package_path);
  if (!digest) return fail("cannot read the package");
  if (!VerifyDigestSignature(*key, *digest, signature)) return fail("bad signature");
  return true;
}

std::string SignatureFilePath(const std::string& package_path) {
  return package_path + ".sig";
}

std::optional<TEd25519Signature> ReadSignatureFile(const std::string& package_path) {
  std::string bytes;
  if (!compat::ReadWholeFile(SignatureFilePath(package_path), &bytes)) return std::nullopt;
  TEd25519Signature signature{};
  if (bytes.size() != signature.size()) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), signature.begin());
  return signature;
}

bool WriteSignatureFile(const std::string& package_path, const TEd25519Signature& signature) {
  return compat::WriteFileAtomically(
      SignatureFilePath(package_path),
      std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

}  // namespace renovar
