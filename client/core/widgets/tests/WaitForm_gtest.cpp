// The wait overlay: focus kept, the text-width rule, the bar, one form reused, and pictures of
// the three kinds (build/test-output/core-wait).

#include <gtest/gtest.h>

#include <QLineEdit>
#include <cmath>

#include "client/core/widgets/WaitForm.h"
#include "tests/support/GuiWait.h"

namespace {

using corvel::WaitForm;

// Gives each test a shown window holding the control an overlay is centred on and an edit field
// with the focus, so a test can tell whether showing an overlay takes the focus away.
class WaitFormTest : public testing::Test {
 protected:
  void SetUp() override {
    window_ = new QWidget;
    window_->setGeometry(50, 50, 800, 600);
    busy_ = new QWidget(window_);
    busy_->setGeometry(100, 80, 500, 400);
    edit_ = new QLineEdit(window_);
    edit_->setGeometry(10, 10, 120, 24);
    window_->show();
    window_->activateWindow();
    edit_->setFocus();
    // Activation and focus arrive through the event loop, so SetUp waits up to five seconds; a
    // test that read the focus widget at once could get null.
    corvel::test::Until([&] { return QApplication::focusWidget() == edit_; }, 5000);
  }
  void TearDown() override {
    // The overlay goes before the window whose control it was placed on; deleting window_ then
    // deletes its children busy_ and edit_.
    corvel::ShowWaitForm(false, nullptr, 0, 0);
    delete window_;
  }
  QPoint BusyCentre() const { return busy_->mapToGlobal(QPoint(busy_->width() / 2, busy_->height() / 2)); }
  static QPoint Centre(QWidget* w) { return w->pos() + QPoint(w->width() / 2, w->height() / 2); }

  QWidget* window_ = nullptr;
  QWidget* busy_ = nullptr;
  QLineEdit* edit_ = nullptr;
};

TEST_F(WaitFormTest, ShowingLeavesTheFocusAndReusesTheOneForm) {
  QWidget* focus = QApplication::focusWidget();
  corvel::ShowWaitForm(true, busy_, 1, 0);
  corvel::TfrmWaitForm* form = WaitForm();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), focus);
  EXPECT_FALSE(form->isActiveWindow());
  EXPECT_TRUE(form->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  // Qt::Tool is several bits, some shared with other window types, so a plain non-zero test would
  // also pass for an ordinary window.
  EXPECT_TRUE((form->windowFlags() & Qt::Tool) == Qt::Tool);
  EXPECT_EQ(std::lround(form->windowOpacity() * 255), 210);
  EXPECT_EQ(form->size(), QSize(280, 65));
  EXPECT_EQ(form->Movie->speed(), 500);
  EXPECT_EQ(form->Movie->state(), QMovie::Running);
  EXPECT_EQ(form->ani1->x(), 30);

  // No hide comes between the two shows: the same object must switch kind and size in place.
  corvel::ShowWaitForm(true, nullptr, 0, 0);
  EXPECT_EQ(WaitForm(), form);
  EXPECT_EQ(form->size(), QSize(170, 104));
  EXPECT_EQ(QApplication::focusWidget(), focus);
  corvel::ShowWaitForm(false, nullptr, 0, 0);
  EXPECT_EQ(WaitForm(), nullptr);
}

TEST_F(WaitFormTest, AWideTextWidensTheOverlayAndKeepsItCentredOnItsControl) {
  corvel::ShowWaitForm(true, busy_, 1, 0);
  corvel::TfrmWaitForm* form = WaitForm();
  const QPoint before = Centre(form);
  // Halving odd sizes drops half a pixel, hence the tolerance of one.
  EXPECT_LE(std::abs(before.x() - BusyCentre().x()), 1);
  EXPECT_LE(std::abs(before.y() - BusyCentre().y()), 1);

  corvel::SetWaitFormText("", "Short text");
  EXPECT_EQ(form->width(), 280);
  const std::string wide = "Searching the local network for devices, please wait: this can take half a minute";
  corvel::SetWaitFormText("Searching", wide);
  const int text_width = form->lbText->fontMetrics().horizontalAdvance(QString::fromStdString(wide));
  // The width rule only shows when the text alone exceeds the normal 280, whatever font the
  // machine uses.
  ASSERT_GT(text_width, 280);
  const int reserve = form->ani1->x() + form->ani1->width();
  // With a reserve of 70 and a text of 500 pixels, the form must be 70 + 500 + 20 = 590 wide and
  // the label 510.
  EXPECT_EQ(form->width(), reserve + text_width + 20);
  EXPECT_EQ(form->lbText->width(), text_width + 10);
  EXPECT_EQ(form->lbText->text().toStdString(), wide);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Searching"));
  const QPoint after = Centre(form);
  EXPECT_LE(std::abs(after.x() - BusyCentre().x()), 1);
  EXPECT_LE(std::abs(after.y() - BusyCentre().y()), 1);
  corvel::test::SaveShot(form, "core-wait", "kind-1-wide.png");
}

TEST_F(WaitFormTest, KindTwoFillsItsBarInTenStepsOfOne) {
  corvel::ShowWaitForm(true, busy_, 2, 10);
  corvel::TfrmWaitForm* form = WaitForm();
  EXPECT_FALSE(form->ani1->isVisible());
  ASSERT_TRUE(form->pbMain->isVisible());
  EXPECT_EQ(form->pbMain->minimum(), 0);
  EXPECT_EQ(form->pbMain->maximum(), 10);
  EXPECT_EQ(form->lbText->x(), 10);
  EXPECT_EQ(form->pbMain->x(), 10);
  EXPECT_EQ(form->pbMain->y(), form->lbText->y() + form->lbText->height() + 6);
  // The bar starts at x 10 and is 260 wide, which leaves 10 pixels free at the right as well.
  EXPECT_EQ(form->pbMain->width(), 280 - 20);
  for (int i = 0; i < 10; ++i) corvel::StepWaitForm(1);
  EXPECT_EQ(form->pbMain->value(), 10);
  corvel::SetWaitFormText("", "Importing the configuration");
  corvel::test::SaveShot(form, "core-wait", "kind-2.png");
}

TEST_F(WaitFormTest, TextAndStepsWithoutAnOverlayDoNothing) {
  corvel::SetWaitFormText("Caption", "Text");
  // TearDown hides the overlay after each test, so none is up here and both calls must return
  // without creating one.
  corvel::StepWaitForm(3);
  EXPECT_EQ(WaitForm(), nullptr);
}

TEST_F(WaitFormTest, PicturesOfTheThreeKinds) {
  for (int kind = 0; kind <= 2; ++kind) {
    corvel::ShowWaitForm(true, busy_, kind, 4);
    if (kind == 2) corvel::StepWaitForm(3);
    // Waits until the animation is past its first frame, so the picture shows it under way; kind 2
    // is held to this too, although its ani1 is hidden.
    ASSERT_TRUE(corvel::test::Until([] { return WaitForm()->Movie->currentFrameNumber() > 0; }));
    corvel::test::SaveShot(WaitForm(), "core-wait", "kind-" + std::to_string(kind) + ".png");
  }
}

}  // namespace
