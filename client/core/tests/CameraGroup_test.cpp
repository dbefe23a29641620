// CameraGroup.xml: a missing file and folder, loading one group or all, defaults, element names
// that are not looked at, names, a damaged file, and a reading by an independent reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/core/CameraGroup.h"
#include "client/core/tests/CoreTestFiles.h"
#include "client/core/tests/XmlReference.h"
#include "compat/codepage.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

using test::FileBytes;
using test::HomeDir;
using test::WriteGb;

std::filesystem::path GroupFile() {
  return HomeDir() / "data" / "CameraGroup.xml";
}

// Starts with neither folder nor file, saves two groups, compares the written bytes exactly, then
// loads them into a second manager.
TEST(CameraGroup, MissingFileThenSaveMakesFolderAndFile) {
  TCameraGroupMgr groups;
  EXPECT_EQ(groups.File(), GroupFile());
  EXPECT_TRUE(groups.Load(-1));
  EXPECT_EQ(groups.Count(), 0);
  // Loading with no file counts as success and leaves the disk alone; the folder appears only with
  // Save.
  EXPECT_FALSE(std::filesystem::exists(HomeDir() / "data"));
  TCameraGroup* g = groups.Add();
  g->NAME = "大厅轮巡";
  g->SPLITTER = 4;
  g->INTERVAL = 30;
  g->SUBSTREAM = 0;
  TCameraItem* item = g->AddItem();
  item->HOST = "192.168.1.64";
  item->PORT = 8000;
  item->CHANNEL = 3;
  item->NAME = "东门";
  item->LEVEL = 2;
  item->GNO = 7;
  groups.Add()->NAME = "second";
  std::string error;
  ASSERT_TRUE(groups.Save(&error)) << error;
  const std::string bytes = FileBytes(GroupFile());
  // Groups are numbered from 0 (G0, G1) but the items inside them from 1 (I1). The second group
  // had only its NAME set, so its SPLITTER 0, INTERVAL 10 and SUBSTREAM 1 show the values Add
  // gives a new group.
  EXPECT_EQ(bytes,
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root>\n  <G0 NAME=\"" + compat::Utf8ToGb2312("大厅轮巡") +
                "\" SPLITTER=\"4\" INTERVAL=\"30\" SUBSTREAM=\"0\">\n    <I1 HOST=\"192.168.1.64\" PORT=\"8000\" "
                "CHANNEL=\"3\" NAME=\"" +
                compat::Utf8ToGb2312("东门") +
                "\" LEVEL=\"2\" GNO=\"7\" />\n  </G0>\n  <G1 NAME=\"second\" SPLITTER=\"0\" INTERVAL=\"10\" "
                "SUBSTREAM=\"1\" />\n</Root>\n");
  test::ExpectPythonReadsTheSame(GroupFile());

  TCameraGroupMgr again;
  ASSERT_TRUE(again.Load(-1));
  ASSERT_EQ(again.Count(), 2);
  const TCameraGroup* a = again.GetGroup(0);
  EXPECT_EQ(a->NAME, "大厅轮巡");
  EXPECT_EQ(a->INTERVAL, 30u);
  EXPECT_EQ(a->SUBSTREAM, 0u);
  ASSERT_EQ(a->Count(), 1);
  EXPECT_TRUE(a->HasItem("192.168.1.64", 8000, 3));
  // Host and port match here; the channel alone (2 instead of 3) makes it a different item.
  EXPECT_FALSE(a->HasItem("192.168.1.64", 8000, 2));
  EXPECT_EQ(a->GetItem(0)->NAME, "东门");
  EXPECT_EQ(a->GetItem(0)->GNO, 7u);
  // The only item is at position 0, so 1 is just past the end and gives null rather than an error.
  EXPECT_EQ(a->GetItem(1), nullptr);
  EXPECT_EQ(again.GetGroup(1)->Index, 1);
  EXPECT_EQ(again.GetGroup(2), nullptr);
}

TEST(CameraGroup, LoadsByPositionWhateverTheElementNames) {
  std::filesystem::create_directories(GroupFile().parent_path());
  // The mixed element names and the lower-case splitter and host must not matter, and the XML
  // comment between Y and Z must not count as an item.
  WriteGb(GroupFile(),
          "<Root><X NAME=\"first\" splitter=\"9\"><Y host=\"h1\" PORT=\"1\" CHANNEL=\"0\"/>"
          "<!-- a note --><Z HOST=\"h2\" PORT=\"2\" CHANNEL=\"1\"/></X>"
          "<G5 NAME=\"second\" INTERVAL=\"5\"/></Root>");
  struct Case {
    int index;
    int count;
    const char* name;
  };
  // Load(-1) reads every group, Load(n) only the one at position n. Position 2 is past the two
  // groups in the file: that still succeeds, with an empty list.
  const Case cases[] = {{-1, 2, "first"}, {0, 1, "first"}, {1, 1, "second"}, {2, 0, ""}};
  for (const Case& c : cases) {
    TCameraGroupMgr groups;
    ASSERT_TRUE(groups.Load(c.index));
    ASSERT_EQ(groups.Count(), c.count) << c.index;
    if (c.count == 0) continue;
    EXPECT_EQ(groups.GetGroup(0)->NAME, c.name);
    // Index keeps the position in the file, not in the loaded list: after Load(1) the single group
    // sits at 0 but has Index 1, whatever the 5 in its element name G5.
    EXPECT_EQ(groups.GetGroup(0)->Index, c.index < 0 ? 0 : c.index);
  }
  TCameraGroupMgr groups;
  ASSERT_TRUE(groups.Load(-1));
  const TCameraGroup* x = groups.GetGroup(0);
  EXPECT_EQ(x->SPLITTER, 9);
  EXPECT_EQ(x->INTERVAL, 10u);  // defaults of a group without INTERVAL or SUBSTREAM
  EXPECT_EQ(x->SUBSTREAM, 1u);
  ASSERT_EQ(x->Count(), 2);
  EXPECT_EQ(x->GetItem(0)->HOST, "h1");
  EXPECT_EQ(x->GetItem(1)->CHANNEL, 1);
  EXPECT_EQ(groups.GetGroup(1)->INTERVAL, 5u);
}

TEST(CameraGroup, NamesAndChanges) {
  TCameraGroupMgr groups;
  TCameraGroup* a = groups.Add();
  a->NAME = "Lobby";
  TCameraGroup* b = groups.Add();
  b->NAME = "Yard";
  // The second argument is the group left out of the search, so a group can keep its own name;
  // null searches them all.
  EXPECT_FALSE(groups.NameExists("Lobby", a));  // its own name
  EXPECT_TRUE(groups.NameExists("Lobby", b));
  EXPECT_TRUE(groups.NameExists("Lobby", nullptr));
  EXPECT_FALSE(groups.NameExists("lobby", nullptr));  // exactly
  TCameraItem* item = a->AddItem();
  // A group refuses an item it does not hold, and the item stays in place for its real owner to
  // delete on the next line.
  EXPECT_FALSE(b->DeleteItem(item));
  EXPECT_TRUE(a->DeleteItem(item));
  EXPECT_TRUE(groups.Delete(a));
  EXPECT_FALSE(groups.Delete(a));
  // Removing the first group closes the gap: b moves from position 1 to 0.
  EXPECT_EQ(groups.GetGroup(0), b);
  groups.Clear();
  EXPECT_EQ(groups.Count(), 0);
}

TEST(CameraGroup, DamagedFileIsKeptAsideAndWhatWasReadIsUsed) {
  // The cut falls inside the NAME value of G1, so G0 is complete with its item and G1 is not.
  const std::string cut = "<Root><G0 NAME=\"kept\"><I1 HOST=\"h\"/></G0><G1 NAME=\"lost";
  std::filesystem::create_directories(GroupFile().parent_path());
  test::WriteBytes(GroupFile(), cut);
  TCameraGroupMgr groups;
  EXPECT_FALSE(groups.Load(-1));
  // At least one, not exactly one: the test leaves open whether the half-read G1 also appears as a
  // group.
  ASSERT_GE(groups.Count(), 1);
  EXPECT_EQ(groups.GetGroup(0)->NAME, "kept");
  EXPECT_EQ(groups.GetGroup(0)->Count(), 1);
  ASSERT_TRUE(groups.Save());
  // The copy must hold the damaged bytes exactly as they were, even though Save has since written
  // a new CameraGroup.xml.
  EXPECT_EQ(FileBytes(HomeDir() / "data" / "CameraGroup.xml.bad"), cut);
  TCameraGroupMgr again;
  // True this time, because Save replaced the cut file with a well-formed one.
  EXPECT_TRUE(again.Load(-1));
  EXPECT_EQ(again.GetGroup(0)->NAME, "kept");
}

}  // namespace
}  // namespace corvel
