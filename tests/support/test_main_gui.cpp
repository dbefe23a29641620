#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "TestHome.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: the hand-over of a queued call through its event queue
// (its own futex-based mutex) is invisible, so the call's slot object looks raced between the
// posting thread and the GUI thread. The same holds for the file-system model's gatherer thread,
// which takes its queue from the GUI thread under Qt's mutex, and for the X11 platform's event
// reader thread, which hands the events it read to the GUI thread through a lock-free list.
// Qt's GUI library splits the conversion of a large image (a grabbed form saved as a PNG) into
// tasks for its thread pool: a task allocated on the GUI thread is freed on a pooled thread after
// passing through the pool's queue, again under Qt's own mutex. Qt's inner frames carry no
// symbols and the pooled thread's stack ends inside the GUI library, so the library is the
// narrowest name a rule can match.
// This definition replaces the empty one of TestHome.cpp in the GUI test programs.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so.6\nrace:QFileInfoGatherer::run\nrace:libQt6XcbQpa.so.6\nrace:libQt6Gui.so.6\n";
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
