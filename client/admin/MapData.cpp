/*
 * Keeps node links as INI sections and answers lookups by parsing them again on each call, with no
 * cache to go stale. Reads go through ParseSection, which turns a section's key and value pairs
 * into a TMapNode. The caller picks the defaults for NodeType and NodeValue, since a missing key
 * must mean different things to a plain read and to a search.
 */
#include "client/admin/MapData.h"

#include <cstdint>
#include <cstdio>

#include "client/core/XmlDataFile.h"
#include "compat/ascii.h"
#include "compat/profile.h"

namespace {

// The link of a section as ReadNode gives it, from one read of the section; NodeType and
// NodeValue with the defaults asked for; a number that is no decimal integer reads as the default.
TMapNode ParseSection(const compat::ProfileValues& values, int TypeDefault, int ValueDefault) {
  // Keys match whatever their ASCII case, and the first of duplicate keys wins.
  auto find = [&](const char* key) -> const std::string* {
    for (const auto& [k, v] : values)
      if (compat::AsciiEqualNoCase(k, key)) return &v;
    return nullptr;
  };
  auto number = [&](const char* key, int def) {
    const std::string* v = find(key);
    int64_t n = 0;
    // The range test comes before the cast, so 3000000000 gives the default instead of a wrapped
    // int.
    return v && corvel::ParseDecimal(*v, &n) && n >= INT32_MIN && n <= INT32_MAX ? static_cast<int>(n) : def;
  };
  auto text = [&](const char* key) {
    const std::string* v = find(key);
    return v ? *v : std::string();
  };
  TMapNode n;
  n.MapIndex = number("MapIndex", -1);
  n.MapNode = number("MapNode", -1);
  n.NodeType = number("NodeType", TypeDefault);
  n.Site = text("Site");
  n.Port = static_cast<uint16_t>(number("Port", 0));
  n.NodeValue = number("NodeValue", ValueDefault);
  n.AlarmDevice = number("AlarmDevice", 0);
  n.AlarmHost = text("AlarmHost");
  n.AlarmCam = number("AlarmCam", -1);
  return n;
}

}  // namespace

std::string MapSectionName(int NodeId) {
  char name[32];
  // Two digits are a minimum, not a limit: 5 gives MAP05 and 123 gives MAP123.
  std::snprintf(name, sizeof name, "MAP%.2d", NodeId);
  return name;
}

TMapData::TMapData(std::filesystem::path Folder) : file_(Folder / "MapInfo.ini") {
  std::error_code ec;
  // The error code keeps a failure from throwing here.
  std::filesystem::create_directories(Folder, ec);
}

bool TMapData::ReadNode(int NodeId, TMapNode& Node) const {
  const compat::ProfileFile ini(file_);
  const std::string section = MapSectionName(NodeId);
  // Returns before the assignment, so the caller's Node stays as it was.
  if (!ini.SectionExists(section)) return false;
  Node = ParseSection(ini.ReadSectionValues(section), 0, 0);
  return true;
}

bool TMapData::WriteNode(const TMapNode& Node) {
  compat::ProfileFile ini(file_);
  const compat::ProfileValues values = {
      {"MapIndex", std::to_string(Node.MapIndex)},
      {"MapNode", std::to_string(Node.MapNode)},
      {"NodeType", std::to_string(Node.NodeType)},
      {"NodeValue", std::to_string(Node.NodeValue)},
      {"Site", Node.Site},
      {"Port", std::to_string(Node.Port)},
      {"AlarmDevice", std::to_string(Node.AlarmDevice)},
      {"AlarmHost", Node.AlarmHost},
      {"AlarmCam", std::to_string(Node.AlarmCam)},
  };
  return ini.WriteValues(MapSectionName(Node.MapNode), values);
}

bool TMapData::DeleteNode(int NodeId) {
  compat::ProfileFile ini(file_);
  bool existed = false;
  // False covers both a section that was not there and an erase that failed.
  return ini.EraseSection(MapSectionName(NodeId), &existed) && existed;
}

bool TMapData::DeleteMap(int MapIndex) {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return false;
  compat::ProfileFile ini(file_);
  for (const std::string& section : ini.ReadSections())
    if (ini.ReadInteger(section, "MapIndex", -1) == MapIndex) ini.EraseSection(section);
  return true;
}

int TMapData::FindNode(const std::string& Host, int NodeType, int CameraIndex) const {
  const compat::ProfileFile ini(file_);
  const std::vector<std::string> sections = ini.ReadSections();
  // Walks backwards so that the last matching section in the file wins.
  for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
    // With -1 as default, a section lacking NodeType or NodeValue cannot pass for type 0 or camera
    // 0.
    const TMapNode n = ParseSection(ini.ReadSectionValues(*it), -1, -1);
    if (n.NodeType == NodeType && n.NodeValue == CameraIndex && n.Site == Host) return n.MapNode;
  }
  return -1;
}

bool TMapData::IsDuplicate(const TMapNode& Node) const {
  const compat::ProfileFile ini(file_);
  for (const std::string& section : ini.ReadSections()) {
    const TMapNode n = ParseSection(ini.ReadSectionValues(section), 0, 0);
    // The node's own section is skipped, so saving a link again unchanged is no duplicate. The
    // alarm fields are not compared.
    if (n.MapNode != Node.MapNode && n.MapIndex == Node.MapIndex && n.NodeType == Node.NodeType &&
        n.NodeValue == Node.NodeValue && n.Port == Node.Port && n.Site == Node.Site)
      return true;
  }
  return false;
}
