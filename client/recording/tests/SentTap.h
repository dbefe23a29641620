#pragma once
// What the simulator sent on one tapped stream (its "tap" control command): the bytes, and a
// side file ".idx" with each block's offset, size and time.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace corvel::rectest {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Sent {
  std::string bytes;
  std::vector<std::tuple<uint64_t, uint64_t, int64_t>> blocks;  // offset, size, ms
  void Load(const std::filesystem::path& file) {
    bytes = ReadAll(file);
    blocks.clear();
    std::ifstream idx(file.string() + ".idx");
    uint64_t off = 0, size = 0;
    int64_t ms = 0;
    while (idx >> off >> size >> ms) blocks.emplace_back(off, size, ms);
  }
  // The block that starts at this offset; -1 when none does.
  int BlockAt(uint64_t offset) const {
    auto it = std::lower_bound(blocks.begin(), blocks.end(), offset,
                               [](const auto& b, uint64_t o) { return std::get<0>(b) < o; });
    return it != blocks.end() && std::get<0>(*it) == offset ? static_cast<int>(it - blocks.begin()) : -1;
  }
  // The block holding this byte.
  int BlockOf(uint64_t offset) const {
    auto it = std::upper_bound(blocks.begin(), blocks.end(), offset,
                               [](uint64_t o, const auto& b) { return o < std::get<0>(b); });
    return static_cast<int>(it - blocks.begin()) - 1;
  }
  // The first offset at or after `from` where a block begins and the whole of `body` was sent as
  // it is; npos when none. The clip starts again on every connection, so one body may match
  // several places: the caller's `from` keeps the files of one stream in their order.
  size_t RunAt(const std::string& body, size_t from = 0) const {
    if (body.empty()) return std::string::npos;
    const std::string lead = body.substr(0, std::min<size_t>(body.size(), 256));
    for (size_t p = bytes.find(lead, from); p != std::string::npos; p = bytes.find(lead, p + 1)) {
      if (BlockAt(p) >= 0 && bytes.compare(p, body.size(), body) == 0) return p;
    }
    return std::string::npos;
  }
  // Milliseconds between the first and the last block of the run [at, at + size).
  double RunSeconds(size_t at, size_t size) const {
    const auto first = static_cast<size_t>(BlockOf(at));
    const auto last = static_cast<size_t>(BlockOf(at + size - 1));
    return static_cast<double>(std::get<2>(blocks[last]) - std::get<2>(blocks[first])) / 1000.0;
  }
};

}  // namespace corvel::rectest
