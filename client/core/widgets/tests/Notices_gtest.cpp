// Notices over the real Notivel library, and the message-box fallback with Notivel hidden.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <thread>

#include "client/core/widgets/Notices.h"
#include "compat/qt/WidgetHandle.h"
#include "tests/support/GuiWait.h"

namespace {

using corvel::test::CountVisible;
using corvel::test::FindVisible;
using corvel::test::Until;

// Binds the Notivel library to a real owner window, asks for notices, balloons, toasts and message
// bars, and polls for the library's windows by class name until they show or vanish. Each fixture
// test makes the binding itself, after SetUp has shown the owner, so that a test can first change
// which library file is loaded. The binding and NoticeLibraryFileName outlive a test, so TearDown
// puts both back. The test outside the fixture needs no binding, as it names its library in the
// call.
class NoticesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The fallback message box is expected to carry this name as its title.
    QApplication::setApplicationDisplayName(QStringLiteral("Corvel Test"));
    owner_ = new QWidget;
    owner_->setGeometry(100, 100, 640, 480);
    cell_ = new QWidget(owner_);
    cell_->setGeometry(20, 20, 352, 288);
    owner_->show();
  }
  void TearDown() override {
    // The binding was given the handle of owner_, so it is changed while that window still exists.
    corvel::BindNoticeLibrary(-1, nullptr);
    corvel::NoticeLibraryFileName = "Notivel.dll";
    // Takes cell_ and any widget a test parented to owner_ with it; only top-level widgets need a
    // delete in the test.
    delete owner_;
  }
  HWND H(QWidget* w) { return compat::WidgetHandle(w); }

  QWidget* owner_ = nullptr;
  QWidget* cell_ = nullptr;
};

TEST_F(NoticesTest, EachKindOfNoticeShowsThroughNotivel) {
  corvel::BindNoticeLibrary(0, H(owner_));
  ASSERT_TRUE(corvel::NoticeLibraryBound());

  corvel::ShowNoticeEx("A corner notice", "Caption", false, nullptr, 5000);
  EXPECT_TRUE(Until([] { return FindVisible(nullptr, "CNoticeDlg", true) != nullptr; }));

  corvel::ShowNotice("A balloon at the mouse");
  EXPECT_TRUE(Until([] { return FindVisible(nullptr, "CBalloonWnd", true) != nullptr; }));

  auto* edit = new QLineEdit(owner_);
  edit->setGeometry(400, 300, 120, 24);
  edit->show();
  corvel::ShowBalloonAtControl("At the control", edit, 3000);
  EXPECT_TRUE(Until([] { return FindVisible(nullptr, "CBalloonWnd", true) != nullptr; }));
  corvel::ShowBalloonOnControl("On the control", edit, 3000);
  EXPECT_TRUE(Until([] { return FindVisible(nullptr, "CBalloonWnd", true) != nullptr; }));

  // The toast is counted under cell_, whose handle was passed; the notices and balloons above are
  // searched for without a parent.
  corvel::ShowMessageWindow(H(cell_), "A toast", 3000, nullptr);
  EXPECT_TRUE(Until([&] { return CountVisible(cell_, "CToastWnd") == 1; }));
}

TEST_F(NoticesTest, TwoGlobalBarsLeaveTheSecondAndASlotHidesItsOwnBar) {
  corvel::BindNoticeLibrary(0, H(owner_));
  corvel::ShowMessageBar(H(cell_), "first bar", nullptr, 5000);
  ASSERT_TRUE(Until([&] { return CountVisible(cell_, "CMessageBarWnd") == 1; }));
  corvel::ShowMessageBar(H(cell_), "second bar", nullptr, 5000);
  // The first bar alone would already satisfy a count of 1, so the second gets time to appear
  // before the count is taken again.
  QTest::qWait(50);
  ASSERT_TRUE(Until([&] { return CountVisible(cell_, "CMessageBarWnd") == 1; }));

  QWidget* other = new QWidget(owner_);
  other->setGeometry(380, 20, 200, 150);
  other->show();
  intptr_t slot = 0;
  corvel::ShowMessageBar(H(other), "bar in a slot", &slot, 5000);
  EXPECT_NE(slot, 0);
  ASSERT_TRUE(Until([&] { return CountVisible(other, "CMessageBarWnd") == 1; }));
  // The slot filled by the earlier call picks the bar to hide; the window is null and the text
  // empty.
  corvel::ShowMessageBar(nullptr, "", &slot, 0);
  EXPECT_TRUE(Until([&] { return CountVisible(other, "CMessageBarWnd") == 0; }));
  EXPECT_EQ(CountVisible(cell_, "CMessageBarWnd"), 1);  // the global bar stays
}

TEST_F(NoticesTest, ANoticeFromAWorkerThreadAppearsOnTheGuiThread) {
  corvel::BindNoticeLibrary(0, H(owner_));
  std::thread worker([] { corvel::ShowNotice("from a worker"); });
  // The join blocks the GUI thread, so ShowNotice has to return on the worker without waiting for
  // the GUI thread, or the test would hang here.
  worker.join();
  QWidget* balloon = nullptr;
  ASSERT_TRUE(Until([&] { return (balloon = FindVisible(nullptr, "CBalloonWnd", true)) != nullptr; }));
  EXPECT_EQ(balloon->thread(), QApplication::instance()->thread());
}

TEST_F(NoticesTest, WithoutNotivelANoticeIsAMessageBoxOfItsOwnerAndBarsShowNothing) {
  // Has to be set before the bind, which looks for the library under this name.
  corvel::NoticeLibraryFileName = "NotivelMissing.dll";
  corvel::BindNoticeLibrary(0, H(owner_));
  ASSERT_FALSE(corvel::NoticeLibraryBound());

  QWidget* parent_seen = nullptr;
  QString title_seen;
  QMessageBox::Icon icon_seen = QMessageBox::NoIcon;
  QTimer poll;
  // ShowNotice does not return while its message box is open, so the timer looks at the box from
  // inside that wait, and done(0) lets the call return.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = corvel::test::FindTopLevel<QMessageBox>(); box != nullptr) {
      parent_seen = box->parentWidget();
      title_seen = box->windowTitle();
      icon_seen = box->icon();
      box->done(0);
    }
  });
  poll.start(5);
  QWidget* other_owner = new QWidget;
  other_owner->show();
  corvel::ShowNotice("no library", compat::WidgetHandle(other_owner));
  poll.stop();
  EXPECT_EQ(parent_seen, other_owner);
  EXPECT_EQ(title_seen, QStringLiteral("Corvel Test"));
  EXPECT_EQ(icon_seen, QMessageBox::Information);
  delete other_owner;

  corvel::ShowMessageBar(H(cell_), "no bar", nullptr, 5000);
  intptr_t slot = 0;
  corvel::ShowMessageWindow(H(cell_), "no toast", 3000, &slot);
  // Gives a late bar or toast time to turn up; cell_ starts without children, so any child found
  // afterwards would be one.
  QTest::qWait(200);
  EXPECT_EQ(slot, 0);
  EXPECT_TRUE(cell_->findChildren<QWidget*>().isEmpty());
}

// A missing string and a missing library both give an empty string, so a caller cannot tell them
// apart by the result.
TEST(LoadDllStringTest, ReadsTheResourceLibraryOrGivesNothing) {
  EXPECT_EQ(corvel::LoadDllString("Skinpack.dll", 1), "Corvel video management client");
  EXPECT_EQ(corvel::LoadDllString("Skinpack.dll", 7), "");
  EXPECT_EQ(corvel::LoadDllString("NoSuchLibrary.dll", 1), "");
}

}  // namespace
