// The discovery library's code keeps a segment of its own: every loadable segment that can run
// holds code sections only, so its headers, symbol tables and read-only data are never
// executable. Read from the linked library by readelf's program headers and their sections.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scoutel/tests/ScoutelTesting.h"

namespace {

std::string Output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

// The flags of a program header line of "readelf -lW": the letters between the memory size and
// the alignment ("R E", "RW", "RWE", "R"), the sixth to the last but one word; empty for a line
// that is no program header.
std::string SegmentFlags(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() < 8 || words[1].rfind("0x", 0) != 0 || words.back().rfind("0x", 0) != 0) return {};
  std::string flags;
  for (size_t i = 6; i + 1 < words.size(); ++i) flags += words[i];
  return flags;
}

TEST(ScoutelSegments, TheFlagsColumnIsReadWhateverItsLetters) {
  const std::pair<const char*, const char*> cases[] = {
      {"  LOAD           0x003000 0x0000000000003000 0x0000000000003000 0x0147f9 0x0147f9 R E 0x1000", "RE"},
      {"  LOAD           0x003000 0x0000000000003000 0x0000000000003000 0x0147f9 0x0147f9 RWE 0x1000", "RWE"},
      {"  LOAD           0x025468 0x0000000000025468 0x0000000000025468 0x003438 0x0035c0 RW  0x1000", "RW"},
      {"  LOAD           0x000000 0x0000000000000000 0x0000000000000000 0x002e40 0x002e40 R   0x1000", "R"},
      {"  Type           Offset   VirtAddr           PhysAddr           FileSiz  MemSiz   Flg Align", ""},
  };
  for (const auto& [line, flags] : cases) EXPECT_EQ(SegmentFlags(line), flags) << line;
}

TEST(ScoutelSegments, OnlyCodeIsExecutable) {
  const auto library = scoutel::testing::BinDir() / "libScoutel.so";
  const std::string text = Output("readelf -lW '" + library.string() + "' 2>&1");
  std::istringstream lines(text);
  // The program headers in order (LOAD lines with their flags), then the mapping "NN sections...".
  std::vector<bool> executable;  // by program header index
  std::vector<std::string> mapping;
  bool in_headers = false;
  bool in_mapping = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (line.find("Program Headers:") != std::string::npos) {
      in_headers = true;
      continue;
    }
    if (line.find("Section to Segment mapping") != std::string::npos) {
      in_mapping = true;
      continue;
    }
    if (!in_mapping) {
      if (!in_headers) continue;
      const std::string flags = SegmentFlags(line);
      if (flags.empty()) continue;
      executable.push_back(first == "LOAD" && flags.find('E') != std::string::npos);
    } else if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0]))) {
      std::string rest;
      std::getline(words, rest);
      mapping.push_back(rest);
    }
  }
  ASSERT_FALSE(executable.empty()) << text;
  ASSERT_EQ(mapping.size(), executable.size()) << text;
  const std::set<std::string> code = {".init", ".plt", ".plt.got", ".plt.sec", ".text", ".fini", ".iplt"};
  int runnable = 0;
  for (size_t i = 0; i < executable.size(); ++i) {
    if (!executable[i]) continue;
    ++runnable;
    std::istringstream sections(mapping[i]);
    for (std::string s; sections >> s;) EXPECT_TRUE(code.count(s) != 0) << s << " in executable segment " << i;
  }
  EXPECT_EQ(runnable, 1) << text;
}

}  // namespace
