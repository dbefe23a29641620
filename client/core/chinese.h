#pragma once
// Simplified to Traditional Chinese at run time, for texts written in Simplified Chinese that
// are data rather than keys of the language files (the month calendar's lunar names, through
// ToTraditionalChinese; the electronic map's words are keys now). Texts are UTF-8 in and out;
// the conversion is OpenCC's ("s2t"). Everything but ToTraditionalChinese acts only when the
// system's language is Chinese (Taiwan): the locale of the process environment (LC_ALL, else
// LC_MESSAGES, else LANG) is zh_TW. The client's own language choice plays no part. Main (GUI)
// thread. The conversion of menus and control trees is in client/core/widgets/chineseWidgets.h.

#include <string>

namespace corvel {

// Set once when the program starts, from IsTraditionalChineseSystem().
extern bool TraditionalChineseUI;
bool IsTraditionalChineseSystem();

// Always converts. Characters without a Traditional form stay as they are.
std::string ToTraditionalChinese(const std::string& text);
// ToTraditionalChinese when TraditionalChineseUI, else the text unchanged.
std::string LocalizeChineseText(const std::string& text);

}  // namespace corvel
