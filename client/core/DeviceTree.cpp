/*
 * Holds the device tree as a flat list of layers, each owning its devices; a layer is tied to its
 * parent only by the GUID in PGUID. Searches walk layers and devices in list order and return the
 * first match as a pointer that the tree still owns. master_ points into the layer list, so the
 * methods that add, delete or clear layers keep it in step. Busy marks are counted by GUID, apart
 * from the tree. The methods do not take the lock themselves; Lock leaves that to the caller.
 */
#include "client/core/DeviceTree.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/core/DeviceFile.h"
#include "client/core/Translation.h"
#include "compat/datetime.h"

namespace corvel {
namespace {

// Delphi's Trim: every character up to the space, at both ends.
std::string TrimText(const std::string& text) {
  // The casts to unsigned char matter: bytes from 0x80 up, as in Chinese text, could otherwise be
  // negative and be trimmed as if below the space. A text of blanks alone ends with first == last
  // and gives an empty one.
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// An index outside the list and an entry of blanks alone both give the default name, so the result
// is never empty.
std::string EntryOrDefault(const std::vector<std::string>& list, int index) {
  if (index >= 0 && static_cast<size_t>(index) < list.size()) {
    std::string text = TrimText(list[static_cast<size_t>(index)]);
    if (!text.empty()) return text;
  }
  return DefaultCameraName(index);
}

}  // namespace

// ---- TLayer

TNetDVR* TLayer::AddDevice() {
  // Each device gets a new GUID at once; loading from a file replaces it.
  auto device = std::make_unique<TNetDVR>();
  device->DOT = DOT_DEVICE;
  device->GUID = NewGuidText();
  TNetDVR* added = device.get();
  Children.push_back(std::move(device));
  return added;
}

bool TLayer::RemoveDevice(TNetDVR* Device) {
  auto it = std::find_if(Children.begin(), Children.end(), [&](const auto& c) { return c.get() == Device; });
  if (it == Children.end()) return false;
  // Frees the device, so pointers to it end here.
  Children.erase(it);
  return true;
}

TNetDVR* TLayer::GetDevice(int Index) const {
  if (Index < 0 || Index >= DeviceCount()) return nullptr;
  // The cast relies on each child being a TNetDVR, the type AddDevice puts there.
  return static_cast<TNetDVR*>(Children[static_cast<size_t>(Index)].get());
}

bool TLayer::HasDevice(const TNetDVR* Device) const {
  // Compares addresses without following Device, so a null pointer simply gives false.
  return std::any_of(Children.begin(), Children.end(), [&](const auto& c) { return c.get() == Device; });
}

// ---- camera texts

std::string DefaultCameraName(int Index) {
  char text[32];
  // At least two digits, counted from 1: index 0 gives "Camera 01" and index 99 "Camera 100".
  std::snprintf(text, sizeof text, "Camera %.2d", Index + 1);
  return text;
}

std::string GetCameraAlias(const TNetDVR* Device, int Index) {
  return EntryOrDefault(Device->CameraAliases, Index);
}

std::string GetCameraName(const TNetDVR* Device, int Index) {
  // CameraNames sets the limit even when aliases are in use: an alias beyond its end is not shown.
  if (Index < 0 || static_cast<size_t>(Index) >= Device->CameraNames.size()) return DefaultCameraName(Index);
  return EntryOrDefault(Device->UseAlias ? Device->CameraAliases : Device->CameraNames, Index);
}

// ---- TDeviceManager

TDeviceManager::TDeviceManager(std::filesystem::path FileName)
    : RootName("Network video surveillance system"), DefaultMasterName(TranslateText("Center layer")) {
  if (FileName.empty()) FileName = HomePath(THomeFile::DevData);
  // Passing `this` from the constructor works because TDeviceFile only stores the pointer at this
  // stage.
  file_ = std::make_unique<TDeviceFile>(std::move(FileName), this);
}

// Stands here because destroying the unique_ptr needs TDeviceFile as a complete type.
TDeviceManager::~TDeviceManager() = default;

TLayer* TDeviceManager::AddLayer(bool Master) {
  auto layer = std::make_unique<TLayer>();
  layer->DOT = DOT_LAYER;
  layer->GUID = NewGuidText();
  layer->DT = compat::Now();
  layer->Master = Master;
  TLayer* added = layer.get();
  Layers.push_back(std::move(layer));
  if (Master) {
    // At most one layer is master: the former one stays in the tree as an ordinary layer.
    if (master_ != nullptr) master_->Master = false;
    master_ = added;
  }
  return added;
}

bool TDeviceManager::DeleteLayer(TLayer* Layer) {
  auto found = std::find_if(Layers.begin(), Layers.end(), [&](const auto& l) { return l.get() == Layer; });
  if (found == Layers.end()) return false;
  // Collected before anything is erased, since the search follows the GUIDs of layers about to be
  // freed.
  const std::unordered_set<const TLayer*> doomed = LayerAndBelow(Layer);
  // No other layer is promoted; the tree has no master until AddLayer(true) is called.
  if (doomed.count(master_)) master_ = nullptr;
  std::erase_if(Layers, [&](const auto& l) { return doomed.count(l.get()) != 0; });
  return true;
}

std::unordered_set<const TLayer*> TDeviceManager::LayerAndBelow(const TLayer* Layer) const {
  // The set also stops a loop of parents.
  std::unordered_set<const TLayer*> below{Layer};
  std::unordered_set<std::string> parents{Layer->GUID};
  // Repeats until a pass adds nothing, because a child may stand before its parent in the list.
  // With the order C, B, A, where B is under A and C under B, a search from A finds B in the first
  // pass, C in the second and stops after the third.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& l : Layers) {
      // An empty PGUID means no parent, so it must not match a layer whose GUID is empty.
      if (!below.count(l.get()) && !l->PGUID.empty() && parents.count(l->PGUID)) {
        below.insert(l.get());
        parents.insert(l->GUID);
        grew = true;
      }
    }
  }
  return below;
}

void TDeviceManager::MarkBusy(const std::string& GUID) {
  // A count rather than a flag, so that overlapping operations on one node each hold their own
  // mark.
  ++busy_[GUID];
}

void TDeviceManager::UnmarkBusy(const std::string& GUID) {
  auto it = busy_.find(GUID);
  // Erasing at zero lets Busy take an empty map as "nothing is busy"; an unknown GUID is ignored.
  if (it != busy_.end() && --it->second <= 0) busy_.erase(it);
}

// A layer is also busy when a layer below it, or a device in any of these, is marked. The test for
// an empty map spares the walk through the tree.
bool TDeviceManager::Busy(const TDeviceObject& Node) const {
  if (Busy(Node.GUID)) return true;
  if (Node.DOT != DOT_LAYER || busy_.empty()) return false;
  for (const TLayer* l : LayerAndBelow(static_cast<const TLayer*>(&Node))) {
    if (Busy(l->GUID)) return true;
    for (int i = 0; i < l->DeviceCount(); ++i)
      if (Busy(l->GetDevice(i)->GUID)) return true;
  }
  return false;
}

void TDeviceManager::ClearLayers() {
  Layers.clear();
  // Left set, it would point to a freed layer, and the next AddLayer(true) would write to it.
  master_ = nullptr;
}

TLayer* TDeviceManager::GetLayer(int Index) const {
  if (Index < 0 || Index >= GetLayerCount()) return nullptr;
  return Layers[static_cast<size_t>(Index)].get();
}

TLayer* TDeviceManager::FindLayer(const std::string& GUID) const {
  for (const auto& layer : Layers) {
    if (layer->GUID == GUID) return layer.get();
  }
  return nullptr;
}

TDeviceObject* TDeviceManager::FindNode(const std::string& GUID) const {
  // Nodes read without a GUID have an empty one, and an empty search must not find them.
  if (GUID.empty()) return nullptr;
  for (const auto& layer : Layers) {
    if (layer->GUID == GUID) return layer.get();
    for (int i = 0; i < layer->DeviceCount(); ++i) {
      if (layer->GetDevice(i)->GUID == GUID) return layer->GetDevice(i);
    }
  }
  return nullptr;
}

TLayer* TDeviceManager::LayerOf(const TNetDVR* Device) const {
  for (const auto& layer : Layers) {
    if (layer->HasDevice(Device)) return layer.get();
  }
  return nullptr;
}

void TDeviceManager::GetDevices(std::vector<std::pair<std::string, TNetDVR*>>& List) const {
  List.clear();
  for (const auto& layer : Layers) {
    for (int i = 0; i < layer->DeviceCount(); ++i) {
      TNetDVR* device = layer->GetDevice(i);
      List.emplace_back(device->DVRName, device);
    }
  }
}

TNetDVR* TDeviceManager::FindDevice(const std::string& Host, int Port) const {
  for (const auto& layer : Layers) {
    for (int i = 0; i < layer->DeviceCount(); ++i) {
      TNetDVR* device = layer->GetDevice(i);
      // Port 0 stands for any port, so the first device with this host is returned. Host must
      // match exactly, including case.
      if (device->Host == Host && (Port == 0 || device->Port == Port)) return device;
    }
  }
  return nullptr;
}

bool TDeviceManager::HostExists(const std::string& Host, int Port, const TNetDVR* Except) const {
  for (const auto& layer : Layers) {
    for (int i = 0; i < layer->DeviceCount(); ++i) {
      const TNetDVR* device = layer->GetDevice(i);
      // Except lets a device keep its own address while it is edited; null compares them all.
      if (device != Except && device->Host == Host && (Port == 0 || device->Port == Port)) return true;
    }
  }
  return false;
}

TNetDVR* TDeviceManager::FindDeviceByCamera(int Number, const TNetDVR* Except) const {
  for (const auto& layer : Layers) {
    for (int i = 0; i < layer->DeviceCount(); ++i) {
      TNetDVR* device = layer->GetDevice(i);
      // Base 10 with 4 channels covers 10 to 13. With 0 channels the range ends before it starts
      // and matches nothing. The sum is taken in 64 bits so that it cannot overflow.
      if (device != Except && device->CameraBase <= Number &&
          static_cast<int64_t>(Number) <= static_cast<int64_t>(device->CameraBase) + device->ChannelCount - 1) {
        return device;
      }
    }
  }
  return nullptr;
}

// Suggests a first camera number for a device with ChannelCount cameras: the first gap that holds
// them, otherwise the number after all ranges, capped at kLastNumber. Numbers before the lowest
// range are not offered, so a single device at 100 with 4 channels leads to 104.
int TDeviceManager::NextCameraBase(int ChannelCount, const TNetDVR* Except) const {
  struct Range {
    int64_t base;
    int64_t end;  // the first number after the range
  };
  std::vector<Range> ranges;
  for (const auto& layer : Layers) {
    for (int i = 0; i < layer->DeviceCount(); ++i) {
      const TNetDVR* device = layer->GetDevice(i);
      if (device == Except) continue;
      ranges.push_back(
          {device->CameraBase, static_cast<int64_t>(device->CameraBase) + std::max(0, device->ChannelCount)});
    }
  }
  if (ranges.empty()) return 1;
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.base < b.base; });
  constexpr int64_t kLastNumber = 65535;
  // The number after every range. Ranges may overlap, so this is the greatest end, not the end
  // of the range that starts last: a number inside an earlier, longer range is never handed out.
  int64_t end = 0;
  for (const Range& r : ranges) end = std::max(end, r.end);
  // Walk the gaps: `frontier` is the first number after every range that starts at or before
  // the current one; it is free, and it fits when the cameras end before the next range starts.
  const int64_t count = std::max(0, ChannelCount);
  int64_t frontier = ranges[0].end;
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (frontier >= kLastNumber) break;
    // With ranges 1 to 4 and 9 to 12, four cameras fit at 5, since 5 + 4 - 1 = 8 is below 9. Five
    // do not, and the result is 13.
    if (frontier + count - 1 < ranges[i].base) return static_cast<int>(frontier);
    frontier = std::max(frontier, ranges[i].end);
  }
  return static_cast<int>(std::min(end, kLastNumber));
}

int64_t TDeviceManager::GetTotalChannelCount() const {
  // 64 bits, as the sum of many 32-bit counts may not fit in an int.
  int64_t total = 0;
  for (const auto& layer : Layers) {
    for (int i = 0; i < layer->DeviceCount(); ++i) total += layer->GetDevice(i)->ChannelCount;
  }
  return total;
}

// Each Lock(true) needs its Lock(false), on early returns and exceptions too, because no guard
// object releases it.
void TDeviceManager::Lock(bool Enter) {
  if (Enter) {
    lock_.lock();
  } else {
    lock_.unlock();
  }
}

}  // namespace corvel
