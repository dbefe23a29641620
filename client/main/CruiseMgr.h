#pragma once
// Cruise tracks (unit wsPTZCruiseMgr): per camera 16 tracks, each a list of presets visited in
// turn with a dwell in seconds. The client keeps them in "data/ptzcruise.xml"; to run one, its
// text form goes to the device session's channel (TDVRChannel::SetCruise), which moves the
// camera.
//
// Text form: each point as "%.3d%.3d" (preset index from 0, dwell), run together; reading takes
// whole groups of six (a shorter tail is ignored), a preset part that is not a number reads 0, a
// dwell part 3.
//
// ptzcruise.xml: GB2312, the comment "注意，不能自行修改内容！", root `Ver` 1; one element per
// device "H" + host (escaped where XML forbids, XmlName.h), under it "CH" + channel from 0, with
// "P1".."P16" (text forms) and "N1".."N16" (names). A save rewrites that camera's element only.
//
// Threads: one object per use on one thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvel::mainwnd {

struct TCruisePoint {
  int32_t Preset = 0;  // preset index: preset number - 1
  int32_t Dwell = 0;   // seconds
};

class TCruiseNode {
 public:
  TCruisePoint* AddPoint();
  void RemovePoint(TCruisePoint* Point);
  // Moves the point to position NewPosition (clamped to the list); nothing for a point not listed.
  void MovePoint(TCruisePoint* Point, int NewPosition);
  TCruisePoint* FindPoint(int Preset) const;
  int PointCount() const { return static_cast<int>(points_.size()); }
  TCruisePoint* GetPoint(int Index) const;
  void Clear() { points_.clear(); }
  std::string GetText() const;
  void SetText(const std::string& Text);  // replaces every point

  int Index = 0;  // 0..15
  std::string Name;
  bool Enabled = true;  // never stored

 private:
  std::vector<std::unique_ptr<TCruisePoint>> points_;
};

class TCruiseMgr {
 public:
  static constexpr int kTracks = 16;
  static constexpr char kComment[] =
      "\xE6\xB3\xA8\xE6\x84\x8F\xEF\xBC\x8C\xE4\xB8\x8D\xE8\x83\xBD\xE8\x87\xAA\xE8\xA1"
      "\x8C\xE4\xBF\xAE\xE6\x94\xB9\xE5\x86\x85\xE5\xAE\xB9\xEF\xBC\x81";

  // Prefix: the start of the default track names (none: "Cruise Track NN"). File: empty means
  // "data/ptzcruise.xml" of the data home.
  explicit TCruiseMgr(std::string Prefix = {}, std::filesystem::path File = {});

  // The camera's tracks (Host, Channel): default tracks first, then what the file holds. Always 1.
  int Load();
  // Writes all 16 tracks of the camera; other devices and cameras stay. 1, or 0 when the file
  // could not be written (the old one is then left as it was).
  int Save();
  int Count() const { return kTracks; }
  TCruiseNode* GetTrack(int Index) const;
  void ClearAll();  // every track loses its points; names stay
  std::string DefaultName(int Index) const;

  std::string Host;
  int Channel = 0;

 private:
  std::string prefix_;
  std::filesystem::path file_;
  std::vector<std::unique_ptr<TCruiseNode>> tracks_;
};

}  // namespace corvel::mainwnd
