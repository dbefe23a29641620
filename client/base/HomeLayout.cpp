/*
 * Ties each THomeFile value to a relative name in one constant table, and turns values into names
 * and paths, or a name back into its row. HomePath builds on HomeName, which makes two names from
 * the program's name and takes the rest from the table through HomeEntry. SettleHomeLayout walks
 * the same rows and moves a file from its former name to the path HomePath gives, so it has to run
 * before code that opens those files.
 */
#include "client/base/HomeLayout.h"

#include <algorithm>
#include <system_error>

#include "compat/debug.h"
#include "compat/paths.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// The backup's items first, in the order the installed list has always had (Map, a folder, at
// position 8: an archive names its folder by that position).
constexpr THomeEntry kLayout[] = {
    {THomeFile::Settings, "", nullptr, true},
    {THomeFile::DevData, "DevData.xml", nullptr, true},
    {THomeFile::Users, "Users.xml", nullptr, true},
    {THomeFile::Roles, "Roles.xml", nullptr, true},
    {THomeFile::CameraGroup, "data/CameraGroup.xml", nullptr, true},
    {THomeFile::RecordTask, "data/RecordTask.xml", nullptr, true},
    // The record-plan page once wrote it at the top of the home, where the recorder never read it.
    {THomeFile::RecordInfo, "data/RecordInfo.xml", "RecordInfo.xml", true},
    {THomeFile::AlarmDef, "data/AlarmDef.xml", nullptr, true},
    {THomeFile::Map, "data/Map", nullptr, true},
    {THomeFile::DataFolder, "data", nullptr, false},
    {THomeFile::Desktop, "data/Desktop.xml", nullptr, false},
    {THomeFile::PTZ, "data/PTZ.xml", nullptr, false},
    {THomeFile::PtzCruise, "data/ptzcruise.xml", nullptr, false},
    {THomeFile::FTPInfo, "FTPInfo.dat", nullptr, false},
    {THomeFile::VideoIndex, "fiData2.idx", nullptr, false},
    {THomeFile::PictureIndex, "piData2.idx", nullptr, false},
    {THomeFile::AlarmIndex, "aiData2.idx", nullptr, false},
    {THomeFile::LogFolder, "logdata", nullptr, false},
    {THomeFile::WorkFolder, "temp", nullptr, false},
    {THomeFile::ImportStage, "import", nullptr, false},
    {THomeFile::TextLog, "rslog", nullptr, false},
    {THomeFile::PlayCache, "PlayCache", nullptr, false},
    {THomeFile::HttpHome, "home", nullptr, false},
    {THomeFile::HomeLock, "", nullptr, false},
};

}  // namespace

std::span<const THomeEntry> HomeLayout() {
  return kLayout;
}

const THomeEntry& HomeEntry(THomeFile File) {
  const auto* row = std::find_if(std::begin(kLayout), std::end(kLayout), [&](const auto& e) { return e.File == File; });
  // The reference points into the constant table, so it stays valid for the whole run; without a
  // match it is the first row.
  return row != std::end(kLayout) ? *row : kLayout[0];
}

std::string HomeName(THomeFile File, const std::string& Program) {
  const auto named = [&](const char* extension) {
    return (Program.empty() ? compat::ProgramName() : Program) + extension;
  };
  // These two names depend on the program, so they are settled before the table is asked: with
  // Program "Corvel" they are "Corvel.xml" and "Corvel.lock".
  if (File == THomeFile::Settings) return named(".xml");
  if (File == THomeFile::HomeLock) return named(".lock");
  return HomeEntry(File).Name;
}

std::filesystem::path HomePath(THomeFile File) {
  return compat::DataHome() / HomeName(File);
}

THomeFile RecordIndexOf(int Mode) {
  return Mode == 1 ? THomeFile::PictureIndex : Mode == 2 ? THomeFile::AlarmIndex : THomeFile::VideoIndex;
}

const THomeEntry* FindHomeEntry(const std::string& Name) {
  // generic_string turns the platform's separators into "/", so on Windows "data\PTZ.xml" finds
  // the row "data/PTZ.xml". The comparison itself is case-sensitive.
  const std::string wanted = fs::path(Name).generic_string();
  for (const THomeEntry& e : kLayout)
    if (HomeName(e.File) == wanted) return &e;
  return nullptr;
}

int SettleHomeLayout() {
  int moved = 0;
  for (const THomeEntry& e : kLayout) {
    if (e.Former == nullptr) continue;
    const fs::path former = compat::DataHome() / e.Former;
    const fs::path place = HomePath(e.File);
    std::error_code ec;
    // This is the usual way out once the file has been moved. A folder under the former name, or
    // an error while looking, is passed over as well.
    if (!fs::is_regular_file(former, ec)) continue;
    // A failure here needs no check of its own, because the rename below then fails and is traced.
    fs::create_directories(place.parent_path(), ec);
    if (fs::exists(place, ec)) {
      // rename replaces a file of that name, so an earlier ".old" gives way to this one.
      fs::rename(place, place.string() + ".old", ec);
      if (ec) {
        compat::TraceError("[Home] " + place.string() + " not kept aside: " + ec.message());
        continue;
      }
    }
    fs::rename(former, place, ec);
    if (ec) {
      compat::TraceError("[Home] " + former.string() + " not moved to " + place.string() + ": " + ec.message());
      continue;
    }
    compat::OutputDebugString("[Home] " + former.string() + " moved to " + place.string());
    ++moved;
  }
  return moved;
}

}  // namespace corvel
