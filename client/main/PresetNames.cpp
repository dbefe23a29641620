/*
 * Reads and changes the numbered name attributes of one camera in an XML file. Both functions
 * build the element names alike, from the host and Channel + 1, so that loading finds what storing
 * wrote. Each call loads the file anew; a store changes one attribute and saves the document.
 */
#include "client/main/PresetNames.h"

#include "client/base/HomeLayout.h"
#include "client/core/XmlDataFile.h"
#include "client/main/XmlName.h"

namespace corvel::mainwnd {
namespace {

std::filesystem::path FileOr(std::filesystem::path File) {
  return File.empty() ? HomePath(THomeFile::PTZ) : std::move(File);
}

// The first element of that name anywhere below Node (names without regard to case).
pugi::xml_node FindBelow(pugi::xml_node Node, const std::string& Name) {
  for (pugi::xml_node n = Node.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (SameName(n.name(), Name)) return n;
    // Depth first: a match inside n is taken before n's next sibling.
    if (pugi::xml_node found = FindBelow(n, Name)) return found;
  }
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> LoadPresetNames(const std::string& Host, int Channel, const std::string& None,
                                                        std::filesystem::path File) {
  XmlDataFile file(FileOr(std::move(File)));
  const XmlLoadResult loaded = file.Load();
  // Only a missing file gives nullopt; any other result goes on to the search, which yields an
  // empty list when the camera is not found.
  if (loaded == XmlLoadResult::kMissing) return std::nullopt;
  std::vector<std::string> names;
  const pugi::xml_node camera =
      FindChild(FindBelow(file.Root(), XmlNameOf("_", Host)), "CH" + std::to_string(Channel + 1));
  if (!camera) return names;
  for (int i = 1; i <= kPresetCount; ++i) {
    std::string name = ReadAttrText(camera, "P" + std::to_string(i));
    names.push_back(name.empty() ? None : name);
  }
  return names;
}

bool StorePresetName(const std::string& Host, int Channel, int Code, int Index, const std::string& Name,
                     std::filesystem::path File) {
  const std::filesystem::path path = FileOr(std::move(File));
  XmlDataFile file(path);
  if (!LoadForRewrite(file, kPresetFileComment)) return false;
  pugi::xml_node root = file.Root();
  const std::string host = XmlNameOf("_", Host);
  pugi::xml_node device = FindChild(root, host);
  if (!device) device = root.append_child(host.c_str());
  const std::string ch = "CH" + std::to_string(Channel + 1);
  pugi::xml_node camera = FindChild(device, ch);
  if (!camera) camera = device.append_child(ch.c_str());
  // Index 0 is written as "P1". Any code but 20 writes an empty value, which LoadPresetNames gives
  // back as None.
  SetAttr(camera, "P" + std::to_string(Index + 1), Code == 20 ? Name : std::string());
  std::error_code ec;
  // ec only keeps a failure here from throwing; the caller's answer comes from Save.
  std::filesystem::create_directories(path.parent_path(), ec);
  return file.Save();
}

}  // namespace corvel::mainwnd
