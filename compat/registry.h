#pragma once
// The registry: keys and values under a per-user and a per-machine root, stored in files under
// the user's configuration folder ($CORVEL_REGISTRY, else $XDG_CONFIG_HOME/corvel/registry).
// Key paths use backslashes as written ("Software\\Quorvane"); key and value names compare
// without regard to ASCII case and keep the spelling they were first written with. Every write
// reaches the file before it returns (written to a temporary file, flushed, renamed over the old
// one). All calls are thread-safe; writes from several processes to one root are serialised by
// an flock on <root>.lock, and each process sees the others' changes on its next call.
//
// Files: <folder>/HKEY_CURRENT_USER.json, HKEY_LOCAL_MACHINE.json, HKEY_CLASSES_ROOT.json, each
//   {"format": "corvel-registry 1", "root": NODE}
//   NODE  = {"keys": {"<name>": NODE, ...}, "values": {"<name>": VALUE, ...}}   (in write order)
//   VALUE = {"dword": <0..4294967295>} | {"sz": "<UTF-8 text>"} | {"binary": "<lower-case hex>"}
// The default value of a key has the name "". A file that does not parse is not used (reads see
// an empty root) and is kept as <file>.bad when the next write replaces it. Texts must be UTF-8:
// other bytes are refused (the write returns false).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace compat {

// The most levels of keys below a root. A deeper path is not made, and a file nested deeper is
// malformed (it is refused before it is parsed, so its depth never reaches the parser's stack).
inline constexpr size_t kRegistryMaxKeyDepth = 128;

enum class RegistryRoot { kCurrentUser = 1, kLocalMachine = 2, kClassesRoot = 3 };

// The rights a key is opened with, as a Windows program asks for them. A kRead key refuses every
// write and never creates. kReadWrite opens only when this process may write the root's file (its
// folder while the file does not exist), as a key of the machine's roots opens for writing only
// with administrator rights. The Open without an access argument reads and writes without that
// check.
enum class RegistryAccess { kRead = 1, kReadWrite = 2 };

class RegistryKey {
 public:
  // Opens a key; with create, makes it and its parents. An unopened key reads nothing.
  static RegistryKey Open(RegistryRoot root, const std::string& path, bool create = false);
  static RegistryKey Open(RegistryRoot root, const std::string& path, bool create, RegistryAccess access);
  bool IsOpen() const { return open_; }

  // Reads give nullopt when the key is not open or gone, the value is missing, or it has another
  // type. Writes replace a value of the same name whatever its type; false when the key is not
  // open or gone, or the file cannot be written (the old file then stays as it was).
  std::optional<uint32_t> ReadDword(const std::string& name) const;
  std::optional<std::string> ReadString(const std::string& name) const;  // "" names the default value
  std::optional<std::vector<uint8_t>> ReadBinary(const std::string& name) const;
  bool WriteDword(const std::string& name, uint32_t value);
  bool WriteString(const std::string& name, const std::string& value);
  bool WriteBinary(const std::string& name, const std::vector<uint8_t>& value);
  bool DeleteValue(const std::string& name);

  std::vector<std::string> SubKeys() const;
  std::vector<std::string> ValueNames() const;

 private:
  RegistryRoot root_ = RegistryRoot::kCurrentUser;
  std::string path_;
  bool open_ = false;
  bool read_only_ = false;
};

// Deletes a key and everything under it; false when there is no such key. A root cannot be
// deleted (an empty path gives false).
bool DeleteRegistryTree(RegistryRoot root, const std::string& path);

}  // namespace compat
