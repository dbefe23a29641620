// Tab 7 against the simulator: channels and "All", the exposure limits in milliseconds, the
// edits' bounds, the slow shutter, and the save's outcomes.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTest>

#include "plugins/marlin/config/CameraPage.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"

namespace marlin::test {
namespace {

Bytes Ability(std::initializer_list<int32_t> speeds) {
  Bytes b(176, 0);
  SetI32(b, 0, static_cast<int32_t>(speeds.size()));
  size_t at = 4;
  for (int32_t s : speeds) {
    SetI32(b, at, s);
    at += 4;
  }
  return b;
}

Bytes Camera(int ch) {
  Bytes b = RandomBlock(84, 94, ch);
  const std::pair<size_t, int32_t> fields[] = {{0, 1},    {4, 2},      {8, 40},  {12, 0},  {16, 2}, {20, 0},
                                               {24, 500}, {28, 40000}, {32, 70}, {36, 1},  {40, 1}, {44, 0},
                                               {48, 1},   {52, 2},     {56, 1},  {60, 30}, {64, 5}};
  for (const auto& [at, v] : fields) SetI32(b, at, v);
  return b;
}

class CameraTest : public ConfigTest {
 public:
  CCameraParamPage* Cameras(std::initializer_list<int32_t> speeds = {20000, 1000}) {
    Seed(95, -1, Ability(speeds));
    for (int ch = 0; ch < 4; ++ch) Seed(94, ch, Camera(ch));
    Start();
    LoginOk();
    dlg_->SelectTab(7);
    return Page<CCameraParamPage>(7);
  }
  static void Save(CCameraParamPage* page) { Ctl<QPushButton>(page, 1)->click(); }
};

TEST_F(CameraTest, ChannelsAllAndTheExposureLimits) {
  auto* page = Cameras();
  auto* channels = Ctl<QComboBox>(page, 1239);
  ASSERT_EQ(channels->count(), 5);
  EXPECT_EQ(channels->itemText(3), "4");
  EXPECT_EQ(channels->itemText(4), Tr("OneClick.All"));
  auto* exposure = Ctl<QComboBox>(page, 4479);
  ASSERT_EQ(exposure->count(), 3);
  EXPECT_TRUE(exposure->itemText(1).endsWith("_1/50"));
  EXPECT_EQ(Ctl<QLineEdit>(page, 1044)->text(), "0.500000");
  EXPECT_EQ(Ctl<QLineEdit>(page, 1046)->text(), "40.000000");
  EXPECT_EQ(Ctl<QComboBox>(page, 1560)->currentIndex(), 2);  // the stored slow shutter is the entry
  // The limits row holds the widest value whole ("80.000000"), each control beside the last, and
  // ends before the right-hand column.
  int right = 0;
  for (int id : {1549, 1044, 1569, 1550, 1046, 1570}) {
    QWidget* w = Ctl(page, id);
    EXPECT_GE(w->x(), right) << id;
    right = w->geometry().right() + 1;
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
      const QMargins m = edit->textMargins();
      EXPECT_GE(edit->width(),
                edit->fontMetrics().horizontalAdvance("80.000000") + 2 * frame + m.left() + m.right() + 4)
          << id;
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << id;
    }
  }
  EXPECT_LE(right, 400);
  Shot(dlg_.get(), "tab07-camera.png");
  // Typed past the bounds: AE 120 shows 100; a least time of 0.05 becomes 0.1 on leaving.
  auto* ae = Ctl<QLineEdit>(page, 1052);
  ae->clear();
  QTest::keyClicks(ae, "120");
  EXPECT_EQ(ae->text(), "100");
  auto* least = Ctl<QLineEdit>(page, 1044);
  least->setText("0.05");
  emit least->editingFinished();
  EXPECT_EQ(least->text(), "0.1");
  Type(page, 1046, "40");
  // Channel 2 with a manual speed: the limits hide and store 0.
  channels->setCurrentIndex(1);
  exposure->setCurrentIndex(2);
  EXPECT_FALSE(Ctl(page, 1044)->isVisibleTo(page));
  ClearLog();
  Save(page);
  EXPECT_EQ(Exchanges(), (std::vector<std::string>{"set 94 0", "set 94 1", "set 94 2", "set 94 3"}));
  EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
  const Bytes c0 = Stored(94, 0), c1 = Stored(94, 1);
  EXPECT_EQ(I32(c0, 8), 100);
  EXPECT_EQ(I32(c0, 24), 100);  // 0.1 ms
  EXPECT_EQ(I32(c0, 28), 40000);
  EXPECT_EQ(I32(c1, 20), 2);
  EXPECT_EQ(I32(c1, 24), 0);
  EXPECT_EQ(I32(c1, 28), 0);
  EXPECT_EQ(I32(c1, 52), 2);
  EXPECT_TRUE(OnlyChangedIn(seeds_[{94, 1}], c1, {{20, 12}}));  // 16 bytes at 68 and the rest kept

  // "All" writes the shown values (those of channel 1) into every channel.
  channels->setCurrentIndex(4);
  Type(page, 1051, "33");
  ClearLog();
  Save(page);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(I32(Stored(94, ch), 32), 33) << ch;
}

TEST_F(CameraTest, NoSpeedsAndTheSavesOutcomes) {
  auto* page = Cameras({});
  EXPECT_EQ(Ctl<QComboBox>(page, 4479)->count(), 1);
  // -11401 on channel 2: the others go on, then the question.
  Control("fault xm 94 1 write=-11401");
  answers_ = {kIdNo};
  ClearLog();
  Save(page);
  EXPECT_EQ(Exchanges().size(), 4u);
  EXPECT_EQ(boxes_.back().text, TranslateKey("ConfigNet.NeedReboot"));
  // 0 on channel 3: the save stops there and names the device's reason.
  Control("fault xm 94 1 clear");
  Control("fault xm 94 2 write=0");
  boxes_.clear();
  ClearLog();
  Save(page);
  EXPECT_EQ(Exchanges(), (std::vector<std::string>{"set 94 0", "set 94 1", "set 94 2"}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, TranslateKey("Error.SetConfigFail") + " " + CRemoteConfigDlg::ShowSdkError(0));
  // A short camera record leaves the page empty after a refresh.
  Control("fault xm 94 3 short=40");
  Ctl<QPushButton>(page, 1548)->click();
  EXPECT_EQ(page->Channels(), 0);
  EXPECT_EQ(Ctl<QComboBox>(page, 1239)->count(), 0);
}

}  // namespace
}  // namespace marlin::test
