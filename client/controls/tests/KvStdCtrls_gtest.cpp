/*
 * Checks an image button on a shown form: which face it shows by state and style, how captions and
 * gray copies are made, how it moves under the mouse, and how its action and callbacks are served.
 * Most tests read Shown(), the picture the button has composed, and tell the faces apart by
 * colour: blue normal, red down, green over, gray disabled. The last button test grabs the painted
 * widget instead, so that transparency and the form's ground are covered too. Order matters in
 * places, since picture setters are ignored while the button is disabled.
 */
#include "client/controls/KvStdCtrls.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <memory>

#include "client/controls/ControlTypes.h"
#include "tests/support/GuiWait.h"

namespace corvel {
namespace {

QImage Solid(int w, int h, QColor c) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(c);
  return image;
}

// A button on a shown form, with bitmap faces of three colours.
struct ImgBtn : ::testing::Test {
  std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
  TImgBtn* btn = new TImgBtn(form.get());
  // The faces have the button's own size, 68 by 26, so a picture pixel is also a button pixel.
  const TPicture normal = TPicture::Bitmap(Solid(68, 26, Qt::blue));
  const TPicture down = TPicture::Bitmap(Solid(68, 26, Qt::red));
  const TPicture over = TPicture::Bitmap(Solid(68, 26, Qt::green));

  ImgBtn() {
    form->resize(200, 100);
    btn->setGeometry(20, 30, 68, 26);
    btn->SetPic(normal);
    btn->SetPicDown(down);
    btn->SetPicOver(over);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  // Tests sample (1, 1), a corner that the centred caption does not reach, to learn which face is
  // in use.
  QRgb ShownAt(int x, int y) const { return btn->Shown().Image.pixel(x, y); }
};

TEST_F(ImgBtn, DownOnlyForToggleButtons) {
  btn->SetDown(true);
  // The default push style ignores SetDown, so the face stays blue; bsCheck accepts it.
  EXPECT_FALSE(btn->Down());
  EXPECT_EQ(ShownAt(1, 1), QColor(Qt::blue).rgb());
  btn->SetStyle(TButtonStyle::bsCheck);
  btn->SetCaption("OK");
  btn->SetDown(true);
  EXPECT_TRUE(btn->Down());
  EXPECT_EQ(ShownAt(1, 1), QColor(Qt::red).rgb());
  EXPECT_NE(btn->Shown().Image, down.Image) << "the caption is drawn on the down picture";
}

TEST_F(ImgBtn, DisabledButtonIgnoresPicturesAndShowsItsGrayCopy) {
  btn->SetEnabled(false);
  // Blue (0, 0, 255) averages to 85.
  EXPECT_EQ(ShownAt(1, 1), qRgb(85, 85, 85));
  // Pictures given while disabled are dropped rather than kept for later, so enabling brings back
  // the blue face.
  btn->SetPic(TPicture::Bitmap(Solid(68, 26, Qt::yellow)));
  btn->SetPicDown(TPicture::Bitmap(Solid(68, 26, Qt::yellow)));
  btn->SetPicOver(TPicture::Bitmap(Solid(68, 26, Qt::yellow)));
  btn->SetEnabled(true);
  EXPECT_EQ(ShownAt(1, 1), QColor(Qt::blue).rgb());
  EXPECT_EQ(btn->PicDown().Image, down.Image);
  EXPECT_EQ(btn->PicOver().Image, over.Image);
}

TEST_F(ImgBtn, GrayPictureAveragesTheChannels) {
  QImage image = Solid(4, 4, Qt::black);
  // (10 + 20 + 31) / 3 = 20.33, which gives 20. The pixel is off the diagonal, so a copy with rows
  // and columns swapped would read black here.
  image.setPixel(1, 2, qRgb(10, 20, 31));
  btn->SetPic(TPicture::Bitmap(image));
  btn->MakeGrayPicture();
  EXPECT_EQ(btn->PicGray().Image.pixel(1, 2), qRgb(20, 20, 20));
}

TEST_F(ImgBtn, PngPictureGetsNoCaptionAndNoGrayCopy) {
  // Graphic makes a picture that does not count as a bitmap, so it is shown as it is: no caption
  // is drawn on it and no gray copy is derived.
  const TPicture png = TPicture::Graphic(Solid(68, 26, Qt::blue));
  btn->SetPic(png);
  btn->SetCaption("OK");
  EXPECT_EQ(btn->Shown().Image, png.Image);
  btn->SetEnabled(false);
  EXPECT_FALSE(btn->PicGray().HasGraphic());
  EXPECT_EQ(btn->Shown().Image, png.Image);
  // With a gray picture given, the disabled button shows it.
  btn->SetEnabled(true);
  btn->SetPicGray(TPicture::Graphic(Solid(68, 26, Qt::gray)));
  btn->SetEnabled(false);
  EXPECT_EQ(ShownAt(1, 1), QColor(Qt::gray).rgb());
}

// Where the caption's ink lies on the shown picture (the leftmost dark-on-blue column).
int CaptionLeft(const QImage& image) {
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (image.pixel(x, y) != QColor(Qt::blue).rgb()) return x;
  // No caption found; the callers' lower limits turn this into a failure.
  return -1;
}
// Same search by rows. Both helpers need a plain blue face, as any other colour counts as ink.
int CaptionTop(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != QColor(Qt::blue).rgb()) return y;
  return -1;
}

TEST_F(ImgBtn, CaptionIsCentredAndShiftsWhilePressedExceptOnToggleButtons) {
  btn->SetPicDown(normal);  // the same face pressed, so only the caption moves
  btn->SetCaption("OK");
  const int left = CaptionLeft(btn->Shown().Image);
  const int top = CaptionTop(btn->Shown().Image);
  ASSERT_GT(left, 10);
  ASSERT_GT(top, 2);
  const int right = [&] {
    for (int x = 67; x >= 0; --x)
      for (int y = 0; y < 26; ++y)
        if (btn->Shown().Image.pixel(x, y) != QColor(Qt::blue).rgb()) return x;
    return -1;
  }();
  // Compares the free space on the left with that on the right, counted from the last column, 67.
  // Two pixels are allowed because glyphs do not fill their advance widths evenly.
  EXPECT_LE(std::abs(left - (67 - right)), 2) << "centred";

  QTest::mouseMove(btn, QPoint(30, 10));
  QTest::mousePress(btn, Qt::LeftButton, {}, QPoint(30, 10));
  // The pressed caption moves one pixel right and one down, measured against the position found
  // before the press.
  EXPECT_EQ(CaptionLeft(btn->Shown().Image), left + 1);
  EXPECT_EQ(CaptionTop(btn->Shown().Image), top + 1);
  QTest::mouseRelease(btn, Qt::LeftButton, {}, QPoint(30, 10));
  // The mouse is still over the button, yet the blue normal face must be back; on the green hover
  // face the search would stop at column 0.
  EXPECT_EQ(CaptionLeft(btn->Shown().Image), left);

  // On a toggle button the caption keeps its place during the press.
  btn->SetStyle(TButtonStyle::bsCheck);
  QTest::mousePress(btn, Qt::LeftButton, {}, QPoint(30, 10));
  EXPECT_EQ(CaptionLeft(btn->Shown().Image), left);
  QTest::mouseRelease(btn, Qt::LeftButton, {}, QPoint(30, 10));
}

TEST_F(ImgBtn, TheCaptionIsWholeOnAButtonWiderThanItsFaceOrNarrowerThanItsText) {
  const auto caption_right = [](const QImage& image) {
    for (int x = image.width() - 1; x >= 0; --x)
      for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) != QColor(Qt::blue).rgb()) return x;
    return -1;
  };
  // A face of 68 pixels on a button of 100: the face spans the button, the caption on it whole.
  btn->setGeometry(20, 30, 100, 26);
  btn->SetCaption("Search files");
  ASSERT_EQ(btn->Shown().Image.width(), 100);
  const int left = CaptionLeft(btn->Shown().Image), right = caption_right(btn->Shown().Image);
  // A caption composed on the 68-pixel face alone could not reach beyond column 67.
  EXPECT_GT(right, 68) << "cut at the face's edge";
  EXPECT_LE(std::abs(left - (99 - right)), 2) << "centred on the button";
  // Text wider than the button: drawn smaller, inside it.
  btn->setGeometry(20, 30, 60, 26);
  btn->SetCaption("Wednesday");
  EXPECT_GE(CaptionLeft(btn->Shown().Image), 1);
  // On 60 pixels, columns 1 to 58 leave one free column at each side.
  EXPECT_LE(caption_right(btn->Shown().Image), 58);
}

TEST_F(ImgBtn, DownOffsetMovesWhilePressedUnlessTheFormMovedIt) {
  btn->DownOffset = true;
  // Brings the mouse in while the button is at (20, 30), the place that a later press is measured
  // against.
  QTest::mouseMove(btn, QPoint(5, 5));
  QTest::mousePress(btn, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(btn->pos(), QPoint(21, 31));
  QTest::mouseRelease(btn, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(btn->pos(), QPoint(20, 30));

  btn->move(60, 30);  // moved by its form after the mouse came in
  // The button no longer stands where the mouse entered it, so neither the press nor the release
  // shifts it, and the form's placement is kept.
  QTest::mousePress(btn, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(btn->pos(), QPoint(60, 30));
  QTest::mouseRelease(btn, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(btn->pos(), QPoint(60, 30));
}

TEST_F(ImgBtn, HoverPicturesAndEventsByStyle) {
  int enters = 0;
  int leaves = 0;
  int clicks = 0;
  btn->OnMouseEnter = [&](TImgBtn*) { ++enters; };
  btn->OnMouseLeave = [&](TImgBtn*) { ++leaves; };
  btn->OnClick = [&](TImgBtn*) { ++clicks; };
  // Parks the mouse outside the button, so that the next move is a true enter. The counters are
  // cleared afterwards because this move may raise events itself.
  QTest::mouseMove(form.get(), QPoint(150, 80));
  enters = leaves = 0;
  QTest::mouseMove(btn, QPoint(5, 5));
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(ShownAt(1, 1), QColor(Qt::green).rgb());
  QTest::mouseClick(btn, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(ShownAt(1, 1), QColor(Qt::blue).rgb()) << "a push button returns to its normal picture";
  QTest::mouseMove(form.get(), QPoint(150, 80));
  EXPECT_EQ(leaves, 1);

  // bsAdvanced without DownOffset rises by one pixel on every enter and stays there.
  btn->SetStyle(TButtonStyle::bsAdvanced);
  QTest::mouseMove(btn, QPoint(5, 5));
  // From (20, 30) one pixel up and left; leaving does not undo it.
  EXPECT_EQ(btn->pos(), QPoint(19, 29));
  QTest::mouseMove(form.get(), QPoint(150, 80));
  EXPECT_EQ(btn->pos(), QPoint(19, 29));

  // bsCheck raises no enter or leave events; a click does not flip Down by itself.
  btn->SetStyle(TButtonStyle::bsCheck);
  enters = leaves = 0;
  QTest::mouseMove(btn, QPoint(5, 5));
  QTest::mouseClick(btn, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(form.get(), QPoint(150, 80));
  EXPECT_EQ(enters + leaves, 0);
  EXPECT_FALSE(btn->Down());
}

TEST_F(ImgBtn, ActionLinkDrivesEnabledStateAndClicks) {
  QAction action;
  int triggered = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
  btn->SetAction(&action);
  action.setEnabled(false);
  EXPECT_FALSE(btn->Enabled());
  EXPECT_EQ(ShownAt(1, 1), qRgb(85, 85, 85));
  action.setEnabled(true);
  QTest::mouseClick(btn, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(triggered, 1);
  int clicks = 0;
  // With OnClick set, a click goes to the callback instead of the action: clicks becomes 1 while
  // triggered stays at 1.
  btn->OnClick = [&](TImgBtn*) { ++clicks; };
  QTest::mouseClick(btn, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(triggered, 1);
  // Cuts the link, so disabling the action afterwards leaves the button enabled.
  btn->SetAction(nullptr);
  action.setEnabled(false);
  EXPECT_TRUE(btn->Enabled());
}

// What a button draws, as the screen gets it (grab): a button without a picture (none in the
// skin) shows its caption on a plain face, also pressed and disabled; a bitmap drawn on the key
// colour (a glyph on fuchsia) shows its glyph and caption with the form's ground where the key
// was, and no fuchsia, also in its gray copy.
TEST_F(ImgBtn, EveryButtonDrawsItsPictureOrItsCaptionAndNoKeyColour) {
  QPalette ground = form->palette();
  // A colour that neither the glyph nor the key uses, so finding it in a grab proves that the form
  // shows through.
  ground.setColor(QPalette::Window, QColor(200, 230, 200));
  form->setPalette(ground);
  form->setAutoFillBackground(true);
  auto* bare = new TImgBtn(form.get());
  bare->setGeometry(100, 30, 90, 40);
  bare->SetCaption("Search files");
  bare->SetPic(TPicture{});
  // Needed because a child added to a form that is already visible stays hidden until it is shown.
  bare->show();
  // The inner part of the 90 by 40 button, which keeps its edges out of the ink count.
  const QRect middle(10, 12, 70, 16);
  EXPECT_GT(test::InkPixels(test::Drawn(bare), middle), 20) << "the caption is drawn";
  QTest::mousePress(bare, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_GT(test::InkPixels(test::Drawn(bare), middle), 20) << "pressed";
  QTest::mouseRelease(bare, Qt::LeftButton, {}, QPoint(20, 20));
  bare->SetEnabled(false);
  EXPECT_GT(test::InkPixels(test::Drawn(bare), middle), 20) << "disabled";

  QTemporaryDir dir;
  QImage glyph(16, 16, QImage::Format_RGB32);
  glyph.fill(QColor(255, 0, 255));
  // An 8 by 8 square in the middle of the 16 by 16 image; the key colour surrounds it.
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) glyph.setPixel(x, y, qRgb(20, 40, 160));
  ASSERT_TRUE(glyph.save(dir.filePath("21.bmp"), "BMP"));
  // Loaded back from a file, since the key colour is turned transparent on the way through
  // FromFile: corner pixels get alpha 0, while the glyph at (8, 8) keeps its colour.
  const TPicture keyed = TPicture::FromFile(dir.filePath("21.bmp"));
  ASSERT_TRUE(keyed.IsBitmap);
  EXPECT_EQ(qAlpha(keyed.Image.pixel(0, 0)), 0);
  EXPECT_EQ(keyed.Image.pixel(8, 8), qRgb(20, 40, 160));
  for (bool with_caption : {false, true}) {
    SCOPED_TRACE(with_caption ? "with its caption" : "without a caption");
    auto* capture = new TImgBtn(form.get());
    capture->setGeometry(20, 60, 56, 28);
    // The caption is set before the picture, so SetPic has to compose it onto the new face.
    if (with_caption) capture->SetCaption("Capture");
    capture->SetPic(keyed);
    capture->show();
    const QImage shot = test::Drawn(capture);
    EXPECT_EQ(test::KeyColourPixels(shot), 0);
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(200, 230, 200)) << "the form's ground where the key was";
    EXPECT_GT(test::InkPixels(shot, shot.rect()), 10) << "the glyph is drawn";
    capture->SetEnabled(false);
    EXPECT_EQ(test::KeyColourPixels(test::Drawn(capture)), 0) << "disabled";
    // Counting fuchsia is not enough for the gray copy: an averaged key would be (255 + 0 + 255) /
    // 3 = 170, a plain gray. Finding the form's ground shows that the area stayed transparent.
    EXPECT_EQ(test::Drawn(capture).pixelColor(1, 1), QColor(200, 230, 200)) << "disabled";
  }
}

TEST(TPicture, BitmapFilesCarryCaptionsOtherFormatsDoNot) {
  EXPECT_TRUE(TPicture::FromFile(SkinDir() + "/button/normal.bmp").IsBitmap);
  const TPicture png = TPicture::FromFile(SkinDir() + "/cambar/button0.png");
  EXPECT_TRUE(png.HasGraphic());
  EXPECT_FALSE(png.IsBitmap);
  // A file that does not exist yields a picture without a graphic, which the caller can test for.
  EXPECT_FALSE(TPicture::FromFile(SkinDir() + "/no-such.bmp").HasGraphic());
}

}  // namespace
}  // namespace corvel
