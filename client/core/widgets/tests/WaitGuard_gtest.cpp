#include "client/core/widgets/WaitGuard.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>
#include <string>
#include <vector>

#include "client/core/widgets/ExecThread.h"
#include "tests/support/GuiWait.h"

namespace corvel {
namespace {

using test::Until;

// An act kept under nested waits runs once, after the outermost has unwound and control is back
// in the event loop, never inside a later wait of the same handler; the last act of a key wins.
TEST(WaitGuard, AKeptActRunsOnceAllWaitsHaveUnwoundTheLastOfItsKeyWinning) {
  std::vector<std::string> done;
  bool ran_inside_a_wait = false;
  const auto act = [&](std::string what) {
    return [&, what] {
      ran_inside_a_wait = ran_inside_a_wait || !OpenWaits().empty();
      done.push_back(what);
    };
  };
  EXPECT_FALSE(WaitOpen());
  EXPECT_FALSE(DeferUnderWait("page", act("now")));  // no wait: the caller goes on itself
  EXPECT_FALSE(LeaveAsked());
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(DeferUnderWait("page", act("first")));
    EXPECT_TRUE(DeferUnderWait("page", act("second")));
    EXPECT_TRUE(DeferUnderWait("user", act("user")));
    EXPECT_TRUE(LeaveAsked());
  });
  ExecInThread([] {
    for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_TRUE(done.empty());
  WaitWithMessages(30);  // a second wait of the same handler: still kept
  EXPECT_TRUE(done.empty());
  EXPECT_TRUE(Until([&] { return done.size() == 2; }, 5000));
  EXPECT_EQ(done, (std::vector<std::string>{"second", "user"}));
  EXPECT_FALSE(ran_inside_a_wait);
  EXPECT_FALSE(LeaveAsked());
}

// A refusal says so only under a wait; a dialog of any exec counts as one.
TEST(WaitGuard, ARefusalIsToldUnderAWaitOrAModalDialogOnly) {
  int told = 0;
  const int before = RefusedActs();
  EXPECT_FALSE(RefusedUnderWait([&] { ++told; }));
  bool refused_in_wait = false, refused_in_dialog = false;
  QTimer::singleShot(0, [&] { refused_in_wait = RefusedUnderWait([&] { ++told; }); });
  WaitWithMessagesFor([&] { return refused_in_wait; }, 5000);
  QDialog dialog;
  QTimer::singleShot(0, &dialog, [&] {
    refused_in_dialog = RefusedUnderWait([&] { ++told; });
    dialog.accept();
  });
  dialog.exec();  // not ExecModal: the shown modal dialog is what counts
  EXPECT_TRUE(refused_in_wait);
  EXPECT_TRUE(refused_in_dialog);
  EXPECT_EQ(told, 2);
  EXPECT_EQ(RefusedActs(), before + 2);
}

// The test hook runs once inside each wait, from its event handling, with the wait's caller as
// its site; not inside the waits its own act opens, and not for a wait that never handled events.
TEST(WaitGuard, TheHookActsOnceInsideEachWaitNamedByItsCaller) {
  std::vector<std::string> sites;
  int depth_seen = 0;
  SetWaitActHook([&](const TWaitSite& site) {
    sites.push_back(site.Name());
    depth_seen = static_cast<int>(OpenWaits().size());
    WaitWithMessages(5);  // the act's own wait: no second call
  });
  WaitWithMessages(20);
  ExecInThread([] {});
  QDialog dialog;
  QTimer::singleShot(20, &dialog, [&] { dialog.accept(); });
  ExecModal(&dialog);
  SetWaitActHook(nullptr);
  const std::string here = "WaitGuard_gtest.cpp:";
  ASSERT_EQ(sites.size(), 3u);
  for (const std::string& s : sites) EXPECT_EQ(s.rfind(here, 0), 0u) << s;
  EXPECT_NE(sites[0].find("TestBody"), std::string::npos) << sites[0];
  EXPECT_EQ(depth_seen, 1);
}

}  // namespace
}  // namespace corvel
