#pragma once
// Every text the client shows passes through the language file of the current language:
// TranslateText translates one built-in text. LocalizeControl, which walks a window of widgets
// and translates its controls in place, is in client/core/widgets/TranslationWidgets.h, so this
// part stays free of the widget library. Main (GUI) thread.
//
// Language files: "langchs.ini", "langcht.ini", "langeng.ini", "langvi.ini" beside the
// executable, section [string], lines "built-in text=translation". They are GB2312 text; a file
// that starts with the UTF-8 byte-order mark is read as UTF-8 (the Vietnamese file: GB2312 has
// no Vietnamese letters). The table is read once per process, on the first call that finds the
// file; keys compare without regard to ASCII case and the first matching line wins. Vietnamese,
// whose file holds fewer texts than the others, shows the English file's text of a key it lacks
// (read once too), so that texts the program writes in Chinese or misspelt show in English.
// A text with blanks around it is looked up without them (the files' keys have none) and its
// translation gets them back.

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvel {

// Process-wide values; start-up sets them before the main window is made.
extern std::string CurrentLanguage;  // "chs", "cht", "eng" or "vi"; initially "eng"
extern std::string SkinFontName;     // initially "宋体"
extern uint32_t SkinFontColor;       // Windows colour $00BBGGRR; initially 0 (black)
extern uint32_t SkinLabelColor;      // initially $00FF0000 (blue)

// 1 "cht", 2 "eng", 3 "vi"; 0 and every other value "chs".
std::string GetLanguageCode(int index);

std::string TranslateText(const std::string& text);

// The folder of the language files: the program folder unless set (tests).
std::filesystem::path LanguageFolder();
void SetLanguageFolder(const std::filesystem::path& folder);
// Forgets the loaded table, as a restart of the program does.
void ResetTranslationTable();

}  // namespace corvel
