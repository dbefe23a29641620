// The colour panel, the search panel and the make chooser, with their screenshots.
#include <gtest/gtest.h>

#include <QApplication>

#include "client/core/SettingsFile.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "client/playback/widgets/wsSetColor.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

using test::Until;

TEST(ColourPanel, DefaultSetsFiftyEverywhereAndReportsSettersRaiseNothing) {
  TfrmSetColor panel;
  panel.resize(220, 260);
  panel.show();
  std::vector<int> reports;
  panel.OnColorChange = [&](TfrmSetColor*, uint8_t all) { reports.push_back(all); };

  // A setter moves the bar (once its posted message is taken) and the label, and reports nothing.
  panel.SetBrightness(70);
  panel.SetContrast(10);
  panel.SetSaturation(0);
  panel.SetHue(100);
  EXPECT_EQ(panel.Edit2->text(), "70");
  ASSERT_TRUE(Until([&] { return panel.GetBrightness() == 70 && panel.GetHue() == 100; }));
  EXPECT_EQ(panel.GetContrast(), 10);
  EXPECT_EQ(panel.GetSaturation(), 0);
  QTest::qWait(20);
  EXPECT_TRUE(reports.empty());
  test::SaveShot(&panel, "playback", "colour-panel.png");

  panel.lbDefaultClick();
  for (QLabel* l : {panel.Edit1, panel.Edit2, panel.Edit3, panel.Edit4}) EXPECT_EQ(l->text(), "50");
  EXPECT_EQ(panel.GetBrightness() + panel.GetContrast() + panel.GetSaturation() + panel.GetHue(), 200);
  ASSERT_GE(reports.size(), 1u);
  for (int r : reports) EXPECT_EQ(r, 0);

  // A move of one bar (as the user's) reports once with its value in its label.
  reports.clear();
  panel.sbSaturation->SetPosition(33);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(panel.Edit3->text(), "33");
  panel.lbAppAllClick();
  EXPECT_EQ(reports.back(), 1);
}

TEST(SearchPanel, SettingsChooseTheItemsAndTheSearchStoresTheRecordType) {
  WriteSettingInt("SearchType", 2);
  WriteSettingInt("PlaySearchRecType", 5);
  TfrmPlayerTool tool;
  tool.resize(222, 420);
  tool.show();
  EXPECT_EQ(tool.GetSearchType(), 2);  // "Remote DVR"
  EXPECT_EQ(tool.GetRecordType(), 5);  // "Event Record"
  int searches = 0;
  tool.OnSearch = [&](QObject*) { ++searches; };
  tool.cmbRecType->setCurrentIndex(3);
  EXPECT_EQ(ReadSettingInt("PlaySearchRecType", -1), 5);  // stored only by the search
  tool.cmbSearchType->setCurrentIndex(1);
  EXPECT_EQ(ReadSettingInt("SearchType", -1), 1);  // stored at every change
  tool.btnSearchFileClick();
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(ReadSettingInt("PlaySearchRecType", -1), 3);
  tool.SetDate(45000.75);
  EXPECT_DOUBLE_EQ(tool.GetDate(), 45000.0);
  test::SaveShot(&tool, "playback", "search-panel.png");

  TfrmSelFileType chooser(&tool);
  chooser.SetMakes({{"Hik", 0}, {"DH", 1}, {"XM", 18}, {"HX", 6}});
  EXPECT_EQ(chooser.SelectedMake(), 0);
  chooser.cmbVendor->setCurrentIndex(2);
  EXPECT_EQ(chooser.SelectedMake(), 18);
  chooser.show();
  test::SaveShot(&chooser, "playback", "make-chooser.png");
}

}  // namespace
}  // namespace corvel
