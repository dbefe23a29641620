/*
 * Checks that widgets and icons are reached through table handles that stop resolving once their
 * object is gone. Each widget test registers a widget, then looks it up, shows it, messages it or
 * destroys it, and reads the result back through the compat window calls. Everything runs on the
 * GUI thread, so a sent message is answered within the call, while a posted one waits until the
 * event loop is pumped.
 */
#include "compat/qt/WidgetHandle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <memory>

#include "compat/qt/QtDispatcher.h"
#include "compat/video_surface.h"

namespace {

bool ProcessUntil(const std::function<bool()>& pred, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!pred() && clock.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return pred();
}

// Builds a handle from a bare number, bypassing the table, for values that no registration
// produced.
HWND H(uintptr_t value) {
  return reinterpret_cast<HWND>(value);
}

TEST(WidgetHandle, AWidgetHasOneHandleThatLeadsBackToIt) {
  QWidget parent;
  auto* child = new QWidget(&parent);
  HWND p = compat::WidgetHandle(&parent);
  HWND c = compat::WidgetHandle(child);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, c);
  EXPECT_EQ(compat::WidgetHandle(&parent), p) << "registered once";
  EXPECT_EQ(compat::FindWidgetHandle(&parent), p);
  EXPECT_EQ(compat::WidgetFromHandle(p), &parent);
  EXPECT_EQ(compat::WidgetFromHandle(c), child);
  EXPECT_EQ(compat::WidgetHandle(nullptr), nullptr);
  QWidget unregistered;
  EXPECT_EQ(compat::FindWidgetHandle(&unregistered), nullptr);
}

TEST(WidgetHandle, TheHandleIsShownWhileTheWidgetIs) {
  QWidget parent;
  auto* child = new QWidget(&parent);
  HWND c = compat::WidgetHandle(child);
  EXPECT_FALSE(compat::IsWindowVisible(c));  // made before anything is shown
  parent.show();
  EXPECT_TRUE(compat::IsWindowVisible(c));
  parent.hide();  // an ancestor's hide hides it too
  EXPECT_FALSE(compat::IsWindowVisible(c));
  // With the parent shown again, only the child's own hide can turn its handle off.
  parent.show();
  child->hide();
  EXPECT_FALSE(compat::IsWindowVisible(c));
  child->show();
  EXPECT_TRUE(compat::IsWindowVisible(c));
  QWidget shown;
  shown.show();
  // The show event came before the visibility filter was installed, so the handle is right only
  // because registration copies the widget's current state.
  EXPECT_TRUE(compat::IsWindowVisible(compat::WidgetHandle(&shown)));  // made while shown
}

TEST(WidgetHandle, ValuesThatAreNoLiveWidgetsHandleResolveToNothing) {
  HWND message_window =
      compat::CreateMessageWindow(compat::GuiDispatcher(), [](HWND, UINT, WPARAM, LPARAM) { return LRESULT{0}; });
  // The last value is a live window with a procedure of its own, but it was never entered in the
  // widget table, so being a valid window is not enough to resolve.
  for (HWND h : {H(0), H(1), H(7), H(12345), H(~uintptr_t{0}), message_window})
    EXPECT_EQ(compat::WidgetFromHandle(h), nullptr) << reinterpret_cast<uintptr_t>(h);
  compat::DestroyWindow(message_window);
}

TEST(WidgetHandle, MessagesRunTheWidgetsProcedureOnTheGuiThread) {
  QWidget widget;
  std::vector<std::pair<UINT, LPARAM>> seen;
  HWND h = compat::WidgetHandle(&widget, [&](HWND hwnd, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    // Looking up the handle from inside the procedure works because the table's lock, which is not
    // recursive, is released before the procedure is called.
    EXPECT_EQ(compat::WidgetFromHandle(hwnd), &widget);
    seen.emplace_back(msg, l);
    return l + 1;
  });
  // Adds the first entry to seen, so the posted message below is the second and the wait is for a
  // size of 2.
  EXPECT_EQ(compat::SendMessage(h, compat::WM_USER, 0, 41), 42);
  ASSERT_TRUE(compat::PostMessage(h, compat::WM_USER + 1, 0, 5));
  ASSERT_TRUE(ProcessUntil([&] { return seen.size() == 2; }, 10000));
  EXPECT_EQ(seen[1], std::make_pair(compat::WM_USER + 1, LPARAM{5}));
  // A later procedure replaces the first; the handle stays.
  EXPECT_EQ(compat::WidgetHandle(&widget, [](HWND, UINT, WPARAM, LPARAM) { return LRESULT{7}; }), h);
  EXPECT_EQ(compat::SendMessage(h, compat::WM_USER, 0, 0), 7);
}

TEST(WidgetHandle, ADestroyedWidgetsHandleStopsResolving) {
  auto parent = std::make_unique<QWidget>();
  auto* child = new QWidget(parent.get());
  int runs = 0;
  // Counts its calls, so runs stays 0 only if neither the queued message nor the later send
  // reaches the procedure.
  HWND p = compat::WidgetHandle(parent.get(), [&](HWND, UINT, WPARAM, LPARAM) { return LRESULT{++runs}; });
  HWND c = compat::WidgetHandle(child);
  ASSERT_NE(compat::AttachSurface(p), nullptr);
  ASSERT_TRUE(compat::PostMessage(p, compat::WM_USER, 0, 0));  // queued, never run
  parent.reset();                                              // the child goes with it
  EXPECT_EQ(compat::WidgetFromHandle(p), nullptr);
  EXPECT_EQ(compat::WidgetFromHandle(c), nullptr);
  EXPECT_EQ(compat::GetSurface(p), nullptr);
  EXPECT_FALSE(compat::PostMessage(p, compat::WM_USER, 0, 0));
  // The 0 comes from the dead handle: had the procedure run, it would have answered 1.
  EXPECT_EQ(compat::SendMessage(p, compat::WM_USER, 0, 0), 0);
  // Gives the message queued before the destruction its chance to run, without which the check of
  // runs would prove nothing.
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 0);
  // A new widget, even at the same address, gets a new handle.
  QWidget next;
  EXPECT_NE(compat::WidgetHandle(&next), p);
  EXPECT_NE(compat::WidgetHandle(&next), c);
}

TEST(IconHandle, IconsAreHandlesOfATableUntilDestroyed) {
  QPixmap picture(16, 16);
  picture.fill(Qt::red);
  const QIcon icon(picture);
  HICON a = compat::IconHandle(icon);
  // The same icon gets a second entry with its own count in the handle, so the two are released
  // independently and b outlives a.
  HICON b = compat::IconHandle(icon);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(compat::IconFromHandle(a).pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
  EXPECT_EQ(compat::IconHandle(QIcon()), nullptr);
  for (uintptr_t v : {uintptr_t{0}, uintptr_t{1}, uintptr_t{7}, uintptr_t{12345}})
    EXPECT_TRUE(compat::IconFromHandle(reinterpret_cast<HICON>(v)).isNull()) << v;
  EXPECT_TRUE(compat::DestroyIcon(a));
  // The first call erased the entry and the count is not handed out again, so a repeated destroy
  // finds nothing and cannot hit another icon.
  EXPECT_FALSE(compat::DestroyIcon(a));
  EXPECT_TRUE(compat::IconFromHandle(a).isNull());
  EXPECT_FALSE(compat::IconFromHandle(b).isNull());
  EXPECT_TRUE(compat::DestroyIcon(b));
}

}  // namespace
