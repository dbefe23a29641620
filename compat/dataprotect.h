#pragma once
// Data protection for the current user: the system's stored passwords (settings, device
// logins, record plans) are kept as blobs that only this user on this machine can open again.
//
// The blob is AES-256-GCM under a per-user key of 32 random bytes. The key lives in the file
// dataprotect.key in $CORVEL_KEYDIR, else $XDG_CONFIG_HOME/corvel, else ~/.config/corvel; it is
// made on first use with mode 0600 in a folder of mode 0700, and a key file that others may
// read is refused. Blob layout: "CDP" 0x01 (marker and version), 12-byte nonce, the cipher
// text, 16-byte tag. All calls are thread-safe.

#include <string>
#include <string_view>

namespace compat {

// Protects bytes; false (and *error naming the failed step) when the key cannot be had.
bool ProtectData(std::string_view plain, std::string* blob, std::string* error = nullptr);

// Opens a blob made by ProtectData for this user. False when it is not such a blob, was made
// under another key, or was altered; *plain is then left empty.
bool UnprotectData(std::string_view blob, std::string* plain, std::string* error = nullptr);

// The key file in use (for tests and diagnostics).
std::string DataProtectionKeyFile();

}  // namespace compat
