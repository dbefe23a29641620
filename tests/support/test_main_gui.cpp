#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "tests/support/TestHome.h"

#if defined(__SANITIZE_THREAD__)
#include "compat/qt/ThreadSanitizer.h"

// Replaces the empty definition of TestHome.cpp in the GUI test programs.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return compat::qt::kQtRaceRules;
}
#endif

// GUI tests run on the offscreen platform unless the caller chose one (Xvfb for window placement).
int main(int argc, char** argv) {
  corvel::test::SetUpProcess();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleMock(&argc, argv);
  int rc = 0;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  corvel::test::TearDownProcess();
  return rc;
}
