/*
 * Keeps camera groups in memory and moves them between the XML file and the Groups list. Load
 * empties the list and fills it through ReadGroup, which appends the cameras to each group; Save
 * builds a new document from the list and hands it to XmlDataFile. The two share last_load_: the
 * outcome of the latest Load decides whether Save may replace the file. Groups and items belong to
 * their lists, and callers work with plain pointers into them.
 */
#include "client/core/CameraGroup.h"

#include <algorithm>

#include "client/base/HomeLayout.h"

namespace corvel {
namespace {

// Matches by address, so an equal copy is not found. Erasing the unique_ptr frees the object,
// which ends the life of pointers to it, and moves later entries down one index.
template <class T>
bool EraseOwned(std::vector<std::unique_ptr<T>>& list, const T* item) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == item; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// The bounds are those of uint8_t, so that the cast has nothing to cut off.
uint8_t ReadByte(pugi::xml_node node, std::string_view name) {
  return static_cast<uint8_t>(ReadAttrRanged(node, name, 0, 0, 255));
}

uint32_t ReadWord32(pugi::xml_node node, std::string_view name, uint32_t def) {
  return static_cast<uint32_t>(ReadAttrRanged(node, name, def, 0, UINT32_MAX));
}

void ReadGroup(pugi::xml_node node, int position, TCameraGroup* group) {
  group->NAME = ReadAttrText(node, "NAME");
  group->SPLITTER = ReadByte(node, "SPLITTER");
  group->INTERVAL = ReadWord32(node, "INTERVAL", 10);
  group->SUBSTREAM = ReadWord32(node, "SUBSTREAM", 1);
  // The place among the file's elements, which differs from the index in Groups when a single
  // group was loaded.
  group->Index = position;
  for (pugi::xml_node in = node.first_child(); in; in = in.next_sibling()) {
    // Comments and stray text between the elements are not cameras.
    if (in.type() != pugi::node_element) continue;
    TCameraItem* item = group->AddItem();
    item->NAME = ReadAttrText(in, "NAME");
    item->HOST = ReadAttrText(in, "HOST");
    item->PORT = ReadWord32(in, "PORT", 0);
    item->CHANNEL = ReadByte(in, "CHANNEL");
    item->LEVEL = ReadByte(in, "LEVEL");
    item->GNO = ReadWord32(in, "GNO", 0);
  }
}

}  // namespace

// ---- TCameraGroup

TCameraItem* TCameraGroup::AddItem() {
  Items.push_back(std::make_unique<TCameraItem>());
  // The list holds pointers, so this one stays valid while the list grows.
  return Items.back().get();
}

bool TCameraGroup::DeleteItem(TCameraItem* Item) {
  return EraseOwned(Items, Item);
}

TCameraItem* TCameraGroup::GetItem(int Index) const {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  return Index >= 0 && Index < Count() ? Items[static_cast<size_t>(Index)].get() : nullptr;
}

bool TCameraGroup::HasItem(const std::string& Host, uint32_t Port, int Channel) const {
  // CHANNEL widens to int here, so a Channel of -1 or 300 matches no item.
  return std::any_of(Items.begin(), Items.end(),
                     [&](const auto& i) { return i->HOST == Host && i->PORT == Port && i->CHANNEL == Channel; });
}

// ---- TCameraGroupMgr

TCameraGroupMgr::TCameraGroupMgr(std::filesystem::path File)
    : file_(File.empty() ? HomePath(THomeFile::CameraGroup) : std::move(File)) {}

TCameraGroup* TCameraGroupMgr::Add() {
  Groups.push_back(std::make_unique<TCameraGroup>());
  return Groups.back().get();
}

bool TCameraGroupMgr::Delete(TCameraGroup* Group) {
  return EraseOwned(Groups, Group);
}

TCameraGroup* TCameraGroupMgr::GetGroup(int Index) const {
  return Index >= 0 && Index < Count() ? Groups[static_cast<size_t>(Index)].get() : nullptr;
}

bool TCameraGroupMgr::NameExists(const std::string& Name, const TCameraGroup* Group) const {
  // Leaving out Group lets a group keep its own name while it is edited; with null all groups are
  // compared.
  return std::any_of(Groups.begin(), Groups.end(), [&](const auto& g) { return g.get() != Group && g->NAME == Name; });
}

bool TCameraGroupMgr::Load(int Index, std::string* error) {
  // Runs before the file is read, so pointers from an earlier load are invalid even when this one
  // fails.
  Clear();
  XmlDataFile file(file_);
  last_load_ = file.Load(error, XmlPartial::kKeep);
  // Without a root element this is a null node, and the loop below then ends at once.
  pugi::xml_node root = file.document().document_element();
  int position = 0;
  for (pugi::xml_node gn = root.first_child(); gn; gn = gn.next_sibling()) {
    if (gn.type() != pugi::node_element) continue;
    // With Index 2 the first two elements are only counted and the third becomes the sole entry,
    // so GetGroup(0) returns it, with its field Index set to 2.
    if (Index < 0 || Index == position) ReadGroup(gn, position, Add());
    if (Index == position) break;
    ++position;
  }
  return last_load_ == XmlLoadResult::kLoaded || last_load_ == XmlLoadResult::kMissing;
}

bool TCameraGroupMgr::Save(std::string* error) {
  // Before any Load the state is kMissing, so a new manager may save at once.
  if (last_load_ == XmlLoadResult::kUnreadable) {
    if (error != nullptr) *error = file_.string() + " could not be read when loaded; it is not replaced";
    return false;
  }
  XmlDataFile file(file_);
  file.Reset();
  pugi::xml_node root = file.Root();
  for (size_t g = 0; g < Groups.size(); ++g) {
    const TCameraGroup& group = *Groups[g];
    // Names follow the present order, groups from G0 and cameras from I1, so they change when an
    // earlier entry is deleted.
    pugi::xml_node gn = root.append_child(("G" + std::to_string(g)).c_str());
    AppendAttr(gn, "NAME", group.NAME);
    AppendAttrInt(gn, "SPLITTER", group.SPLITTER);
    AppendAttrInt(gn, "INTERVAL", group.INTERVAL);
    AppendAttrInt(gn, "SUBSTREAM", group.SUBSTREAM);
    for (size_t i = 0; i < group.Items.size(); ++i) {
      const TCameraItem& item = *group.Items[i];
      pugi::xml_node in = gn.append_child(("I" + std::to_string(i + 1)).c_str());
      AppendAttr(in, "HOST", item.HOST);
      AppendAttrInt(in, "PORT", item.PORT);
      AppendAttrInt(in, "CHANNEL", item.CHANNEL);
      AppendAttr(in, "NAME", item.NAME);
      AppendAttrInt(in, "LEVEL", item.LEVEL);
      AppendAttrInt(in, "GNO", item.GNO);
    }
  }
  return file.Save(error);
}

}  // namespace corvel
