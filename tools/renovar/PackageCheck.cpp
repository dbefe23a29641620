/*
 * Streams files through digests and makes or checks Ed25519 signatures with OpenSSL's EVP
 * interface. What is signed is the 32 bytes of a SHA-256 digest, so a large package passes once
 * through HashStream and only its digest reaches the signature calls. For checking, keys and
 * signatures are first brought into fixed-size arrays, where a wrong length gives nullopt, and
 * VerifyDigestSignature then decides. For publishing, MakeUpdateKey writes the key pair that
 * SignPackage later reads from. OpenSSL objects sit in unique_ptrs with the deleters below, so an
 * early return frees them.
 */
#include "tools/renovar/PackageCheck.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "client/core/SettingsFile.h"
#include "client/core/unBase64.h"
#include "compat/atomicfile.h"
#include "compat/rawfile.h"
#include "sdk/encoder/encoder.h"

namespace renovar {
namespace {

struct FileCloser {
  // Used here for streams opened with "rb" only, so the dropped fclose result cannot hide a lost
  // write.
  void operator()(FILE* f) const { std::fclose(f); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Lets a caller record the failed step and return false in one statement; a null error pointer
// just drops the text.
bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

std::optional<TEd25519Key> PublicHalf(EVP_PKEY* pkey) {
  TEd25519Key key{};
  size_t length = key.size();
  // length goes in as the buffer's capacity and comes back as the bytes written, so a key whose
  // raw form is not 32 bytes gives nullopt.
  if (EVP_PKEY_get_raw_public_key(pkey, key.data(), &length) != 1 || length != key.size()) return std::nullopt;
  return key;
}

std::string KeyBase64(const TEd25519Key& key) {
  std::string text;
  corvel::EncodeBase64(std::string(reinterpret_cast<const char*>(key.data()), key.size()), text);
  return text;
}

// Creates the file new (never over an existing one) with the permission, writes all of bytes and
// flushes them; nothing is left behind on failure.
bool WriteNewFile(const std::filesystem::path& path, const std::string& bytes, std::filesystem::perms mode,
                  std::string* error) {
  std::string why;
  if (compat::WriteNewFile(path, bytes, &why, mode)) return true;
  return Fail(error, "cannot write " + path.string() + " (" + why + ")");
}

}  // namespace

std::string FileMD5Text(const std::string& path) {
  char buffer[100] = {};
  // A return of 0 counts as failure; "-" is no MD5 text, so comparing it with a real one does not
  // match.
  if (EncodeFileMD5(path.c_str(), buffer, sizeof buffer) == 0) return "-";
  return buffer;
}

namespace {

// The digest of what in holds, written to the raw file out as well when out is one.
std::optional<TSha256> HashStream(FILE* in, int out) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // Memory use stays at one 256 KiB chunk whatever the package size: a 1 MiB file takes four full
  // reads and a fifth that returns 0.
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[256 * 1024]);
  size_t n = 0;
  while ((n = std::fread(chunk.get(), 1, 256 * 1024, in)) > 0) {
    if (EVP_DigestUpdate(ctx.get(), chunk.get(), n) != 1) return std::nullopt;
    // Hashing and writing the same chunk ties the digest to the copy; a second read of the file
    // could see other bytes.
    if (out != compat::kNoFile && !compat::WriteRawFile(out, chunk.get(), n)) return std::nullopt;
  }
  // fread returns 0 at the end of the file and on an error alike. Without this check a read that
  // broke off midway would yield the digest of a truncated file.
  if (std::ferror(in)) return std::nullopt;
  TSha256 digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return digest;
}

}  // namespace

std::optional<TSha256> FileSHA256(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  return HashStream(file.get(), compat::kNoFile);
}

std::optional<TSha256> CopyFileSHA256(const std::string& path, const std::string& copy_path) {
  std::unique_ptr<FILE, FileCloser> in(std::fopen(path.c_str(), "rb"));
  if (!in) return std::nullopt;
  namespace fs = std::filesystem;
  // The source is opened first, so an unreadable package creates no copy.
  const int out = compat::CreateNewRawFile(copy_path, fs::perms::owner_read | fs::perms::owner_write);
  if (out == compat::kNoFile) return std::nullopt;
  std::optional<TSha256> digest = HashStream(in.get(), out);
  // A copy whose close fails may not hold what was hashed: it is not used.
  if (!compat::CloseRawFile(out)) digest.reset();
  std::error_code ignored;
  // Reached only when this call created the copy; a file that was there before made the function
  // return earlier and is not deleted.
  if (!digest) fs::remove(copy_path, ignored);
  return digest;
}

std::optional<TEd25519Key> DeployedUpdateKey() {
  std::string bytes;
  corvel::DecodeBase64(corvel::DeploymentSetting("UpdatePublicKey"), bytes);
  TEd25519Key key{};
  // The decoded length decides: a setting that does not give exactly 32 bytes yields no key, and
  // VerifyPackage then refuses the package.
  if (bytes.size() != key.size()) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::optional<TEd25519Signature> ParseSignature(std::string_view body) {
  std::string bytes(body);
  // The two forms cannot be confused by length: 64 bytes in Base64 take 88 characters with padding
  // and 86 without, so a body of exactly 64 bytes is taken as raw.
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
  // The digest argument stays null because Ed25519 does its own hashing inside; OpenSSL refuses to
  // initialise it with a separate digest.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A mismatch gives 0 and other errors may give a negative value, so the result must be compared
  // with 1 and not tested for non-zero.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

bool VerifyPackage(const std::string& package_path, const std::optional<TEd25519Key>& key,
                   const TEd25519Signature& signature, std::string* error) {
  auto fail = [&](const char* step) {
    if (error != nullptr) *error = step;
    return false;
  };
  // Tested before the file is opened, so a missing key is the reported step even when the package
  // cannot be read either.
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
  // Only the raw form is accepted here; Base64 text, which ParseSignature takes from the server,
  // has the wrong length and gives nullopt.
  if (bytes.size() != signature.size()) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), signature.begin());
  return signature;
}

bool MakeUpdateKey(const std::string& folder, std::string* public_base64, std::string* error) {
  namespace fs = std::filesystem;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    return Fail(error, "cannot make an Ed25519 key");
  // The key generated through raw belongs to the caller; from here on pkey frees it.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw);
  const std::optional<TEd25519Key> key = PublicHalf(pkey.get());
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // The null cipher and password leave the PEM unencrypted, so the owner-only permission given to
  // WriteNewFile below is what limits who can read it.
  if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Fail(error, "cannot write the key as PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // data points into memory that bio owns, hence the copy.
  const std::string pem(data, static_cast<size_t>(length));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Fail(error, "cannot make " + folder + ": " + ec.message());
  const fs::path private_file = fs::path(folder) / kUpdateKeyFile;
  const fs::path public_file = fs::path(folder) / kUpdatePublicKeyFile;
  // Checked before the private half is written, so an existing public file leaves the folder's key
  // files untouched. An existing private file is refused by WriteNewFile itself.
  if (fs::exists(public_file, ec)) return Fail(error, public_file.string() + " exists already");
  if (!WriteNewFile(private_file, pem, fs::perms::owner_read | fs::perms::owner_write, error)) return false;
  const std::string text = KeyBase64(*key);
  if (!WriteNewFile(public_file, text + "\n",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    error)) {
    // Takes back the private file made just above: a lone half would be useless and would make the
    // next run fail on the existing name.
    fs::remove(private_file, ec);
    return false;
  }
  if (public_base64 != nullptr) *public_base64 = text;
  return true;
}

bool SignPackage(const std::string& package_path, const std::string& key_file, std::string* error) {
  std::string pem;
  if (!compat::ReadWholeFile(key_file, &pem)) return Fail(error, "cannot read the key " + key_file);
  // The BIO reads pem in place without copying it, so pem must outlive bio; declaring it first
  // ensures that.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                               : nullptr);
  // PEM text of another key type, such as RSA, also parses, so the type is checked separately.
  if (!pkey || EVP_PKEY_id(pkey.get()) != EVP_PKEY_ED25519)
    return Fail(error, key_file + " is no Ed25519 private key in PEM");
  const std::optional<TSha256> digest = FileSHA256(package_path);
  if (!digest) return Fail(error, "cannot read the package " + package_path);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  TEd25519Signature signature{};
  size_t length = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, digest->data(), digest->size()) != 1 ||
      length != signature.size())
    return Fail(error, "cannot sign");
  const std::optional<TEd25519Key> key = PublicHalf(pkey.get());
  // Runs before the write, so a signature that fails its own public half never replaces an earlier
  // signature file.
  if (!key || !VerifyDigestSignature(*key, *digest, signature)) return Fail(error, "the signature does not verify");
  if (!WriteSignatureFile(package_path, signature))
    return Fail(error, "cannot write " + SignatureFilePath(package_path));
  return true;
}

bool WriteSignatureFile(const std::string& package_path, const TEd25519Signature& signature) {
  return compat::WriteFileAtomically(
      SignatureFilePath(package_path),
      std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

}  // namespace renovar
