/*
 * Turns one updateInfo.xml text into copy entries whose targets lie under one of two base folders.
 * Entries gather in a local vector and reach the caller's list only after the last one has passed,
 * so a refusal adds nothing. DESTDIR is checked twice: as text while it is split, then by its
 * resolved location, which catches symbolic links. A malformed number falls back to a default
 * instead of refusing the entry.
 */
#include "tools/renovar/UpdateInfo.h"

#include <charconv>

#include "client/core/XmlDataFile.h"

namespace renovar {
namespace {

namespace fs = std::filesystem;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

int ReadIntAttribute(const pugi::xml_node& node, const char* name, int fallback) {
  const std::string_view text = Trim(node.attribute(name).value());
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be the number: " 12 " gives 12, while "12x", "+1" or a value too
  // large for int gives the fallback.
  return (text.empty() || ec != std::errc() || end != text.data() + text.size()) ? fallback : value;
}

double ReadDateAttribute(const pugi::xml_node& node, const char* name) {
  std::string text(Trim(node.attribute(name).value()));
  for (char& c : text)
    if (c == ',') c = '.';
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return (text.empty() || ec != std::errc() || end != text.data() + text.size()) ? 0 : value;
}

bool ReadBoolAttribute(const pugi::xml_node& node, const char* name) {
  // pugixml returns an empty string for a missing attribute, so index 0 is valid and reads the
  // terminator, which gives false.
  const char c = node.attribute(name).value()[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

// Whether folder lies inside base once both are resolved (symbolic links of existing levels
// followed).
bool IsInside(const fs::path& folder, const fs::path& base) {
  std::error_code ec;
  const fs::path real_base = fs::weakly_canonical(base, ec);
  if (ec) return false;
  const fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  // With base /opt/app, /opt/app/bin gives "bin" and passes, while /opt/other gives "../other" and
  // is refused.
  const fs::path rel = real.lexically_relative(real_base);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

TUpdateInfoResult ParseUpdateInfo(std::string_view bytes, const TInstallBases& bases, std::vector<TCopyInfo>& list,
                                  std::string* error) {
  pugi::xml_document doc;
  if (!corvel::ParseXmlBytes(bytes, doc)) return TUpdateInfoResult::kDamaged;
  const pugi::xml_node root = doc.document_element();
  if (!root) return TUpdateInfoResult::kDamaged;
  std::vector<TCopyInfo> entries;
  for (const pugi::xml_node& node : root.children()) {
    if (node.type() != pugi::node_element) continue;
    TCopyInfo info;
    info.FileName = node.attribute("FILENAME").value();
    const int dir_type = ReadIntAttribute(node, "DIRTYPE", 0);
    const std::string dest_dir = node.attribute("DESTDIR").value();
    info.FileTime = ReadDateAttribute(node, "FILETIME");
    info.IsRegister = ReadBoolAttribute(node, "ISREGISTER");
    auto refuse = [&](const std::string& why) {
      if (error != nullptr) *error = "entry \"" + info.FileName + "\" (DESTDIR \"" + dest_dir + "\"): " + why;
      return TUpdateInfoResult::kUnsafe;
    };
    if (!IsPlainFileName(info.FileName) || info.FileName.find('\0') != std::string::npos)
      return refuse("not a plain file name");
    const fs::path& base = dir_type == 0 ? bases.AppDir : bases.WindowsDir;
    info.DestDir = base;
    // The prefix keeps backups apart when both bases hold a file under the same relative path.
    info.BackupDir = dir_type == 0 ? "app" : "sys";
    size_t from = 0;
    while (from <= dest_dir.size()) {
      // npos is the largest size_t, so min turns "no further separator" into the end of the text.
      // For "bin\lang" (8 characters) the parts are 0-3 and 4-8, then from is 9 and the loop ends.
      // An empty DESTDIR runs once with an empty part and stays at the base.
      const size_t to = std::min(dest_dir.find_first_of("/\\", from), dest_dir.size());
      const std::string part = dest_dir.substr(from, to - from);
      from = to + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") return refuse("\"..\" in DESTDIR");
      info.DestDir /= part;
      info.BackupDir /= part;
    }
    // The file name is included, so a link at the target itself is resolved too.
    if (!IsInside(info.DestDir / info.FileName, base)) return refuse("DESTDIR leaves its base");
    entries.push_back(std::move(info));
  }
  list.insert(list.end(), entries.begin(), entries.end());
  return TUpdateInfoResult::kRead;
}

}  // namespace renovar
