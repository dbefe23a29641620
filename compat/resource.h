#pragma once
// Resources carried by a library, as LoadString and LoadIcon find them in a DLL: strings and
// pictures by kind and number. A library that carries resources exports one entry,
// "CompatResourceTable", returning its table: entries of kind, id and bytes, ended by an entry of
// kind 0. The table and its bytes are constant and live as long as the library stays loaded.
// Strings are UTF-8 text; a picture's bytes are an image file's bytes (the caller decodes them).
// Any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "compat/library.h"

namespace compat {

enum ResourceKind : uint32_t {
  RT_ICON = 3,
  RT_STRING = 6,
};

struct ResourceEntry {
  uint32_t kind;  // 0 ends the table
  uint32_t id;
  const void* data;
  uint32_t size;
};

// The export a resource library defines.
using ResourceTableFn = const ResourceEntry* (*)();
inline constexpr const char* kResourceTableEntry = "CompatResourceTable";

// The bytes of resource (kind, id); nullopt when the library has no table or no such resource.
std::optional<std::span<const uint8_t>> FindResource(const Library& lib, uint32_t kind, uint32_t id);

// String resource id as UTF-8 text; nullopt when it is missing.
std::optional<std::string> LoadStringResource(const Library& lib, uint32_t id);

}  // namespace compat
