#include "compat/qt/WidgetHandle.h"

#include <unistd.h>

#include <QEvent>
#include <QPointer>
#include <mutex>
#include <unordered_map>

#include "compat/qt/QtDispatcher.h"
#include "compat/video_surface.h"

namespace compat {
namespace {

struct WidgetEntry {
  QPointer<QWidget> widget;
  std::shared_ptr<const WindowProc> proc;  // may be null: messages are answered with 0
};

struct WidgetTable {
  std::mutex lock;
  std::unordered_map<HWND, WidgetEntry> by_handle;     // guarded by lock
  std::unordered_map<const QWidget*, HWND> by_widget;  // guarded by lock
};

// Never destroyed: widgets may go after static destruction began.
WidgetTable& Widgets() {
  static WidgetTable* table = new WidgetTable;
  return *table;
}

LRESULT RunWidgetProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<const WindowProc> proc;
  {
    WidgetTable& t = Widgets();
    std::lock_guard lock(t.lock);
    auto it = t.by_handle.find(hwnd);
    if (it == t.by_handle.end() || it->second.widget.isNull()) return 0;
    proc = it->second.proc;
  }
  return proc && *proc ? (*proc)(hwnd, msg, wparam, lparam) : 0;
}

void Forget(HWND hwnd, const QWidget* widget) {
  {
    WidgetTable& t = Widgets();
    std::lock_guard lock(t.lock);
    t.by_handle.erase(hwnd);
    t.by_widget.erase(widget);
  }
  DetachSurface(hwnd);
  DestroyWindow(hwnd);
}

// Keeps the handle's shown state (ShowWindow, read by IsWindowVisible on any thread) in step with
// the widget's: Qt sends show and hide events to a widget also when an ancestor is shown or hidden.
class VisibilityFilter : public QObject {
 public:
  VisibilityFilter(QWidget* widget, HWND hwnd) : QObject(widget), hwnd_(hwnd) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
      ShowWindow(hwnd_, static_cast<QWidget*>(watched)->isVisible() ? SW_SHOW : SW_HIDE);
    return false;
  }

 private:
  const HWND hwnd_;
};

// Icon handles: a tag in the top byte, the process id, then a count that is never reused, so a
// small integer, a window handle or another process's icon never names one of ours.
constexpr uint64_t kIconTag = 0x1Cull << 56;

struct IconTable {
  std::mutex lock;
  std::unordered_map<uint64_t, QIcon> icons;  // guarded by lock
  uint32_t next_id = 1;                       // guarded by lock
};

IconTable& Icons() {
  static IconTable* table = new IconTable;
  return *table;
}

uint64_t IconPrefix() {
  return kIconTag | (static_cast<uint64_t>(static_cast<uint32_t>(::getpid()) & 0xFFFFFFu) << 32);
}

uint64_t IconValue(HICON icon) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(icon));
}

}  // namespace

HWND WidgetHandle(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  if (HWND known = FindWidgetHandle(widget)) return known;
  HWND hwnd = CreateMessageWindow(GuiDispatcher(), RunWidgetProc);
  if (hwnd == nullptr) return nullptr;
  {
    WidgetTable& t = Widgets();
    std::lock_guard lock(t.lock);
    t.by_handle[hwnd] = WidgetEntry{QPointer<QWidget>(widget), nullptr};
    t.by_widget[widget] = hwnd;
  }
  // Direct connection: runs inside the widget's destruction, before its memory can be reused.
  QObject::connect(widget, &QObject::destroyed, [hwnd, widget] { Forget(hwnd, widget); });
  widget->installEventFilter(new VisibilityFilter(widget, hwnd));
  ShowWindow(hwnd, widget->isVisible() ? SW_SHOW : SW_HIDE);
  return hwnd;
}

HWND WidgetHandle(QWidget* widget, WindowProc proc) {
  HWND hwnd = WidgetHandle(widget);
  if (hwnd == nullptr) return nullptr;
  WidgetTable& t = Widgets();
  std::lock_guard lock(t.lock);
  auto it = t.by_handle.find(hwnd);
  if (it != t.by_handle.end()) it->second.proc = std::make_shared<const WindowProc>(std::move(proc));
  return hwnd;
}

HWND FindWidgetHandle(const QWidget* widget) {
  if (widget == nullptr) return nullptr;
  WidgetTable& t = Widgets();
  std::lock_guard lock(t.lock);
  auto it = t.by_widget.find(widget);
  return it == t.by_widget.end() ? nullptr : it->second;
}

QWidget* WidgetFromHandle(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  WidgetTable& t = Widgets();
  std::lock_guard lock(t.lock);
  auto it = t.by_handle.find(hwnd);
  return it == t.by_handle.end() ? nullptr : it->second.widget.data();
}

HICON IconHandle(const QIcon& icon) {
  if (icon.isNull()) return nullptr;
  IconTable& t = Icons();
  std::lock_guard lock(t.lock);
  if (t.icons.size() >= static_cast<size_t>(kMaxIcons) || t.next_id == 0) return nullptr;
  const uint64_t value = IconPrefix() | t.next_id++;
  t.icons.emplace(value, icon);
  return reinterpret_cast<HICON>(static_cast<uintptr_t>(value));
}

QIcon IconFromHandle(HICON icon) {
  IconTable& t = Icons();
  std::lock_guard lock(t.lock);
  auto it = t.icons.find(IconValue(icon));
  return it == t.icons.end() ? QIcon() : it->second;
}

BOOL DestroyIcon(HICON icon) {
  QIcon released;  // its last reference goes after the lock is released
  IconTable& t = Icons();
  std::lock_guard lock(t.lock);
  auto it = t.icons.find(IconValue(icon));
  if (it == t.icons.end()) return FALSE;
  released = std::move(it->second);
  t.icons.erase(it);
  return TRUE;
}

}  // namespace compat
