// The e-map's links in MapInfo.ini: the golden bytes, reads with their defaults, the search from
// the last section, deletes by node and by map, and the duplicate check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/admin/EMapFile.h"
#include "client/admin/MapData.h"
#include "compat/atomicfile.h"

namespace fs = std::filesystem;

namespace {

// Builds the link in memory only; nothing reaches the file until WriteNode. The alarm fields keep
// what TMapNode starts with unless a test sets them.
TMapNode Link(int id, const std::string& host, uint16_t port, int camera, int map = 0) {
  TMapNode n;
  n.MapNode = id;
  n.MapIndex = map;
  n.NodeType = kMapLinkCamera;
  n.NodeValue = camera;
  n.Port = port;
  n.Site = host;
  return n;
}

// The comparison is byte for byte, so a change in key order, line endings or the encoding of the
// site name fails here even if reading back still works.
TEST(MapDataTest, LinksAreWrittenAsTheGoldenFileAndReadBack) {
  TMapData data(MapFolder());
  ASSERT_TRUE(data.WriteNode(Link(10000, "192.168.1.64", 8000, 2)));
  TMapNode alarm = Link(10001, "前门", 37777, 0);
  alarm.NodeType = 2;
  alarm.AlarmHost = "10.0.0.9";
  alarm.AlarmCam = 5;
  ASSERT_TRUE(data.WriteNode(alarm));
  std::string bytes, golden;
  ASSERT_TRUE(compat::ReadWholeFile(data.File(), &bytes));
  ASSERT_TRUE(compat::ReadWholeFile(fs::path(CORVEL_ADMIN_TESTS_DIR) / "golden" / "MapInfo.ini", &golden));
  EXPECT_EQ(bytes, golden);

  TMapNode back;
  ASSERT_TRUE(data.ReadNode(10001, back));
  EXPECT_EQ(back.MapNode, 10001);
  EXPECT_EQ(back.MapIndex, 0);
  EXPECT_EQ(back.NodeType, 2);
  EXPECT_EQ(back.Site, "前门");
  EXPECT_EQ(back.Port, 37777);
  EXPECT_EQ(back.AlarmHost, "10.0.0.9");
  EXPECT_EQ(back.AlarmCam, 5);
  // An id that was never written makes ReadNode return false.
  EXPECT_FALSE(data.ReadNode(10002, back));
  EXPECT_EQ(MapSectionName(7), "MAP07");
}

TEST(MapDataTest, MissingKeysReadAsTheirDefaults) {
  TMapData data(MapFolder());
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before ReadNode opens it.
  std::ofstream(data.File(), std::ios::binary) << "[map10000]\r\nsite=cam.local\r\nNodeValue=x\r\n";
  TMapNode n;
  ASSERT_TRUE(data.ReadNode(10000, n));
  // The section alone is enough for ReadNode to succeed. MapNode is not taken from the section
  // name: it reads -1 here, not 10000.
  EXPECT_EQ(n.MapIndex, -1);
  EXPECT_EQ(n.MapNode, -1);
  EXPECT_EQ(n.NodeType, 0);
  // The value "x" is no number and reads as 0, like a missing key.
  EXPECT_EQ(n.NodeValue, 0);
  EXPECT_EQ(n.Site, "cam.local");
  EXPECT_EQ(n.Port, 0);
  EXPECT_EQ(n.AlarmDevice, 0);
  EXPECT_EQ(n.AlarmHost, "");
  EXPECT_EQ(n.AlarmCam, -1);
}

TEST(MapDataTest, FindNodeTakesTheLastSectionAndComparesTheHostExactly) {
  TMapData data(MapFolder());
  EXPECT_EQ(data.FindNode("10.0.0.5", kMapLinkCamera, 1), -1);  // no file
  ASSERT_TRUE(data.WriteNode(Link(10000, "10.0.0.5", 8000, 1)));
  ASSERT_TRUE(data.WriteNode(Link(10001, "10.0.0.6", 8000, 1)));
  ASSERT_TRUE(data.WriteNode(Link(10002, "10.0.0.5", 8001, 1)));  // the same camera on another port
  // Sections 10000 and 10002 both match, since the port is not part of the search; the later one
  // wins.
  EXPECT_EQ(data.FindNode("10.0.0.5", kMapLinkCamera, 1), 10002);
  EXPECT_EQ(data.FindNode("10.0.0.6", kMapLinkCamera, 1), 10001);
  EXPECT_EQ(data.FindNode("10.0.0.5", kMapLinkCamera, 2), -1);
  EXPECT_EQ(data.FindNode("10.0.0.5", 2, 1), -1);
  // The host differs only in case, which is enough for no match.
  ASSERT_TRUE(data.WriteNode(Link(10003, "Cam.Local", 8000, 0)));
  EXPECT_EQ(data.FindNode("cam.local", kMapLinkCamera, 0), -1);
}

TEST(MapDataTest, DeletesByNodeAndByMapAndTheDuplicateCheck) {
  TMapData data(MapFolder());
  EXPECT_FALSE(data.DeleteMap(0));  // no file yet
  ASSERT_TRUE(data.WriteNode(Link(10000, "10.0.0.5", 8000, 1, 0)));
  ASSERT_TRUE(data.WriteNode(Link(10001, "10.0.0.5", 8000, 2, 0)));
  // Same host, port and camera as 10000, but on map 1.
  ASSERT_TRUE(data.WriteNode(Link(10100, "10.0.0.5", 8000, 1, 1)));
  // A duplicate has the same host, port and camera under another node id; the next lines change
  // one of these at a time.
  EXPECT_TRUE(data.IsDuplicate(Link(10002, "10.0.0.5", 8000, 1, 0)));
  EXPECT_FALSE(data.IsDuplicate(Link(10000, "10.0.0.5", 8000, 1, 0)));  // itself
  EXPECT_FALSE(data.IsDuplicate(Link(10002, "10.0.0.5", 8001, 1, 0)));
  EXPECT_FALSE(data.IsDuplicate(Link(10002, "10.0.0.5", 8000, 3, 0)));

  EXPECT_TRUE(data.DeleteNode(10001));
  EXPECT_FALSE(data.DeleteNode(10001));
  EXPECT_TRUE(data.DeleteMap(0));
  TMapNode n;
  // DeleteMap(0) took 10000 by its map index, while 10100 on map 1 stays.
  EXPECT_FALSE(data.ReadNode(10000, n));
  EXPECT_TRUE(data.ReadNode(10100, n));
}

}  // namespace
