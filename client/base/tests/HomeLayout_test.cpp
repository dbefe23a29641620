// The data home's layout: one row per file, no two rows naming one place, and the backup's items
// distinct by their plain names (the archive holds each file under its plain name); the move of
// a file an older client kept elsewhere, once, with the file it displaces kept beside it.

#include "client/base/HomeLayout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "compat/paths.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HomeLayout, EveryFileHasOneRowAndNoTwoRowsShareAPlace) {
  std::set<THomeFile> files;
  std::set<std::string> names, backup_names;
  bool backup_rows_first = true, seen_other = false;
  for (const THomeEntry& e : HomeLayout()) {
    EXPECT_TRUE(files.insert(e.File).second) << HomeName(e.File);
    EXPECT_TRUE(names.insert(HomeName(e.File)).second) << HomeName(e.File);
    EXPECT_EQ(FindHomeEntry(HomeName(e.File)), &e);
    if (e.InBackup) {
      EXPECT_TRUE(backup_names.insert(fs::path(HomeName(e.File)).filename().string()).second) << HomeName(e.File);
      backup_rows_first = backup_rows_first && !seen_other;
    } else {
      seen_other = true;
    }
  }
  EXPECT_TRUE(backup_rows_first);
  for (int v = static_cast<int>(THomeFile::Settings); v <= static_cast<int>(THomeFile::HttpHome); ++v)
    EXPECT_EQ(files.count(static_cast<THomeFile>(v)), 1u) << v;
  EXPECT_EQ(HomeName(THomeFile::Settings, "Corvel"), "Corvel.xml");
  EXPECT_EQ(HomePath(THomeFile::RecordInfo), compat::DataHome() / "data" / "RecordInfo.xml");
  EXPECT_EQ(FindHomeEntry("data/Nothing.xml"), nullptr);
}

TEST(HomeLayout, AFormerFileIsMovedToItsPlaceOnce) {
  const fs::path former = compat::DataHome() / "RecordInfo.xml";
  const fs::path place = HomePath(THomeFile::RecordInfo);
  struct Case {
    const char* what;
    bool has_place;
  };
  for (const Case c : {Case{"no file at the place", false}, Case{"a file at the place", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(compat::DataHome() / "data");
    Write(former, "what the page saved");
    if (c.has_place) Write(place, "what nobody wrote since");
    EXPECT_EQ(SettleHomeLayout(), 1);
    EXPECT_FALSE(fs::exists(former));
    EXPECT_EQ(Read(place), "what the page saved");
    EXPECT_EQ(fs::exists(place.string() + ".old"), c.has_place);
    if (c.has_place) {
      EXPECT_EQ(Read(place.string() + ".old"), "what nobody wrote since");
    }
    EXPECT_EQ(SettleHomeLayout(), 0);  // once
    EXPECT_EQ(Read(place), "what the page saved");
  }
}

}  // namespace
}  // namespace corvel
