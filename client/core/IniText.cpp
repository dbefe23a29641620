/*
 * Splits INI text already in memory into key and value pairs in one pass and looks values up in
 * that list; reading the file and turning its bytes into UTF-8 is a separate step that comes
 * first.
 */
#include "client/core/IniText.h"

#include "client/core/XmlDataFile.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"

namespace corvel {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

TIniLines IniSectionLines(std::string_view text, std::string_view section) {
  TIniLines lines;
  bool in_section = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // A header without a closing bracket matches no section, so the lines after it are skipped
      // until the next header.
      in_section = close != std::string_view::npos && SameName(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (!in_section || eq == std::string_view::npos) continue;
    lines.emplace_back(std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))));
  }
  return lines;
}

bool ReadIniFileText(const std::filesystem::path& file, std::string* text) {
  std::string bytes;
  if (!compat::ReadWholeFile(file, &bytes)) return false;
  static const std::string kBom = "\xEF\xBB\xBF";
  *text = bytes.rfind(kBom, 0) == 0 ? bytes.substr(kBom.size()) : compat::Gb2312ToUtf8(bytes);
  return true;
}

// The result points into lines, so it is valid only while that list lives unchanged.
const std::string* FindIniValue(const TIniLines& lines, std::string_view key) {
  for (const auto& [k, v] : lines)
    if (SameName(k, key)) return &v;
  return nullptr;
}

}  // namespace corvel
