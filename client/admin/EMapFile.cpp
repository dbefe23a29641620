/*
 * Turns map.dat into TMapFileData and back through a pugixml document. ReadMapFile resets the
 * caller's record first, then fills it from the root's attributes and one node per child element;
 * MapFileBytes builds the same layout from the nodes still in use, and WriteMapFile hands those
 * bytes to an atomic write. PictureFileName cuts a stored picture path to its last part for both
 * the save and MapPicturePath, so the two agree on the name.
 */
#include "client/admin/EMapFile.h"

#include <algorithm>
#include <set>

#include "client/base/HomeLayout.h"
#include "client/core/XmlDataFile.h"
#include "compat/atomicfile.h"

using corvel::AppendAttr;
using corvel::AppendAttrInt;
using corvel::ReadAttrInt;
using corvel::ReadAttrText;

namespace {

// The bounds passed are the whole range of int, so the cast cannot cut a value that lies within
// them.
int ReadInt(pugi::xml_node node, std::string_view name, int def) {
  return static_cast<int>(corvel::ReadAttrRanged(node, name, def, INT32_MIN, INT32_MAX));
}

}  // namespace

TMapFileResult ReadMapFile(const std::filesystem::path& File, TMapFileData* Data, std::string* Error) {
  *Data = TMapFileData{};
  corvel::XmlDataFile xml(File);
  switch (xml.Load(Error)) {
    case corvel::XmlLoadResult::kMissing:
      return TMapFileResult::kMissing;
    case corvel::XmlLoadResult::kDamaged:
      return TMapFileResult::kDamaged;
    case corvel::XmlLoadResult::kUnreadable:
      return TMapFileResult::kUnreadable;
    case corvel::XmlLoadResult::kLoaded:
      break;
  }
  pugi::xml_node root = corvel::FindChild(xml.document(), "Root");
  // A parsed file without Root still counts as loaded: the caller gets the defaults and no nodes.
  if (!root) return TMapFileResult::kLoaded;
  Data->MapPic = ReadAttrText(root, "MapPic");
  Data->MapName = ReadAttrText(root, "MapName");
  Data->ParentMap = ReadInt(root, "ParentMap", -1);
  Data->MapId = ReadInt(root, "MapId", -1);
  Data->TextVisible = ReadAttrInt(root, "TextVisible", 1) == 1;
  for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
    if (e.type() != pugi::node_element) continue;
    TSiteInfo n;
    n.NodeId = ReadInt(e, "NodeId", -1);
    n.NodePic = ReadInt(e, "NodePic", 0);
    n.NodeType = ReadInt(e, "NodeType", -1);
    n.X = ReadInt(e, "X", 0);
    n.Y = ReadInt(e, "Y", 0);
    n.W = ReadInt(e, "W", 0);
    n.H = ReadInt(e, "H", 0);
    n.NodeName = ReadAttrText(e, "NodeName");
    n.SubMap = ReadInt(e, "SubMap", -1);
    n.FontSize = ReadInt(e, "FontSize", 9);
    n.FontColor = ReadInt(e, "FontColor", 255);
    // BackColor is a 64-bit field, so it does not go through ReadInt, which would narrow it to
    // int.
    n.BackColor = ReadAttrInt(e, "BackColor", 0);
    // MapIndex is not stored per node; it is taken from the root's MapId, so that must be read
    // before this loop.
    n.MapIndex = Data->MapId;
    Data->Nodes.push_back(std::move(n));
  }
  return TMapFileResult::kLoaded;
}

std::string MapFileBytes(const TMapFileData& Data) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Root");
  const auto valid = std::count_if(Data.Nodes.begin(), Data.Nodes.end(), [](const TSiteInfo& n) { return n.Valid; });
  AppendAttr(root, "MapPic", PictureFileName(Data.MapPic));
  AppendAttr(root, "MapName", Data.MapName);
  AppendAttrInt(root, "Count", valid);
  AppendAttrInt(root, "ParentMap", Data.ParentMap);
  AppendAttrInt(root, "MapId", Data.MapId);
  AppendAttrInt(root, "TextVisible", Data.TextVisible ? 1 : 0);
  int position = 0;
  for (const TSiteInfo& n : Data.Nodes) {
    if (!n.Valid) continue;
    // The number advances only for valid nodes: valid, invalid, valid gives I1 and I2, matching a
    // Count of 2.
    const std::string name = "I" + std::to_string(++position);
    pugi::xml_node e = root.append_child(name.c_str());
    AppendAttrInt(e, "NodeId", n.NodeId);
    AppendAttrInt(e, "NodePic", n.NodePic);
    AppendAttrInt(e, "NodeType", n.NodeType);
    AppendAttrInt(e, "X", n.X);
    AppendAttrInt(e, "Y", n.Y);
    AppendAttrInt(e, "W", n.W);
    AppendAttrInt(e, "H", n.H);
    AppendAttr(e, "NodeName", n.NodeName);
    AppendAttrInt(e, "SubMap", n.SubMap);
    AppendAttrInt(e, "FontSize", n.FontSize);
    AppendAttrInt(e, "FontColor", n.FontColor);
    AppendAttrInt(e, "BackColor", n.BackColor);
  }
  return corvel::SerializeXmlDocument(doc);
}

bool WriteMapFile(const std::filesystem::path& File, const TMapFileData& Data, std::string* Error) {
  std::error_code ec;
  // A bare file name has no folder to make. A failure here is not returned; the result comes from
  // the write alone.
  if (File.has_parent_path()) std::filesystem::create_directories(File.parent_path(), ec);
  return compat::WriteFileAtomically(File, MapFileBytes(Data), Error);
}

bool NodeFitsBackground(const TSiteInfo& Node, std::optional<std::pair<int, int>> BackgroundSize) {
  if (!BackgroundSize) return true;
  // On an 800 x 600 background the largest accepted position is X 760, Y 564.
  return Node.X <= BackgroundSize->first - 40 && Node.Y <= BackgroundSize->second - 36;
}

int NewNodeId(const std::vector<int>& Ids, int SheetTag) {
  const std::set<int> used(Ids.begin(), Ids.end());
  // Tag 3 starts at 10300; with 10300 and 10301 taken the result is 10302. A full hundred runs on
  // into the next tag's numbers.
  int id = 10000 + 100 * SheetTag;
  while (used.count(id) != 0) ++id;
  return id;
}

std::string PictureFileName(const std::string& MapPic) {
  // Backslashes are the stored files' separators; either kind ends a folder part.
  const auto cut = MapPic.find_last_of("/\\");
  // "maps\a.bmp" gives "a.bmp"; a path ending in a separator gives an empty name.
  std::string name = cut == std::string::npos ? MapPic : MapPic.substr(cut + 1);
  return name == "." || name == ".." ? std::string() : name;
}

std::filesystem::path MapPicturePath(const std::filesystem::path& MapFile, const std::string& MapPic) {
  const std::string name = PictureFileName(MapPic);
  // Joining an empty name would yield the folder itself, so no picture is reported as an empty
  // path.
  if (name.empty()) return {};
  return MapFile.parent_path() / name;
}

std::filesystem::path MapFolder() {
  const std::filesystem::path folder = corvel::HomePath(corvel::THomeFile::Map);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}
