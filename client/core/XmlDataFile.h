#pragma once
// The client's XML data files (settings, DevData.xml, Users.xml, Roles.xml, CameraGroup.xml,
// the record plan and the others) share one convention: root element `Root`, every field an
// attribute, GB2312 bytes with the declared encoding "gb2312", usually a leading comment and a
// `Ver` attribute on the root, names compared without regard to case when read, a missing
// attribute read as the reader's default, and each save rewriting the whole file.
//
// XmlDataFile is that convention once. A save builds the whole file in memory and replaces the
// old one atomically; a file that does not parse is renamed aside to "<name>.bad" (never
// deleted) so that no later save can drop what it held. Not thread-safe: one object per use.

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace corvel {

enum class XmlLoadResult {
  kMissing = 1,     // no file: the document is empty
  kLoaded = 2,      // parsed
  kDamaged = 3,     // did not parse: renamed aside, the document is empty
  kUnreadable = 4,  // exists but could not be read (permission): left in place, document empty
};

// What Load keeps of a file that does not parse completely.
enum class XmlPartial {
  kDiscard = 1,  // the document is left empty
  kKeep = 2,     // the document keeps every node read before the error
};

class XmlDataFile {
 public:
  explicit XmlDataFile(std::filesystem::path path) : path_(std::move(path)) {}

  // Reads and parses the file. Text in GB2312 (or UTF-8 when the declaration says so) becomes
  // UTF-8 in the document. A damaged file is renamed to "<name>.bad" ("<name>.1.bad" and so on
  // when that exists) before anything else happens to it; *error then names the failed step and
  // where the file went. With XmlPartial::kKeep the document holds what was read before the
  // error (the result is still kDamaged).
  XmlLoadResult Load(std::string* error = nullptr, XmlPartial partial = XmlPartial::kDiscard);

  // Starts an empty document: the declaration with encoding "gb2312", the comment (when not
  // empty) before the root element, and `Root` with `Ver` (when ver >= 0).
  void Reset(std::string_view comment = {}, int ver = -1);

  // The root element (`Root`, matched without regard to case); made when the document has none.
  pugi::xml_node Root();
  pugi::xml_document& document() { return doc_; }
  const std::filesystem::path& path() const { return path_; }
  // Where the last Load put a damaged file (empty when none).
  const std::filesystem::path& kept_aside() const { return kept_aside_; }

  // Writes the whole document as GB2312. Characters that GB2312 lacks are written as XML
  // character references, so nothing is lost. False (with the failed step in *error) leaves the
  // old file as it was.
  bool Save(std::string* error = nullptr) const;

  // The bytes Save would write.
  std::string Serialize() const;

 private:
  std::filesystem::path path_;
  std::filesystem::path kept_aside_;
  pugi::xml_document doc_;
  // The text the loaded document was parsed from, in place; on the heap so that moving the
  // object keeps the document's pointers into it valid.
  std::unique_ptr<std::string> text_;
};

// Parses the bytes of an XML text into doc: GB2312 unless the declaration says UTF-8, text in
// the document UTF-8. The result tells whether the whole text parsed.
pugi::xml_parse_result ParseXmlBytes(std::string_view bytes, pugi::xml_document& doc);
// The document as GB2312 bytes with the "gb2312" declaration; characters GB2312 lacks become
// character references.
std::string SerializeXmlDocument(const pugi::xml_document& doc);

// Names compared the way the data files are read: ASCII letters without regard to case, every
// other character exactly.
bool SameName(std::string_view a, std::string_view b);

// The first child element / attribute of that name (without regard to case); empty when none.
pugi::xml_node FindChild(pugi::xml_node parent, std::string_view name);
pugi::xml_attribute FindAttr(pugi::xml_node node, std::string_view name);

// Typed reads of an attribute: the default when the attribute is missing or its text is not a
// number of that kind (decimal; a real number may use '.' or ',').
std::string ReadAttrText(pugi::xml_node node, std::string_view name, std::string_view def = {});
int64_t ReadAttrInt(pugi::xml_node node, std::string_view name, int64_t def);
// A whole number within lo..hi; the default also when the value is outside (a field that cannot
// hold it).
int64_t ReadAttrRanged(pugi::xml_node node, std::string_view name, int64_t def, int64_t lo, int64_t hi);
bool HasNumberAttr(pugi::xml_node node, std::string_view name);
double ReadAttrReal(pugi::xml_node node, std::string_view name, double def);

// Sets an attribute, reusing one whose name matches without regard to case, else appending.
void SetAttr(pugi::xml_node node, std::string_view name, std::string_view value);
void SetAttrInt(pugi::xml_node node, std::string_view name, int64_t value);
// Appends an attribute without looking for one of that name: for elements a writer has just
// made, where the attributes go in the file's order.
void AppendAttr(pugi::xml_node node, const char* name, const std::string& value);
void AppendAttrInt(pugi::xml_node node, const char* name, int64_t value);

// Decimal text of a whole number and parsing one (false when the text is not one).
bool ParseDecimal(std::string_view text, int64_t* value);
// A real number with '.' whatever the locale, rounded to `digits` significant digits, with an
// exponent "E" only when the value needs one (41640.7389 at 6 digits gives "41640.7").
std::string FormatReal(double value, int digits);
bool ParseReal(std::string_view text, double* value);

}  // namespace corvel
