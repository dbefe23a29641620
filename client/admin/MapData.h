#pragma once
// TMapData: the e-map's links of nodes to cameras, in MapInfo.ini of the map folder (an INI file
// with the profile functions' semantics, compat/profile.h). One section per linked node, named
// "MAP" + the node id as "%.2d" gives it (node 10001: MAP10001), with the keys MapIndex,
// MapNode, NodeType, NodeValue, Site, Port, AlarmDevice, AlarmHost and AlarmCam, in that order.
//
// Every operation opens the file afresh; a missing file reads as no section, and the first
// write makes it. Writes replace the file whole (a failed one leaves it as it was and returns
// false). One instance serves the whole client.
//
// Threads: any thread (the profile functions hold a lock of their own while they read or write).

#include <cstdint>
#include <filesystem>
#include <string>

// One link of a node to a camera.
struct TMapNode {
  int MapNode = -1;   // the node's NodeId
  int MapIndex = -1;  // the map of the node
  int NodeType = 0;   // 1 = camera link; any other value = alarm-device link
  int NodeValue = 0;  // camera index on the device (from 0)
  uint16_t Port = 0;  // device port
  std::string Site;   // device host
  int AlarmDevice = 0;
  std::string AlarmHost;  // host of the alarm device of an alarm-device link
  int AlarmCam = -1;      // camera of an alarm-device link; -1 none
};

inline constexpr int kMapLinkCamera = 1;

class TMapData {
 public:
  // Makes the folder when it is missing.
  explicit TMapData(std::filesystem::path Folder);

  // True when the node's section exists; Node then holds its values (missing keys: MapIndex -1,
  // MapNode -1, NodeType 0, Site empty, Port 0, NodeValue 0, AlarmDevice 0, AlarmHost empty,
  // AlarmCam -1).
  bool ReadNode(int NodeId, TMapNode& Node) const;
  // Writes the section of Node.MapNode with all nine keys; false when the file could not be
  // written (or a value cannot be stored: a line break in a host).
  bool WriteNode(const TMapNode& Node);
  // True when the section existed; it is gone.
  bool DeleteNode(int NodeId);
  // False when the file does not exist; otherwise erases every section whose MapIndex equals
  // the index and returns true.
  bool DeleteMap(int MapIndex);
  // The MapNode of the last section whose NodeType and NodeValue equal the arguments and whose
  // Site equals the host exactly (the port is not compared); -1 when none.
  int FindNode(const std::string& Host, int NodeType, int CameraIndex) const;
  // True when another section (another MapNode) has the same MapIndex, NodeType, NodeValue, Port
  // and Site.
  bool IsDuplicate(const TMapNode& Node) const;

  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
};

// The section name of a node ("MAP%.2d").
std::string MapSectionName(int NodeId);
