#include "support/notivel/Notivel.h"

#include <QApplication>
#include <QThread>
#include <map>
#include <memory>

#include "compat/codepage.h"
#include "compat/export_guard.h"
#include "compat/qt/WidgetHandle.h"
#include "support/notivel/BalloonWnd.h"
#include "support/notivel/MessageWnd.h"
#include "support/notivel/NoticeDlg.h"
#include "support/notivel/NotivelRes.h"

namespace {

// A notice object: the balloon, which owns the corner notice in the original; here both are
// children of the owner window, so that a corner notice left behind by NqwDestroyEx(2) goes with
// its owner.
struct TNoticeObject {
  QPointer<CBalloonWnd> balloon;
  QPointer<CNoticeDlg> notice;
};

struct TMessageWndObject {
  QPointer<CFadeChildWnd> wnd;
};

// Handles are ids from counters that are never reused, each kind in a range of its own far from
// small integers, so a stale, foreign or made-up value finds nothing. The tables are touched by
// the GUI thread only (every export checks it first), so they need no lock.
template <class T>
struct HandleTable {
  explicit HandleTable(intptr_t base) : next(base + 1), last(base + 0xFFFFFF) {}
  std::map<intptr_t, std::unique_ptr<T>> live;
  intptr_t next;
  intptr_t last;

  intptr_t Add(std::unique_ptr<T> object) {
    if (next > last) return 0;  // 16 million handles in one run: refuse rather than reuse
    const intptr_t handle = next++;
    live.emplace(handle, std::move(object));
    return handle;
  }
  T* Find(intptr_t handle) const {
    auto it = live.find(handle);
    return it == live.end() ? nullptr : it->second.get();
  }
  std::unique_ptr<T> Take(intptr_t handle) {
    auto it = live.find(handle);
    if (it == live.end()) return nullptr;
    std::unique_ptr<T> object = std::move(it->second);
    live.erase(it);
    return object;
  }
};

HandleTable<TNoticeObject>& Notices() {
  static HandleTable<TNoticeObject> table(0x4E510000);
  return table;
}
HandleTable<TMessageWndObject>& MessageWnds() {
  static HandleTable<TMessageWndObject> table(0x4D570000);
  return table;
}

// Widgets exist only on the GUI thread of a QApplication: from anywhere else an export fails.
bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return qobject_cast<QApplication*>(app) != nullptr && QThread::currentThread() == app->thread();
}

// Runs an export's body on the GUI thread inside the export guard: a wrong thread or anything
// thrown gives the export's failure result.
template <class R, class F>
R Guard(const char* export_name, R failure, F&& body) {
  return compat::GuardExport(export_name, failure, [&]() -> R { return OnGuiThread() ? body() : failure; });
}

// A window argument: 0 is "none" (nullptr, true); a live widget's handle gives the widget; any
// other value is refused (false).
bool WindowArgument(HWND window, QWidget*& widget) {
  widget = compat::WidgetFromHandle(window);
  return window == nullptr || widget != nullptr;
}

QString Text(const char* gb2312) {
  if (gb2312 == nullptr) return {};
  return QString::fromStdString(compat::Gb2312ToUtf8(gb2312));
}

constexpr int kShowIcons[] = {129, 130, 131, 129, 130, 131};
constexpr int kShowExIcons[] = {131, 132, 133};

void DestroyObject(intptr_t handle) {
  std::unique_ptr<TNoticeObject> object = Notices().Take(handle);
  if (!object) return;
  delete object->notice.data();
  delete object->balloon.data();
}

}  // namespace

intptr_t NqwCreate(HWND Owner) {
  return Guard<intptr_t>("NqwCreate", 0, [&]() -> intptr_t {
    QWidget* owner = nullptr;
    if (!WindowArgument(Owner, owner)) return 0;
    auto object = std::make_unique<TNoticeObject>();
    object->balloon = new CBalloonWnd(owner);
    object->notice = new CNoticeDlg(owner);
    TNoticeObject* made = object.get();
    const intptr_t handle = Notices().Add(std::move(object));
    if (handle == 0) {
      delete made->notice.data();
      delete made->balloon.data();
    }
    return handle;
  });
}

intptr_t NqwCreateEx(HWND Owner, int32_t Kind, int32_t) {
  const int kind = Kind & 0xFF;
  return kind == 0 || kind == 1 ? NqwCreate(Owner) : 0;
}

int32_t NqwDestroy(intptr_t Handle) {
  return Guard<int32_t>("NqwDestroy", 0, [&] {
    DestroyObject(Handle);
    return 0;
  });
}

int32_t NqwDestroyEx(intptr_t Handle, int32_t Kind) {
  return Guard<int32_t>("NqwDestroyEx", 0, [&] {
    const int kind = Kind & 0xFF;
    if (kind == 0 || kind == 1) {
      DestroyObject(Handle);
    } else if (kind == 2) {
      std::unique_ptr<TNoticeObject> object = Notices().Take(Handle);
      if (object) delete object->balloon.data();  // the corner notice stays with its owner window
    }
    return 0;
  });
}

int32_t NqwShow(intptr_t Handle, const char* Text_, const POINT* Point, uintptr_t Icon, int32_t Dwell) {
  return Guard<int32_t>("NqwShow", 0, [&] {
    TNoticeObject* object = Notices().Find(Handle);
    if (object == nullptr) return 0;
    const QIcon icon = notivel::IconArgument(Icon, 5, kShowIcons);
    if (Point != nullptr && Point->x == 0 && Point->y == 0) {
      if (!object->notice) return 0;
      object->notice->ShowNotice(Text(Text_), QStringLiteral("提示"), &icon, true, Dwell);
      return 1;
    }
    if (!object->balloon) return 0;
    const QPoint at = Point != nullptr ? QPoint(Point->x, Point->y) : QPoint();
    object->balloon->ShowBalloon(Text(Text_), Point != nullptr ? &at : nullptr, &icon, Icon >= 3 && Icon <= 5, Dwell);
    return 1;
  });
}

int32_t NqwShowEx(intptr_t Handle, const char* Text_, const char* Caption, uintptr_t Icon, int32_t Slide,
                  int32_t Dwell) {
  return Guard<int32_t>("NqwShowEx", 0, [&] {
    TNoticeObject* object = Notices().Find(Handle);
    if (object == nullptr || !object->notice) return 0;
    const QIcon icon = notivel::IconArgument(Icon, 2, kShowExIcons);
    object->notice->ShowNotice(Text(Text_), Text(Caption), &icon, Slide != 0, Dwell);
    return 1;
  });
}

void NqwSetInfo(intptr_t Handle, int32_t Compact, HWND NotifyWnd, uint32_t NotifyMsg) {
  Guard<int>("NqwSetInfo", 0, [&] {
    TNoticeObject* object = Notices().Find(Handle);
    if (object == nullptr || !object->notice) return 0;
    object->notice->Compact = Compact != 0;
    // Any compat window (a widget's or a message window, also of another process); posting to
    // one that is gone does nothing.
    object->notice->NotifyWnd = NotifyWnd;
    object->notice->NotifyMsg = NotifyMsg;
    return 0;
  });
}

HWND NqwGetInfo(intptr_t Handle, int32_t) {
  return Guard<HWND>("NqwGetInfo", nullptr, [&]() -> HWND {
    TNoticeObject* object = Notices().Find(Handle);
    return object != nullptr ? compat::WidgetHandle(object->notice.data()) : nullptr;
  });
}

int32_t NqwResize(intptr_t Handle, const RECT* Rect) {
  return Guard<int32_t>("NqwResize", 0, [&] {
    TNoticeObject* object = Notices().Find(Handle);
    if (object == nullptr || !object->notice || Rect == nullptr) return 0;
    CNoticeDlg& n = *object->notice;
    n.OffsetX = Rect->left;
    n.OffsetY = Rect->top;
    n.Width = Rect->right;
    n.Height = Rect->bottom + n.CaptionHeight;
    return n.CaptionHeight;
  });
}

void NqwUpdateMonitor(intptr_t Handle, HWND Window) {
  Guard<int>("NqwUpdateMonitor", 0, [&] {
    TNoticeObject* object = Notices().Find(Handle);
    QWidget* window = nullptr;
    if (object != nullptr && object->notice && WindowArgument(Window, window)) object->notice->RefWnd = window;
    return 0;
  });
}

intptr_t NqwShowMessageWnd(intptr_t, HWND Parent, const char* Text_, uintptr_t Kind, int32_t Dwell) {
  return Guard<intptr_t>("NqwShowMessageWnd", 0, [&]() -> intptr_t {
    QWidget* parent = compat::WidgetFromHandle(Parent);
    if (parent == nullptr) return 0;
    auto object = std::make_unique<TMessageWndObject>();
    if (Kind == 100) {
      object->wnd = new CToastWnd(parent, Text(Text_), &notivel::BuiltInIcon(132), Dwell);
    } else {
      // Kind is the bar's icon handle; 0 or a value that names no icon shows none.
      const QIcon icon = compat::IconFromHandle(reinterpret_cast<HICON>(Kind));
      object->wnd = new CMessageBarWnd(parent, Text(Text_), &icon, Dwell);
    }
    CFadeChildWnd* made = object->wnd.data();
    const intptr_t handle = MessageWnds().Add(std::move(object));
    if (handle == 0) delete made;
    return handle;
  });
}

int32_t NqwHideMessageWnd(intptr_t MessageWnd) {
  return Guard<int32_t>("NqwHideMessageWnd", 0, [&] {
    std::unique_ptr<TMessageWndObject> object = MessageWnds().Take(MessageWnd);
    if (!object) return 0;
    delete object->wnd.data();
    return 1;
  });
}
