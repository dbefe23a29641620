// Cruise tracks and preset names against real files: the text form of a track, ptzcruise.xml and
// PTZ.xml byte for byte (GB2312, their comments, channels counted from 0 and from 1), other
// devices kept, and hosts that XML names cannot hold as they are.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/main/CruiseMgr.h"
#include "client/main/PresetNames.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::mainwnd::LoadPresetNames;
using corvel::mainwnd::StorePresetName;
using corvel::mainwnd::TCruiseMgr;
using corvel::mainwnd::TCruiseNode;
using corvel::mainwnd::TCruisePoint;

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

std::string FixtureBytes(const std::string& name) {
  return ReadBytes(std::filesystem::path(CORVEL_SOURCE_DIR) / "client/main/tests/fixtures" / name);
}

std::vector<std::pair<int, int>> Points(const TCruiseNode& t) {
  std::vector<std::pair<int, int>> v;
  for (int i = 0; i < t.PointCount(); ++i) v.emplace_back(t.GetPoint(i)->Preset, t.GetPoint(i)->Dwell);
  return v;
}

TEST(CruiseText, GroupsOfSixReadWithTheirDefaults) {
  TCruiseNode t;
  t.AddPoint()->Preset = 2;
  t.GetPoint(0)->Dwell = 10;
  auto* p = t.AddPoint();
  p->Preset = 0;
  p->Dwell = 5;
  EXPECT_EQ(t.GetText(), "002010000005");
  struct Case {
    std::string text;
    std::vector<std::pair<int, int>> points;
  } cases[] = {
      {"002010000005", {{2, 10}, {0, 5}}},
      {"00201000000", {{2, 10}}},  // 11 characters: the tail is ignored
      {"00201x", {{2, 3}}},        // a dwell that is no number reads 3 s
      {"ab1010", {{0, 10}}},       // a preset that is no number reads 0
      {"25460000", {{254, 600}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    t.SetText(c.text);
    EXPECT_EQ(Points(t), c.points) << c.text;
  }
}

TEST(CruiseText, PointsMoveAndAreFoundByPreset) {
  TCruiseNode t;
  t.SetText("001001002002003003");
  TCruisePoint* last = t.GetPoint(2);
  t.MovePoint(last, 0);
  EXPECT_EQ(t.GetText(), "003003001001002002");
  t.MovePoint(last, 99);  // beyond the end: last
  EXPECT_EQ(t.GetText(), "001001002002003003");
  TCruisePoint stranger;
  t.MovePoint(&stranger, 0);  // not in the list: nothing
  EXPECT_EQ(t.PointCount(), 3);
  EXPECT_EQ(t.FindPoint(2), t.GetPoint(1));
  EXPECT_EQ(t.FindPoint(7), nullptr);
  t.RemovePoint(t.GetPoint(0));
  EXPECT_EQ(t.GetText(), "002002003003");
}

TEST(CruiseFile, SavesAllSixteenTracksOfTheCameraAndKeepsTheOthers) {
  const auto file = corvel::test::HomeDir() / "data" / "ptzcruise.xml";
  WriteBytes(file,
             "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root>\n  <H10.0.0.9>\n    <CH3 P1=\"001005\" N1=\"x\" "
             "/>\n  </H10.0.0.9>\n</Root>\n");
  // The dialog's prefix is the translated "Cruise Track" (here in Chinese: 巡航).
  TCruiseMgr m("\xE5\xB7\xA1\xE8\x88\xAA", file);
  m.Host = "192.168.1.10";
  m.Channel = 0;  // the first camera is CH0 here
  EXPECT_EQ(m.Load(), 1);
  EXPECT_EQ(m.Count(), 16);
  EXPECT_EQ(m.GetTrack(15)->Name, "\xE5\xB7\xA1\xE8\x88\xAA 16");
  EXPECT_EQ(m.GetTrack(16), nullptr);
  m.GetTrack(0)->SetText("002010000005");
  m.GetTrack(1)->Name = "Gate";
  EXPECT_EQ(m.Save(), 1);
  EXPECT_EQ(ReadBytes(file), FixtureBytes("ptzcruise.xml"));

  TCruiseMgr plain({}, file);  // the preview tool's: no prefix
  plain.Host = "192.168.1.10";
  plain.Load();
  EXPECT_EQ(plain.GetTrack(0)->GetText(), "002010000005");
  EXPECT_EQ(plain.GetTrack(1)->Name, "Gate");
  EXPECT_EQ(plain.GetTrack(2)->Name, "\xE5\xB7\xA1\xE8\x88\xAA 03");  // as stored
  plain.Host = "192.168.1.11";
  plain.Load();
  EXPECT_EQ(plain.GetTrack(2)->Name, "Cruise Track 03");
  EXPECT_EQ(plain.GetTrack(0)->PointCount(), 0);
}

TEST(CruiseFile, AHostXmlCannotNameRoundTrips) {
  const auto file = corvel::test::HomeDir() / "data" / "ptzcruise.xml";
  TCruiseMgr m({}, file);
  m.Host = "cam 1";
  m.Channel = 2;
  m.GetTrack(3)->SetText("007030");
  ASSERT_EQ(m.Save(), 1);
  EXPECT_NE(ReadBytes(file).find("<Hcam_x0020_1>"), std::string::npos);
  TCruiseMgr again({}, file);
  again.Host = "cam 1";
  again.Channel = 2;
  again.Load();
  EXPECT_EQ(again.GetTrack(3)->GetText(), "007030");
}

TEST(PresetFile, StoresAndClearsByPresetNumberUnderTheChannelFromOne) {
  const auto file = corvel::test::HomeDir() / "data" / "PTZ.xml";
  EXPECT_EQ(LoadPresetNames("10.0.0.7", 1, "None", file), std::nullopt);  // no file: nothing changes
  WriteBytes(file,
             "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<!--old-->\n<Root Ver=\"1\">\n  <_10.0.0.8>\n    <CH1 "
             "P1=\"Door\" />\n  </_10.0.0.8>\n</Root>\n");
  // Preset 5 of the second camera; preset 3 named in Chinese (大门), then preset 4 set and cleared.
  ASSERT_TRUE(StorePresetName("10.0.0.7", 1, 20, 4, "Gate", file));
  ASSERT_TRUE(StorePresetName("10.0.0.7", 1, 20, 2, "\xE5\xA4\xA7\xE9\x97\xA8", file));
  ASSERT_TRUE(StorePresetName("10.0.0.7", 1, 20, 3, "Yard", file));
  ASSERT_TRUE(StorePresetName("10.0.0.7", 1, 21, 3, "Yard", file));
  EXPECT_EQ(ReadBytes(file), FixtureBytes("PTZ.xml"));

  const auto names = LoadPresetNames("10.0.0.7", 1, "None", file);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 255u);
  EXPECT_EQ((*names)[4], "Gate");
  EXPECT_EQ((*names)[2], "\xE5\xA4\xA7\xE9\x97\xA8");
  EXPECT_EQ((*names)[3], "None");  // cleared: empty, reads as None
  EXPECT_EQ((*names)[254], "None");
  // A camera the file does not hold: an empty list.
  EXPECT_EQ(LoadPresetNames("10.0.0.7", 0, "None", file)->size(), 0u);
}

TEST(PresetFile, TheDeviceIsFoundAnywhereBelowTheRoot) {
  const auto file = corvel::test::HomeDir() / "data" / "PTZ.xml";
  WriteBytes(file, "<Root><Old><_h.example><ch1 P2=\"Dock\"/></_h.example></Old></Root>");
  const auto names = LoadPresetNames("H.EXAMPLE", 0, "None", file);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 255u);
  EXPECT_EQ((*names)[1], "Dock");
}

}  // namespace
