#pragma once
// The clips a simulated device streams: an Annex B file cut into access units, each marked when it
// holds an IDR picture, so a stream can start or restart at a key frame. Loaded once at start and
// shared read-only by every stream of the device.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace devsim {

struct Clip {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> frames;  // offset, length: one access unit each
  std::vector<bool> keys;                         // per access unit: holds an IDR picture
  size_t first_key = 0;                           // the first access unit with an IDR picture
};

// Splits an Annex B stream at its access-unit delimiters (00 00 00 01 09); a clip without them
// is cut into 4096-byte pieces, so the stream still carries every byte. Null and *error when the
// file cannot be read or is empty.
std::shared_ptr<const Clip> LoadClip(const std::filesystem::path& file, std::string* error);

}  // namespace devsim
