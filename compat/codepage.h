#pragma once
// GB2312 (code page 936) and Big5 (950) to and from UTF-8, at the edges where bytes leave or
// enter the system. Code page 936 is the Windows one (GBK), a superset of GB2312.

#include <algorithm>
#include <string>
#include <string_view>

namespace compat {

enum class CodePage { kGB2312 = 936, kBig5 = 950 };

// Both code pages hold 0x00..0x7F as UTF-8 does, byte for byte. Most device, channel and file
// names are such text: they are copied where they are converted, without the converters (which
// cost more to open than the rest of a short conversion) and without a call into this library.
constexpr bool IsAsciiText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The conversions below for text that is not all ASCII.
std::string ConvertToUtf8(std::string_view bytes, CodePage page);
std::string ConvertFromUtf8(std::string_view utf8, CodePage page, bool* lossless);

// Bytes in the code page to UTF-8. Bytes that are not valid become U+FFFD.
inline std::string ToUtf8(std::string_view bytes, CodePage page) {
  return IsAsciiText(bytes) ? std::string(bytes) : ConvertToUtf8(bytes, page);
}

// UTF-8 to bytes in the code page. Characters the page lacks become '?'; *lossless (when given)
// tells whether every character was kept.
inline std::string FromUtf8(std::string_view utf8, CodePage page, bool* lossless = nullptr) {
  if (!IsAsciiText(utf8)) return ConvertFromUtf8(utf8, page, lossless);
  if (lossless != nullptr) *lossless = true;
  return std::string(utf8);
}

// Convenience for the common case: GB2312 is the system's file and SDK encoding.
inline std::string Gb2312ToUtf8(std::string_view b) {
  return ToUtf8(b, CodePage::kGB2312);
}
inline std::string Utf8ToGb2312(std::string_view u) {
  return FromUtf8(u, CodePage::kGB2312);
}

}  // namespace compat
