// The index rebuild on test drives: rows from the names of FDB, PDB and ADB files, names that are
// not record names, 10-digit device folders, no store folder, the removal of device folders that
// hold nothing but their mark (and only those), and the manager's own index file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/core/FileIndex.h"
#include "client/recording/IndexRebuild.h"
#include "client/recording/RecordCore.h"
#include "compat/drives.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::HomeDir;

class IndexRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = HomeDir() / "diskD";
    e_ = HomeDir() / "diskE";
    fs::create_directories(d_);
    fs::create_directories(e_);
    compat::SetDriveOverride({{4, d_, 1ull << 30, compat::DRIVE_FIXED}, {5, e_, 1ull << 30, compat::DRIVE_FIXED}});
  }
  void TearDown() override { compat::ClearDriveOverride(); }
  static void Put(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  static std::vector<TFileIndexData> Rows(const std::string& index) {
    TFileIndex i((HomeDir() / index).string());
    std::vector<TFileIndexData> rows;
    i.ReadAllRows(rows, 0);
    return rows;
  }

  fs::path d_, e_;
  TRecordCore core_{nullptr, nullptr};
};

// Three record files and notes.MPG give three rows with the parts of their names; a 10-digit
// device folder gives its dotted address as the host; AVI files count too.
TEST_F(IndexRebuild, VideoRowsFromRecordNames) {
  const fs::path cam = d_ / "FDB" / "192.168.1.64";
  Put(cam / "1012403051407090060.MPG");
  Put(cam / "2032403051500000120.mpg");
  Put(cam / "4022403041200001800.MPG");
  Put(cam / "notes.MPG");
  Put(cam / "clip.mp4");
  Put(e_ / "FDB" / "1677830336" / "1012401010800000030.AVI");
  EXPECT_EQ(core_.RebuildIndex(0), 4);
  const auto rows = Rows("fiData2.idx");
  ASSERT_EQ(rows.size(), 4u);
  // In DT order.
  EXPECT_EQ(rows[0].FILE, "E:\\FDB\\1677830336\\1012401010800000030.AVI");
  EXPECT_EQ(rows[0].LOGHOST, "192.168.1.100");
  EXPECT_EQ(rows[1].FILE, "D:\\FDB\\192.168.1.64\\4022403041200001800.MPG");
  EXPECT_EQ(rows[1].TYPE, 4);
  EXPECT_EQ(rows[1].SNO, 1);
  EXPECT_EQ(rows[2].LOGHOST, "192.168.1.64");
  EXPECT_EQ(rows[2].TYPE, 1);
  EXPECT_EQ(rows[2].SNO, 0);
  const auto p = compat::DecodeDateTime(rows[2].DT);
  EXPECT_EQ(p.year, 2024);
  EXPECT_EQ(p.month, 3);
  EXPECT_EQ(p.day, 5);
  EXPECT_EQ(p.hour, 14);
  EXPECT_EQ(p.minute, 7);
  EXPECT_EQ(p.second, 9);
  EXPECT_EQ(rows[3].FILE, "D:\\FDB\\192.168.1.64\\2032403051500000120.mpg");
  EXPECT_TRUE(fs::exists(cam / "notes.MPG"));
  // The manager's walk keeps the folder's name as the host.
  TIndexMgr mgr;
  mgr.IndexPath = (HomeDir() / "other.idx").string();
  EXPECT_EQ(mgr.Rebuild(), 4);
  const auto other = Rows("other.idx");
  ASSERT_EQ(other.size(), 4u);
  EXPECT_EQ(other[0].LOGHOST, "1677830336");
}

// Without store folders the rebuild adds nothing and leaves an empty index; a folder that is
// not on a record drive is not walked.
TEST_F(IndexRebuild, NoStoreFolderGivesAnEmptyIndex) {
  Put(HomeDir() / "elsewhere" / "FDB" / "cam" / "1012401010800000030.MPG");
  EXPECT_EQ(core_.RebuildIndex(0), 0);
  EXPECT_TRUE(Rows("fiData2.idx").empty());
  EXPECT_EQ(core_.IndexDrive("D:", 0), 0);
}

// Device folders without a record file go when they are empty or hold only Desktop.ini; one
// that also holds another file stays whole. The manager's walk removes nothing.
TEST_F(IndexRebuild, OnlyEmptyOrMarkedDeviceFoldersGo) {
  const fs::path fdb = d_ / "FDB";
  Put(fdb / "marked" / "Desktop.ini");
  Put(fdb / "kept" / "Desktop.ini");
  Put(fdb / "kept" / "clip.mp4");
  fs::create_directories(fdb / "empty");
  Put(fdb / "cam" / "1012401010800000030.MPG");
  TIndexMgr mgr;
  mgr.IndexPath = (HomeDir() / "other.idx").string();
  EXPECT_EQ(mgr.Rebuild(), 1);
  EXPECT_TRUE(fs::exists(fdb / "marked"));
  EXPECT_TRUE(fs::exists(fdb / "empty"));
  EXPECT_EQ(core_.RebuildIndex(0), 1);
  EXPECT_FALSE(fs::exists(fdb / "marked"));
  EXPECT_FALSE(fs::exists(fdb / "empty"));
  EXPECT_TRUE(fs::exists(fdb / "kept" / "Desktop.ini"));
  EXPECT_TRUE(fs::exists(fdb / "kept" / "clip.mp4"));
  EXPECT_TRUE(fs::exists(fdb / "cam" / "1012401010800000030.MPG"));
}

// Modes 1 and 2 fill piData2.idx from PDB (JPG) and aiData2.idx from ADB; the manager's picture
// mode reads PDB into its own file.
TEST_F(IndexRebuild, PicturesAndAlarmRecordings) {
  Put(d_ / "PDB" / "cam" / "2012401010800000000.JPG");
  Put(d_ / "PDB" / "cam" / "2012401010800010000.JPG");
  Put(d_ / "PDB" / "cam" / "1012401010800000030.MPG");
  Put(e_ / "ADB" / "cam" / "4012401010800000030.MPG");
  EXPECT_EQ(core_.RebuildIndex(1), 2);
  EXPECT_EQ(Rows("piData2.idx").size(), 2u);
  EXPECT_EQ(core_.RebuildIndex(2), 1);
  const auto alarms = Rows("aiData2.idx");
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].FILE, "E:\\ADB\\cam\\4012401010800000030.MPG");
  EXPECT_TRUE(Rows("fiData2.idx").empty());
  TIndexMgr mgr;
  mgr.IndexPath = (HomeDir() / "pictures.idx").string();
  mgr.Mode = true;
  EXPECT_EQ(mgr.Rebuild(), 2);
  EXPECT_EQ(core_.RebuildIndex(3), 0);
}

}  // namespace
}  // namespace corvel
