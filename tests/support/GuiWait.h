#pragma once
// Small helpers of the GUI tests: run the event loop until a condition holds (bounded),
// find a window by class, save a picture for a person to look at.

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

inline void SaveShot(QWidget* w, const std::string& folder, const std::string& name) {
  const QString path = QString::fromStdString((OutputDir(folder) / name).string());
  w->grab().save(path);
}

}  // namespace corvel::test
