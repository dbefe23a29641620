/*
 * Translates between the device tree and its two XML files. Load clears the manager's tree, reads
 * what the file yields layer by layer and device by device, and makes sure that a master layer
 * exists at the end. Save builds the complete tree document first and writes it, and only then
 * builds and writes the flat export from the same tree. The outcome of the latest Load is kept in
 * last_load_ and decides whether Save may run. Camera numbers count from 1 in the files and from 0
 * in memory.
 */
#include "client/core/DeviceFile.h"

#include <algorithm>
#include <cstdio>

#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "compat/atomicfile.h"

namespace corvel {
namespace {

constexpr const char* kFileComment = "Can not modify the content!";
constexpr const char* kDefaultRootName = "Network video surveillance system";

// The bounds passed here and in ReadWord are those of the result type, so that the cast has
// nothing to cut off.
uint8_t ReadByte(pugi::xml_node node, std::string_view name, int def) {
  return static_cast<uint8_t>(ReadAttrRanged(node, name, def, 0, 255));
}

uint16_t ReadWord(pugi::xml_node node, std::string_view name, int def) {
  return static_cast<uint16_t>(ReadAttrRanged(node, name, def, 0, 65535));
}

// "_" + GUID: the GUID is characters 2 to 33 of the element name.
std::string GuidOfElement(pugi::xml_node node) {
  std::string_view name = node.name();
  // The length test comes first because `substr(1, 32)` throws on an empty name. A name of one
  // character gives an empty GUID.
  return name.size() > 1 ? std::string(name.substr(1, 32)) : std::string();
}

// The camera number of an attribute named "C<n>" (without regard to case), or 0.
int64_t CameraNumberOf(std::string_view name) {
  // A leading zero is refused, so "C01" is not a second spelling of "C1", and "C0" is no camera.
  if (name.size() < 2 || (name[0] != 'C' && name[0] != 'c') || name[1] == '0') return 0;
  int64_t n = 0;
  for (char c : name.substr(1)) {
    // Testing n before it is multiplied keeps a long row of digits from overflowing. The result
    // can still exceed kMaxDeviceChannels by a digit, so the caller compares it with its own
    // count.
    if (c < '0' || c > '9' || n > kMaxDeviceChannels) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Entries 1..count of a CAMERA or CAMAME element; missing entries are empty texts and the first
// of two attributes with the same name counts, as a look-up by name would find it.
void ReadCameraList(pugi::xml_node device, std::string_view element, int count, std::vector<std::string>* list) {
  list->assign(static_cast<size_t>(count), std::string());
  pugi::xml_node node = FindChild(device, element);
  if (!node) return;
  // A separate mark is needed because the first attribute may be empty: judged by its text alone,
  // the entry would look unset and a later duplicate would fill it.
  std::vector<bool> seen(static_cast<size_t>(count), false);
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    int64_t n = CameraNumberOf(a.name());
    // With count 4, "C4" goes to index 3 and "C5" is skipped. The range is tested before `seen` is
    // indexed.
    if (n < 1 || n > count || seen[static_cast<size_t>(n - 1)]) continue;
    seen[static_cast<size_t>(n - 1)] = true;
    (*list)[static_cast<size_t>(n - 1)] = a.value();
  }
}

// Fills a device that AddDevice has just made and replaces the GUID it was given there. The order
// matters in two places: Vendor is read before SDKVendor, and ChannelCount before the camera
// lists.
void ReadDevice(pugi::xml_node node, TNetDVR* device) {
  device->GUID = GuidOfElement(node);
  device->DVRName = ReadAttrText(node, "NAME", "未知");
  device->DOT = ReadByte(node, "DOT", DOT_DEVICE);
  device->Host = ReadAttrText(node, "Host");
  device->User = ReadAttrText(node, "User");
  device->Pwd = UnprotectText(ReadAttrText(node, "Pwd"));
  device->Port = ReadWord(node, "Port", 8000);
  device->CameraBase = ReadWord(node, "CameraBase", 0);
  device->Vendor = ReadByte(node, "Vendor", 0);
  device->DVRType = ReadByte(node, "DVRType", 0);
  device->LEVEL = ReadByte(node, "LEVEL", 10);
  device->AlarmIn = ReadByte(node, "AlarmIn", 0);
  device->AlarmOut = ReadByte(node, "AlarmOut", 0);
  // A count the camera numbering cannot hold is damage, not a device: it reads as no cameras
  // rather than as a request for billions of names.
  device->ChannelCount = static_cast<int32_t>(ReadAttrRanged(node, "ChannelCount", 0, 0, kMaxDeviceChannels));
  // Only the value 1 turns aliases on; other numbers count as off.
  device->UseAlias = ReadAttrInt(node, "UseAlias", 0) == 1;
  device->WebPort = ReadWord(node, "WebPort", 80);
  device->IPType = ReadByte(node, "IPType", 0);
  // -1 lies outside the byte range and so can stand for a missing attribute. The device then takes
  // the value of Vendor, while a stored 0 stays 0.
  int64_t sdk_vendor = ReadAttrRanged(node, "SDKVendor", -1, -1, 255);
  device->SDKVendor = sdk_vendor == -1 ? device->Vendor : static_cast<uint8_t>(sdk_vendor);
  // Both lists get exactly ChannelCount entries, even when their elements are missing.
  ReadCameraList(node, "CAMERA", device->ChannelCount, &device->CameraNames);
  ReadCameraList(node, "CAMAME", device->ChannelCount, &device->CameraAliases);
}

std::string ElementName(const char* prefix, int64_t n) {
  // The longest int64_t takes 20 characters, which leaves 11 for the prefix and the final #0.
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld", prefix, static_cast<long long>(n));
  return text;
}

// "<prefix>1" .. "<prefix><count>", made once per save rather than once per camera.
std::vector<std::string> NumberedNames(const char* prefix, int count) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (int n = 1; n <= count; ++n) names.push_back(ElementName(prefix, n));
  return names;
}

// Appends one device to the layer's element. `camera_attrs` must hold at least ChannelCount names,
// which Save ensures by sizing it for the largest device. On false the document holds a device
// without attributes and must not be written.
bool WriteDevice(pugi::xml_node layer_node, const TNetDVR* device, const std::vector<std::string>& camera_attrs,
                 std::string* error) {
  pugi::xml_node node = layer_node.append_child(("_" + device->GUID).c_str());
  std::string pwd;
  // Protecting the password is the one step here that reports failure, so it runs before the
  // attributes are added.
  if (!ProtectText(device->Pwd, &pwd, error)) return false;
  AppendAttr(node, "Name", device->DVRName);
  AppendAttrInt(node, "DOT", device->DOT);
  AppendAttr(node, "DT", FormatReal(device->DT, 6));
  AppendAttr(node, "Host", device->Host);
  AppendAttr(node, "User", device->User);
  AppendAttr(node, "Pwd", pwd);
  AppendAttrInt(node, "Port", device->Port);
  AppendAttrInt(node, "CameraBase", device->CameraBase);
  AppendAttrInt(node, "Vendor", device->Vendor);
  AppendAttrInt(node, "DVRType", device->DVRType);
  AppendAttrInt(node, "LEVEL", device->LEVEL);
  AppendAttrInt(node, "AlarmIn", device->AlarmIn);
  AppendAttrInt(node, "AlarmOut", device->AlarmOut);
  AppendAttrInt(node, "ChannelCount", device->ChannelCount);
  AppendAttrInt(node, "UseAlias", device->UseAlias ? 1 : 0);
  AppendAttrInt(node, "WebPort", device->WebPort);
  AppendAttrInt(node, "IPType", device->IPType);
  AppendAttrInt(node, "SDKVendor", device->SDKVendor);
  pugi::xml_node names = node.append_child("CAMERA");
  pugi::xml_node aliases = node.append_child("CAMAME");
  for (int i = 0; i < device->ChannelCount; ++i) {
    const char* attr = camera_attrs[static_cast<size_t>(i)].c_str();
    bool listed = static_cast<size_t>(i) < device->CameraNames.size();
    // Names and aliases differ for blank entries: a blank name is written as it is, while
    // GetCameraAlias trims the text and replaces a blank one. For index 2, C3 of CAMAME then reads
    // "Camera 03".
    AppendAttr(names, attr, listed ? device->CameraNames[static_cast<size_t>(i)] : DefaultCameraName(i));
    AppendAttr(aliases, attr, GetCameraAlias(device, i));
  }
  return true;
}

}  // namespace

TDeviceFile::TDeviceFile(std::filesystem::path FileName, TDeviceManager* Manager)
    : file_name_(std::move(FileName)), manager_(Manager) {}

// Built from the folder of the tree file, so the export follows when that file lies elsewhere.
std::filesystem::path TDeviceFile::ExportFileName() const {
  return file_name_.parent_path() / "data" / "DevInfo.xml";
}

bool TDeviceFile::Load(std::string* error) {
  // A save cut short by a kill leaves its temporary file beside the file; none is ever read.
  compat::RemoveLeftTemporaries(file_name_);
  compat::RemoveLeftTemporaries(ExportFileName());
  TDeviceManager& m = *manager_;
  // The old tree goes before the file is read, so pointers to its layers and devices are invalid
  // even when the load fails.
  m.ClearLayers();
  XmlDataFile file(file_name_);
  last_load_ = file.Load(error, XmlPartial::kKeep);
  pugi::xml_node root = file.document().document_element();

  m.RootName = ReadAttrText(root, "NAME");
  // A missing flag counts as 1, so a missing file or one without the flag gets the default name in
  // the current language. This must follow the line above, whose value it replaces.
  if (ReadAttrInt(root, "DefName", 1) == 1) m.RootName = TranslateText(kDefaultRootName);

  for (pugi::xml_node ln = root.first_child(); ln; ln = ln.next_sibling()) {
    if (ln.type() != pugi::node_element) continue;
    // A second layer marked master is read as an ordinary layer: the tree has exactly one.
    bool is_master = ReadAttrInt(ln, "Master", 0) == 1 && m.MasterLayer() == nullptr;
    // AddLayer(true) takes the mark from an earlier master, so it is called with true for the
    // first marked layer only.
    TLayer* layer = m.AddLayer(is_master);
    layer->Name = ReadAttrText(ln, "NAME");
    // The master's default name follows the language as the root's does; for other layers the flag
    // is ignored.
    if (is_master && ReadAttrInt(ln, "DefName", 1) == 1) layer->Name = m.DefaultMasterName;
    // Replaces the new GUID from AddLayer, since PGUID links between layers refer to the stored
    // one.
    layer->GUID = GuidOfElement(ln);
    layer->PGUID = ReadAttrText(ln, "PGUID");
    layer->DOT = ReadByte(ln, "DOT", 0);
    layer->DT = ReadAttrReal(ln, "DT", 0);
    for (pugi::xml_node dn = ln.first_child(); dn; dn = dn.next_sibling()) {
      if (dn.type() == pugi::node_element) ReadDevice(dn, layer->AddDevice());
    }
  }
  // Every tree has its master layer (a file without one, or no file, gets a new one).
  if (m.MasterLayer() == nullptr) m.AddLayer(true)->Name = m.DefaultMasterName;
  // A missing file counts as success: it is the normal state before the first save.
  return last_load_ == XmlLoadResult::kLoaded || last_load_ == XmlLoadResult::kMissing;
}

bool TDeviceFile::Save(std::string* error) {
  // Replacing a file whose content was never seen would lose it. Before any Load the state is
  // kMissing and saving is allowed.
  if (last_load_ == XmlLoadResult::kUnreadable) {
    if (error != nullptr) *error = file_name_.string() + " could not be read when loaded; it is not replaced";
    return false;
  }
  const TDeviceManager& m = *manager_;
  // Starting from 0 gives a tree without cameras an empty list of names.
  int most_cameras = 0;
  for (const auto& layer : m.Layers) {
    for (int i = 0; i < layer->DeviceCount(); ++i)
      most_cameras = std::max(most_cameras, layer->GetDevice(i)->ChannelCount);
  }
  XmlDataFile file(file_name_);
  file.Reset(kFileComment);
  pugi::xml_node root = file.Root();
  // One list serves all devices: with counts 4 and 16 it runs to C16, and the smaller device uses
  // the first four.
  const std::vector<std::string> camera_attrs = NumberedNames("C", most_cameras);
  AppendAttr(root, "Name", m.RootName);
  // Records that the name is the default, so that Load can translate it anew after a change of
  // language.
  AppendAttrInt(root, "DefName", m.RootName == TranslateText(kDefaultRootName) ? 1 : 0);
  AppendAttrInt(root, "Ver", 1);
  for (const auto& layer : m.Layers) {
    pugi::xml_node ln = root.append_child(("_" + layer->GUID).c_str());
    AppendAttr(ln, "Name", layer->Name);
    if (layer->Master) AppendAttrInt(ln, "DefName", layer->Name == m.DefaultMasterName ? 1 : 0);
    // Load does not read this number back; it goes by the device elements.
    AppendAttrInt(ln, "DeviceCount", layer->DeviceCount());
    AppendAttrInt(ln, "Master", layer->Master ? 1 : 0);
    AppendAttr(ln, "PGUID", layer->PGUID);
    AppendAttrInt(ln, "DOT", 1);
    AppendAttr(ln, "DT", FormatReal(layer->DT, 6));
    for (int i = 0; i < layer->DeviceCount(); ++i) {
      // Nothing has been written yet, so a password that cannot be protected leaves both files on
      // disk as they were.
      if (!WriteDevice(ln, layer->GetDevice(i), camera_attrs, error)) return false;
    }
  }
  // The export comes second, so it is not renewed when the tree itself could not be saved.
  if (!file.Save(error)) return false;

  XmlDataFile legacy(ExportFileName());
  legacy.Reset(kFileComment);
  pugi::xml_node legacy_root = legacy.Root();
  const std::vector<std::string> camera_elements = NumberedNames("I", most_cameras);
  // Runs on across the layers: with 2 and 3 devices in two layers the elements are DEV1 to DEV5.
  int64_t n = 0;
  for (const auto& layer : m.Layers) {
    for (int i = 0; i < layer->DeviceCount(); ++i) {
      const TNetDVR* device = layer->GetDevice(i);
      pugi::xml_node dn = legacy_root.append_child(ElementName("DEV", ++n).c_str());
      AppendAttr(dn, "NAME", device->DVRName);
      AppendAttr(dn, "ADDR", device->Host);
      AppendAttrInt(dn, "PORT", device->Port);
      AppendAttrInt(dn, "CHANNELCOUNT", device->ChannelCount);
      AppendAttrInt(dn, "IsDyAddr", 1);
      AppendAttr(dn, "IP", "0");
      AppendAttr(dn, "VIP", "0");
      for (int c = 0; c < device->ChannelCount; ++c) {
        // Takes the name as displayed, so a device with UseAlias set exports its aliases here.
        AppendAttr(dn.append_child(camera_elements[static_cast<size_t>(c)].c_str()), "Value", GetCameraName(device, c));
      }
    }
  }
  // False at this point concerns the export alone; the tree file is already replaced.
  return legacy.Save(error);
}

}  // namespace corvel
