#include "compat/fileversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// This test program carries a version of its own, written as every versioned library writes it.
COMPAT_FILE_VERSION(2, 5, 300, 4711);

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path Write(const std::string& name, const std::string& bytes) {
  const fs::path file = fs::path(std::getenv("CORVEL_HOME")) / name;
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

TEST(FileVersion, TheNoteWrittenAtBuildTimeReadsBackWithoutLoading) {
  auto info = compat::ReadFileVersionInfo("/proc/self/exe");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->signature, compat::kFixedFileInfoSignature);
  EXPECT_EQ(info->file_version_ms, (2u << 16) | 5u);
  EXPECT_EQ(info->file_version_ls, (300u << 16) | 4711u);
  EXPECT_EQ(compat::FileVersionText(*info), "2.5.300.4711");
}

TEST(FileVersion, FilesWithoutASoundNoteHaveNoVersion) {
  const std::string self = Slurp("/proc/self/exe");
  // The descriptor's signature inside our own note, to spoil it in a copy.
  const char owner[] = "Corvel\0";
  const size_t at = self.find(std::string(owner, 8));
  ASSERT_NE(at, std::string::npos);
  std::string bad_signature = self;
  bad_signature[at + 8] ^= 0x55;
  std::string bad_size = self;
  bad_size[at - 8] = 23;  // the descriptor size of the note header
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "#version=1,0,0,1010\n"},
      {"header only", self.substr(0, 64)},
      {"cut before the sections", self.substr(0, self.size() / 2)},
      {"spoilt signature", bad_signature},
      {"wrong descriptor size", bad_size},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(compat::ReadFileVersionInfo(Write("f.bin", c.bytes)).has_value()) << c.name;
  }
  EXPECT_FALSE(compat::ReadFileVersionInfo("/nonexistent/lib.so").has_value());
  // A library of the system that carries notes, but not ours.
  EXPECT_FALSE(compat::ReadFileVersionInfo("/bin/true").has_value());
}

}  // namespace
