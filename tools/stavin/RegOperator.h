#pragma once
// CRegOperator: one registry key at a time over the compat registry. It starts at
// HKEY_LOCAL_MACHINE; SetRootKey takes a predefined root by its name; OpenKey replaces the held
// key with the opened sub-key. Reads need no write access: the key is opened with the rights the
// caller asks for, reading only by default.

#include <optional>
#include <string>

#include "compat/registry.h"

namespace stavin {

class CRegOperator {
 public:
  // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
  // HKEY_PERFORMANCE_DATA, HKEY_PERFORMANCE_TEXT, HKEY_PERFORMANCE_NLSTEXT, HKEY_CURRENT_CONFIG,
  // HKEY_DYN_DATA: true; false for any other name (the root stays). The roots the compat
  // registry does not keep open no key.
  bool SetRootKey(const std::string& name);
  // Opens path below the root; false when it does not open (with kReadWrite also when this
  // process may not write the root).
  bool OpenKey(const std::string& path, compat::RegistryAccess access = compat::RegistryAccess::kRead);
  // The held key's default value, when it is text of at most max_bytes bytes.
  std::optional<std::string> ReadDefaultValue(size_t max_bytes) const;
  std::optional<std::string> ReadString(const std::string& name, size_t max_bytes) const;

 private:
  std::optional<compat::RegistryRoot> root_ = compat::RegistryRoot::kLocalMachine;
  compat::RegistryKey key_;
};

}  // namespace stavin
