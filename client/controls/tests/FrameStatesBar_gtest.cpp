/*
 * Drives a camera bar inside a shown parent widget and reads back its height, the places of its
 * buttons, the name label's hint and the effect of clicks. The fixture loads the pictures, then
 * sizes and shows the bar. The tests set a button mask or a new geometry, which the bar turns into
 * a layout, and compare it with worked pixel values.
 */
#include "client/controls/FrameStatesBar.h"

#include <gtest/gtest.h>

#include <QTest>
#include <memory>

namespace corvel {
namespace {

struct CamBar : ::testing::Test {
  std::unique_ptr<QWidget> cell = std::make_unique<QWidget>();
  TfrmCamBar* bar = new TfrmCamBar(cell.get());
  CamBar() {
    cell->resize(300, 200);
    bar->LoadPictures();
    bar->setGeometry(0, 0, 300, bar->height());
    bar->show();
    cell->show();
    // Non-fatal on purpose: the ASSERT macros contain a return statement that a constructor does
    // not allow.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(cell.get()));
  }
};

TEST_F(CamBar, IsTwentyPixelsHighWithSixteenPixelButtons) {
  EXPECT_EQ(bar->height(), 20);
  EXPECT_EQ(bar->Button(0)->size(), QSize(16, 16));
  EXPECT_EQ(bar->Button(0)->y(), 2);
  EXPECT_TRUE(bar->Button(0)->Pic().HasGraphic()) << "skin pictures";
}

TEST_F(CamBar, MaskChoosesTheVisibleButtonsCountedFromTheRight) {
  bar->SetButtonMask(3);
  bar->LayoutButtons();
  EXPECT_EQ(bar->GetButton(0), bar->Button(0));
  EXPECT_EQ(bar->GetButton(1), bar->Button(1));
  // A slot is 18 pixels wide, counted from the right edge: 300 - 18 = 282 for button 0, 300 - 36 =
  // 264 for button 1.
  EXPECT_EQ(bar->GetButton(0)->x(), 300 - 18);
  EXPECT_EQ(bar->GetButton(1)->x(), 300 - 36);
  // Index 7 lies past the two visible buttons and yields entry 0.
  EXPECT_EQ(bar->GetButton(7), bar->GetButton(0));

  // Mask 2 has just bit 1 set, so button 1 moves into the rightmost slot and becomes entry 0.
  bar->SetButtonMask(2);
  bar->LayoutButtons();
  EXPECT_EQ(bar->GetButton(0), bar->Button(1));
  EXPECT_EQ(bar->Button(1)->x(), 300 - 18);
  EXPECT_TRUE(bar->Button(0)->isHidden());
  EXPECT_EQ(bar->VisibleCount(), 1);
  // The same mask again keeps the position table (entry 1 still names button 1 from mask 3).
  bar->SetButtonMask(2);
  EXPECT_EQ(bar->GetButton(1), bar->Button(1));
}

TEST_F(CamBar, NameShowsItsHintWhenItsBytesDoNotFit) {
  // 20 bytes in GB2312: ten Chinese characters.
  bar->EditCamera->setText(QStringLiteral("一二三四五六七八九十"));
  bar->setGeometry(0, 0, 150, 20);
  EXPECT_TRUE(bar->NameHintShown());  // 150 < 9 * 20
  bar->setGeometry(0, 0, 200, 20);
  EXPECT_FALSE(bar->NameHintShown());  // the label is 200 wide: 200 > 180
  // With buttons, the label ends where the leftmost visible button begins.
  bar->SetButtonMask(3);
  bar->setGeometry(0, 0, 260, 20);
  EXPECT_EQ(bar->EditCamera->width(), 260 - 36);
}

TEST_F(CamBar, ClicksReachTheCallbackWhichDecidesTheFlip) {
  bar->SetButtonMask(3);
  bar->setGeometry(0, 0, 300, 20);
  std::vector<int> indexes;
  bool flip = true;
  // The value left in clicked decides whether Down flips; the second click leaves false, so the
  // button stays down.
  bar->OnButtonClick = [&](QObject*, int index, bool& clicked) {
    indexes.push_back(index);
    clicked = flip;
  };
  QTest::mouseClick(bar->Button(1), Qt::LeftButton, {}, QPoint(8, 8));
  EXPECT_TRUE(bar->Button(1)->Down());
  flip = false;
  QTest::mouseClick(bar->Button(1), Qt::LeftButton, {}, QPoint(8, 8));
  EXPECT_TRUE(bar->Button(1)->Down());
  // A click on the name label is reported as index -1.
  QTest::mouseClick(bar->EditCamera, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(indexes, (std::vector<int>{1, 1, -1}));
}

TEST_F(CamBar, OtherBarsShareThePictures) {
  TfrmCamBar other(cell.get());
  other.SharePictures(bar);
  EXPECT_EQ(other.Button(3)->Pic().Image, bar->Button(3)->Pic().Image);
  EXPECT_EQ(other.Button(3)->PicDown().Image, bar->Button(3)->PicDown().Image);
  EXPECT_EQ(other.Button(3)->Style(), TButtonStyle::bsCheck);
}

}  // namespace
}  // namespace corvel
