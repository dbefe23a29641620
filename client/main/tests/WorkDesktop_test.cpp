// The work desktop against a real Desktop.xml: the bytes it writes (GB2312, other users kept),
// names XML forbids, and which saved cells a restore opens.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "client/main/WorkDesktop.h"
#include "client/main/XmlName.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::mainwnd::IDesktopView;
using corvel::mainwnd::TWorkData;
using corvel::mainwnd::TWorkDesktop;
using corvel::mainwnd::XmlNameOf;
using corvel::mainwnd::XmlNameText;

std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::filesystem::path Fixture(const std::string& name) {
  return std::filesystem::path(CORVEL_SOURCE_DIR) / "client/main/tests/fixtures" / name;
}

// Cells and a device tree without widgets; records each open.
class FakeView : public IDesktopView {
 public:
  int ChannelCount() const override { return channels; }
  int Splitter() const override { return split; }
  void SetSplitter(int Count) override { split = Count; }
  std::vector<TWorkData> OpenCells() const override { return open; }
  std::vector<TDeviceRef> DeviceNodes() const override { return devices; }
  bool OpenCamera(const TDeviceRef& Device, int Camera, int Cell) override {
    opened.emplace_back(Device.Host, reinterpret_cast<intptr_t>(Device.Node), Camera, Cell);
    return true;
  }
  int channels = 64;
  int split = 9;
  std::vector<TWorkData> open;
  std::vector<TDeviceRef> devices;
  std::vector<std::tuple<std::string, intptr_t, int, int>> opened;  // host, node, camera, cell
};

TEST(XmlName, ValidNamesStayPlainOthersAreEscapedAndComeBack) {
  struct Case {
    std::string text;
    std::string name;
  } cases[] = {
      {"admin", "Iadmin"},
      {"192.168.1.10", "I192.168.1.10"},
      {"cam-host.example", "Icam-host.example"},
      {"a b", "Ia_x0020_b"},
      {"a<b>&\"'", "Ia_x003C_b_x003E__x0026__x0022__x0027_"},
      {"\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98", "I\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98"},  // GB2312 letters kept
      {"x\xF0\x9F\x98\x80", "Ix_x0001F600_"},  // beyond the BMP, and not in GB2312
      {"p_x0020_q", "Ip_x005F_x0020_q"},       // a literal escape stays reversible
      {"a_b", "Ia_b"},
      {"\xFF", "I_xDCFF_"},  // a byte that is no UTF-8
      {"", "I"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XmlNameOf("I", c.text), c.name) << c.text;
    EXPECT_EQ(XmlNameText(c.name.substr(1)), c.text) << c.name;
  }
}

class WorkDesktopFile : public ::testing::Test {
 protected:
  std::filesystem::path file_ = corvel::test::HomeDir() / "data" / "Desktop.xml";
  FakeView view_;
};

TEST_F(WorkDesktopFile, SavesTheUsersElementInGb2312AndKeepsEveryOtherUser) {
  // Another user, the pseudo user "Group" and an element of an unknown kind were there before.
  WriteBytes(file_,
             "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root>\n"
             "\t<Ioperator SPLITTER=\"4\" FULLSCREEN=\"0\">\n"
             "\t\t<I1 HOST=\"10.0.0.9\" PORT=\"8000\" CHANNEL=\"3\" PREVIEW=\"0\" />\n\t</Ioperator>\n"
             "\t<IGroup SPLITTER=\"9\" FULLSCREEN=\"0\" />\n\t<Other X=\"1\" />\n"
             "\t<Iadmin SPLITTER=\"1\" FULLSCREEN=\"0\" />\n</Root>\n");
  view_.split = 16;
  view_.open = {{"127.0.0.2", 8000, 0, 0}, {"127.0.0.2", 8000, 5, 7}};
  TWorkDesktop admin(&view_, file_);
  admin.UserName = "admin";
  ASSERT_TRUE(admin.Save());
  // A user whose name is in GB2312 (管理员) and one whose name XML forbids as it is.
  view_.open = {{"host.example", 37777, 1, 2}};
  view_.split = 4;
  TWorkDesktop chinese(&view_, file_);
  chinese.UserName = "\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98";
  chinese.GROUP = true;
  chinese.GId = 2;
  chinese.GPreview = 3;
  ASSERT_TRUE(chinese.Save());
  TWorkDesktop blank(&view_, file_);
  blank.UserName = "a b";
  blank.GROUP = true;
  blank.GId = 1;  // a whole-layout switch: no cells are written
  ASSERT_TRUE(blank.Save());
  EXPECT_EQ(ReadBytes(file_), ReadBytes(Fixture("Desktop.xml")));
}

TEST_F(WorkDesktopFile, AUserWithABlankRoundTripsAndNamesCompareWithoutCase) {
  view_.split = 4;
  view_.open = {{"127.0.0.2", 8000, 2, 1}, {"127.0.0.3", 8001, 0, 3}};
  TWorkDesktop saved(&view_, file_);
  saved.UserName = "a b";
  ASSERT_TRUE(saved.Save());
  for (const std::string user : {"a b", "A B"}) {
    TWorkDesktop d(&view_, file_);
    d.UserName = user;
    d.Load(false, false);
    ASSERT_EQ(d.Count(), 2) << user;
    TWorkData second;
    ASSERT_TRUE(d.GetItem(1, &second));
    EXPECT_EQ(std::tie(second.HOST, second.PORT, second.CHANNEL, second.PREVIEW),
              std::make_tuple(std::string("127.0.0.3"), uint16_t{8001}, uint8_t{0}, uint8_t{3}));
    EXPECT_EQ(d.SPLITTER, 4);
    EXPECT_FALSE(d.GetItem(2, &second));
  }
  TWorkDesktop other(&view_, file_);
  other.UserName = "a_b";
  other.Load(false, false);
  EXPECT_EQ(other.Count(), 0);
}

TEST_F(WorkDesktopFile, ReadDefaultsAndAFileThatDoesNotParse) {
  WriteBytes(file_,
             "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Iadmin GROUP=\"7\" FULLSCREEN=\"2\">"
             "<X PORT=\"x\"/></Iadmin></Root>\n");
  TWorkDesktop d(&view_, file_);
  d.UserName = "admin";
  d.Load(false, false);
  EXPECT_EQ(d.SPLITTER, 1);
  EXPECT_FALSE(d.FULLSCREEN);  // only the value 1 sets it
  EXPECT_TRUE(d.GROUP);
  EXPECT_EQ(d.GId, 0);
  EXPECT_EQ(d.GPreview, -1);
  ASSERT_EQ(d.Count(), 1);  // any child element is a cell, whatever its name
  TWorkData item;
  ASSERT_TRUE(d.GetItem(0, &item));
  EXPECT_EQ(std::tie(item.HOST, item.PORT, item.CHANNEL, item.PREVIEW),
            std::make_tuple(std::string(), uint16_t{0}, uint8_t{0}, uint8_t{0}));

  WriteBytes(file_, "<Root><Iadmin SPLITTER=\"4\"><I1 HOST=");
  TWorkDesktop broken(&view_, file_);
  broken.UserName = "admin";
  broken.Load(true, false);
  EXPECT_EQ(broken.Count(), 0);
  EXPECT_TRUE(view_.opened.empty());
  // What it held is kept aside, never overwritten by the next save.
  EXPECT_TRUE(std::filesystem::exists(file_.string() + ".bad"));
}

TEST_F(WorkDesktopFile, ApplyOpensOnlyTheCellsThatFitOnTheFirstNodeWithEnoughCameras) {
  WriteBytes(file_,
             "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Iadmin SPLITTER=\"8\">"
             "<I1 HOST=\"h\" PORT=\"1\" CHANNEL=\"0\" PREVIEW=\"0\"/>"   // opens on node 1
             "<I2 HOST=\"h\" PORT=\"1\" CHANNEL=\"5\" PREVIEW=\"7\"/>"   // node 1 has 4 cameras: node 2
             "<I3 HOST=\"h\" PORT=\"1\" CHANNEL=\"1\" PREVIEW=\"8\"/>"   // outside the layout of 8
             "<I4 HOST=\"h\" PORT=\"1\" CHANNEL=\"9\" PREVIEW=\"2\"/>"   // no node has 10 cameras
             "<I5 HOST=\"h\" PORT=\"2\" CHANNEL=\"0\" PREVIEW=\"3\"/>"   // no such port in the tree
             "<I6 HOST=\"g\" PORT=\"1\" CHANNEL=\"0\" PREVIEW=\"64\"/>"  // beyond the frame's cells
             "<I7 HOST=\"g\" PORT=\"1\" CHANNEL=\"0\" PREVIEW=\"63\"/>"  // the last cell
             "</Iadmin></Root>\n");
  view_.devices = {{"h", 1, 4, reinterpret_cast<void*>(1)},
                   {"h", 1, 8, reinterpret_cast<void*>(2)},
                   {"g", 1, 1, reinterpret_cast<void*>(3)}};
  for (const bool limit : {true, false}) {
    view_.opened.clear();
    view_.split = 1;
    TWorkDesktop d(&view_, file_);
    d.UserName = "ADMIN";
    d.Load(true, limit);
    EXPECT_EQ(view_.split, 8);
    using Open = std::tuple<std::string, intptr_t, int, int>;
    std::vector<Open> wanted = {Open{"h", 1, 0, 0}, Open{"h", 2, 5, 7}};
    if (!limit) wanted.push_back(Open{"h", 1, 1, 8});
    if (!limit) wanted.push_back(Open{"g", 3, 0, 63});
    EXPECT_EQ(view_.opened, wanted) << "limit " << limit;
  }
}

TEST_F(WorkDesktopFile, ADeletedDevicesCellsLeaveEveryUsersDesktopAndTheRestStays) {
  const std::string other = "<I2 HOST=\"h\" PORT=\"2\" CHANNEL=\"1\" PREVIEW=\"1\"/>";
  WriteBytes(file_,
             "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Iadmin SPLITTER=\"4\">"
             "<I1 HOST=\"h\" PORT=\"1\" CHANNEL=\"0\" PREVIEW=\"0\"/>" +
                 other +
                 "<I3 HOST=\"h\" PORT=\"1\" CHANNEL=\"3\" PREVIEW=\"2\"/></Iadmin>"
                 "<Iguard SPLITTER=\"1\"><I1 HOST=\"h\" PORT=\"1\" CHANNEL=\"2\" PREVIEW=\"0\"/></Iguard>"
                 "<IGroup SPLITTER=\"9\" GROUP=\"1\" GId=\"1\" GPreview=\"0\">"
                 "<I1 HOST=\"h\" PORT=\"1\" CHANNEL=\"1\" PREVIEW=\"0\"/></IGroup></Root>\n");
  const TWorkDesktop forget(&view_, file_);
  ASSERT_TRUE(forget.ForgetDevice("h", 1));
  const auto cells = [&](const std::string& user) {
    TWorkDesktop d(&view_, file_);
    d.UserName = user;
    d.Load(false, false);
    std::vector<std::string> hosts;
    TWorkData item;
    for (int i = 0; d.GetItem(i, &item); ++i) hosts.push_back(item.HOST + ":" + std::to_string(item.PORT));
    return std::make_pair(hosts, d.SPLITTER);
  };
  EXPECT_EQ(cells("admin"), std::make_pair(std::vector<std::string>{"h:2"}, uint8_t{4}));
  EXPECT_EQ(cells("guard"), std::make_pair(std::vector<std::string>{}, uint8_t{1}));
  EXPECT_EQ(cells("Group"), std::make_pair(std::vector<std::string>{}, uint8_t{9}));
  EXPECT_NE(ReadBytes(file_).find("GPreview=\"0\""), std::string::npos);
  // Nothing of it left, or no file at all: nothing to do, and no file is made.
  EXPECT_TRUE(forget.ForgetDevice("h", 1));
  std::filesystem::remove(file_);
  EXPECT_TRUE(forget.ForgetDevice("h", 2));
  EXPECT_FALSE(std::filesystem::exists(file_));
}

}  // namespace
