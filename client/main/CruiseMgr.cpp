/*
 * Keeps the cruise tracks of one camera in memory and moves them to and from an XML file. A
 * manager builds its fixed set of tracks once, and Load and Save fill or write those same objects
 * for the current Host and Channel, so both must be set first. Each track turns its points into
 * one string and back, and that string is what the file stores.
 */
#include "client/main/CruiseMgr.h"

#include <algorithm>
#include <cstdio>

#include "client/base/HomeLayout.h"
#include "client/core/XmlDataFile.h"
#include "client/main/XmlName.h"

namespace corvel::mainwnd {
namespace {

// Parses into 64 bits and checks the range before narrowing, so a number too large for an int
// gives def and not a wrapped value.
int NumberOr(const std::string& text, int def) {
  int64_t v = 0;
  return ParseDecimal(text, &v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : def;
}

}  // namespace

// The list owns the point. Since each is allocated on its own, the pointer survives later adds and
// moves, but not RemovePoint, Clear or SetText.
TCruisePoint* TCruiseNode::AddPoint() {
  points_.push_back(std::make_unique<TCruisePoint>());
  return points_.back().get();
}

void TCruiseNode::RemovePoint(TCruisePoint* Point) {
  std::erase_if(points_, [&](const auto& p) { return p.get() == Point; });
}

void TCruiseNode::MovePoint(TCruisePoint* Point, int NewPosition) {
  auto it = std::find_if(points_.begin(), points_.end(), [&](const auto& p) { return p.get() == Point; });
  if (it == points_.end()) return;
  std::unique_ptr<TCruisePoint> moved = std::move(*it);
  points_.erase(it);
  // The position counts in the list without the moved point: moving A of A B C D to 2 gives B C A
  // D. PointCount() is 3 by now, so a request for 9 lands at the end.
  const int at = std::clamp(NewPosition, 0, PointCount());
  points_.insert(points_.begin() + at, std::move(moved));
}

TCruisePoint* TCruiseNode::FindPoint(int Preset) const {
  for (const auto& p : points_)
    if (p->Preset == Preset) return p.get();
  return nullptr;
}

TCruisePoint* TCruiseNode::GetPoint(int Index) const {
  return Index >= 0 && Index < PointCount() ? points_[static_cast<size_t>(Index)].get() : nullptr;
}

std::string TCruiseNode::GetText() const {
  std::string text;
  for (const auto& p : points_) {
    char buf[32];
    // Preset 4 with dwell 10 gives "004010". Both values must lie in 0..999, because the precision
    // sets only a minimum of digits and SetText cuts groups of exactly six.
    std::snprintf(buf, sizeof buf, "%.3d%.3d", p->Preset, p->Dwell);
    text += buf;
  }
  return text;
}

void TCruiseNode::SetText(const std::string& Text) {
  Clear();
  for (size_t k = 0; k < Text.size() / 6; ++k) {
    TCruisePoint* p = AddPoint();
    p->Preset = NumberOr(Text.substr(6 * k, 3), 0);
    p->Dwell = NumberOr(Text.substr(6 * k + 3, 3), 3);
  }
}

TCruiseMgr::TCruiseMgr(std::string Prefix, std::filesystem::path File)
    : prefix_(std::move(Prefix)), file_(File.empty() ? HomePath(THomeFile::PtzCruise) : std::move(File)) {
  for (int i = 0; i < kTracks; ++i) {
    tracks_.push_back(std::make_unique<TCruiseNode>());
    tracks_.back()->Index = i;
    tracks_.back()->Name = DefaultName(i);
  }
}

std::string TCruiseMgr::DefaultName(int Index) const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2d", Index + 1);
  return prefix_.empty() ? std::string("Cruise Track ") + buf : prefix_ + " " + buf;
}

TCruiseNode* TCruiseMgr::GetTrack(int Index) const {
  return Index >= 0 && Index < kTracks ? tracks_[static_cast<size_t>(Index)].get() : nullptr;
}

void TCruiseMgr::ClearAll() {
  for (auto& t : tracks_) t->Clear();
}

// Resets points and names first, so a camera without stored tracks doesn't keep those of the
// camera loaded before it.
int TCruiseMgr::Load() {
  for (int i = 0; i < kTracks; ++i) {
    tracks_[static_cast<size_t>(i)]->Clear();
    tracks_[static_cast<size_t>(i)]->Name = DefaultName(i);
  }
  XmlDataFile file(file_);
  if (file.Load() != XmlLoadResult::kLoaded) return 1;
  const pugi::xml_node camera = FindChild(FindChild(file.Root(), XmlNameOf("H", Host)), "CH" + std::to_string(Channel));
  if (!camera) return 1;
  for (int i = 1; i <= kTracks; ++i) {
    TCruiseNode* t = tracks_[static_cast<size_t>(i - 1)].get();
    // Attributes count from 1 and tracks from 0: "P1" fills track 0.
    t->SetText(ReadAttrText(camera, "P" + std::to_string(i)));
    t->Name = ReadAttrText(camera, "N" + std::to_string(i), DefaultName(i - 1));
  }
  return 1;
}

int TCruiseMgr::Save() {
  XmlDataFile file(file_);
  // The existing content is read first because the whole file is written again; if that fails,
  // nothing is written.
  if (!LoadForRewrite(file, kComment)) return 0;
  pugi::xml_node root = file.Root();
  const std::string host = XmlNameOf("H", Host);
  pugi::xml_node device = FindChild(root, host);
  if (!device) device = root.append_child(host.c_str());
  const std::string ch = "CH" + std::to_string(Channel);
  pugi::xml_node camera = FindChild(device, ch);
  if (!camera) camera = device.append_child(ch.c_str());
  for (int i = 1; i <= kTracks; ++i) {
    const TCruiseNode* t = tracks_[static_cast<size_t>(i - 1)].get();
    SetAttr(camera, "P" + std::to_string(i), t->GetText());
    SetAttr(camera, "N" + std::to_string(i), t->Name);
  }
  // The error code keeps a failed directory creation from throwing; file.Save() then decides the
  // result.
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  return file.Save() ? 1 : 0;
}

}  // namespace corvel::mainwnd
