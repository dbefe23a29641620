#pragma once
// TDeviceFile loads and saves the device tree of a TDeviceManager as "DevData.xml" (the XML
// data-file convention: root `Root`, every field an attribute, GB2312, names compared without
// regard to case; the comment "Can not modify the content!" and `Ver` 1). After every save it
// writes the flat legacy export "data/DevInfo.xml" in the same folder, which the client never
// reads.
//
// Layout: one element per layer, named "_" + the layer's GUID, in the manager's order; inside
// it one element per device, "_" + the device's GUID, with CAMERA and CAMAME children holding
// the camera names and aliases as C1..C<ChannelCount>. DT is written with '.' and 6
// significant digits whatever the locale, and read with ',' or '.'. Pwd is stored as Base64
// of the current user's data-protection blob; a value that does not open is taken as a clear
// password of an older file and is protected at the next save.
//
// Safety rules:
// - Save builds each file whole in memory and replaces the old one only once the new one is
//   on disk (temporary file, flush, rename): a reader, or a crash at any moment, sees the old
//   file or the new one, never a part.
// - A file that does not parse completely is renamed aside to "DevData.xml.bad" (".1.bad" and
//   so on when that exists) before anything is read from it; Load keeps what was read before
//   the damage and returns false. No later save touches the copy.
// - A file that exists but cannot be read is never replaced: Save refuses after such a Load.
// - Temporary files of a save that a kill cut short are removed at the next Load.
// Main thread (the tree's thread); not thread-safe.

#include <filesystem>
#include <string>

#include "client/core/DeviceTree.h"
#include "client/core/XmlDataFile.h"

namespace corvel {

class TDeviceFile {
 public:
  TDeviceFile(std::filesystem::path FileName, TDeviceManager* Manager);

  // Replaces the manager's tree with the file's content. A missing file gives one master layer
  // named DefaultMasterName and no devices. False when the file did not parse completely (what
  // was read before the damage is in the tree; the file was kept aside) or could not be read;
  // *error then says which step failed and where the file went.
  bool Load(std::string* error = nullptr);

  // Writes the whole tree, then the legacy export. False when either file could not be written
  // (or a password could not be protected), with the failed step in *error: the file that
  // failed is left as it was (when DevData.xml was written and only the export failed, the
  // tree is saved).
  bool Save(std::string* error = nullptr);

  const std::filesystem::path& FileName() const { return file_name_; }
  std::filesystem::path ExportFileName() const;
  XmlLoadResult LastLoad() const { return last_load_; }

 private:
  std::filesystem::path file_name_;
  TDeviceManager* manager_;  // not owned; the manager owns this file
  XmlLoadResult last_load_ = XmlLoadResult::kMissing;
};

}  // namespace corvel
