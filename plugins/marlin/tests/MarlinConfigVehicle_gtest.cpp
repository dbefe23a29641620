// The vehicle tab's input rows and the state selection dialog against the simulator.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "plugins/marlin/tests/MarlinConfigTesting.h"

namespace marlin::test {
namespace {

// Rows 0, 2 and 3 in use (row 2 with its mode fixed), rows 8 and 9 of random bytes.
Bytes Vehicle105() {
  // Random fill first, so that bytes the page does not understand have values a save could visibly
  // damage. The loop then fixes known fields in ten 20-byte rows starting at byte 4; row 3, for
  // example, begins at 64. Bytes 2, 3 and 16 to 19 of a row stay random, as does what follows byte
  // 203.
  Bytes b = RandomBlock(320, 105, -1);
  for (int k = 0; k < 10; ++k) {
    const size_t r = 4 + 20 * static_cast<size_t>(k);
    b[r] = (k == 0 || k == 2 || k == 3) ? 1 : 0;
    b[r + 1] = 1;
    SetI32(b, r + 4, k == 2 ? 1 : 0);
    // The input index: row 0 gets 0, row 2 gets 2, row 3 gets 3. The rows in use thus start with
    // different inputs, and a clash arises only when a test makes one.
    SetI32(b, r + 8, k % 5);
    SetI32(b, r + 12, k % 2);
  }
  return b;
}

class VehicleTest : public ConfigTest {
 public:
  // Seeds go in before Start, so a test that needs another block of its own must seed it before
  // calling this, as the delay test does with 106. The alarm_in setting of 4 is what gives the
  // input lists their four numbered entries.
  CVehiclePage* Vehicle() {
    Bytes b9(144, 0);
    b9[78] = b9[79] = 1;
    Seed(9, -1, b9);
    Seed(105, -1, Vehicle105());
    Start("alarm_in = 4\n");
    LoginOk();
    dlg_->SelectTab(10);
    return Page<CVehiclePage>(10);
  }
  static QWidget* Input(CVehiclePage* p) { return p->SubTabs()->widget(0); }
};

TEST_F(VehicleTest, RowsForTheStatesInUseAndOneInputPerState) {
  auto* page = Vehicle();
  QWidget* input = Input(page);
  // Control numbers in a row are a base plus the row's index: 6624 + k, 6644 + k for the label,
  // 6664 + k for the input list and 6684 + k for the mode. Unused row 1 has no control and takes
  // no height, so row 3 sits at three steps of 35, not four.
  const int top = Ctl(input, 1058)->geometry().top();
  EXPECT_EQ(Ctl(input, 6624)->geometry().top(), top + 35);
  EXPECT_EQ(Ctl(input, 6626)->geometry().top(), top + 70);
  EXPECT_EQ(Ctl(input, 6627)->geometry().top(), top + 105);
  EXPECT_EQ(Ctl(input, 6625), nullptr);
  EXPECT_EQ(Ctl<QLabel>(input, 6646)->text(), Tr("CarFunc.RightFrontDoor"));
  auto* list = Ctl<QComboBox>(input, 6664);
  ASSERT_EQ(list->count(), 5);  // four inputs and "全"
  EXPECT_EQ(list->itemText(3), Tr("ConfigAlarm.AlarmIn") + "4");
  EXPECT_EQ(list->itemText(4), QString::fromUtf8("全"));
  EXPECT_FALSE(Ctl(input, 6686)->isEnabled());  // its mode is fixed
  EXPECT_TRUE(Ctl(input, 6684)->isEnabled());
  Shot(dlg_.get(), "tab10-vehicle-inputs.png");
  // Shown again: each row once.
  dlg_->SelectTab(0);
  dlg_->SelectTab(10);
  // Counted by object name, because a lookup of one control would not notice a second copy left by
  // the repeated selection.
  EXPECT_EQ(input->findChildren<QComboBox*>("6664").size(), 1);
  // Row 3 choosing row 0's input: the warning, and row 3 left without one.
  Ctl<QComboBox>(input, 6667)->setCurrentIndex(0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "已存在其他输入口");
  EXPECT_EQ(boxes_[0].title, "警告!");
  EXPECT_EQ(Ctl<QComboBox>(input, 6667)->currentIndex(), -1);
  ClearLog();
  Ctl<QPushButton>(page, 1096)->click();
  const Bytes b = Stored(105, -1);
  // Row 3's input lies at 4 + 60 + 8 = 72. The cleared choice is stored as -1, while row 0 keeps
  // the input it had first.
  EXPECT_EQ(I32(b, 4 + 20 * 3 + 8), -1);
  EXPECT_EQ(I32(b, 4 + 8), 0);
  EXPECT_TRUE(OnlyChangedIn(seeds_[{105, -1}], b, {{4 + 20 * 3 + 8, 4}}));
}

TEST_F(VehicleTest, StateSelectionSendsOnlyAChange) {
  auto* page = Vehicle();
  QWidget* input = Input(page);
  // OK without a click: nothing sent.
  SetDialogRunner([](QDialog& d) {
    // The runner stands in for the user inside the dialog, so it has to be set before the click
    // that opens it.
    Ctl<QPushButton>(&d, 1)->click();
    return d.result();
  });
  ClearLog();
  Ctl<QPushButton>(input, 1576)->click();
  EXPECT_TRUE(LogLines("set cmd=105").empty());
  // A box checked and unchecked again is a change: the record goes as it was read.
  SetDialogRunner([](QDialog& d) {
    // Inside the dialog the boxes are numbered 1575 + k, so 1576 is row 1 and 1582 is row 7. The
    // page's button that opens the dialog is also 1576, but it is looked up under another parent.
    Ctl<QCheckBox>(&d, 1576)->click();
    Ctl<QCheckBox>(&d, 1576)->click();
    Ctl<QCheckBox>(&d, 1582)->click();
    Ctl<QPushButton>(&d, 1)->click();
    return d.result();
  });
  Ctl<QPushButton>(input, 1576)->click();
  SetDialogRunner({});
  ASSERT_EQ(LogLines("set cmd=105").size(), 1u);
  EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
  const Bytes b = Stored(105, -1);
  EXPECT_EQ(b[4 + 20 * 7], 1);                                          // "CarFunc.BackDoor" in use
  // Row 1 was toggled twice and ends as it began, which leaves byte 4 + 140 = 144 as the one
  // difference from the seed.
  EXPECT_TRUE(OnlyChangedIn(seeds_[{105, -1}], b, {{4 + 20 * 7, 1}}));  // rows 8 and 9 as read
  // A refusal names the device's reason.
  Control("fault xm 105 -1 write=-11300");
  SetDialogRunner([](QDialog& d) {
    Ctl<QCheckBox>(&d, 1575)->click();
    Ctl<QPushButton>(&d, 1)->click();
    return d.result();
  });
  // Emptied so that index 0 is the box of this refusal and not one from the save above.
  boxes_.clear();
  Ctl<QPushButton>(input, 1576)->click();
  SetDialogRunner({});
  EXPECT_EQ(boxes_.at(0).text, TranslateKey("Error.SetConfigFail") + " " + TranslateKey("Error.NoPower"));
}

TEST_F(VehicleTest, DelaysFollowTheirBoxesAndAnEmptyDelayIsZero) {
  // Bytes 0 and 1 are the two check boxes, the integers at 4 and 8 their delays. Bytes 2 and 3
  // keep their random values to show that a save carries them through.
  Bytes b106 = RandomBlock(12, 106, -1);
  b106[0] = 1;
  b106[1] = 0;
  SetI32(b106, 4, 15);
  SetI32(b106, 8, 20);
  Seed(106, -1, b106);
  auto* page = Vehicle();
  QWidget* delay = page->Delay();
  EXPECT_TRUE(Ctl(delay, 1044)->isEnabled());
  EXPECT_FALSE(Ctl(delay, 1046)->isEnabled());
  Ctl<QCheckBox>(delay, 1580)->click();
  EXPECT_TRUE(Ctl(delay, 1046)->isEnabled());
  Type(delay, 1044, "");
  ClearLog();
  Ctl<QPushButton>(page, 1096)->click();
  const Bytes b = Stored(106, -1);
  EXPECT_EQ(I32(b, 4), 0);
  EXPECT_EQ(b[1], 1);
  // Switching the second delay on does not reset it: the 20 loaded while its field was disabled is
  // saved again.
  EXPECT_EQ(I32(b, 8), 20);
  EXPECT_TRUE(OnlyChangedIn(b106, b, {{1, 1}, {4, 4}}));  // bytes 2 and 3 as loaded
}

TEST_F(VehicleTest, TextLinesReplaceEachOtherOnThePagesThread) {
  auto* page = Vehicle();
  QWidget* text = page->SubTabs()->widget(2);
  auto* edit = Ctl<QLineEdit>(text, 1044);
  Ctl<QPushButton>(text, 1642)->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "success in start");
  EXPECT_EQ(Control("text xm speed 42 km/h"), "ok sent=1");
  // The line arrives some time after the simulator has sent it, hence the repeated check.
  // Comparing the whole text also proves that the second line replaces the first instead of being
  // appended.
  EXPECT_TRUE(corvel::test::Until([&] { return edit->text() == "speed 42 km/h"; }));
  Control("text xm door open");
  EXPECT_TRUE(corvel::test::Until([&] { return edit->text() == "door open"; }));
  Ctl<QPushButton>(text, 1643)->click();
  EXPECT_EQ(boxes_.back().text, "success in stop!");
  // The device must have seen the close before the last line is sent; otherwise it could still
  // count a receiver and answer sent=1.
  EXPECT_TRUE(corvel::test::Until([&] { return !LogLines("text close").empty(); }));
  EXPECT_EQ(Control("text xm later"), "ok sent=0");
}

}  // namespace
}  // namespace marlin::test
