#pragma once
// Small helpers of the GUI tests: run the event loop until a condition holds (bounded),
// find a window by class, look at what a widget draws, save a picture for a person to look at.

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>

#include "tests/support/TestHome.h"

namespace corvel::test {

inline bool Until(const std::function<bool()>& condition, int limit_ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > limit_ms) return false;
    QTest::qWait(1);
  }
  return true;
}

template <class T>
T* FindTopLevel() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* found = dynamic_cast<T*>(w); found != nullptr && w->isVisible()) return found;
  return nullptr;
}

inline QWidget* FindVisible(QWidget* parent, const char* class_name, bool top_level) {
  const auto list = top_level ? QApplication::topLevelWidgets() : parent->findChildren<QWidget*>();
  for (QWidget* w : list)
    if (std::string(w->metaObject()->className()) == class_name && w->isVisible()) return w;
  return nullptr;
}

inline int CountVisible(QWidget* parent, const char* class_name) {
  int n = 0;
  for (QWidget* w : parent->findChildren<QWidget*>())
    if (std::string(w->metaObject()->className()) == class_name && w->isVisible()) ++n;
  return n;
}

// What a widget shows on the screen: its window's pixels under it, the grounds of its parents
// included (a transparent part shows them).
inline QImage Drawn(QWidget* w) {
  QWidget* top = w->window();
  return top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size())).toImage();
}
// Pixels of the skins' key colour, fuchsia, or near it (a scaled picture blends it).
inline int KeyColourPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      n += c.red() > 200 && c.blue() > 200 && c.green() < 80;
    }
  return n;
}
// Pixels in where that differ from the one at where's top-left corner + (2, 2): the ink a caption or
// a picture puts on a plain face.
inline int InkPixels(const QImage& image, const QRect& where) {
  const QRgb face = image.pixel(where.left() + 2, where.top() + 2);
  int n = 0;
  for (int y = where.top(); y <= where.bottom(); ++y)
    for (int x = where.left(); x <= where.right(); ++x) n += image.pixel(x, y) != face;
  return n;
}

inline void SaveShot(QWidget* w, const std::string& folder, const std::string& name) {
  const QString path = QString::fromStdString((OutputDir(folder) / name).string());
  w->grab().save(path);
}

}  // namespace corvel::test
