#include "DVRNofityWnd.h"

namespace scoutel {
namespace {

// Owns the notify windows and drops every message posted to them: the library has no thread of
// its own to run them on, and nothing in it acts on a notice.
class TDroppingDispatcher final : public compat::Dispatcher {
 public:
  ~TDroppingDispatcher() override { Retire(); }
  void Dispatch(std::function<void()>) override {}
  bool IsOwnerThread() const override { return false; }
};

compat::Dispatcher& LibraryDispatcher() {
  static TDroppingDispatcher dispatcher;
  return dispatcher;
}

}  // namespace

TfrmDVRNotifyWnd::TfrmDVRNotifyWnd() {
  handle_ = compat::CreateMessageWindow(LibraryDispatcher(), [this](HWND, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg != WM_DVR_NOTIFY || !OnNotify) return LRESULT{0};
    TMessage m{msg, wparam, lparam, 0};
    OnNotify(m);
    return m.Result;
  });
  compat::ShowWindow(handle_, compat::SW_HIDE);
}

TfrmDVRNotifyWnd::~TfrmDVRNotifyWnd() {
  if (handle_) compat::DestroyWindow(handle_);
}

}  // namespace scoutel
