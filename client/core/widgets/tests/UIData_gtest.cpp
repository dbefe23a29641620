// The skin data from skin.ini, the skin folder choice, the picture loaders and the skinned button.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "client/core/widgets/UIData.h"
#include "compat/paths.h"
#include "tests/support/TestHome.h"

namespace {

namespace fs = std::filesystem;
using corvel::TUIData;

// Loads skin folders into TUIData and bitmaps through the picture loaders, and checks the colours,
// fonts and pictures that result. LoadSkin reads skin.ini from the folder it is given; what the
// file leaves out takes a default, and for some colours that default is MainColor. The blue skin
// is read from beside the program, the other inputs from folders made here under the test home,
// one name per test so that they do not see each other's files. SkinButton takes its pictures from
// the data installed with SetUIData, so that call must come first.
fs::path Folder(const char* name) {
  const fs::path p = corvel::test::HomeDir() / name;
  fs::create_directories(p);
  return p;
}

TEST(UIDataTest, AFolderWithoutSkinIniGivesTheDefaults) {
  TUIData data;
  data.MainColor = 1;  // whatever it held
  data.LoadSkin(Folder("empty").string());
  EXPECT_EQ(data.MainColor, 0xF0CAA6u);
  EXPECT_EQ(data.QlxColor, 0xFF0000u);
  // These three have no fixed default of their own; they are compared with MainColor because they
  // follow it.
  EXPECT_EQ(data.MsgListColor, data.MainColor);
  EXPECT_EQ(data.VideoToolColor, data.MainColor);
  EXPECT_EQ(data.MenuColor, data.MainColor);
  EXPECT_EQ(data.PlayTimeBarTitle, 0xF0CA74u);
  EXPECT_EQ(data.InfoFontColor, 0xFFFFFFu);
  EXPECT_EQ(data.RecordGridColor, 0x00FF00u);
  EXPECT_EQ(data.FontName, "宋体");
  EXPECT_TRUE(data.ShowStartupWindow);
  EXPECT_FALSE(data.BtnNormal.HasGraphic());
}

TEST(UIDataTest, DecimalAndDollarValuesAndTheKeysThatFollowMainColor) {
  const fs::path dir = Folder("custom");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // LoadSkin reads it.
  std::ofstream(dir / "skin.ini") << "[color]\r\n"
                                     "mainColor = $00112233\r\n"
                                     "QlxColor=255\r\n"
                                     "FrameColor=not a number\r\n"
                                     "MenuColor=$ABCDEF\r\n"  // a [UI] key in the wrong section
                                     "[UI]\r\n"
                                     "MenuStyle=2\r\n"
                                     "ShowStartupWindow=0\r\n"
                                     "FontName=Sans\r\n"
                                     "MenuFontColor=$FF\r\n";
  TUIData data;
  data.LoadSkin(dir.string());
  // The dollar sign marks hexadecimal, and the spaces around the equals sign do not count; 255
  // below has no sign and is read as decimal.
  EXPECT_EQ(data.MainColor, 0x112233u);
  EXPECT_EQ(data.QlxColor, 255u);
  // An unreadable value gives the built-in default, not the main colour 0x112233 that this file
  // sets.
  EXPECT_EQ(data.FrameColor, 0xF0CAA6u);
  // Keys that are absent follow the main colour from the file, not the built-in one.
  EXPECT_EQ(data.MsgListColor, 0x112233u);
  EXPECT_EQ(data.VideoToolColor, 0x112233u);
  EXPECT_EQ(data.MenuColor, 0x112233u);
  EXPECT_EQ(data.MenuStyle, 2);
  EXPECT_FALSE(data.ShowStartupWindow);
  EXPECT_EQ(data.FontName, "Sans");
  EXPECT_EQ(data.MenuFontColor, 0xFFu);
}

TEST(UIDataTest, TheBlueSkinIsTheFallbackFolderAndCarriesItsPictures) {
  const std::string blue = (compat::ProgramDir() / "skin" / "blue").string() + "/";
  // The folder comes back with a trailing slash, so file names can be appended to it directly, as
  // the loop below does.
  EXPECT_EQ(corvel::SkinFolderFor(0), blue);
  EXPECT_EQ(corvel::SkinFolderFor(3), blue);  // no skin/3 beside the program
  EXPECT_EQ(corvel::SkinFolderFor(6), blue);
  TUIData data;
  data.LoadSkin(blue);
  EXPECT_TRUE(data.BtnNormal.IsBitmap);
  EXPECT_EQ(data.BtnNormal.Image.size(), QSize(68, 26));
  EXPECT_TRUE(data.BtnHot.HasGraphic());
  EXPECT_TRUE(data.BtnDown.HasGraphic());
  EXPECT_FALSE(data.BtnDisabled.HasGraphic());
  EXPECT_EQ(data.FrameColor, 0xFF953Du);
  for (const char* name :
       {"MsgBar.png", "MsgboxClose.png", "MsgboxClose1.png", "MsgboxClose2.png", "Question.png", "Waiting.gif"})
    EXPECT_FALSE(QImage(QString::fromStdString(blue + name)).isNull()) << name;

  // Installs a copy, so that data stays here to compare the button's pictures with.
  corvel::SetUIData(std::make_unique<TUIData>(data));
  corvel::TImgBtn button;
  corvel::SkinButton(&button);
  EXPECT_EQ(button.Pic().Image, data.BtnNormal.Image);
  EXPECT_EQ(button.PicOver().Image, data.BtnHot.Image);
  EXPECT_EQ(button.PicDown().Image, data.BtnDown.Image);
  // Removes the installed skin again, so that it does not reach later tests.
  corvel::SetUIData(nullptr);
}

TEST(UIDataTest, FuchsiaLoadsTransparentAndAMissingFileKeepsThePicture) {
  // This format has no alpha channel, so any transparency found after loading comes from the
  // loader. The two marks lie in different rows and columns, which would show up a mirrored
  // picture.
  QImage bmp(4, 2, QImage::Format_RGB32);
  bmp.fill(QColor(10, 20, 30));
  bmp.setPixelColor(1, 0, QColor(255, 0, 255));
  bmp.setPixelColor(3, 1, QColor(255, 0, 255));
  const std::string file = (Folder("pictures") / "mark.bmp").string();
  ASSERT_TRUE(bmp.save(QString::fromStdString(file)));

  QImage picture;
  corvel::LoadGraphicFile(picture, file);
  ASSERT_EQ(picture.size(), QSize(4, 2));
  EXPECT_EQ(qAlpha(picture.pixel(1, 0)), 0);
  EXPECT_EQ(qAlpha(picture.pixel(3, 1)), 0);
  // The colour compared with is opaque, so this also checks that other pixels do not turn
  // transparent.
  EXPECT_EQ(picture.pixelColor(0, 0), QColor(10, 20, 30));
  // A failed load must leave the earlier picture in place, not an empty one; the same is checked
  // for LoadPictureFile below.
  corvel::LoadGraphicFile(picture, file + ".missing");
  EXPECT_EQ(picture.size(), QSize(4, 2));

  corvel::TPicture kept = corvel::TPicture::Bitmap(bmp);
  corvel::LoadPictureFile(kept, file + ".missing");
  EXPECT_EQ(kept.Image, bmp);
  corvel::LoadPictureFile(kept, file);
  EXPECT_TRUE(kept.IsBitmap);
}

}  // namespace
