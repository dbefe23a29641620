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
      if (!in_headers || first.empty() || first == "Type" || line.find("0x") == std::string::npos) continue;
      // Flags are the letters between the sizes and the alignment: "R E", "RW", "R".
      const size_t align = line.rfind("0x");
      const std::string before = line.substr(0, align);
      executable.push_back(first == "LOAD" && before.find(" E ") != std::string::npos);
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
