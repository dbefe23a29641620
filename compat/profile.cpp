/*
 * Reads and edits INI files as lists of lines, so that whatever a write does not touch goes back
 * byte for byte. Load splits the file into a Doc, FindSection and FindKey turn names into line
 * indexes, and Save joins the lines again. Callers speak UTF-8: names are encoded into the file's
 * own bytes before they are compared, and results are decoded on the way out. Public methods that
 * call Load hold g_profile_lock until they are done with the file; those that only delegate must
 * not take it, as the mutex is not recursive.
 */
#include "compat/profile.h"

#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>

#include "compat/ascii.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"

namespace compat {

namespace {

// Held while any profile file is read or rewritten (see the header).
std::mutex g_profile_lock;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The line end is stored per line, so a file mixing CR LF and LF keeps its mixture when saved.
struct Line {
  std::string text;  // without its line end
  std::string end;   // "\r\n", "\n", or "" for a last line without one
};

// The result is a view into s, as are the names and values that SectionName, KeyLine and Unquote
// hand out; they are valid only while the line they came from is unchanged.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The file as lines of its own bytes, and what it is encoded in.
struct Doc {
  bool utf8 = false;
  std::vector<Line> lines;

  // Names as the file holds them: the ANSI code page unless the file is UTF-8. Empty optional
  // when the code page cannot hold the text.
  std::optional<std::string> Encode(std::string_view utf8_text) const {
    if (utf8) return std::string(utf8_text);
    bool lossless = true;
    std::string bytes = FromUtf8(utf8_text, CodePage::kGB2312, &lossless);
    // Without a value here, reads treat the name as absent and writes are refused, so a name
    // altered by the conversion is never looked up or stored.
    if (!lossless) return std::nullopt;
    return bytes;
  }
  std::string Decode(std::string_view bytes) const {
    return utf8 ? std::string(bytes) : ToUtf8(bytes, CodePage::kGB2312);
  }

  // Case-blind for ASCII letters. In GB2312 a byte from 0x81 up leads a two-byte character whose
  // second byte may be an ASCII letter: both bytes are compared as they are.
  bool Same(std::string_view a, std::string_view b) const {
    if (utf8) return AsciiEqualNoCase(a, b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      // The bytes B0 41 and B0 61 are two different characters, although 41 and 61 are 'A' and
      // 'a', so the pair must match exactly. A lead byte at the very end has no partner and goes
      // to the single-byte comparison. The sizes are equal, so b[i + 1] is in range.
      if (static_cast<unsigned char>(a[i]) >= 0x81 && i + 1 < a.size()) {
        if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
        ++i;
        continue;
      }
      if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
    }
    return true;
  }
};

// "[ Main ] x" gives "Main"; what follows the bracket is ignored. "[]" counts as a header with an
// empty name and so still ends the section before it. *name is set only when the result is true.
bool SectionName(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return false;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

// The first '=' splits, so "a = b = c" gives the key "a" and the value "b = c". A line like "=x"
// has no key and is refused. The value keeps its quotes; readers pass it through Unquote.
bool KeyLine(std::string_view line, std::string_view* key, std::string_view* value) {
  line = Trim(line);
  if (line.empty() || line.front() == ';' || line.front() == '[') return false;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return !key->empty();
}

// Takes off one pair only, and blanks inside the quotes survive because trimming came first. A
// lone quote mark is too short to be a pair and stays.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

Doc Load(const std::filesystem::path& file) {
  Doc doc;
  std::string bytes;
  if (!ReadWholeFile(file, &bytes)) return doc;
  std::string_view rest(bytes);
  if (rest.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    doc.utf8 = true;
    rest.remove_prefix(kUtf8Bom.size());
  }
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    // "a\nb" becomes a line ending in "\n" and one with an empty end. A file that ends in a line
    // feed gets no extra empty line, so Save reproduces it exactly.
    if (nl == std::string_view::npos) {
      doc.lines.push_back({std::string(rest), ""});
      break;
    }
    std::string_view text = rest.substr(0, nl);
    std::string end = "\n";
    // A carriage return belongs to the line end only directly before the line feed; elsewhere it
    // stays in the text.
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
      end = "\r\n";
    }
    doc.lines.push_back({std::string(text), end});
    rest.remove_prefix(nl + 1);
  }
  return doc;
}

bool Save(const std::filesystem::path& file, const Doc& doc, std::string* error) {
  // Load took the mark off, so it is put back here; without it the next Load would take the UTF-8
  // bytes for GB2312.
  std::string bytes = doc.utf8 ? std::string(kUtf8Bom) : std::string();
  for (const Line& line : doc.lines) bytes += line.text + line.end;
  return WriteFileAtomically(file, bytes, error);
}

// The first section of that name: its header line, and the end of its lines (the next header or
// the end of the file). npos when there is none.
struct Range {
  size_t header = std::string::npos;
  size_t end = 0;
};

Range FindSection(const Doc& doc, std::string_view name_bytes) {
  Range range;
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    std::string_view name;
    if (!SectionName(doc.lines[i].text, &name)) continue;
    if (range.header != std::string::npos) {
      range.end = i;
      return range;
    }
    if (doc.Same(name, name_bytes)) range.header = i;
  }
  range.end = doc.lines.size();
  return range;
}

// The first line of the key inside the section, or npos.
size_t FindKey(const Doc& doc, const Range& range, std::string_view key_bytes) {
  // Needed because npos + 1 wraps to 0: the loop would search from the top of the file and find
  // keys of other sections.
  if (range.header == std::string::npos) return std::string::npos;
  for (size_t i = range.header + 1; i < range.end; ++i) {
    std::string_view key, value;
    if (KeyLine(doc.lines[i].text, &key, &value) && doc.Same(key, key_bytes)) return i;
  }
  return std::string::npos;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool CheckSection(std::string_view section, std::string* error) {
  // A name with ']' would be cut short when read back: "[a]b]" reads as "a".
  if (Trim(section).empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos)
    return Fail(error, "refused section name \"" + std::string(section) + "\"");
  return true;
}

bool CheckKey(std::string_view key, std::string* error) {
  const std::string_view name = Trim(key);
  // The first character is checked on the trimmed name, since that is what gets written: " ;x"
  // would turn into a comment. Line breaks are looked for in the untrimmed key, because Trim drops
  // a trailing carriage return.
  if (name.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos || name.front() == '[' ||
      name.front() == ';')
    return Fail(error, "refused key name \"" + std::string(key) + "\"");
  return true;
}

// Ends the last line so that lines may follow it.
void EndLastLine(Doc& doc) {
  if (!doc.lines.empty() && doc.lines.back().end.empty()) doc.lines.back().end = "\r\n";
}

// Sets the keys of one section in doc (already checked); false when the code page cannot hold a
// text.
bool SetValues(Doc& doc, std::string_view section, const ProfileValues& values, std::string* error) {
  // Works on doc in memory only. A failure may leave some keys already changed, so the caller must
  // then drop doc without saving it.
  const auto section_bytes = doc.Encode(Trim(section));
  if (!section_bytes) return Fail(error, "section name not representable in the file's code page");
  Range range = FindSection(doc, *section_bytes);
  if (range.header == std::string::npos) {
    // Otherwise the header would be glued to an unfinished last line and not be recognised.
    EndLastLine(doc);
    doc.lines.push_back({"[" + *section_bytes + "]", "\r\n"});
    range.header = doc.lines.size() - 1;
    range.end = doc.lines.size();
  }
  for (const auto& [key, value] : values) {
    const auto key_bytes = doc.Encode(Trim(key));
    const auto value_bytes = doc.Encode(value);
    if (!key_bytes || !value_bytes) return Fail(error, "text not representable in the file's code page");
    // Searched for each pair in turn, so a key given twice in values finds the line made for the
    // first one and the later value wins.
    const size_t at = FindKey(doc, range, *key_bytes);
    if (at != std::string::npos) {
      // The key keeps its spelling and place; only its value changes.
      std::string_view old_key, old_value;
      KeyLine(doc.lines[at].text, &old_key, &old_value);
      // old_key points into the text being replaced; the new string is complete before the
      // assignment, so the view is still good when it is read. Blanks around '=' and old quotes
      // go: "Key = 'a'" becomes "Key=b" for the value b.
      doc.lines[at].text = std::string(old_key) + "=" + *value_bytes;
      continue;
    }
    // With the header at 0, "a=1" at 1 and a comment at 2, insert becomes 2 and the new key lands
    // above the comment. A section without keys gets it right below its header.
    size_t insert = range.header + 1;
    for (size_t i = range.header + 1; i < range.end; ++i) {
      std::string_view k, v;
      if (KeyLine(doc.lines[i].text, &k, &v)) insert = i + 1;
    }
    if (insert > 0 && doc.lines[insert - 1].end.empty()) doc.lines[insert - 1].end = "\r\n";
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insert),
                     Line{*key_bytes + "=" + *value_bytes, "\r\n"});
    // Keeps the new line inside the range, so the next pair can find it or go after it.
    ++range.end;
  }
  return true;
}

// One optional sign, then decimal digits, "$" or "0x" and hex digits, in the range of an int.
// The digits are read unsigned: a second sign is no number, and the most negative value needs
// no negation that would overflow.
bool ParseInteger(std::string_view text, int* out) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    // "$10" and "0x10" are both 16. A bare "0x" is too short for the prefix, is read as decimal,
    // stops at the 'x' and fails.
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // Digits must reach the end of the text, so "12a" is refused, as is a number too long for 64
  // bits.
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  // The negative side reaches one further: "-2147483648" is accepted, while "2147483648" is above
  // 2147483647 and refused.
  const uint64_t limit = negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX};
  if (magnitude > limit) return false;
  *out = negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
  return true;
}

}  // namespace

std::string ProfileFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view default_value) const {
  std::lock_guard<std::mutex> hold(g_profile_lock);
  const Doc doc = Load(file_);
  // Encoding has to follow Load, since only the loaded file tells which encoding applies.
  const auto section_bytes = doc.Encode(Trim(section));
  const auto key_bytes = doc.Encode(Trim(key));
  if (!section_bytes || !key_bytes) return std::string(default_value);
  const size_t at = FindKey(doc, FindSection(doc, *section_bytes), *key_bytes);
  if (at == std::string::npos) return std::string(default_value);
  std::string_view k, value;
  // The result needs no check because FindKey accepted this very line. A key with nothing after
  // '=' is present, so it gives an empty string and not default_value.
  KeyLine(doc.lines[at].text, &k, &value);
  return doc.Decode(Unquote(value));
}

int ProfileFile::ReadInteger(std::string_view section, std::string_view key, int default_value) const {
  // An empty text is no number, so a missing key, an empty value and a malformed one all end in
  // default_value.
  const std::string text = ReadString(section, key, "");
  int value = 0;
  return ParseInteger(text, &value) ? value : default_value;
}

std::vector<std::string> ProfileFile::ReadSections() const {
  std::lock_guard<std::mutex> hold(g_profile_lock);
  const Doc doc = Load(file_);
  // Names are collected as file bytes because Same compares those; decoding comes last. "[Net]"
  // followed by "[NET]" gives just "Net".
  std::vector<std::string> raw;
  for (const Line& line : doc.lines) {
    std::string_view name;
    if (!SectionName(line.text, &name)) continue;
    bool seen = false;
    for (const std::string& r : raw) seen = seen || doc.Same(r, name);
    if (!seen) raw.emplace_back(name);
  }
  std::vector<std::string> names;
  for (const std::string& r : raw) names.push_back(doc.Decode(r));
  return names;
}

std::vector<std::string> ProfileFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  for (auto& [key, value] : ReadSectionValues(section)) keys.push_back(std::move(key));
  return keys;
}

ProfileValues ProfileFile::ReadSectionValues(std::string_view section) const {
  std::lock_guard<std::mutex> hold(g_profile_lock);
  const Doc doc = Load(file_);
  ProfileValues values;
  const auto section_bytes = doc.Encode(Trim(section));
  if (!section_bytes) return values;
  const Range range = FindSection(doc, *section_bytes);
  if (range.header == std::string::npos) return values;
  for (size_t i = range.header + 1; i < range.end; ++i) {
    std::string_view key, value;
    // A key that appears twice is listed twice here, while ReadString gives only the first value.
    if (KeyLine(doc.lines[i].text, &key, &value)) values.emplace_back(doc.Decode(key), doc.Decode(Unquote(value)));
  }
  return values;
}

bool ProfileFile::SectionExists(std::string_view section) const {
  std::lock_guard<std::mutex> hold(g_profile_lock);
  const Doc doc = Load(file_);
  const auto section_bytes = doc.Encode(Trim(section));
  return section_bytes && FindSection(doc, *section_bytes).header != std::string::npos;
}

bool ProfileFile::ValueExists(std::string_view section, std::string_view key) const {
  std::lock_guard<std::mutex> hold(g_profile_lock);
  const Doc doc = Load(file_);
  const auto section_bytes = doc.Encode(Trim(section));
  const auto key_bytes = doc.Encode(Trim(key));
  return section_bytes && key_bytes && FindKey(doc, FindSection(doc, *section_bytes), *key_bytes) != std::string::npos;
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value,
                              std::string* error) {
  return WriteValues(section, {{std::string(key), std::string(value)}}, error);
}

bool ProfileFile::WriteInteger(std::string_view section, std::string_view key, int value, std::string* error) {
  return WriteString(section, key, std::to_string(value), error);
}

bool ProfileFile::WriteValues(std::string_view section, const ProfileValues& values, std::string* error) {
  if (!CheckSection(section, error)) return false;
  // Each pair is checked before the file is loaded, so one bad key or value stops the whole call
  // with nothing written. An empty list still creates a section that is not there.
  for (const auto& [key, value] : values) {
    if (!CheckKey(key, error)) return false;
    if (HasLineBreak(value)) return Fail(error, "refused value with a line break for key \"" + key + "\"");
  }
  std::lock_guard<std::mutex> hold(g_profile_lock);
  Doc doc = Load(file_);
  if (!SetValues(doc, section, values, error)) return false;
  return Save(file_, doc, error);
}

bool ProfileFile::DeleteKey(std::string_view section, std::string_view key, bool* existed, std::string* error) {
  if (existed) *existed = false;
  std::lock_guard<std::mutex> hold(g_profile_lock);
  Doc doc = Load(file_);
  const auto section_bytes = doc.Encode(Trim(section));
  const auto key_bytes = doc.Encode(Trim(key));
  // A name the code page cannot hold cannot be in the file, so there is nothing to delete and that
  // counts as success.
  if (!section_bytes || !key_bytes) return true;
  const size_t at = FindKey(doc, FindSection(doc, *section_bytes), *key_bytes);
  if (at == std::string::npos) return true;
  // Set before saving, so it can be true even when the call returns false.
  if (existed) *existed = true;
  doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(at));
  return Save(file_, doc, error);
}

bool ProfileFile::DeleteKeys(std::string_view section, const std::vector<std::string>& keys, std::string* error) {
  std::lock_guard<std::mutex> hold(g_profile_lock);
  Doc doc = Load(file_);
  const auto section_bytes = doc.Encode(Trim(section));
  if (!section_bytes) return true;
  bool changed = false;
  for (const std::string& key : keys) {
    const auto key_bytes = doc.Encode(Trim(key));
    if (!key_bytes) continue;
    // The section is located again for each key, because every erase moves the lines after it and
    // an older range would be off by one.
    const size_t at = FindKey(doc, FindSection(doc, *section_bytes), *key_bytes);
    if (at == std::string::npos) continue;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(at));
    changed = true;
  }
  // Save runs only when a line was removed; otherwise the file is not rewritten.
  return !changed || Save(file_, doc, error);
}

bool ProfileFile::EraseSection(std::string_view section, bool* existed, std::string* error) {
  if (existed) *existed = false;
  std::lock_guard<std::mutex> hold(g_profile_lock);
  Doc doc = Load(file_);
  const auto section_bytes = doc.Encode(Trim(section));
  if (!section_bytes) return true;
  const Range range = FindSection(doc, *section_bytes);
  if (range.header == std::string::npos) return true;
  if (existed) *existed = true;
  doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(range.header),
                  doc.lines.begin() + static_cast<std::ptrdiff_t>(range.end));
  return Save(file_, doc, error);
}

}  // namespace compat
