#pragma once
// The frame the client's borderless dialogs share: a title panel whose picture is the skin's
// "MsgBar.png", the caption in the skin's title colour, a close button ("MsgboxClose.png",
// "MsgboxClose1.png" under the mouse, "MsgboxClose2.png" pressed), a one-pixel frame in the
// skin's frame colour, and a press on the title that moves the window (the system move command).
// A missing picture is skipped: the part keeps its own look. GUI thread only.

#include <QColor>
#include <QLabel>
#include <QWidget>

#include "client/controls/KvStdCtrls.h"

namespace corvel {

// The system menu's move command (SC_MOVE | HTCAPTION).
inline constexpr int kSystemMoveCommand = 61458;

// The skin's title picture ("MsgBar.png", fuchsia transparent) onto TitlePicture and its three
// close-button pictures onto Close; a missing picture leaves that part as it was.
void SkinTitleParts(QLabel* TitlePicture, TImgBtn* Close);

class TBorderlessFrame {
 public:
  // Builds the title panel (Height pixels) across the top of Window, Width pixels wide, and the
  // close button at its right end; the close button closes the window.
  TBorderlessFrame(QWidget* Window, int Width, int Height);

  // Takes the skin's pictures and colours (the current skin folder and UIData, UIData.h).
  void ApplySkin();
  // The frame in the frame colour, for the window's paint event.
  void Paint(QWidget* Window) const;
  // Moves the window with the mouse (the system move command); for a press on a part of the title.
  static void StartMove(QWidget* Window);

  QWidget* pnTitle = nullptr;
  QLabel* imgBack = nullptr;
  QLabel* lbTitle = nullptr;
  TImgBtn* imgBtnClose = nullptr;
  QColor FrameColor = QColor(0xA6, 0xCA, 0xF0);
};

}  // namespace corvel
