#include "client/core/Translation.h"

#include <cctype>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "client/core/IniText.h"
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

std::string LanguageFileName(const std::string& code) {
  if (code == "eng") return "langeng.ini";
  if (code == "chs") return "langchs.ini";
  if (code == "vi") return "langvi.ini";
  return "langcht.ini";
}

// The [string] section of the language file, in file order.
void LoadTable(const std::filesystem::path& file) {
  std::string text;
  if (!ReadIniFileText(file, &text)) return;
  for (auto& [key, value] : IniSectionLines(text, "string")) {
    g_index.emplace(Fold(key), g_table.size());  // keeps the first line of a key
    g_table.emplace_back(std::move(key), std::move(value));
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
