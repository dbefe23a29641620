#pragma once
// Camera groups: named lists of cameras that the main window shows together in one split layout
// and cycles through on a timer. TCameraGroupMgr holds the groups and keeps them in
// "data/CameraGroup.xml" in the data home: root `Root`, one element per group (G0, G1, ...)
// with NAME, SPLITTER, INTERVAL and SUBSTREAM, inside it one element per camera (I1, I2, ...)
// with HOST, PORT, CHANNEL, NAME, LEVEL and GNO; GB2312, no `Ver` and no comment. Reading
// takes groups and items in document order whatever their element names; names of attributes
// compare without regard to case.
//
// Safety rules, as for every data file of the client: a save replaces the file only once the
// new one is complete; a file that does not parse completely is kept aside as
// "CameraGroup.xml.bad" before anything is read from it (what was read before the damage is
// used); a file that exists but cannot be read is never replaced (Save refuses).
//
// Threads: the groups are changed on the user-interface thread; the main window's cycling
// thread reads them only while the group panel is idle. No lock of its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/core/XmlDataFile.h"

namespace corvel {

class TCameraItem {
 public:
  uint8_t CHANNEL = 0;  // camera index on the device, from 0
  uint8_t LEVEL = 0;
  std::string HOST;   // the device's host
  uint32_t PORT = 0;  // the device's port
  std::string NAME;   // display name
  uint32_t GNO = 0;   // kept with the item for the group panel
};

class TCameraGroup {
 public:
  TCameraItem* AddItem();
  // Frees and removes the item; false when it is not an item of this group.
  bool DeleteItem(TCameraItem* Item);
  void Clear() { Items.clear(); }
  // The item at Index, or null outside 0..Count()-1.
  TCameraItem* GetItem(int Index) const;
  int Count() const { return static_cast<int>(Items.size()); }
  // True when an item has exactly this host, port and channel.
  bool HasItem(const std::string& Host, uint32_t Port, int Channel) const;

  std::vector<std::unique_ptr<TCameraItem>> Items;  // owned
  std::string NAME;
  int Index = 0;           // the group's position in the file when it was loaded
  uint8_t SPLITTER = 0;    // split layout: 1, 4, 8, 9, 12 or 16 cells
  uint32_t INTERVAL = 10;  // seconds between switches
  uint32_t SUBSTREAM = 1;  // 1 open the sub stream, 0 the main stream
};

class TCameraGroupMgr {
 public:
  // File: empty means "data/CameraGroup.xml" in the data home.
  explicit TCameraGroupMgr(std::filesystem::path File = {});

  TCameraGroup* Add();
  // Frees and removes the group; false when it is not one of these groups.
  bool Delete(TCameraGroup* Group);
  void Clear() { Groups.clear(); }
  TCameraGroup* GetGroup(int Index) const;
  int Count() const { return static_cast<int>(Groups.size()); }
  // True when a group other than Group has exactly this NAME.
  bool NameExists(const std::string& Name, const TCameraGroup* Group) const;

  // Index -1 loads every group; Index >= 0 only the group at that position (none when the file
  // has no such group). A missing file loads no groups. False when the file did not parse
  // completely (what was read is used; the file was kept aside) or could not be read.
  bool Load(int Index, std::string* error = nullptr);
  // Writes every group, creating the data folder when missing. False, with the failed step in
  // *error, when the file could not be written; the old file is then left as it was.
  bool Save(std::string* error = nullptr);

  const std::filesystem::path& File() const { return file_; }
  XmlLoadResult LastLoad() const { return last_load_; }

  std::vector<std::unique_ptr<TCameraGroup>> Groups;  // owned

 private:
  std::filesystem::path file_;
  XmlLoadResult last_load_ = XmlLoadResult::kMissing;
};

}  // namespace corvel
