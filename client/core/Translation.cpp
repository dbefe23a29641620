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

std::string Fold(std::string_view s) {
  return compat::AsciiLower(s);
}

// One language file's [string] section: its lines in file order and the first line of each
// folded key.
struct TTable {
  std::vector<std::pair<std::string, std::string>> lines;
  std::unordered_map<std::string, size_t> index;

  void Load(const std::filesystem::path& file) {
    std::string text;
    if (!ReadIniFileText(file, &text)) return;
    for (auto& [key, value] : IniSectionLines(text, "string")) {
      index.emplace(Fold(key), lines.size());  // keeps the first line of a key
      lines.emplace_back(std::move(key), std::move(value));
    }
  }
  // The non-empty translation of text, or nullptr.
  const std::string* Find(const std::string& text) const {
    auto it = index.find(Fold(text));
    return it == index.end() || lines[it->second].second.empty() ? nullptr : &lines[it->second].second;
  }
  void Clear() {
    lines.clear();
    index.clear();
  }
};

std::mutex g_table_lock;
TTable g_table;                  // guarded by g_table_lock; the current language's file
TTable g_english;                // guarded by g_table_lock; Vietnamese only: the English file, its fallback
bool g_english_loaded = false;   // guarded by g_table_lock
std::filesystem::path g_folder;  // guarded by g_table_lock; empty = program folder

std::string LanguageFileName(const std::string& code) {
  if (code == "eng") return "langeng.ini";
  if (code == "chs") return "langchs.ini";
  if (code == "vi") return "langvi.ini";
  return "langcht.ini";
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
  g_table.Clear();
  g_english.Clear();
  g_english_loaded = false;
}

namespace {

// The translation of text in the loaded table (Vietnamese: or the English one), or nullptr.
// Called with g_table_lock held.
const std::string* Lookup(const std::string& text, const std::string& language, const std::filesystem::path& folder) {
  if (const std::string* found = g_table.Find(text)) return found;
  // The Vietnamese file holds fewer texts than the others: where it has none, the English one
  // is shown, so a key written in Chinese or misspelt never reaches the screen as it stands.
  if (language != "vi") return nullptr;
  if (!g_english_loaded) {
    g_english.Load(folder / LanguageFileName("eng"));
    g_english_loaded = true;
  }
  return g_english.Find(text);
}

}  // namespace

std::string TranslateText(const std::string& text) {
  const std::filesystem::path folder = LanguageFolder();
  const std::string language = CurrentLanguage;
  const std::filesystem::path file = folder / LanguageFileName(language);
  std::error_code ec;
  if (text.empty() || !std::filesystem::exists(file, ec)) return text;
  std::lock_guard<std::mutex> hold(g_table_lock);
  if (g_table.lines.empty()) g_table.Load(file);  // an empty section is read again next time
  if (const std::string* found = Lookup(text, language, folder)) return *found;
  // A file's keys are read without their surrounding blanks, so a text that the program writes
  // with them ("Frame number: ") is looked up without them and keeps them around its translation.
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return text;
  if (first != 0 || last + 1 != text.size()) {
    if (const std::string* found = Lookup(text.substr(first, last - first + 1), language, folder))
      return text.substr(0, first) + *found + text.substr(last + 1);
  }
  // Nor can a file hold a key in square brackets ("[All]"): its line would open a section. The
  // text inside is translated and keeps the brackets.
  if (last - first >= 2 && text[first] == '[' && text[last] == ']') {
    ++first;
    --last;
    if (const std::string* found = Lookup(text.substr(first, last - first + 1), language, folder))
      return text.substr(0, first) + *found + text.substr(last + 1);
  }
  return text;
}

}  // namespace corvel
