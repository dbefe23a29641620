#pragma once
// The snapshot server's fuzz targets read their input as texts split at NUL bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The first count - 1 NUL bytes split the input; the last part takes the rest, NULs included.
// Always count parts (the missing ones empty).
inline std::vector<std::string> FuzzParts(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < count)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  parts.resize(count);
  return parts;
}
