// The notice windows driven through the exports, watched step by step in the event loop, and
// saved as pictures for a person to look at (build/test-output/notivel).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "compat/message.h"
#include "compat/qt/QtDispatcher.h"
#include "compat/qt/WidgetHandle.h"
#include "support/notivel/Notivel.h"
#include "tests/support/TestHome.h"

namespace {

HWND H(QWidget* w) {
  return compat::WidgetHandle(w);
}

QRect Avail() {
  return QGuiApplication::primaryScreen()->availableGeometry();
}
// The work area as the corner notice uses it: one pixel wider at top and bottom, exclusive.
int WorkRight() {
  return Avail().x() + Avail().width();
}
int WorkBottom() {
  return Avail().y() + Avail().height() + 1;
}

void Save(QWidget* w, const char* name) {
  const QString path = QString::fromStdString((corvel::test::OutputDir("notivel") / name).string());
  EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
}

// Runs the event loop until the condition holds or the limit passes; true when it held. The
// limits are generous: a loaded machine may run the loop late, and a wait ends on its condition.
bool Until(const std::function<bool()>& condition, int limit_ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > limit_ms) return false;
    QTest::qWait(1);
  }
  return true;
}

QWidget* FindTopLevel(const char* class_name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (std::string(w->metaObject()->className()) == class_name) return w;
  return nullptr;
}

QWidget* FindChild(QWidget* parent, const char* class_name) {
  for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (std::string(w->metaObject()->className()) == class_name) return w;
  return nullptr;
}

int AlphaOf(QWidget* w) {
  if (w->isWindow()) return static_cast<int>(std::lround(w->windowOpacity() * 255));
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
  return effect != nullptr ? static_cast<int>(std::lround(effect->opacity() * 255)) : -1;
}

// Records the distinct opacity values a notice goes through, from the moment it is made, as
// the window (a top-level's QWindow) or its opacity effect (a child) reports them: a loop run
// late by a loaded machine sees every step all the same.
class AlphaSteps {
 public:
  explicit AlphaSteps(QWidget* w) : steps_{AlphaOf(w)} {
    auto record = [this](qreal opacity) {
      const int a = static_cast<int>(std::lround(opacity * 255));
      if (steps_.back() != a) steps_.push_back(a);
    };
    if (w->isWindow())
      connection_ = QObject::connect(w->windowHandle(), &QWindow::opacityChanged, record);
    else
      connection_ = QObject::connect(qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()),
                                     &QGraphicsOpacityEffect::opacityChanged, record);
  }
  ~AlphaSteps() { QObject::disconnect(connection_); }
  AlphaSteps(const AlphaSteps&) = delete;
  AlphaSteps& operator=(const AlphaSteps&) = delete;

  // The steps once the last value is reached (or the limit passed).
  std::vector<int> UntilItReaches(int last) {
    Until([&] { return steps_.back() == last; });
    return steps_;
  }

 private:
  std::vector<int> steps_;
  QMetaObject::Connection connection_;
};

class NotivelTest : public testing::Test {
 protected:
  void SetUp() override {
    owner_ = new QWidget;
    owner_->setGeometry(100, 100, 600, 400);
    owner_->show();
    handle_ = NqwCreate(H(owner_));
    ASSERT_NE(handle_, 0);
    notify_wnd_ = compat::CreateMessageWindow(compat::GuiDispatcher(), [this](HWND, UINT msg, WPARAM, LPARAM) {
      notified_.push_back(msg);
      return LRESULT{0};
    });
  }
  void TearDown() override {
    NqwDestroy(handle_);
    compat::DestroyWindow(notify_wnd_);
    delete owner_;
  }
  QWidget* Notice() { return compat::WidgetFromHandle(NqwGetInfo(handle_, 0)); }

  QWidget* owner_ = nullptr;
  intptr_t handle_ = 0;
  HWND notify_wnd_ = nullptr;
  std::vector<UINT> notified_;
};

TEST_F(NotivelTest, CornerNoticeSlidesUpInStepsOfFiveDwellsAndSlidesDown) {
  NqwSetInfo(handle_, 0, notify_wnd_, compat::WM_USER + 7);
  const POINT corner{0, 0};
  ASSERT_EQ(NqwShow(handle_, "\xb2\xe2\xca\xd4 slide notice", &corner, 1, 400), 1);  // "测试"
  QWidget* n = Notice();
  ASSERT_NE(n, nullptr);
  std::set<int> offsets;
  int full_height = 0;
  bool saved = false;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 20000 && notified_.empty()) {
    if (n->isVisible() && n->height() > 1) {
      const int offset = WorkBottom() - n->y();
      offsets.insert(offset);
      EXPECT_EQ(n->x(), WorkRight() - 250);
      EXPECT_EQ(n->width(), 250);
      full_height = n->height();
      if (offset >= full_height && offset < 200 && !saved) {
        Save(n, "corner-notice-slide.png");
        saved = true;
      }
    }
    QTest::qWait(1);
  }
  ASSERT_EQ(notified_, std::vector<UINT>{compat::WM_USER + 7});
  EXPECT_FALSE(n->isVisible());
  EXPECT_EQ(n->y(), WorkBottom() + 200);
  EXPECT_TRUE(saved);
  // Every position seen is a multiple of 5 pixels of slide, up to the full height.
  EXPECT_GE(offsets.size(), 5u);
  for (int o : offsets) {
    if (o > 200) continue;  // the final move below the work area
    EXPECT_EQ(o % 5, 0) << o;
    EXPECT_LE(o, full_height + 4);
  }
  EXPECT_GE(*std::prev(offsets.upper_bound(200)), full_height);
}

TEST_F(NotivelTest, CornerNoticeFadesInAtTheCornerAndOutAfterItsDwell) {
  NqwSetInfo(handle_, 0, notify_wnd_, compat::WM_USER + 8);
  ASSERT_EQ(NqwShowEx(handle_, "A notice that fades in and out after 300 ms, with a long enough text to wrap.",
                      "Caption", 2, 0, 300),
            1);
  QWidget* n = Notice();
  ASSERT_TRUE(n->isVisible());
  EXPECT_EQ(n->width(), 250);
  EXPECT_EQ(n->x(), WorkRight() - 250 - 2);
  EXPECT_EQ(n->y() + n->height(), WorkBottom() - 2);
  AlphaSteps alpha(n);
  const int caption_height = 21;                         // the close button (20) and one
  EXPECT_GE(n->height(), caption_height + 36 + 2 * 10);  // two wrapped lines at least
  ASSERT_EQ(alpha.UntilItReaches(255).back(), 255);
  Save(n, "corner-notice-fade.png");
  ASSERT_TRUE(Until([&] { return !notified_.empty(); }));
  EXPECT_FALSE(n->isVisible());
  EXPECT_EQ(notified_.front(), compat::WM_USER + 8);
}

TEST_F(NotivelTest, DwellZeroStaysUntilTheCloseButton) {
  ASSERT_EQ(NqwShowEx(handle_, "Stays", "Caption", 0, 0, 0), 1);
  QWidget* n = Notice();
  QTest::qWait(400);
  EXPECT_TRUE(n->isVisible());
  QTest::mouseClick(n, Qt::LeftButton, {}, QPoint(n->width() - 8, 8));
  EXPECT_TRUE(Until([&] { return !n->isVisible(); }));
}

TEST_F(NotivelTest, CompactFormTakesTheResizedGeometry) {
  NqwSetInfo(handle_, 1, nullptr, 0);
  const RECT r{120, 80, 300, 40};
  const int caption = NqwResize(handle_, &r);
  EXPECT_EQ(caption, 21);
  ASSERT_EQ(NqwShowEx(handle_, "", "Compact caption", 1, 0, 0), 1);
  QWidget* n = Notice();
  EXPECT_EQ(n->geometry(), QRect(120, 80, 300, 40 + caption));
  ASSERT_TRUE(Until([&] { return AlphaOf(n) == 255; }));
  Save(n, "corner-notice-compact.png");
}

TEST_F(NotivelTest, BalloonFadesInFourStepsAtThePoint) {
  const POINT at{300, 300};
  // The dwell leaves room for the four fade steps (400 ms) on a loaded machine.
  ASSERT_EQ(NqwShow(handle_, "Balloon text", &at, 1, 2000), 1);
  // The first fade step comes 100 ms after the balloon shows, in a later pass of the loop.
  ASSERT_TRUE(Until([] { return FindTopLevel("CBalloonWnd") != nullptr && FindTopLevel("CBalloonWnd")->isVisible(); }));
  QWidget* b = FindTopLevel("CBalloonWnd");
  AlphaSteps alpha(b);
  // The tail's tip at the point: the window starts 12 left of it and ends 13 below it less its
  // height.
  EXPECT_EQ(b->x(), 300 - 12);
  EXPECT_EQ(b->y(), 300 - b->height() + 13);
  EXPECT_EQ(alpha.UntilItReaches(252), (std::vector<int>{0, 63, 126, 189, 252}));
  Save(b, "balloon.png");
  EXPECT_TRUE(Until([&] { return !b->isVisible(); }));
}

TEST_F(NotivelTest, BalloonOpensLeftNearTheRightEdgeAndPutsTheTailOnTop) {
  const POINT edge{WorkRight() - 5, 300};
  ASSERT_EQ(NqwShow(handle_, "Near the right edge of the screen", &edge, 0, 2000), 1);
  ASSERT_TRUE(Until([] { return FindTopLevel("CBalloonWnd") != nullptr && FindTopLevel("CBalloonWnd")->isVisible(); }));
  QWidget* b = FindTopLevel("CBalloonWnd");
  EXPECT_EQ(b->x(), edge.x - b->width() + 12);
  QTest::qWait(450);
  Save(b, "balloon-right-edge.png");

  const POINT below{200, 150};
  ASSERT_EQ(NqwShow(handle_, "Tail on top", &below, 4, 2000), 1);
  ASSERT_TRUE(Until([&] { return b->isVisible() && b->y() == 150; }));
  EXPECT_EQ(b->x(), 200 - 12);
  QTest::qWait(450);
  Save(b, "balloon-tail-up.png");

  // A left click anywhere ends it.
  QTest::mouseClick(owner_, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(Until([&] { return !b->isVisible(); }));
}

TEST_F(NotivelTest, BalloonWithoutPointShowsAtTheCursor) {
  QCursor::setPos(QPoint(250, 260));
  ASSERT_EQ(NqwShow(handle_, "At the cursor", nullptr, 2, 5000), 1);
  ASSERT_TRUE(Until([] { return FindTopLevel("CBalloonWnd") != nullptr && FindTopLevel("CBalloonWnd")->isVisible(); }));
  QWidget* b = FindTopLevel("CBalloonWnd");
  const QPoint cursor = QCursor::pos();
  EXPECT_EQ(b->x(), cursor.x() - 12);
  EXPECT_EQ(b->y(), cursor.y() - b->height() + 13);
}

TEST_F(NotivelTest, ToastCentresFadesInFiveStepsAndFollowsItsParent) {
  QWidget parent;
  parent.resize(600, 400);
  parent.show();
  // The dwell leaves room for the fade (500 ms) and a move on a loaded machine.
  const intptr_t toast = NqwShowMessageWnd(0, H(&parent), "\xb1\xa3\xb4\xe6\xb3\xc9\xb9\xa6 saved", 100, 4000);
  ASSERT_NE(toast, 0);
  QPointer<QWidget> w = FindChild(&parent, "CToastWnd");
  ASSERT_TRUE(w);
  AlphaSteps alpha(w);
  ASSERT_TRUE(Until([&] { return w->isVisible(); }));
  EXPECT_EQ(w->x(), (600 - w->width()) / 2);
  EXPECT_EQ(w->y(), 4 * (400 - w->height()) / 5);
  EXPECT_EQ(alpha.UntilItReaches(255), (std::vector<int>{0, 63, 126, 189, 252, 255}));
  Save(&parent, "toast.png");

  parent.resize(800, 300);
  EXPECT_TRUE(Until([&] { return !w || w->x() == (800 - w->width()) / 2; }));
  ASSERT_TRUE(w) << "the toast went before it followed its parent";
  EXPECT_EQ(w->y(), 4 * (300 - w->height()) / 5);
  // The window goes after its dwell; the object stays until it is freed.
  EXPECT_TRUE(Until([&] { return w.isNull(); }));
  EXPECT_EQ(NqwHideMessageWnd(toast), 1);
  EXPECT_EQ(NqwHideMessageWnd(toast), 0);
}

TEST_F(NotivelTest, MessageBarSpansTheTopAndFollowsTheWidth) {
  QWidget parent;
  parent.resize(500, 300);
  parent.show();
  QPixmap mark(16, 16);
  mark.fill(QColor(40, 110, 210));
  HICON icon_handle = compat::IconHandle(QIcon(mark));
  const intptr_t bar =
      NqwShowMessageWnd(0, H(&parent), "A message bar across the top", reinterpret_cast<uintptr_t>(icon_handle), 5000);
  ASSERT_NE(bar, 0);
  QPointer<QWidget> w = FindChild(&parent, "CMessageBarWnd");
  ASSERT_TRUE(w);
  AlphaSteps alpha(w);
  ASSERT_TRUE(Until([&] { return w->isVisible(); }));
  EXPECT_EQ(w->geometry(), QRect(0, 0, 500, 20));
  EXPECT_EQ(alpha.UntilItReaches(255), (std::vector<int>{0, 63, 126, 189, 252, 255}));
  Save(&parent, "message-bar.png");
  parent.resize(700, 300);
  EXPECT_TRUE(Until([&] { return w->width() == 700; }));
  EXPECT_EQ(NqwHideMessageWnd(bar), 1);
  EXPECT_TRUE(w.isNull());
}

TEST_F(NotivelTest, ExportsRefuseWhatTheyCannotServe) {
  EXPECT_EQ(NqwShowMessageWnd(0, nullptr, "x", 100, 3000), 0);
  EXPECT_EQ(NqwCreateEx(H(owner_), 2, 0), 0);
  const intptr_t low_byte_one = NqwCreateEx(H(owner_), 0x101, 0);
  EXPECT_NE(low_byte_one, 0);
  NqwDestroyEx(low_byte_one, 1);
  const POINT corner{0, 0};
  EXPECT_EQ(NqwShow(0, "x", &corner, 0, 100), 0);
  EXPECT_EQ(NqwShowEx(0, "x", "y", 0, 0, 100), 0);
  EXPECT_EQ(NqwHideMessageWnd(0), 0);

  // Freeing the balloon only leaves the corner notice to its owner.
  const intptr_t h = NqwCreate(H(owner_));
  QPointer<QWidget> notice = compat::WidgetFromHandle(NqwGetInfo(h, 0));
  NqwDestroyEx(h, 2);
  EXPECT_FALSE(notice.isNull());
  EXPECT_EQ(NqwShow(h, "gone", &corner, 0, 100), 0);
}

}  // namespace

namespace {

// Values a caller may pass that name nothing: 0, small integers, a made-up number and a handle
// that was valid once.
std::vector<uintptr_t> Unknown(uintptr_t freed) {
  return {0, 1, 7, 12345, freed};
}

bool HasIconPixmap(QWidget* notice) {
  for (QLabel* label : notice->findChildren<QLabel*>())
    if (!label->pixmap().isNull()) return true;
  return false;
}

TEST_F(NotivelTest, EveryExportGivesItsFailureResultForHandlesThatNameNothing) {
  const POINT corner{0, 0};
  const POINT at{300, 300};
  const RECT rect{10, 10, 200, 60};
  const intptr_t freed_notice = NqwCreate(H(owner_));
  NqwDestroy(freed_notice);
  HWND freed_window = nullptr;
  {
    QWidget gone;
    freed_window = H(&gone);
  }
  QWidget parent;
  parent.resize(400, 200);
  parent.show();
  const intptr_t freed_bar = NqwShowMessageWnd(0, H(&parent), "gone", 0, 5000);
  NqwHideMessageWnd(freed_bar);
  QPixmap mark(16, 16);
  mark.fill(Qt::red);
  HICON freed_icon = compat::IconHandle(QIcon(mark));
  compat::DestroyIcon(freed_icon);

  // Object handles: nothing shows, nothing is set, the live object stays as it was.
  for (uintptr_t v : Unknown(static_cast<uintptr_t>(freed_notice))) {
    const auto h = static_cast<intptr_t>(v);
    SCOPED_TRACE(v);
    EXPECT_EQ(NqwShow(h, "x", &corner, 0, 100), 0);
    EXPECT_EQ(NqwShow(h, "x", &at, 0, 100), 0);
    EXPECT_EQ(NqwShow(h, "x", nullptr, 4, 100), 0);
    EXPECT_EQ(NqwShowEx(h, "x", "y", 1, 0, 100), 0);
    NqwSetInfo(h, 1, notify_wnd_, compat::WM_USER);
    EXPECT_EQ(NqwGetInfo(h, 0), nullptr);
    EXPECT_EQ(NqwResize(h, &rect), 0);
    NqwUpdateMonitor(h, H(owner_));
    EXPECT_EQ(NqwDestroy(h), 0);
    EXPECT_EQ(NqwDestroyEx(h, 2), 0);
    EXPECT_EQ(NqwDestroyEx(h, 0), 0);
    EXPECT_EQ(NqwHideMessageWnd(h), 0);
  }
  ASSERT_NE(Notice(), nullptr) << "the live object survived";
  EXPECT_EQ(NqwResize(handle_, nullptr), 0);
  EXPECT_FALSE(FindTopLevel("CBalloonWnd") != nullptr && FindTopLevel("CBalloonWnd")->isVisible());

  // Window arguments: refused, never followed.
  for (uintptr_t v : Unknown(reinterpret_cast<uintptr_t>(freed_window))) {
    if (v == 0) continue;  // 0 is "no owner" for NqwCreate, "no parent" (refused) for the bars
    const auto w = reinterpret_cast<HWND>(v);
    SCOPED_TRACE(v);
    EXPECT_EQ(NqwCreate(w), 0);
    EXPECT_EQ(NqwCreateEx(w, 0, 0), 0);
    EXPECT_EQ(NqwShowMessageWnd(0, w, "x", 100, 3000), 0);
    EXPECT_EQ(NqwShowMessageWnd(0, w, "x", 0, 3000), 0);
    NqwUpdateMonitor(handle_, w);
  }
  EXPECT_EQ(NqwShowMessageWnd(0, nullptr, "x", 0, 3000), 0);

  // Notification windows that name nothing: the notice goes and posts nowhere.
  NqwSetInfo(handle_, 0, reinterpret_cast<HWND>(7), compat::WM_USER);
  ASSERT_EQ(NqwShowEx(handle_, "to nobody", "x", 0, 0, 50), 1);
  ASSERT_TRUE(Until([&] { return Notice()->isVisible(); }));
  EXPECT_TRUE(Until([&] { return !Notice()->isVisible(); }));

  // Icons that name nothing: shown without an icon.
  for (uintptr_t v : {uintptr_t{6}, uintptr_t{7}, uintptr_t{12345}, reinterpret_cast<uintptr_t>(freed_icon)}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(NqwShowEx(handle_, "no icon", "x", v, 0, 0), 1);
    EXPECT_FALSE(HasIconPixmap(Notice()));
    EXPECT_EQ(NqwShow(handle_, "no icon", &corner, v, 0), 1);
    EXPECT_FALSE(HasIconPixmap(Notice()));
    EXPECT_EQ(NqwShow(handle_, "no icon", &at, v, 100), 1);
  }
  EXPECT_EQ(NqwShowEx(handle_, "built-in", "x", 2, 0, 0), 1);
  EXPECT_TRUE(HasIconPixmap(Notice())) << "the check sees an icon when there is one";

  // A message bar with an unknown icon draws as one without.
  auto bar_picture = [&](uintptr_t kind) {
    const intptr_t bar = NqwShowMessageWnd(0, H(&parent), "bar", kind, 5000);
    EXPECT_NE(bar, 0);
    QWidget* w = FindChild(&parent, "CMessageBarWnd");
    EXPECT_TRUE(w != nullptr && Until([&] { return AlphaOf(w) == 255; }));
    const QImage image = w != nullptr ? w->grab().toImage() : QImage();
    NqwHideMessageWnd(bar);
    return image;
  };
  const QImage plain = bar_picture(0);
  for (uintptr_t v : {uintptr_t{1}, uintptr_t{7}, uintptr_t{12345}, reinterpret_cast<uintptr_t>(freed_icon)})
    EXPECT_EQ(bar_picture(v), plain) << v;
  HICON live_icon = compat::IconHandle(QIcon(mark));
  EXPECT_NE(bar_picture(reinterpret_cast<uintptr_t>(live_icon)), plain) << "a live icon is drawn";
  compat::DestroyIcon(live_icon);
}

}  // namespace
