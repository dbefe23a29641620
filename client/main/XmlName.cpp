/*
 * Turns free text into XML element names and back, and prepares a data file for rewriting.
 * XmlNameOf walks the text one code point at a time: NextCodePoint decodes it, KeptAsIs decides
 * whether it may stand unchanged, and the rest becomes a hex escape. XmlNameText reverses this by
 * asking EscapeAt at each position and copying what is no escape. LoadForRewrite is separate from
 * the naming: it leaves the document ready in memory, and the caller still has to save it.
 */
#include "client/main/XmlName.h"

#include <cstdint>
#include <cstdio>

#include "compat/codepage.h"
#include "compat/hex.h"

namespace corvel::mainwnd {
namespace {

// Decodes one UTF-8 sequence at text[i]; a broken sequence gives its first byte as U+FFFD's
// stand-in (escaped, so nothing is lost that the file could have kept).
uint32_t NextCodePoint(std::string_view text, size_t& i, size_t& length) {
  const auto b = static_cast<unsigned char>(text[i]);
  int extra = 0;
  uint32_t cp = b;
  if (b >= 0xF0 && b < 0xF8) {
    extra = 3;
    cp = b & 0x07;
  } else if (b >= 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if (b >= 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if (b >= 0x80) {
    length = 1;
    return 0xFFFD;
  }
  // The last continuation byte must lie inside the text: with extra 2 at i 0, a size of 3 passes
  // and a size of 2 counts as broken.
  if (i + static_cast<size_t>(extra) >= text.size() && extra > 0) {
    length = 1;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E4 B8 AD starts with 4, becomes 0x138 and ends as
    // 0x4E2D.
    cp = (cp << 6) | (c & 0x3F);
  }
  length = static_cast<size_t>(extra) + 1;
  return cp;
}

// Name characters kept as they are: ASCII letters, digits, '-', '.', '_', and the letters of
// the ranges XML allows that GB2312 can also write.
bool KeptAsIs(uint32_t cp, std::string_view utf8) {
  // Digits, '-' and '.' may not start an XML name; that is no problem here because the prefix
  // comes first.
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' ||
           cp == '_';
  // 0xD7, 0xF7 and 0x37E lie inside these ranges but are not name characters in XML.
  const bool name_range = (cp >= 0xC0 && cp <= 0x2FF && cp != 0xD7 && cp != 0xF7) ||
                          (cp >= 0x370 && cp <= 0x1FFF && cp != 0x37E) || (cp >= 0x3040 && cp <= 0x30FF) ||
                          (cp >= 0x4E00 && cp <= 0x9FFF);
  if (!name_range) return false;
  bool lossless = false;
  compat::FromUtf8(utf8, compat::CodePage::kGB2312, &lossless);
  return lossless;
}

// The code point of an escape _xH{digits}_ at Escaped[i], or -1.
int64_t EscapeAt(std::string_view s, size_t i, size_t digits) {
  // The length test comes first so that the indexing stays in bounds. With 4 digits an escape
  // takes 7 characters, as in _x0020_.
  if (i + digits + 3 > s.size() || s[i] != '_' || (s[i + 1] != 'x' && s[i + 1] != 'X') || s[i + 2 + digits] != '_')
    return -1;
  int64_t v = 0;
  for (size_t k = 0; k < digits; ++k) {
    const int h = compat::HexDigit(s[i + 2 + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The reverse of NextCodePoint: 0x20AC falls in the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string XmlNameOf(std::string_view Prefix, std::string_view Text) {
  std::string out(Prefix);
  for (size_t i = 0; i < Text.size();) {
    size_t length = 1;
    const uint32_t cp = NextCodePoint(Text, i, length);
    const std::string_view piece = Text.substr(i, length);
    // A plain "_x" in the text would look like an escape on the way back, so its '_' is written as
    // _x005F_, giving "_x005F_x".
    const bool starts_escape = cp == '_' && i + 1 < Text.size() && (Text[i + 1] == 'x' || Text[i + 1] == 'X');
    if (cp != 0xFFFD && KeptAsIs(cp, piece) && !starts_escape) {
      out += piece;
    } else {
      // A broken byte is kept as its own value so that the text comes back byte for byte.
      const uint32_t value = cp == 0xFFFD && length == 1 ? static_cast<unsigned char>(Text[i]) | 0xDC00u : cp;
      char buf[16];
      // With prefix "I", the text "a b" becomes "Ia_x0020_b"; a lone byte 0xE9 becomes 0xDCE9 and
      // is written as _xDCE9_.
      if (value > 0xFFFF)
        std::snprintf(buf, sizeof buf, "_x%08X_", static_cast<unsigned>(value));
      else
        std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned>(value));
      out += buf;
    }
    i += length;
  }
  return out;
}

std::string XmlNameText(std::string_view Escaped) {
  std::string out;
  for (size_t i = 0; i < Escaped.size();) {
    int64_t v = EscapeAt(Escaped, i, 8);
    // Length of the eight-digit form: "_x", the digits and the closing '_'. The four-digit form
    // takes 7.
    size_t used = 11;
    if (v < 0) {
      v = EscapeAt(Escaped, i, 4);
      used = 7;
    }
    if (v < 0) {
      out += Escaped[i++];
      continue;
    }
    // Broken bytes are 0x80 or higher, so XmlNameOf writes them as 0xDC80 to 0xDCFF; the low eight
    // bits are the original byte.
    if (v >= 0xDC80 && v <= 0xDCFF)
      out += static_cast<char>(v & 0xFF);  // a byte that was no UTF-8
    else
      AppendUtf8(out, static_cast<uint32_t>(v));
    i += used;
  }
  return out;
}

bool LoadForRewrite(XmlDataFile& File, const std::string& Comment) {
  const XmlLoadResult loaded = File.Load();
  if (loaded == XmlLoadResult::kUnreadable) return false;
  if (loaded != XmlLoadResult::kLoaded) {
    File.Reset(Comment, 1);
    return true;
  }
  pugi::xml_document& doc = File.document();
  pugi::xml_node root = File.Root();
  pugi::xml_node comment;
  // Looks only at the nodes in front of the root, and the last comment there is reused, so
  // repeated rewrites do not pile up comments.
  for (pugi::xml_node n = doc.first_child(); n && n != root; n = n.next_sibling())
    if (n.type() == pugi::node_comment) comment = n;
  if (!comment) comment = doc.insert_child_before(pugi::node_comment, root);
  comment.set_value(Comment.c_str());
  SetAttrInt(root, "Ver", 1);
  return true;
}

}  // namespace corvel::mainwnd
