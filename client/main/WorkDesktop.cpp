/*
 * Saves and restores which camera each preview cell shows, with one XML element per user. Load
 * fills items_ and the public fields from the element named after UserName, then may call Apply,
 * which matches the items against the view's device nodes and opens cameras. Save goes the other
 * way: CollectCells reads the view, and the user's element is rebuilt among the others. UserName
 * has to be set before either call, since it picks the element. ForgetDevice works on the file
 * alone and leaves items_ as it is.
 */
#include "client/main/WorkDesktop.h"

#include <algorithm>

#include "client/base/HomeLayout.h"
#include "client/core/XmlDataFile.h"
#include "client/main/XmlName.h"

namespace corvel::mainwnd {

TWorkDesktop::TWorkDesktop(IDesktopView* View, std::filesystem::path File)
    : view_(View), file_(File.empty() ? HomePath(THomeFile::Desktop) : std::move(File)) {}

int TWorkDesktop::Load(bool Apply, bool Limit) {
  Clear();
  // A file that does not parse counts as empty (XmlDataFile keeps it aside as .bad).
  XmlDataFile file(file_);
  // On this return and the next one the list is empty, but SPLITTER, GROUP and the other fields
  // keep their earlier values.
  if (file.Load() != XmlLoadResult::kLoaded) return 0;
  const pugi::xml_node user = FindChild(file.Root(), XmlNameOf("I", UserName));
  if (!user) return 0;
  SPLITTER = static_cast<uint8_t>(ReadAttrRanged(user, "SPLITTER", 1, 0, 255));
  FULLSCREEN = ReadAttrInt(user, "FULLSCREEN", 0) == 1;
  GROUP = ReadAttrInt(user, "GROUP", 0) > 0;
  GId = static_cast<int>(ReadAttrRanged(user, "GId", 0, INT32_MIN, INT32_MAX));
  GPreview = static_cast<int>(ReadAttrRanged(user, "GPreview", -1, INT32_MIN, INT32_MAX));
  for (pugi::xml_node n = user.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    AddItem(ReadAttrText(n, "HOST"), static_cast<uint16_t>(ReadAttrRanged(n, "PORT", 0, 0, 65535)),
            static_cast<uint8_t>(ReadAttrRanged(n, "CHANNEL", 0, 0, 255)),
            static_cast<uint8_t>(ReadAttrRanged(n, "PREVIEW", 0, 0, 255)));
  }
  // The this-> is needed because the bool parameter hides the method of the same name. Without
  // cells the view keeps its splitter too.
  if (!items_.empty() && Apply) this->Apply(Limit);
  return 0;
}

void TWorkDesktop::Apply(bool Limit) {
  if (view_ == nullptr) return;
  view_->SetSplitter(SPLITTER);
  const std::vector<IDesktopView::TDeviceRef> devices = view_->DeviceNodes();
  for (const TWorkData& item : items_) {
    // PREVIEW counts from 0: with Limit and SPLITTER 4, cells 0 to 3 can open and cell 4 is
    // skipped.
    if (item.PREVIEW >= view_->ChannelCount() || (Limit && item.PREVIEW >= SPLITTER)) continue;
    // The same host may be in the tree twice: the first node with enough cameras serves.
    for (const auto& d : devices) {
      if (d.Host != item.HOST || d.Port != item.PORT) continue;
      // CHANNEL counts from 0 as well, so camera 3 needs a node with at least 4 cameras.
      if (item.CHANNEL >= d.Cameras) continue;
      view_->OpenCamera(d, item.CHANNEL, item.PREVIEW);
      break;
    }
  }
}

// Appends to items_ without clearing, which is why Save empties the list first. Without a view
// both the list and SPLITTER stay unchanged.
void TWorkDesktop::CollectCells() {
  if (view_ == nullptr) return;
  for (const TWorkData& c : view_->OpenCells()) items_.push_back(c);
  SPLITTER = static_cast<uint8_t>(std::clamp(view_->Splitter(), 0, 255));
}

bool TWorkDesktop::Save() {
  Clear();
  CollectCells();
  XmlDataFile file(file_);
  const XmlLoadResult loaded = file.Load();
  // A file that exists but cannot be read is never replaced: the other users' desktops are in it.
  if (loaded == XmlLoadResult::kUnreadable) return false;
  if (loaded != XmlLoadResult::kLoaded) file.Reset();
  pugi::xml_node root = file.Root();
  const std::string name = XmlNameOf("I", UserName);
  pugi::xml_node old = FindChild(root, name);
  // The old element must still exist here as the anchor; removing it afterwards keeps the user's
  // place in the file and drops outdated attributes and cells.
  pugi::xml_node user = old ? root.insert_child_before(name.c_str(), old) : root.append_child(name.c_str());
  if (old) root.remove_child(old);
  AppendAttrInt(user, "SPLITTER", SPLITTER);
  AppendAttrInt(user, "FULLSCREEN", 0);
  if (GROUP) {
    AppendAttrInt(user, "GROUP", 1);
    AppendAttrInt(user, "GId", GId);
    AppendAttrInt(user, "GPreview", GPreview);
  }
  // A group switch with GPreview -1 stores no cells; with 0 or more they are written as for an
  // ordinary desktop.
  if (!GROUP || GPreview >= 0) {
    int n = 0;
    for (const TWorkData& item : items_) {
      pugi::xml_node e = user.append_child(("I" + std::to_string(++n)).c_str());
      AppendAttr(e, "HOST", item.HOST);
      AppendAttrInt(e, "PORT", item.PORT);
      AppendAttrInt(e, "CHANNEL", item.CHANNEL);
      AppendAttrInt(e, "PREVIEW", item.PREVIEW);
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  return file.Save();
}

bool TWorkDesktop::ForgetDevice(const std::string& Host, uint16_t Port) const {
  XmlDataFile file(file_);
  const XmlLoadResult loaded = file.Load();
  // A damaged file was put aside: no cell is left to take out.
  if (loaded == XmlLoadResult::kUnreadable) return false;
  if (loaded != XmlLoadResult::kLoaded) return true;
  bool changed = false;
  for (pugi::xml_node user = file.Root().first_child(); user; user = user.next_sibling()) {
    for (pugi::xml_node n = user.first_child(); n;) {
      // Fetched before the removal, since a removed node no longer leads to its sibling.
      const pugi::xml_node next = n.next_sibling();
      if (n.type() == pugi::node_element && ReadAttrText(n, "HOST") == Host &&
          ReadAttrRanged(n, "PORT", 0, 0, 65535) == Port) {
        user.remove_child(n);
        changed = true;
      }
      n = next;
    }
  }
  return !changed || file.Save();
}

bool TWorkDesktop::GetItem(int Index, TWorkData* Item) const {
  if (Index < 0 || Index >= Count() || Item == nullptr) return false;
  *Item = items_[static_cast<size_t>(Index)];
  return true;
}

void TWorkDesktop::AddItem(const std::string& Host, uint16_t Port, uint8_t Channel, uint8_t Cell) {
  items_.push_back({Host, Port, Channel, Cell});
}

}  // namespace corvel::mainwnd
