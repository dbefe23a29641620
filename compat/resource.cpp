/*
 * Scans the library's exported table from the start, so the first entry with a matching kind and
 * id wins; string lookups go through the same scan.
 */
#include "compat/resource.h"

namespace compat {

std::optional<std::span<const uint8_t>> FindResource(const Library& lib, uint32_t kind, uint32_t id) {
  const auto table_fn = lib.Entry<ResourceTableFn>(kResourceTableEntry);
  if (table_fn == nullptr || kind == 0) return std::nullopt;
  for (const ResourceEntry* e = table_fn(); e != nullptr && e->kind != 0; ++e) {
    // The span points at the library's own bytes, so it must not outlive the loaded library.
    if (e->kind == kind && e->id == id) return std::span<const uint8_t>(static_cast<const uint8_t*>(e->data), e->size);
  }
  return std::nullopt;
}

std::optional<std::string> LoadStringResource(const Library& lib, uint32_t id) {
  const auto bytes = FindResource(lib, RT_STRING, id);
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace compat
