#pragma once
// The device tree: everything the client watches, as layers (groups nested by their parent's
// GUID) holding devices, each device with its connection data and its cameras. TDeviceManager
// owns the tree in memory, reads and writes it through TDeviceFile (DeviceFile.h, the file
// DevData.xml) and answers look-ups by host and by camera number. Filling a Qt tree view from
// it is widgets/DeviceTreeView.h; this unit uses no widgets, so the device sessions and headless
// programs can hold a tree.
//
// Ownership: the manager owns its layers, a layer owns its devices. Pointers handed out
// (GetLayer, AddDevice, FindDevice, ...) stay valid until that node is deleted or the tree is
// cleared or loaded again.
//
// Threads: the tree is used on the user-interface thread. Lock(true) ... Lock(false) brackets a
// change that a reader on another thread must not see half done; the manager's own operations
// never take that lock (it is not re-entrant: take it once, around the whole change).
//
// Invariants: a device belongs to exactly one layer; layer and device GUIDs are unique (32
// upper-case hex digits); after a load there is at least one layer and exactly one master layer.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/core/UserRole.h"

class QTreeWidgetItem;

namespace corvel {

class TDeviceFile;
class TNetDVR;

// Node kinds (DOT).
inline constexpr uint8_t DOT_LAYER = 1;
inline constexpr uint8_t DOT_DEVICE = 3;

// Camera numbers of the client's overall numbering are 16-bit; no device holds more cameras.
inline constexpr int kMaxDeviceChannels = 65535;

class TDeviceObject {
 public:
  virtual ~TDeviceObject() = default;
  // Frees what the node owns (a layer: its children).
  virtual void FreeNode() = 0;

  uint8_t DOT = 0;   // DOT_LAYER or DOT_DEVICE
  std::string Name;  // a layer's name (devices keep theirs in DVRName)
  double DT = 0;     // creation date-time of a layer (days since 1899-12-30); devices keep 0
  std::string GUID;  // NewGuidText(): the node's identity and the key of its element in the file
};

class TDeviceLayer : public TDeviceObject {
 public:
  void FreeNode() override { Children.clear(); }

 protected:
  std::vector<std::unique_ptr<TDeviceObject>> Children;  // owned
};

class TLayer : public TDeviceLayer {
 public:
  // A new device (DOT 3, a new GUID) appended to the layer.
  TNetDVR* AddDevice();
  // Removes and frees the device; false when it is not a device of this layer.
  bool RemoveDevice(TNetDVR* Device);
  // The device at Index, or null outside 0..DeviceCount()-1.
  TNetDVR* GetDevice(int Index) const;
  int DeviceCount() const { return static_cast<int>(Children.size()); }
  void ClearDevices() { FreeNode(); }
  bool HasDevice(const TNetDVR* Device) const;

  bool Master = false;  // the root layer of the tree; exactly one per tree
  std::string PGUID;    // GUID of the parent layer; empty for a top-level layer
  // The item of the last tree view filled from the manager (widgets/DeviceTreeView.h), or null. Valid
  // only while that view keeps its items; filling again or clearing the view replaces it.
  QTreeWidgetItem* TreeNode = nullptr;
};

class TNetDVR : public TDeviceObject {
 public:
  void FreeNode() override {}

  uint8_t AlarmOut = 0;  // number of alarm outputs
  uint8_t AlarmIn = 0;   // number of alarm inputs
  uint8_t LEVEL = 10;
  int32_t ChannelCount = 0;  // cameras of the device, 0..kMaxDeviceChannels
  std::string Host;          // IP address or host name
  std::string DVRName;
  std::vector<std::string> CameraNames;    // one entry per camera (file element CAMERA)
  std::vector<std::string> CameraAliases;  // one entry per camera (file element CAMAME)
  uint16_t Port = 8000;                    // command port
  uint16_t CameraBase = 0;                 // first camera number of the device in the client's numbering
  std::string User;
  std::string Pwd;  // in memory in clear; the file holds it protected
  // Bit n set: the logged-in user may watch camera n (0-based). Kept by the main window for the
  // user who is logged in (the role's camera view of this host), never stored; empty at first.
  TCameraMask CameraRights;
  uint8_t DVRType = 0;    // device kind (DeviceKindNames)
  uint8_t Vendor = 0;     // make code (VendorNames)
  bool UseAlias = false;  // show CameraAliases instead of CameraNames
  uint16_t WebPort = 80;
  uint8_t IPType = 0;     // non-zero: reached over a slow link (longer stream waits)
  uint8_t SDKVendor = 0;  // the session class to use; the file defaults it to Vendor
};

// The display texts of camera Index (0-based): the entry trimmed, or "Camera %.2d" with
// Index + 1 when the entry is blank or out of range.
// GetCameraAlias: entry Index of CameraAliases.
// GetCameraName: entry Index of CameraAliases when UseAlias, else of CameraNames, as long as
// Index is within CameraNames.
std::string GetCameraAlias(const TNetDVR* Device, int Index);
// "Camera %.2d" with Index + 1.
std::string DefaultCameraName(int Index);
std::string GetCameraName(const TNetDVR* Device, int Index);

class TDeviceManager {
 public:
  // FileName: the tree's file; empty means "DevData.xml" in the data home. RootName starts as
  // "Network video surveillance system", DefaultMasterName as the translated "Center layer".
  explicit TDeviceManager(std::filesystem::path FileName = {});
  ~TDeviceManager();
  TDeviceManager(const TDeviceManager&) = delete;
  TDeviceManager& operator=(const TDeviceManager&) = delete;

  // Appends a new layer (DOT 1, a new GUID, DT now). A master layer becomes MasterLayer and the
  // layer that was master until then stops being one.
  TLayer* AddLayer(bool Master);
  // Removes and frees the layer, every layer below it at any depth (by PGUID) and all their
  // devices. False when Layer is not a layer of this tree (nothing is removed).
  bool DeleteLayer(TLayer* Layer);
  void ClearLayers();
  TLayer* GetLayer(int Index) const;
  int GetLayerCount() const { return static_cast<int>(Layers.size()); }
  TLayer* MasterLayer() const { return master_; }
  // The layer with that GUID, or null.
  TLayer* FindLayer(const std::string& GUID) const;
  // The layer or device with that GUID, or null (the node behind a tree view's item).
  TDeviceObject* FindNode(const std::string& GUID) const;
  // The layer that holds the device, or null.
  TLayer* LayerOf(const TNetDVR* Device) const;

  // Every device, layer by layer in list order: (DVRName, device). Clears List first.
  void GetDevices(std::vector<std::pair<std::string, TNetDVR*>>& List) const;
  // The first device whose Host equals Host exactly and, when Port is not 0, whose Port equals
  // Port; null when none.
  TNetDVR* FindDevice(const std::string& Host, int Port) const;
  // True when a device other than Except has that host and, when Port is not 0, that port.
  bool HostExists(const std::string& Host, int Port, const TNetDVR* Except) const;
  // The first device other than Except whose cameras CameraBase..CameraBase+ChannelCount-1
  // hold Number; null when none.
  TNetDVR* FindDeviceByCamera(int Number, const TNetDVR* Except) const;
  // The first camera number for a device of ChannelCount cameras: the first free number after
  // a device's range from which the cameras fit before the next device's range, else the
  // number after the last range; 1 when there are no devices (other than Except). A gap before
  // the first device's range is not used.
  int NextCameraBase(int ChannelCount, const TNetDVR* Except) const;
  // Sum of ChannelCount over all devices.
  int64_t GetTotalChannelCount() const;

  // Work under way on a node that waits with the event loop running (an add or a modify that
  // logs in, a delete that switches sessions off): while marked, the pages refuse to delete or
  // modify that node. Marks of one GUID nest (each MarkBusy is undone by one UnmarkBusy).
  void MarkBusy(const std::string& GUID);
  void UnmarkBusy(const std::string& GUID);
  // True when the node is marked; for a layer also when a layer below it at any depth, or a
  // device of the layer or of those, is marked.
  bool Busy(const TDeviceObject& Node) const;
  bool Busy(const std::string& GUID) const { return busy_.count(GUID) != 0; }
  bool AnyBusy() const { return !busy_.empty(); }

  // Enter true takes the tree's lock, false releases it.
  void Lock(bool Enter);
  // Kept for their callers; they do nothing.
  void SetUpdating(bool) {}
  void SyncDeviceTimes() {}

  TDeviceFile& DeviceFile() { return *file_; }

  std::string RootName;           // text of the tree's root node
  std::string DefaultMasterName;  // the translated "Center layer"

 private:
  friend class TDeviceFile;
  // The layer and every layer below it at any depth (by PGUID); a loop of parents ends.
  std::unordered_set<const TLayer*> LayerAndBelow(const TLayer* Layer) const;
  std::vector<std::unique_ptr<TLayer>> Layers;  // owned, in file order
  std::unordered_map<std::string, int> busy_;   // GUID -> marks
  TLayer* master_ = nullptr;
  std::unique_ptr<TDeviceFile> file_;
  std::mutex lock_;  // Lock(); guards nothing inside the manager
};

// One busy mark (TDeviceManager::MarkBusy) for the life of the object.
class TBusyMark {
 public:
  TBusyMark(TDeviceManager& Manager, std::string GUID) : manager_(Manager), guid_(std::move(GUID)) {
    manager_.MarkBusy(guid_);
  }
  ~TBusyMark() { manager_.UnmarkBusy(guid_); }
  TBusyMark(const TBusyMark&) = delete;
  TBusyMark& operator=(const TBusyMark&) = delete;

 private:
  TDeviceManager& manager_;
  std::string guid_;
};

}  // namespace corvel
