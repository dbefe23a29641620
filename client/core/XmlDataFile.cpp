/*
 * Turns GB2312 or UTF-8 XML bytes into a pugixml tree and the tree back into GB2312 bytes, with
 * helpers that read and write typed attributes on its nodes. Load converts to UTF-8 and parses in
 * place, so the tree needs text_ for as long as it lives; a file that fails to parse goes through
 * KeepAside. Callers then start from Root, and the Read and Set helpers look attributes up through
 * FindAttr, which gives them one rule for matching names. Save takes its bytes from
 * SerializeXmlDocument, where ToGb2312Lossless does the conversion as the last step.
 */
#include "client/core/XmlDataFile.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "compat/ascii.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"

namespace corvel {
namespace {

// Gives the declared name in lower case, so encoding='UTF-8' yields "utf-8". The declaration must
// start at byte 0 and end within the first 200 bytes; otherwise the result is empty, which the
// callers treat as GB2312.
std::string DeclaredEncoding(std::string_view bytes) {
  std::string_view head = bytes.substr(0, 200);
  size_t end = head.find("?>");
  if (head.rfind("<?xml", 0) != 0 || end == std::string_view::npos) return {};
  // Cut at the end of the declaration, so that the word "encoding" further down in the document is
  // not taken for the declared one.
  head = head.substr(0, end);
  size_t at = head.find("encoding");
  if (at == std::string_view::npos) return {};
  size_t quote = head.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return {};
  size_t close = head.find(head[quote], quote + 1);
  if (close == std::string_view::npos) return {};
  return compat::AsciiLower(head.substr(quote + 1, close - quote - 1));
}

// UTF-8 to GB2312; a character the code page lacks becomes a character reference.
std::string ToGb2312Lossless(const std::string& utf8) {
  bool lossless = true;
  std::string out = compat::FromUtf8(utf8, compat::CodePage::kGB2312, &lossless);
  if (lossless) return out;
  // At least one character did not convert, so the text is done again one character at a time to
  // find which ones need a reference.
  out.clear();
  size_t i = 0;
  while (i < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is shortened, so neither the view nor the loop
    // below runs past it.
    if (i + len > utf8.size()) len = utf8.size() - i;
    std::string_view one(utf8.data() + i, len);
    if (len == 1) {
      out.push_back(utf8[i]);
    } else {
      bool kept = true;
      std::string bytes = compat::FromUtf8(one, compat::CodePage::kGB2312, &kept);
      if (kept) {
        out += bytes;
      } else {
        // The lead byte gives its low bits and each following byte six more. F0 9F 98 80 goes 0,
        // 0x1F, 0x7D8, 0x1F600 and is written as "&#x1F600;".
        uint32_t cp = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(one[k]) & 0x3F);
        char ref[16];
        std::snprintf(ref, sizeof ref, "&#x%X;", cp);
        out += ref;
      }
    }
    i += len;
  }
  return out;
}

// Tries "Users.xml.bad", then "Users.xml.1.bad" and so on, until a name is free. An empty result
// means the rename failed and the file is still at its old path.
std::filesystem::path KeepAside(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += ".bad";
  for (int n = 1; std::filesystem::exists(aside) && n < 1000; ++n) {
    aside = path;
    aside += "." + std::to_string(n) + ".bad";
  }
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  return ec ? std::filesystem::path() : aside;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return compat::AsciiEqualNoCase(a, b);
}

XmlLoadResult XmlDataFile::Load(std::string* error, XmlPartial partial) {
  // The old tree points into text_, so it is dropped before text_ is replaced further down.
  doc_.reset();
  kept_aside_.clear();
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return XmlLoadResult::kMissing;
  std::string bytes;
  std::string step;
  if (!compat::ReadWholeFile(path_, &bytes)) {
    step = "read";
  } else {
    // The document is parsed in place: its texts point into text_, which lives as long as it.
    text_ = std::make_unique<std::string>(DeclaredEncoding(bytes) == "utf-8" ? std::move(bytes)
                                                                             : compat::Gb2312ToUtf8(bytes));
    // Declarations and comments are not part of parse_default; without the two extra flags the
    // leading comment would be lost at the next save. The encoding is given explicitly because the
    // text is UTF-8 by now, whatever its declaration says.
    pugi::xml_parse_result parsed = doc_.load_buffer_inplace(
        text_->data(), text_->size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_comments,
        pugi::encoding_utf8);
    // An empty file has no root element and so counts as damaged, not as missing.
    if (parsed && doc_.document_element()) return XmlLoadResult::kLoaded;
    // The offset counts bytes of the converted text. Ten Chinese characters before the error, 2
    // bytes each in GB2312 and 3 in UTF-8, put it 10 past the place in the file.
    step = std::string("parse (") + (parsed ? "no root element" : parsed.description()) + " at byte " +
           std::to_string(parsed.offset) + ")";
  }
  if (step == "read" || partial == XmlPartial::kDiscard) doc_.reset();
  // Reading failed only for want of permission: the file is not damaged and is left in place.
  if (step == "read") {
    if (error != nullptr) *error = "read " + path_.string() + " failed";
    return XmlLoadResult::kUnreadable;
  }
  // The file is moved under kKeep too, so once the rename succeeds a later Save creates a new file
  // at path_ and leaves the damaged one alone.
  kept_aside_ = KeepAside(path_);
  if (error != nullptr) {
    *error = step + " of " + path_.string() + " failed; " +
             (kept_aside_.empty() ? std::string("it could not be moved aside") : "kept as " + kept_aside_.string());
  }
  return XmlLoadResult::kDamaged;
}

void XmlDataFile::Reset(std::string_view comment, int ver) {
  doc_.reset();
  pugi::xml_node decl = doc_.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "gb2312";
  if (!comment.empty()) doc_.append_child(pugi::node_comment).set_value(std::string(comment).c_str());
  pugi::xml_node root = doc_.append_child("Root");
  if (ver >= 0) SetAttrInt(root, "Ver", ver);
}

pugi::xml_node XmlDataFile::Root() {
  pugi::xml_node root = doc_.document_element();
  if (root && SameName(root.name(), "Root")) return root;
  if (root) return root;  // a file whose root has another name is still read through its root
  // Nothing at all in the document, as after a missing file: Reset supplies the declaration and a
  // `Root` without `Ver`.
  if (!doc_.first_child()) {
    Reset();
    return doc_.document_element();
  }
  // There are nodes but no element, for example only a comment kept from a partial load.
  // Appending, unlike Reset, preserves them.
  return doc_.append_child("Root");
}

namespace {

// pugixml's output appended to a string (no stream and no copy of the whole text).
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string* out) : out_(out) {}
  void write(const void* data, size_t size) override { out_->append(static_cast<const char*>(data), size); }

 private:
  // Not owned; the string must outlive the writer.
  std::string* out_;
};

}  // namespace

pugi::xml_parse_result ParseXmlBytes(std::string_view bytes, pugi::xml_document& doc) {
  const std::string text = DeclaredEncoding(bytes) == "utf-8" ? std::string(bytes) : compat::Gb2312ToUtf8(bytes);
  // load_buffer parses a copy of its own, which lets text go out of scope here while doc lives on.
  // The in-place call used by Load would leave doc pointing at freed memory.
  return doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_comments,
                         pugi::encoding_utf8);
}

std::string XmlDataFile::Serialize() const {
  return SerializeXmlDocument(doc_);
}

std::string SerializeXmlDocument(const pugi::xml_document& doc) {
  // Whatever encoding a read file declared, the bytes written are GB2312: the declaration is
  // always this one, and a declaration node of the document is not written again.
  std::string utf8 = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";
  StringWriter writer(&utf8);
  for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_declaration) node.print(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  }
  return ToGb2312Lossless(utf8);
}

bool XmlDataFile::Save(std::string* error) const {
  std::error_code ec;
  // A bare file name has no folder to make. The outcome in ec is not looked at: the write below
  // decides the result.
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
  return compat::WriteFileAtomically(path_, Serialize(), error);
}

pugi::xml_node FindChild(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    // Comments are siblings of the elements and have an empty name, so the type is tested before
    // the name.
    if (child.type() == pugi::node_element && SameName(child.name(), name)) return child;
  }
  return {};
}

// When two attributes differ only in case, the first in document order wins. A null node has no
// attributes and gives an empty result, so the Read helpers return their default for it.
pugi::xml_attribute FindAttr(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (SameName(a.name(), name)) return a;
  }
  return {};
}

std::string ReadAttrText(pugi::xml_node node, std::string_view name, std::string_view def) {
  pugi::xml_attribute a = FindAttr(node, name);
  // An attribute that is present but empty gives an empty string, not the default.
  return a ? std::string(a.value()) : std::string(def);
}

bool ParseDecimal(std::string_view text, int64_t* value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The whole text must be used up: "12abc" stores 12 in *value and still returns false, so *value
  // counts only when the result is true. A number too large for 64 bits fails through ec.
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseReal(std::string_view text, double* value) {
  std::string t(text);
  for (char& c : t) {
    // "3,5" reads as 3.5. A comma is never a thousands separator: "1,234" is 1.234, and "1,234.5"
    // fails at its second point.
    if (c == ',') c = '.';
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  size_t start = t.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  const char* first = t.data() + start;
  if (*first == '+') ++first;
  auto [end, ec] = std::from_chars(first, t.data() + t.size(), *value);
  return ec == std::errc() && end == t.data() + t.size();
}

int64_t ReadAttrInt(pugi::xml_node node, std::string_view name, int64_t def) {
  pugi::xml_attribute a = FindAttr(node, name);
  int64_t v = 0;
  return a && ParseDecimal(a.value(), &v) ? v : def;
}

int64_t ReadAttrRanged(pugi::xml_node node, std::string_view name, int64_t def, int64_t lo, int64_t hi) {
  int64_t v = ReadAttrInt(node, name, def);
  // Out of range means the default, not the nearest limit: with 0..255 and default 80, "300" gives
  // 80. The default itself may lie outside lo..hi.
  return v >= lo && v <= hi ? v : def;
}

// Tells a stored number from a fallback, which ReadAttrInt cannot do when the stored value equals
// the default.
bool HasNumberAttr(pugi::xml_node node, std::string_view name) {
  pugi::xml_attribute a = FindAttr(node, name);
  int64_t v = 0;
  return a && ParseDecimal(a.value(), &v);
}

double ReadAttrReal(pugi::xml_node node, std::string_view name, double def) {
  pugi::xml_attribute a = FindAttr(node, name);
  double v = 0;
  return a && ParseReal(a.value(), &v) ? v : def;
}

void SetAttr(pugi::xml_node node, std::string_view name, std::string_view value) {
  pugi::xml_attribute a = FindAttr(node, name);
  // An attribute that is found keeps its place and the spelling of its name; only its value
  // changes.
  if (!a) a = node.append_attribute(std::string(name).c_str());
  a.set_value(std::string(value).c_str());
}

void SetAttrInt(pugi::xml_node node, std::string_view name, int64_t value) {
  SetAttr(node, name, std::to_string(value));
}

// Calling this twice with one name leaves two attributes, of which FindAttr sees the first.
void AppendAttr(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name).set_value(value.c_str());
}

void AppendAttrInt(pugi::xml_node node, const char* name, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters and the terminator.
  char text[24];
  *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
  node.append_attribute(name).set_value(text);
}

std::string FormatReal(double value, int digits) {
  char buf[64];
  // The general format turns to an exponent once the value has more whole digits than `digits`:
  // 1234567 at 6 digits becomes "1.23457E+06" after the loop below. A result too long for buf
  // gives "0".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
  if (ec != std::errc()) return "0";
  std::string text(buf, end);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

}  // namespace corvel
