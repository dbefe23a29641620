#pragma once
// The e-map's node records and its file map.dat (data/Map of the data home), without widgets:
// the map object (widgets/EMapObj.h) keeps one TSiteInfo per node beside the node's control, and
// loads and saves through this unit.
//
// map.dat is an XML file in GB2312 with the root `Root` (no comment and no `Ver`): the map's
// attributes MapPic, MapName, Count, ParentMap, MapId and TextVisible, then one element per node
// ("I1", "I2" ... by position; read in order whatever their names) with NodeId, NodePic,
// NodeType, X, Y, W, H, NodeName, SubMap, FontSize, FontColor and BackColor. A save replaces the
// file only once the new one is complete; a file that does not parse is renamed aside
// ("map.dat.bad") and reads as an empty map, so no later save can drop what it held.
//
// Threads: no state of its own; one map's records belong to the thread that owns the map.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Node kinds of a map.
inline constexpr int kMapNodePicture = 0;  // a camera symbol
inline constexpr int kMapNodeArea = 20;    // an area link (a label that opens another map)

// Map indexes a map object takes.
inline constexpr int kMaxMapIndex = 23;

// One node of a map as the map object keeps it.
struct TSiteInfo {
  std::string NodeName;  // label text when placed; text of an area link
  int SubMap = -1;       // map an area link opens; -1 none
  int MapIndex = 0;      // map page that holds the node
  int NodePic = 0;       // picture in the map's image list
  int NodeType = -1;     // kMapNodePicture or kMapNodeArea
  int NodeId = -1;       // unique within its map
  int State = 0;         // alarm state of the last SetNodeState
  int X = 0;
  int Y = 0;
  int W = 0;
  int H = 0;
  int FontSize = 9;
  int FontColor = 255;    // a Windows colour value (0x00BBGGRR)
  int64_t BackColor = 0;  // label background; 0 = transparent
  bool IsAlarm = false;   // the node is in alarm and blinks
  bool Valid = true;      // the node is in use
};

// What map.dat holds.
struct TMapFileData {
  std::string MapPic;   // file name of the background picture, as stored
  std::string MapName;  // empty when the file has none (the reader gives the default name)
  int ParentMap = -1;
  int MapId = -1;
  bool TextVisible = true;
  std::vector<TSiteInfo> Nodes;  // in file order
};

enum class TMapFileResult {
  kMissing = 1,     // no file: nothing read
  kLoaded = 2,      // read
  kDamaged = 3,     // did not parse: renamed aside (where: *Error), nothing read
  kUnreadable = 4,  // could not be read (permission): left in place, nothing read
};

// Reads map.dat. Missing attributes take the reader's defaults (NodeId -1, NodePic 0, NodeType
// -1, positions 0, SubMap -1, FontSize 9, FontColor 255, BackColor 0; ParentMap and MapId -1,
// TextVisible only when "1"). Nodes come back with state 0, no alarm mark, valid.
TMapFileResult ReadMapFile(const std::filesystem::path& File, TMapFileData* Data, std::string* Error = nullptr);

// The bytes of map.dat for the data: only valid nodes, numbered "I1".. in list order, MapPic
// reduced to its file name.
std::string MapFileBytes(const TMapFileData& Data);

// Writes map.dat: complete or not at all. False (with the failed step in *Error) keeps the old file.
bool WriteMapFile(const std::filesystem::path& File, const TMapFileData& Data, std::string* Error = nullptr);

// Whether a node read from the file stays on a background of that size: its X may be at most the
// width - 40 and its Y the height - 36. Without a background (none set, or one that did not
// load) every node stays: nothing is known about where it may lie, and dropping it would lose
// it at the next save.
bool NodeFitsBackground(const TSiteInfo& Node, std::optional<std::pair<int, int>> BackgroundSize);

// The id of a new node: the first value from 10000 + 100 x the sheet's tag that no node of Ids
// uses.
int NewNodeId(const std::vector<int>& Ids, int SheetTag);

// The file-name part of a picture path (either kind of separator); empty for "." and "..".
std::string PictureFileName(const std::string& MapPic);

// The picture map.dat names, in the folder of the file (only the name part of MapPic is taken,
// so the file cannot point outside its folder); empty when MapPic is empty.
std::filesystem::path MapPicturePath(const std::filesystem::path& MapFile, const std::string& MapPic);

// The e-map folder: data/Map of the data home (both levels made when missing).
std::filesystem::path MapFolder();
