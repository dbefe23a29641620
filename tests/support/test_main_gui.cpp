#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "TestHome.h"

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
