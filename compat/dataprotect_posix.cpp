/*
 * Seals byte strings with AES-256-GCM under a key kept in a file, and opens them again. Both
 * directions first ask GetKey, which takes the key from an in-process cache or else from the file,
 * making that file when it does not exist. ProtectData then lays out marker, nonce, cipher text
 * and tag in one buffer; UnprotectData takes the same layout apart and hands out the text only
 * once the tag has matched. The cache is the only shared state, and its mutex also covers making
 * and reading the file.
 */
#include "compat/dataprotect.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace compat {
namespace {

constexpr char kMarker[4] = {'C', 'D', 'P', 0x01};
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
using Key = std::array<unsigned char, kKeyBytes>;

std::mutex g_lock;
// Keyed by path because the environment is consulted on each call: a changed folder leads to
// another entry, not to the old key. An entry stays for the life of the process, so a key file
// replaced meanwhile is not noticed.
std::map<std::string, Key> g_keys;  // guarded by g_lock: loaded keys by key-file path

std::filesystem::path KeyFolder() {
  if (const char* dir = std::getenv("CORVEL_KEYDIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0')
    return std::filesystem::path(xdg) / "corvel";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".config" / "corvel";
}

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

bool ReadKeyFile(const std::filesystem::path& file, Key* key, std::string* error) {
  // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    SetError(error, "open key file " + file.string() + ": " + std::strerror(errno));
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  // Checked on the open descriptor, so the answer concerns the very file that is read below. Mode
  // 0640 leaves 040 under the mask and is refused; 0600 leaves 0.
  if (ok && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
    SetError(error, "key file " + file.string() + " belongs to another user or is open to others");
    ok = false;
  }
  if (ok) {
    ssize_t n = ::read(fd, key->data(), key->size());
    ok = n == static_cast<ssize_t>(key->size());
    if (!ok) SetError(error, "read key file " + file.string() + ": too short");
  }
  ::close(fd);
  return ok;
}

// Makes the key file once: written under a private name, then linked into place, so that two
// processes starting together end up with the same key (the loser of the link reads the winner's).
bool CreateKeyFile(const std::filesystem::path& file, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  ::chmod(file.parent_path().c_str(), 0700);
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    SetError(error, "make key: no random bytes");
    return false;
  }
  std::filesystem::path temp = file;
  // The name differs between processes but not between threads; GetKey's lock keeps two threads
  // from writing the same one.
  temp += ".new" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetError(error, "create key file " + temp.string() + ": " + std::strerror(errno));
    return false;
  }
  // The mode given to open counts only for a newly created file, so fchmod sets it on a leftover
  // one too. The fsync comes before the link, so the final name does not appear ahead of the key
  // bytes.
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  // Unlike rename, link never replaces an existing file. EEXIST therefore means another process
  // has placed its key first, and counts as success.
  if (ok && ::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
    SetError(error, "place key file " + file.string() + ": " + std::strerror(errno));
    ok = false;
  }
  ::unlink(temp.c_str());
  return ok;
}

bool GetKey(Key* key, std::string* error) {
  std::filesystem::path file = KeyFolder() / "dataprotect.key";
  std::lock_guard<std::mutex> hold(g_lock);
  if (auto it = g_keys.find(file.string()); it != g_keys.end()) {
    *key = it->second;
    return true;
  }
  if (!std::filesystem::exists(file) && !CreateKeyFile(file, error)) return false;
  // Read back even right after CreateKeyFile, since the file may hold another process's key
  // instead of the one generated here.
  if (!ReadKeyFile(file, key, error)) return false;
  g_keys[file.string()] = *key;
  return true;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

std::string DataProtectionKeyFile() {
  return (KeyFolder() / "dataprotect.key").string();
}

bool ProtectData(std::string_view plain, std::string* blob, std::string* error) {
  blob->clear();
  Key key{};
  if (!GetKey(&key, error)) return false;
  // The overhead is 4 + 12 + 16 = 32 bytes, so 5 bytes of text make a blob of 37. Empty text gives
  // exactly 32, the smallest size UnprotectData accepts.
  std::string out(sizeof kMarker + kNonceBytes + plain.size() + kTagBytes, '\0');
  std::memcpy(out.data(), kMarker, sizeof kMarker);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + sizeof kMarker);
  auto* cipher = nonce + kNonceBytes;
  // GCM breaks down when a nonce repeats under one key, so each blob draws a fresh one.
  if (RAND_bytes(nonce, kNonceBytes) != 1) {
    SetError(error, "protect: no random bytes");
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // GCM does not pad: the update writes as many bytes as it reads and the final step adds none.
  // The tag can be fetched only after that final step.
  bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, cipher + plain.size()) == 1;
  if (!ok) {
    SetError(error, "protect: encryption failed");
    return false;
  }
  *blob = std::move(out);
  return true;
}

bool UnprotectData(std::string_view blob, std::string* plain, std::string* error) {
  plain->clear();
  if (blob.size() < sizeof kMarker + kNonceBytes + kTagBytes ||
      std::memcmp(blob.data(), kMarker, sizeof kMarker) != 0) {
    SetError(error, "unprotect: not a protected blob");
    return false;
  }
  Key key{};
  if (!GetKey(&key, error)) return false;
  auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + sizeof kMarker);
  const unsigned char* cipher = nonce + kNonceBytes;
  // Cannot wrap below zero, thanks to the size check above: a blob of 37 bytes leaves 5.
  size_t cipher_len = blob.size() - sizeof kMarker - kNonceBytes - kTagBytes;
  std::string out(cipher_len, '\0');
  unsigned char tag[kTagBytes];
  std::memcpy(tag, cipher + cipher_len, kTagBytes);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  // The final step compares the tag, so it must be set before. Until then the bytes in out are
  // unverified, which is why they reach *plain only after success.
  bool ok = ctx != nullptr && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), dest, &len, cipher, static_cast<int>(cipher_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), dest + len, &len) == 1;
  if (!ok) {
    SetError(error, "unprotect: the blob was made under another key or altered");
    return false;
  }
  *plain = std::move(out);
  return true;
}

}  // namespace compat
