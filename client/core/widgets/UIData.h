#pragma once
// The skin data of the client (TUIData): the colours, the font and the button pictures of the
// current skin folder, read from its "skin.ini"; the picture loaders that never fail on a missing
// file; and the skin's look on a picture button. GUI thread (pictures are GUI objects).
//
// skin.ini: section [COLOR] holds the colour keys, section [UI] the keys MenuStyle, FontName,
// ShowStartupWindow, FontColor, MenuFontColor and MenuColor. Values are decimal ("15780518") or
// hexadecimal after '$' ("$F0CAA6"); a missing key or a value that is not a number takes the
// default. Colours are $00BBGGRR. Keys and sections compare without regard to case.

#include <QImage>
#include <memory>
#include <string>

#include "client/controls/ControlTypes.h"
#include "client/controls/KvStdCtrls.h"

namespace corvel {

class TUIData {
 public:
  TUIData() = default;  // the four pictures start empty

  // Reads Folder/skin.ini (missing keys take the defaults) and the three button pictures
  // (Normalbtn.bmp, Normalbtn1.bmp, Normalbtn2.bmp; a missing one leaves its picture empty).
  void LoadSkin(const std::string& SkinFolder);

  TColor PlayDateColor = 0xF0CAA6;
  TColor DeviceTreeColor = 0xF0CAA6;
  TColor PlayTimeBarTitle = 0xF0CA74;
  TColor PlayTimeBarColor = 0xF0CAA6;
  TColor MainColor = 0xF0CAA6;
  TColor MessageBoxColor = 0xF0CAA6;
  int MenuStyle = 0;
  std::string FontName = "宋体";
  TColor BarLineColor = 0;
  TColor MsgListColor = 0xF0CAA6;  // MainColor when skin.ini lacks it
  TColor MsgListFontColor = 0;
  bool ShowStartupWindow = true;
  TColor FontColor = 0;
  TColor VideoToolColor = 0xF0CAA6;  // MainColor when skin.ini lacks it
  TColor QlxColor = 0xFF0000;
  TColor InfoFontColor = 0xFFFFFF;
  TColor MenuFontColor = 0;
  TColor MenuColor = 0xF0CAA6;  // MainColor when skin.ini lacks it
  TColor FrameColor = 0xF0CAA6;
  TColor WaitFormColor = 0xF0CAA6;
  TColor RecordGridColor = 0x00FF00;
  TColor SelectedColor = 0xF0CAA6;
  TColor PreviewBarColor = 0xF0CAA6;
  int SkinIndex = 0;  // the applied skin, set by the main window; -1 for its black scheme
  TColor TitleFontColor = 0;
  TColor PreviewFontColor = 0;

  // Picture-button faces: normal, hot, pressed, and disabled (never loaded, stays empty).
  TPicture BtnNormal;
  TPicture BtnHot;
  TPicture BtnDown;
  TPicture BtnDisabled;
};

// The one skin data of the process: made by the main window at start-up; null before (callers
// then keep their own look).
TUIData* UIData();
void SetUIData(std::unique_ptr<TUIData> data);

// The skin folder for the setting SKINUI: "<program folder>/skin/<n>/" when n is 1..5 and that
// folder exists, else "<program folder>/skin/blue/".
std::string SkinFolderFor(int skinui);
// The current skin folder (PureAPI's SkinPath) or, when none is set, the default one above.
std::string CurrentSkinFolder();

// Loads the file into the picture; fuchsia ($FF00FF) pixels become transparent. A missing or
// unreadable file leaves the picture as it was.
void LoadGraphicFile(QImage& Graphic, const std::string& FileName);
// The skin folder's icon "ico/<Number>.ico"; null when the file is
// missing or does not load.
QImage SkinIcon(const std::string& Folder, int Number);
// Loads the file into the picture (a bitmap when it is a BMP); errors leave it as it was.
void LoadPictureFile(TPicture& Picture, const std::string& FileName);

// Without skin data nothing; otherwise the button's normal, hot, pressed and disabled faces
// become the skin's four pictures.
void SkinButton(TImgBtn* Button);

}  // namespace corvel
