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
  // Why a body is not a run: walks it from where its first block was sent, block by block, and
  // names the first block that is not the one sent next (and where it was sent, if anywhere).
  std::string Explain(const std::string& body) const {
    const size_t first = bytes.find(body.substr(0, std::min<size_t>(body.size(), 256)));
    if (first == std::string::npos || BlockAt(first) < 0) return "its first bytes were never sent as a block";
    size_t in_body = 0;
    for (int b = BlockAt(first); b < static_cast<int>(blocks.size()) && in_body < body.size(); ++b) {
      const auto [off, size, ms] = blocks[static_cast<size_t>(b)];
      if (bytes.compare(off, size, body, in_body, size) != 0) {
        std::string where = "nowhere";
        for (size_t k = 0; k < blocks.size(); ++k) {
          const auto [o2, s2, m2] = blocks[k];
          if (in_body + s2 <= body.size() && bytes.compare(o2, s2, body, in_body, s2) == 0) {
            where = "sent block " + std::to_string(k) + " (" + std::to_string(m2) + " ms)";
            break;
          }
        }
        return "at body byte " + std::to_string(in_body) + " the sent block " + std::to_string(b) + " (" +
               std::to_string(ms) + " ms) was due; the body has " + where + " there";
      }
      in_body += size;
    }
    return in_body >= body.size() ? "a run (but not after the file before)" : "runs past the sent bytes";
  }
  // Milliseconds between the first and the last block of the run [at, at + size).
  double RunSeconds(size_t at, size_t size) const {
    const auto first = static_cast<size_t>(BlockOf(at));
    const auto last = static_cast<size_t>(BlockOf(at + size - 1));
    return static_cast<double>(std::get<2>(blocks[last]) - std::get<2>(blocks[first])) / 1000.0;
  }
};

}  // namespace corvel::rectest
