#include "Notivel.h"

#include <set>

#include "BalloonWnd.h"
#include "MessageWnd.h"
#include "NoticeDlg.h"
#include "NotivelRes.h"
#include "compat/codepage.h"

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

// Live handles, so that a stale or foreign one is refused instead of followed. GUI thread only,
// like every export.
std::set<intptr_t>& Notices() {
  static std::set<intptr_t> live;
  return live;
}
std::set<intptr_t>& MessageWnds() {
  static std::set<intptr_t> live;
  return live;
}

TNoticeObject* NoticeOf(intptr_t handle) {
  return Notices().count(handle) != 0 ? reinterpret_cast<TNoticeObject*>(handle) : nullptr;
}

QWidget* WidgetOf(HWND window) {
  return reinterpret_cast<QWidget*>(window);
}

QString Text(const char* gb2312) {
  if (gb2312 == nullptr) return {};
  return QString::fromStdString(compat::Gb2312ToUtf8(gb2312));
}

constexpr int kShowIcons[] = {129, 130, 131, 129, 130, 131};
constexpr int kShowExIcons[] = {131, 132, 133};

void DestroyObject(intptr_t handle) {
  TNoticeObject* object = NoticeOf(handle);
  if (object == nullptr) return;
  Notices().erase(handle);
  delete object->notice.data();
  delete object->balloon.data();
  delete object;
}

}  // namespace

intptr_t NqwCreate(HWND Owner) {
  try {
    auto* object = new TNoticeObject;
    QWidget* owner = WidgetOf(Owner);
    object->balloon = new CBalloonWnd(owner);
    object->notice = new CNoticeDlg(owner);
    const auto handle = reinterpret_cast<intptr_t>(object);
    Notices().insert(handle);
    return handle;
  } catch (...) {
    return 0;
  }
}

intptr_t NqwCreateEx(HWND Owner, int32_t Kind, int32_t) {
  const int kind = Kind & 0xFF;
  return kind == 0 || kind == 1 ? NqwCreate(Owner) : 0;
}

int32_t NqwDestroy(intptr_t Handle) {
  try {
    DestroyObject(Handle);
  } catch (...) {
  }
  return 0;
}

int32_t NqwDestroyEx(intptr_t Handle, int32_t Kind) {
  try {
    const int kind = Kind & 0xFF;
    if (kind == 0 || kind == 1) {
      DestroyObject(Handle);
    } else if (kind == 2) {
      TNoticeObject* object = NoticeOf(Handle);
      if (object == nullptr) return 0;
      Notices().erase(Handle);
      delete object->balloon.data();
      delete object;  // the corner notice stays with its owner window
    }
  } catch (...) {
  }
  return 0;
}

int32_t NqwShow(intptr_t Handle, const char* Text_, const POINT* Point, uintptr_t Icon, int32_t Dwell) {
  try {
    TNoticeObject* object = NoticeOf(Handle);
    if (object == nullptr) return 0;
    const QIcon* icon = notivel::IconArgument(Icon, 5, kShowIcons);
    if (Point != nullptr && Point->x == 0 && Point->y == 0) {
      if (!object->notice) return 0;
      object->notice->ShowNotice(Text(Text_), QStringLiteral("提示"), icon, true, Dwell);
      return 1;
    }
    if (!object->balloon) return 0;
    const QPoint at = Point != nullptr ? QPoint(Point->x, Point->y) : QPoint();
    object->balloon->ShowBalloon(Text(Text_), Point != nullptr ? &at : nullptr, icon, Icon >= 3 && Icon <= 5, Dwell);
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t NqwShowEx(intptr_t Handle, const char* Text_, const char* Caption, uintptr_t Icon, int32_t Slide,
                  int32_t Dwell) {
  try {
    TNoticeObject* object = NoticeOf(Handle);
    if (object == nullptr || !object->notice) return 0;
    object->notice->ShowNotice(Text(Text_), Text(Caption), notivel::IconArgument(Icon, 2, kShowExIcons), Slide != 0,
                               Dwell);
    return 1;
  } catch (...) {
    return 0;
  }
}

void NqwSetInfo(intptr_t Handle, int32_t Compact, HWND NotifyWnd, uint32_t NotifyMsg) {
  TNoticeObject* object = NoticeOf(Handle);
  if (object == nullptr || !object->notice) return;
  object->notice->Compact = Compact != 0;
  object->notice->NotifyWnd = NotifyWnd;
  object->notice->NotifyMsg = NotifyMsg;
}

HWND NqwGetInfo(intptr_t Handle, int32_t) {
  TNoticeObject* object = NoticeOf(Handle);
  return object != nullptr ? reinterpret_cast<HWND>(object->notice.data()) : nullptr;
}

int32_t NqwResize(intptr_t Handle, const RECT* Rect) {
  TNoticeObject* object = NoticeOf(Handle);
  if (object == nullptr || !object->notice || Rect == nullptr) return 0;
  CNoticeDlg& n = *object->notice;
  n.OffsetX = Rect->left;
  n.OffsetY = Rect->top;
  n.Width = Rect->right;
  n.Height = Rect->bottom + n.CaptionHeight;
  return n.CaptionHeight;
}

void NqwUpdateMonitor(intptr_t Handle, HWND Window) {
  TNoticeObject* object = NoticeOf(Handle);
  if (object != nullptr && object->notice) object->notice->RefWnd = WidgetOf(Window);
}

intptr_t NqwShowMessageWnd(intptr_t, HWND Parent, const char* Text_, uintptr_t Kind, int32_t Dwell) {
  try {
    QWidget* parent = WidgetOf(Parent);
    if (parent == nullptr) return 0;
    auto* object = new TMessageWndObject;
    if (Kind == 100) {
      object->wnd = new CToastWnd(parent, Text(Text_), &notivel::BuiltInIcon(132), Dwell);
    } else {
      object->wnd = new CMessageBarWnd(parent, Text(Text_), reinterpret_cast<const QIcon*>(Kind), Dwell);
    }
    const auto handle = reinterpret_cast<intptr_t>(object);
    MessageWnds().insert(handle);
    return handle;
  } catch (...) {
    return 0;
  }
}

int32_t NqwHideMessageWnd(intptr_t MessageWnd) {
  try {
    if (MessageWnd == 0 || MessageWnds().erase(MessageWnd) == 0) return 0;
    auto* object = reinterpret_cast<TMessageWndObject*>(MessageWnd);
    delete object->wnd.data();
    delete object;
    return 1;
  } catch (...) {
    return 0;
  }
}
