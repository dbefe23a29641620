/*
 * Turns a window message into a call of OnNotify. The window procedure filters the messages, packs
 * a notice into a TMessage and returns the Result that the handler left there. Work handed to the
 * dropping dispatcher ends in its empty Dispatch, which discards it unrun.
 */
#include "plugins/session/SessionNotify.h"
#include "compat/export_guard.h"

namespace corvel::session {
namespace {

class TDroppingDispatcher final : public compat::Dispatcher {
 public:
  ~TDroppingDispatcher() override { Retire(); }
  void Dispatch(std::function<void()>) override {}
  bool IsOwnerThread() const override { return false; }
};

}  // namespace

compat::Dispatcher& DroppingDispatcher() {
  static TDroppingDispatcher dispatcher;
  return dispatcher;
}

TfrmDVRNotifyWnd::TfrmDVRNotifyWnd(compat::Dispatcher& owner) {
  // The procedure captures this, so the window must be gone before the object is; the destructor
  // sees to that.
  handle_ = compat::CreateMessageWindow(owner, [this](HWND, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (msg != WM_DVR_NOTIFY || !OnNotify) return 0;
    TMessage m{msg, wparam, lparam, 0};
    compat::GuardBoundary("session: the notify window's OnNotify", [&] { OnNotify(m); });
    return m.Result;
  });
  compat::ShowWindow(handle_, compat::SW_HIDE);
}

TfrmDVRNotifyWnd::~TfrmDVRNotifyWnd() {
  if (handle_) compat::DestroyWindow(handle_);
}

}  // namespace corvel::session
