/*
 * Draws the library's pictures in code on first request and keeps them in two maps, one for icons
 * and one for bitmaps. A lookup first makes sure the release routine is registered, then searches
 * its map, and draws only on a miss. The returned references point into the maps, so they end when
 * the application object is destroyed. CloseButton stores its hover state but no picture: it
 * fetches that by number at each paint.
 */
#include "support/notivel/NotivelRes.h"

#include <QCoreApplication>
#include <QPainterPath>
#include <map>

#include "compat/qt/WidgetHandle.h"

namespace notivel {

namespace {

QPixmap Blank(int w, int h) {
  QPixmap p(w, h);
  // A new QPixmap has undefined content; without this fill, the parts a drawing leaves uncovered
  // would show it.
  p.fill(Qt::transparent);
  return p;
}

// A round badge with a symbol: information, warning, error and the like.
QPixmap Badge(int size, QColor fill, const QString& symbol) {
  QPixmap p = Blank(size, size);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(fill);
  g.setPen(fill.darker(130));
  // The half-pixel inset keeps the one-pixel outline, centred on the ellipse's edge, inside the
  // pixmap: at size 16 it runs from 0.5 to 15.5.
  g.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
  g.setPen(Qt::white);
  QFont f = SongFont(size * 3 / 4, true);
  g.setFont(f);
  g.drawText(QRect(0, 0, size, size), Qt::AlignCenter, symbol);
  return p;
}

QPixmap CloseGlyph(int w, int h, QColor back, QColor cross) {
  QPixmap p = Blank(w, h);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  if (back.alpha() != 0) g.fillRect(p.rect(), back);
  g.setPen(QPen(cross, 1.6));
  // The inset comes from the width alone and serves both axes: 13 gives 3, so the strokes run
  // between 3 and 10.
  const int m = w / 4;
  g.drawLine(QPointF(m, m), QPointF(w - m, h - m));
  g.drawLine(QPointF(w - m, m), QPointF(m, h - m));
  return p;
}

// Adding to a std::map moves no existing entry, so references handed out earlier survive later
// additions.
std::map<int, QIcon>& Icons() {
  static std::map<int, QIcon> icons;
  return icons;
}
std::map<int, QPixmap>& Bitmaps() {
  static std::map<int, QPixmap> bitmaps;
  return bitmaps;
}

// Pictures must go while the application still stands: released when it is destroyed.
void ReleasePictures() {
  Icons().clear();
  Bitmaps().clear();
}
void WatchApplication() {
  // The static's initialiser runs once, so repeated lookups register the routine a single time.
  static bool once = [] {
    qAddPostRoutine(ReleasePictures);
    return true;
  }();
  (void)once;
}

}  // namespace

const QIcon& BuiltInIcon(int number) {
  WatchApplication();
  auto& icons = Icons();
  auto it = icons.find(number);
  if (it != icons.end()) return it->second;
  QIcon icon;
  switch (number) {
    case 129:  // information, 16 x 16
      icon = QIcon(Badge(16, QColor(40, 110, 210), "i"));
      break;
    case 130:  // warning, 16 x 16
      icon = QIcon(Badge(16, QColor(230, 160, 20), "!"));
      break;
    case 131:  // information, large
      icon = QIcon(Badge(32, QColor(40, 110, 210), "i"));
      break;
    case 132:  // notice, large
      icon = QIcon(Badge(32, QColor(40, 160, 90), "!"));
      break;
    case 133:  // error, large
      icon = QIcon(Badge(32, QColor(200, 50, 40), "x"));
      break;
    default:
      break;
  }
  // An unknown number is stored too, as a null icon, and later requests find it without reaching
  // the switch.
  return icons.emplace(number, icon).first->second;
}

const QPixmap& BuiltInBitmap(int number) {
  WatchApplication();
  auto& bitmaps = Bitmaps();
  auto it = bitmaps.find(number);
  if (it != bitmaps.end()) return it->second;
  QPixmap p;
  switch (number) {
    // The braces end the painter before the pixmap is copied into the map.
    case 135: {  // caption strip: a blue gradient, stretched by the notice
      p = QPixmap(8, 21);
      QPainter g(&p);
      QLinearGradient grad(0, 0, 0, 21);
      grad.setColorAt(0, QColor(90, 150, 230));
      grad.setColorAt(1, QColor(30, 80, 170));
      g.fillRect(p.rect(), grad);
      break;
    }
    case 1320:  // the corner notice's close button, on the caption's blue
      p = CloseGlyph(20, 20, QColor(0, 0, 0, 0), Qt::white);
      break;
    case 6007:
      p = CloseGlyph(13, 13, QColor(0, 0, 0, 0), QColor(90, 90, 90));
      break;
    case 6011:
      p = CloseGlyph(13, 13, QColor(200, 60, 50), Qt::white);
      break;
    default:
      break;
  }
  return bitmaps.emplace(number, p).first->second;
}

QIcon IconArgument(uintptr_t value, uintptr_t max_index, const int* built_in) {
  // The limit is inclusive: built_in needs max_index + 1 entries, and 0 picks the first one.
  if (value <= max_index) return BuiltInIcon(built_in[value]);
  return compat::IconFromHandle(reinterpret_cast<HICON>(value));
}

void PaintNoticeGradient(QPainter& painter, int from_y, int to_y, int width, int height) {
  if (height <= 0) return;
  for (int y = from_y; y < to_y; ++y) {
    const int red = 255 - y * 255 / (2 * height);
    const int green = 255 - y * 128 / (2 * height);
    painter.setPen(QColor(red, green, 255));
    painter.drawLine(0, y, width - 1, y);
  }
}

void CloseButton::Track(QWidget* window, const QPoint& mouse) {
  const bool hover = Rect.contains(mouse);
  // Mouse moves that don't cross the button's edge cause no repaint.
  if (hover == hover_) return;
  hover_ = hover;
  window->update(Rect);
}

void CloseButton::Leave(QWidget* window) {
  Track(window, QPoint(-1, -1));
}

void CloseButton::Paint(QPainter& painter) const {
  painter.drawPixmap(Rect.topLeft(), BuiltInBitmap(hover_ ? 6011 : 6007));
}

QFont SongFont(int pixel_size, bool bold) {
  QFont f(QStringLiteral("SimSun"));
  f.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei"),
                 QStringLiteral("Noto Sans CJK SC")});
  f.setPixelSize(pixel_size);
  f.setBold(bold);
  return f;
}

}  // namespace notivel
