// The timed message box: countdowns that answer by themselves, keys during a count, a box that
// grows with its message, and pictures of every layout and icon (build/test-output/core-timed).

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <functional>
#include <set>

#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TimedForm.h"
#include "tests/support/GuiWait.h"

namespace {

using corvel::TfrmTimedForm;

// Runs body while the box that call() shows is up; watch sees the box at every poll.
int WhileShown(const std::function<int()>& call, const std::function<void(TfrmTimedForm*)>& watch) {
  // The call blocks while its box is up, and the timer fires from the box's own event loop. The
  // timer ends with this function, so watch cannot run after the result is returned. Since watch
  // runs every 10 ms or so, it must bear being called many times for one box.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* form = corvel::test::FindTopLevel<TfrmTimedForm>(); form != nullptr) watch(form);
  });
  poll.start(10);
  return call();
}

// Nobody presses anything here: a count of 2 shows OK(2), then OK(1), and then the box closes with
// result 2. The captions go into a set because the polls see each one many times.
TEST(TimedFormTest, ShowPromptCountsDownOnItsOneButtonAndAnswersTwo) {
  std::set<QString> captions;
  bool ok_hidden = false;
  QSize size;
  const int result = WhileShown([] { return corvel::ShowPrompt("Saved.", 2); },
                                [&](TfrmTimedForm* form) {
                                  // The one button of this layout is btnCancel, although its
                                  // caption reads OK; btnOK is hidden.
                                  captions.insert(form->btnCancel->Caption());
                                  ok_hidden = !form->btnOK->isVisible();
                                  size = form->size();
                                });
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(captions.count(QStringLiteral("OK(2)"))) << captions.size();
  EXPECT_TRUE(captions.count(QStringLiteral("OK(1)")));
  EXPECT_TRUE(ok_hidden);
  EXPECT_EQ(size, QSize(347, 141));
}

// A count of 1 runs out on the button named by default_button: 1 shows OK(1) and gives
// kConfirmYes, 2 shows Cancel(1) and gives kConfirmNo. The count is read from ActiveButton, so the
// test also proves which button carries it.
TEST(TimedFormTest, AskConfirmationEndsOnItsDefaultButton) {
  struct Case {
    int default_button;
    int expected;
    QString counting;
  };
  const Case cases[] = {{1, corvel::kConfirmYes, "OK(1)"}, {2, corvel::kConfirmNo, "Cancel(1)"}};
  for (const Case& c : cases) {
    std::set<QString> captions;
    const int result = WhileShown([&] { return corvel::AskConfirmation("Delete the file?", 1, c.default_button); },
                                  [&](TfrmTimedForm* form) {
                                    captions.insert(form->ActiveButton->Caption());
                                    EXPECT_TRUE(form->btnOK->isVisible());
                                  });
    EXPECT_EQ(result, c.expected) << c.default_button;
    EXPECT_TRUE(captions.count(c.counting)) << c.default_button;
  }
}

TEST(TimedFormTest, EnterAndEscapeAnswerDuringACountdown) {
  struct Case {
    Qt::Key key;
    int default_button;
    int expected;
  };
  // Each key answers against the default the count would give.
  const Case cases[] = {{Qt::Key_Return, 2, corvel::kConfirmYes}, {Qt::Key_Escape, 1, corvel::kConfirmNo}};
  for (const Case& c : cases) {
    bool sent = false;
    const int result = WhileShown([&] { return corvel::AskConfirmation("Stop recording?", 30, c.default_button); },
                                  [&](TfrmTimedForm* form) {
                                    // The keys go out once, before the count has moved from 30, so
                                    // the answer cannot come from the countdown running out. The
                                    // flag is set before the press so that a later poll does not
                                    // send them again.
                                    if (sent || form->Remaining != 30) return;
                                    sent = true;
                                    QTest::keyPress(form, c.key);
                                    EXPECT_TRUE(form->isVisible());  // nothing happens before the release
                                    // The release is what answers the box, so the form is not
                                    // touched after it.
                                    QTest::keyRelease(form, c.key);
                                  });
    EXPECT_TRUE(sent);
    EXPECT_EQ(result, c.expected);
  }
}

// Prepare alone does the layout, so sizes can be checked before a form is shown. The short message
// gives the base box, 347 by 141 with the button panel at 105, against which the long one is
// measured.
TEST(TimedFormTest, ALongMessageGrowsTheBoxAndMovesTheButtonsDown) {
  TfrmTimedForm short_form;
  short_form.Prepare("Short.", "Prompt", 0, 2, 1, 1, 0);
  EXPECT_EQ(short_form.size(), QSize(347, 141));
  EXPECT_EQ(short_form.pnButton->y(), 105);

  TfrmTimedForm long_form;
  std::string words;
  for (int i = 0; i < 60; ++i) words += "recording ";
  long_form.Prepare(words, "Prompt", 0, 2, 1, 1, 0);
  // The growth over the base height. The panel and the progress bar must both move down by exactly
  // this much, while the box and the label keep their widths, so 600 characters wrap into more
  // lines instead of widening the box.
  const int d = long_form.height() - 141;
  EXPECT_GT(d, 20);
  EXPECT_EQ(long_form.width(), 347);
  EXPECT_EQ(long_form.pnButton->y(), 105 + d);
  EXPECT_EQ(long_form.Progress->y(), 104 + d);
  EXPECT_EQ(long_form.lbMsg->width(), 236);
  long_form.show();
  corvel::test::SaveShot(&long_form, "core-timed", "long-message.png");
}

TEST(TimedFormTest, PicturesOfTheLayoutsAndIcons) {
  for (int layout = 1; layout <= 3; ++layout) {
    TfrmTimedForm form;
    // Layouts 1 and 2 are drawn with a count of 9, layout 3 without one.
    form.Prepare("The record disk is almost full.", "Prompt", layout == 3 ? 0 : 9, layout, 1, 1, 0);
    form.show();
    corvel::test::SaveShot(&form, "core-timed", "layout-" + std::to_string(layout) + ".png");
  }
  for (int icon = 1; icon <= 4; ++icon) {
    TfrmTimedForm form;
    form.Prepare("Icon " + std::to_string(icon) + ": a message of two lines, long enough to wrap once.", "Prompt", 0, 2,
                 0, icon, 0);
    // A missing icon stops the whole test at once, so no later icon is drawn.
    ASSERT_FALSE(form.Image1->pixmap().isNull()) << icon;
    form.show();
    corvel::test::SaveShot(&form, "core-timed", "icon-" + std::to_string(icon) + ".png");
  }
}

}  // namespace
