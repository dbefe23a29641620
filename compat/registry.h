#pragma once
// The registry: keys and values under a per-user and a per-machine root, stored in files under
// the user's configuration folder ($CORVEL_REGISTRY, else $XDG_CONFIG_HOME/corvel/registry).
// Key paths use backslashes as written ("Software\\Quorvane"); names compare without regard to
// case. Every write reaches the file before it returns (atomic replace).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace compat {

enum class RegistryRoot { kCurrentUser = 1, kLocalMachine = 2, kClassesRoot = 3 };

class RegistryKey {
 public:
  // Opens a key; with create, makes it and its parents. An unopened key reads nothing.
  static RegistryKey Open(RegistryRoot root, const std::string& path, bool create = false);
  bool IsOpen() const { return open_; }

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
};

// Deletes a key and everything under it.
bool DeleteRegistryTree(RegistryRoot root, const std::string& path);

}  // namespace compat
