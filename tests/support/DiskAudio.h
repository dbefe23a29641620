#pragma once
// SDL's disk audio driver for tests: what the process plays is written, as it plays, to a file in
// the test's home, which a test reads back and compares with what it should have heard.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/TestHome.h"

namespace corvel::test {

// Chooses the driver and its file: call before the process's first audio use (SDL reads the
// driver once). The file's path.
inline std::filesystem::path UseDiskAudio() {
  const auto played = HomeDir() / "played.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
  return played;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace corvel::test
