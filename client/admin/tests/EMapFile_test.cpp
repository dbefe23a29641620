// The e-map's file map.dat without widgets: the golden bytes, the round trip, the readers'
// defaults, damaged and unwritable files, the drop rule of the background and the node ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/admin/EMapFile.h"
#include "compat/atomicfile.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file fails the running test but does not stop it: ASSERT needs a void
// function, so the caller goes on with whatever bytes were read.
std::string Read(const fs::path& p) {
  std::string bytes;
  EXPECT_TRUE(compat::ReadWholeFile(p, &bytes)) << p;
  return bytes;
}

void Write(const fs::path& p, const std::string& bytes) {
  // An ofstream makes no folders, so they are created first. The stream below is a temporary that
  // closes at the end of its statement, so the bytes are on file before a caller reads them back.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

fs::path Golden(const char* name) {
  return fs::path(CORVEL_ADMIN_TESTS_DIR) / "golden" / name;
}

// Two cameras and an area link, with a Chinese map name and label.
TMapFileData Sample() {
  TMapFileData d;
  // The folder here is on purpose: only "floor.jpg" may come back from the file.
  d.MapPic = "/somewhere/else/floor.jpg";
  d.MapName = "一楼平面图";
  d.ParentMap = -1;
  d.MapId = 0;
  d.TextVisible = true;
  TSiteInfo a;
  a.NodeId = 10000;
  a.NodePic = 6;
  a.NodeType = kMapNodePicture;
  a.X = 120;
  a.Y = 64;
  a.W = 32;
  a.H = 32;
  // A copy, so b also takes over a's picture 6, its type, Y 64 and the 32 by 32 size; only what is
  // set below differs.
  TSiteInfo b = a;
  b.NodeId = 10001;
  b.X = 300;
  b.NodeName = "大门";
  b.FontColor = 0x00FF00;
  b.BackColor = 0xFFFFFF;
  TSiteInfo area;
  area.NodeId = 10002;
  area.NodeType = kMapNodeArea;
  area.NodeName = "二楼";
  area.SubMap = 2;
  area.X = 10;
  area.Y = 200;
  area.W = 80;
  area.H = 24;
  area.FontSize = 12;
  // Kept last in Nodes: the round trip compares written and read nodes by index, which lines up
  // only while the skipped node follows the others.
  TSiteInfo gone = a;
  gone.NodeId = 10003;
  gone.Valid = false;  // not in use: not written
  d.Nodes = {a, b, area, gone};
  return d;
}

TEST(EMapFileTest, TheFileMatchesItsGoldenBytesAndReadsBack) {
  const TMapFileData d = Sample();
  // Byte for byte, so a change to Sample() or to the written form needs a new golden file too.
  EXPECT_EQ(MapFileBytes(d), Read(Golden("map.dat")));

  const fs::path file = corvel::test::HomeDir() / "data" / "Map" / "map.dat";
  ASSERT_TRUE(WriteMapFile(file, d));
  TMapFileData back;
  ASSERT_EQ(ReadMapFile(file, &back), TMapFileResult::kLoaded);
  EXPECT_EQ(back.MapPic, "floor.jpg");
  EXPECT_EQ(back.MapName, d.MapName);
  EXPECT_EQ(back.MapId, 0);
  EXPECT_EQ(back.ParentMap, -1);
  EXPECT_TRUE(back.TextVisible);
  // Four nodes went in and the invalid one was left out. ASSERT, because the loop below indexes
  // three elements.
  ASSERT_EQ(back.Nodes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const TSiteInfo& w = d.Nodes[i];
    const TSiteInfo& r = back.Nodes[i];
    EXPECT_EQ(r.NodeId, w.NodeId);
    EXPECT_EQ(r.NodePic, w.NodePic);
    EXPECT_EQ(r.NodeType, w.NodeType);
    EXPECT_EQ(std::make_tuple(r.X, r.Y, r.W, r.H), std::make_tuple(w.X, w.Y, w.W, w.H));
    EXPECT_EQ(r.NodeName, w.NodeName);
    EXPECT_EQ(r.SubMap, w.SubMap);
    EXPECT_EQ(r.FontSize, w.FontSize);
    EXPECT_EQ(r.FontColor, w.FontColor);
    EXPECT_EQ(r.BackColor, w.BackColor);
    EXPECT_TRUE(r.Valid);
    EXPECT_FALSE(r.IsAlarm);
  }
}

TEST(EMapFileTest, MissingAttributesTakeTheReadersDefaultsAndElementsReadInOrder) {
  const fs::path file = corvel::test::HomeDir() / "map.dat";
  // Any element names, in order; names of attributes without regard to case; a BackColor beyond
  // 32 bits.
  Write(file,
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
        "<Root TextVisible=\"0\"><Zed nodeid=\"7\" BACKCOLOR=\"4294967296\"/><A/></Root>");
  TMapFileData d;
  ASSERT_EQ(ReadMapFile(file, &d), TMapFileResult::kLoaded);
  EXPECT_EQ(d.MapPic, "");
  EXPECT_EQ(d.MapName, "");
  EXPECT_EQ(d.ParentMap, -1);
  EXPECT_EQ(d.MapId, -1);
  EXPECT_FALSE(d.TextVisible);
  ASSERT_EQ(d.Nodes.size(), 2u);
  EXPECT_EQ(d.Nodes[0].NodeId, 7);
  // 2^32 cut to 32 bits would be 0, which is also the default, so this value shows both that the
  // attribute was found and that it was kept whole.
  EXPECT_EQ(d.Nodes[0].BackColor, 4294967296LL);
  const TSiteInfo& n = d.Nodes[1];
  EXPECT_EQ(n.NodeId, -1);
  EXPECT_EQ(n.NodePic, 0);
  EXPECT_EQ(n.NodeType, -1);
  EXPECT_EQ(std::make_tuple(n.X, n.Y, n.W, n.H), std::make_tuple(0, 0, 0, 0));
  EXPECT_EQ(n.SubMap, -1);
  EXPECT_EQ(n.FontSize, 9);
  EXPECT_EQ(n.FontColor, 255);
  EXPECT_EQ(n.BackColor, 0);
}

TEST(EMapFileTest, ADamagedFileIsKeptAsideAndAnUnwritableOneStaysAsItWas) {
  const fs::path file = corvel::test::HomeDir() / "data" / "Map" / "map.dat";
  TMapFileData d;
  EXPECT_EQ(ReadMapFile(file, &d), TMapFileResult::kMissing);

  // Cut off inside the first node's tag, after a complete NodeId: even so, no half-read node may
  // reach the caller.
  const std::string damaged = "<?xml version=\"1.0\"?><Root MapName=\"x\"><I1 NodeId=\"10000\"";
  Write(file, damaged);
  std::string error;
  EXPECT_EQ(ReadMapFile(file, &d, &error), TMapFileResult::kDamaged);
  EXPECT_TRUE(d.Nodes.empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Read(file.string() + ".bad"), damaged) << error;

  // A save that cannot be made (the folder is a file) reports it and leaves the old bytes.
  ASSERT_TRUE(WriteMapFile(file, Sample()));
  const std::string before = Read(file);
  const fs::path blocked = corvel::test::HomeDir() / "blocked";
  // A regular file where a folder is needed makes the save fail whatever the user's permissions,
  // even for root.
  Write(blocked, "a file");
  EXPECT_FALSE(WriteMapFile(blocked / "map.dat", Sample(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Read(file), before);
}

TEST(EMapFileTest, ABackgroundDropsNodesBeyondItAndNoBackgroundDropsNone) {
  struct Case {
    int x, y;
    std::optional<std::pair<int, int>> size;
    bool kept;
  };
  // On a 100 by 80 background the last kept values are X 60 and Y 44, so 40 and 36 must remain to
  // the right and below. One step past either limit, with the other coordinate at 0, drops the
  // node.
  const Case cases[] = {
      {60, 44, std::make_pair(100, 80), true}, {61, 0, std::make_pair(100, 80), false},
      {0, 45, std::make_pair(100, 80), false}, {61, 45, std::nullopt, true},
      {5000, 5000, std::nullopt, true},
  };
  for (const Case& c : cases) {
    TSiteInfo n;
    n.X = c.x;
    n.Y = c.y;
    EXPECT_EQ(NodeFitsBackground(n, c.size), c.kept) << c.x << "," << c.y;
  }
}

TEST(EMapFileTest, NodeIdsStartAtTheSheetsBaseAndTakeTheFirstFreeValue) {
  EXPECT_EQ(NewNodeId({}, 0), 10000);
  EXPECT_EQ(NewNodeId({10000}, 0), 10001);
  EXPECT_EQ(NewNodeId({10000, 10002}, 0), 10001);  // 10001 was deleted: taken again
  // Sheet 1 starts at 10100, 100 above sheet 0, so the id in use on sheet 0 does not matter here.
  EXPECT_EQ(NewNodeId({10000}, 1), 10100);
}

TEST(EMapFileTest, ThePictureIsAlwaysTakenFromTheFolderOfTheFile) {
  const fs::path file = "/maps/data/Map/map.dat";
  EXPECT_EQ(MapPicturePath(file, "floor.jpg"), "/maps/data/Map/floor.jpg");
  // On POSIX std::filesystem takes a backslash as an ordinary character, so filename() alone would
  // return this whole string; backslashes must be split on as well.
  EXPECT_EQ(MapPicturePath(file, "..\\..\\etc\\floor.jpg"), "/maps/data/Map/floor.jpg");
  // Joining an absolute path with operator/ would discard the map's folder, so the name has to be
  // cut out first.
  EXPECT_EQ(MapPicturePath(file, "/etc/floor.jpg"), "/maps/data/Map/floor.jpg");
  // This would name the parent folder, not a picture, so it gives an empty path just as no name
  // does.
  EXPECT_EQ(MapPicturePath(file, ".."), "");
  EXPECT_EQ(MapPicturePath(file, ""), "");
}

}  // namespace
