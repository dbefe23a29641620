/*
 * Keeps one root and at most one open key, and reads text values from that key. SetRootKey chooses
 * the root, OpenKey resolves a path against it, and reads go to the key opened last.
 */
#include "tools/stavin/RegOperator.h"

#include <string_view>

namespace stavin {

bool CRegOperator::SetRootKey(const std::string& name) {
  struct Root {
    std::string_view name;
    // Empty for a name that is recognised but has no compat root: SetRootKey then succeeds and the
    // next OpenKey fails.
    std::optional<compat::RegistryRoot> root;
  };
  static const Root kRoots[] = {
      {"HKEY_CLASSES_ROOT", compat::RegistryRoot::kClassesRoot},
      {"HKEY_CURRENT_USER", compat::RegistryRoot::kCurrentUser},
      {"HKEY_LOCAL_MACHINE", compat::RegistryRoot::kLocalMachine},
      {"HKEY_USERS", std::nullopt},
      {"HKEY_PERFORMANCE_DATA", std::nullopt},
      {"HKEY_PERFORMANCE_TEXT", std::nullopt},
      {"HKEY_PERFORMANCE_NLSTEXT", std::nullopt},
      {"HKEY_CURRENT_CONFIG", std::nullopt},
      {"HKEY_DYN_DATA", std::nullopt},
  };
  for (const Root& r : kRoots) {
    if (r.name == name) {
      root_ = r.root;
      // Drops the key opened under the former root, so no later read mixes the two.
      key_ = compat::RegistryKey();
      return true;
    }
  }
  return false;
}

bool CRegOperator::OpenKey(const std::string& path, compat::RegistryAccess access) {
  if (!root_) return false;
  auto key = compat::RegistryKey::Open(*root_, path, false, access);
  // A failed open leaves the earlier key held and readable.
  if (!key.IsOpen()) return false;
  key_ = std::move(key);
  return true;
}

std::optional<std::string> CRegOperator::ReadDefaultValue(size_t max_bytes) const {
  return ReadString("", max_bytes);
}

std::optional<std::string> CRegOperator::ReadString(const std::string& name, size_t max_bytes) const {
  auto value = key_.ReadString(name);
  // Too long a value is refused whole, not cut: with a limit of 799, 799 bytes pass and 800 give
  // nothing.
  if (!value || value->size() > max_bytes) return std::nullopt;
  return value;
}

}  // namespace stavin
