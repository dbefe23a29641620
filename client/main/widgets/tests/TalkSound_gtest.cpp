// Talk on a machine without a sound device: the device's talk opens, and the operator is told that
// there is no sound rather than that the talk succeeded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/main/widgets/tests/MainWindowFixture.h"

namespace {

using corvel::test::mainwindow::MainWindow;

bool Listed(QTreeWidget* list, const std::string& part) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(3).toStdString().find(part) != std::string::npos) return true;
  return false;
}

std::string Lines(QTreeWidget* list) {
  std::string out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out += list->topLevelItem(i)->text(3).toStdString() + "\n";
  return out;
}

TEST_F(MainWindow, TalkWithoutASoundDeviceSaysSo) {
  // A driver that does not exist: no sound device opens (read at the process's first audio use).
  setenv("SDL_AUDIODRIVER", "no-such-sound-driver", 1);
  Make();
  WaitOnline();
  ASSERT_NE(Show(Camera(0)), nullptr);
  window_->actStartVoiceExecute();
  ASSERT_TRUE(SawLog("talk open", 30000));
  EXPECT_TRUE(Listed(window_->EventList(), "no sound device")) << Lines(window_->EventList());
  EXPECT_FALSE(Listed(window_->EventList(), "talk sucess"));
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
