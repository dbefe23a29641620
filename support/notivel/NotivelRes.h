#pragma once
// The library's built-in pictures, by their resource numbers, drawn here in code: the icons 129
// to 133, the caption background 135, the corner notice's close button 1320 and the close button
// of balloon, toast and bar (6007 normal, 6011 hover and pressed). Loaded when first needed and
// kept until the library is unloaded. Also the painting the corner notice and the balloon share.

#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <cstdint>

namespace notivel {

// The icon of a built-in number (129..133); a null icon for other numbers.
const QIcon& BuiltInIcon(int number);
// The bitmaps 135, 1320, 6007 and 6011; a null pixmap for other numbers.
const QPixmap& BuiltInBitmap(int number);

// An icon argument of the exports: values up to max_index pick from the built-in list, larger
// ones are a caller's icon handle (compat/qt IconHandle). A null icon for a value that names no
// icon (or a missing built-in).
QIcon IconArgument(uintptr_t value, uintptr_t max_index, const int* built_in);

// The body gradient: for line y of a window h pixels high, red = 255 - y*255/(2h),
// green = 255 - y*128/(2h), blue = 255 (white at the top, light blue at the bottom).
void PaintNoticeGradient(QPainter& painter, int from_y, int to_y, int width, int height);

// The 13 x 13 close button of balloon, toast and bar: its place, and its hover image (6011)
// while the mouse is over it.
class CloseButton {
 public:
  QRect Rect;
  // Mouse moves and leaves of the window; repaints the button when its image changes.
  void Track(QWidget* window, const QPoint& mouse);
  void Leave(QWidget* window);
  void Paint(QPainter& painter) const;
  bool Hit(const QPoint& mouse) const { return Rect.contains(mouse); }

 private:
  bool hover_ = false;
};

// "宋体" 12 pixels (a CJK substitute where it is missing).
QFont SongFont(int pixel_size = 12, bool bold = false);

}  // namespace notivel
