#pragma once
// Small types the controls share: colours in the platform's $00BBGGRR form, the rounding of
// layout arithmetic, and where the default skin's pictures lie.

#include <QColor>
#include <QImage>
#include <QString>
#include <cmath>

#include "compat/types.h"

namespace corvel {

using TColor = COLORREF;  // $00BBGGRR

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clSkyBlue = 0xF0CAA6;
inline constexpr TColor clBtnFace = 0xF0F0F0;

inline QColor ToQColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
inline TColor FromQColor(const QColor& c) {
  return ::RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

// Nearest integer, halves to even (the layout and progress arithmetic of the controls).
inline int RoundHalfEven(double v) {
  return static_cast<int>(std::nearbyint(v));
}

// The skin's pictures mark what is not drawn with the key colour, fuchsia ($FF00FF): its pixels
// made transparent (the image then ARGB32; an image without one is left as it was). Every
// picture loaded from a file passes here, so no key colour is ever shown.
void ClearKeyColour(QImage& image);

// The default skin folder beside the program ("skin"), and a picture in it by relative name;
// a null image when the file is missing or unreadable.
QString SkinDir();
QImage LoadSkinImage(const QString& relative);

}  // namespace corvel
