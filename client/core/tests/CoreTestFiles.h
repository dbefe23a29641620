#pragma once
// Small file helpers of the core's tests.

#include <filesystem>
#include <fstream>
#include <string>

#include "compat/atomicfile.h"
#include "compat/codepage.h"

namespace corvel::test {

inline std::string FileBytes(const std::filesystem::path& p) {
  std::string bytes;
  compat::ReadWholeFile(p, &bytes);
  return bytes;
}

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Writes a UTF-8 text as GB2312 bytes, as the client's files are.
inline void WriteGb(const std::filesystem::path& p, const std::string& utf8) {
  WriteBytes(p, compat::Utf8ToGb2312(utf8));
}

}  // namespace corvel::test
