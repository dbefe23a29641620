#pragma once
// GB2312 (code page 936) and Big5 (950) to and from UTF-8, at the edges where bytes leave or
// enter the system. Code page 936 is the Windows one (GBK), a superset of GB2312.

#include <string>
#include <string_view>

namespace compat {

enum class CodePage { kGB2312 = 936, kBig5 = 950 };

// Bytes in the code page to UTF-8. Bytes that are not valid become U+FFFD.
std::string ToUtf8(std::string_view bytes, CodePage page);

// UTF-8 to bytes in the code page. Characters the page lacks become '?'; *lossless (when given)
// tells whether every character was kept.
std::string FromUtf8(std::string_view utf8, CodePage page, bool* lossless = nullptr);

// Convenience for the common case: GB2312 is the system's file and SDK encoding.
inline std::string Gb2312ToUtf8(std::string_view b) {
  return ToUtf8(b, CodePage::kGB2312);
}
inline std::string Utf8ToGb2312(std::string_view u) {
  return FromUtf8(u, CodePage::kGB2312);
}

}  // namespace compat
