#pragma once
// The INI texts the client reads (the language files, the skin's skin.ini): sections "[name]"
// matched without regard to ASCII case, lines "key=value" with blanks around key and value
// trimmed, lines starting with ';' ignored. Any thread; no state.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvel {

using TIniLines = std::vector<std::pair<std::string, std::string>>;

// The key=value lines of the section, in file order (a key may repeat: callers take the first).
TIniLines IniSectionLines(std::string_view text, std::string_view section);

// The file's text as UTF-8: read as UTF-8 when it starts with the byte-order mark (dropped), as
// GB2312 otherwise. False when the file cannot be read.
bool ReadIniFileText(const std::filesystem::path& file, std::string* text);

// The value of the first line of the key (ASCII case ignored), or nullptr.
const std::string* FindIniValue(const TIniLines& lines, std::string_view key);

}  // namespace corvel
