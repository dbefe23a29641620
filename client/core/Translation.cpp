#include "client/core/Translation.h"

#include <cctype>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "client/core/XmlDataFile.h"
#include "compat/ascii.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"
#include "compat/paths.h"

namespace corvel {

std::string CurrentLanguage = "eng";
std::string SkinFontName = "宋体";
uint32_t SkinFontColor = 0;
uint32_t SkinLabelColor = 0x00FF0000;

namespace {

std::mutex g_table_lock;
std::vector<std::pair<std::string, std::string>> g_table;  // guarded by g_table_lock; file order
std::unordered_map<std::string, size_t> g_index;           // guarded by g_table_lock; folded key -> first line
std::filesystem::path g_folder;                            // guarded by g_table_lock; empty = program folder

std::string Fold(std::string_view s) {
  return compat::AsciiLower(s);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string LanguageFileName(const std::string& code) {
  if (code == "eng") return "langeng.ini";
  if (code == "chs") return "langchs.ini";
  if (code == "vi") return "langvi.ini";
  return "langcht.ini";
}

// The [string] section of an INI text, in file order.
void ParseStrings(const std::string& text) {
  bool in_section = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      in_section = close != std::string_view::npos && SameName(Trim(line.substr(1, close - 1)), "string");
      continue;
    }
    size_t eq = line.find('=');
    if (!in_section || eq == std::string_view::npos) continue;
    std::string key(Trim(line.substr(0, eq)));
    g_table.emplace_back(key, std::string(Trim(line.substr(eq + 1))));
    g_index.emplace(Fold(key), g_table.size() - 1);  // keeps the first line of a key
  }
}

void LoadTable(const std::filesystem::path& file) {
  std::string bytes;
  if (!compat::ReadWholeFile(file, &bytes)) return;
  static const std::string kBom = "\xEF\xBB\xBF";
  if (bytes.rfind(kBom, 0) == 0) {
    ParseStrings(bytes.substr(kBom.size()));
  } else {
    ParseStrings(compat::Gb2312ToUtf8(bytes));
  }
}

}  // namespace

std::string GetLanguageCode(int index) {
  switch (index) {
    case 1:
      return "cht";
    case 2:
      return "eng";
    case 3:
      return "vi";
    default:
      return "chs";
  }
}

std::filesystem::path LanguageFolder() {
  std::lock_guard<std::mutex> hold(g_table_lock);
  return g_folder.empty() ? compat::ProgramDir() : g_folder;
}

void SetLanguageFolder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> hold(g_table_lock);
  g_folder = folder;
}

void ResetTranslationTable() {
  std::lock_guard<std::mutex> hold(g_table_lock);
  g_table.clear();
  g_index.clear();
}

std::string TranslateText(const std::string& text) {
  std::filesystem::path file = LanguageFolder() / LanguageFileName(CurrentLanguage);
  std::error_code ec;
  if (text.empty() || !std::filesystem::exists(file, ec)) return text;
  std::lock_guard<std::mutex> hold(g_table_lock);
  if (g_table.empty()) LoadTable(file);  // an empty section is read again next time
  auto it = g_index.find(Fold(text));
  if (it == g_index.end() || g_table[it->second].second.empty()) return text;
  return g_table[it->second].second;
}

}  // namespace corvel
