/*
 * Stores and fetches integer and boolean settings as DWORD values of one machine-wide registry
 * key. Each call opens the key for itself, so no handle or state is shared between calls.
 */
#include "client/core/RegParams.h"

#include <stdexcept>

#include "client/core/XmlDataFile.h"
#include "compat/registry.h"

namespace corvel {
namespace {

constexpr const char* kKey = "Software\\Quorvane";

compat::RegistryKey OpenKey() {
  return compat::RegistryKey::Open(compat::RegistryRoot::kLocalMachine, kKey, true);
}

// An empty ReadDword result does not tell a missing value from one of another type, so the value
// names are scanned: a match throws, no match means absent.
std::optional<uint32_t> ReadDwordChecked(const compat::RegistryKey& key, const std::string& name) {
  std::optional<uint32_t> value = key.ReadDword(name);
  if (value) return value;
  for (const std::string& present : key.ValueNames()) {
    if (SameName(present, name)) throw std::runtime_error("registry: value " + name + " is not an integer");
  }
  return std::nullopt;
}

}  // namespace

void WriteRegInt(const std::string& name, int value) {
  compat::RegistryKey key = OpenKey();
  // The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF and ReadRegInt casts it back to
  // -1.
  if (key.IsOpen()) key.WriteDword(name, static_cast<uint32_t>(value));
}

void WriteRegBool(const std::string& name, bool value) {
  WriteRegInt(name, value ? 1 : 0);
}

int ReadRegInt(const std::string& name, int def) {
  compat::RegistryKey key = OpenKey();
  if (!key.IsOpen()) return def;
  std::optional<uint32_t> value = ReadDwordChecked(key, name);
  return value ? static_cast<int>(*value) : def;
}

bool ReadRegBool(const std::string& name, bool def) {
  compat::RegistryKey key = OpenKey();
  if (!key.IsOpen()) return def;
  std::optional<uint32_t> value = ReadDwordChecked(key, name);
  return value ? *value != 0 : def;
}

}  // namespace corvel
