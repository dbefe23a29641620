/*
 * Keeps the process-wide dispatcher and one window pointer per back end, and turns a posted
 * WM_DVR_NOTIFY into a call of OnNotify.
 */
#include "DVRNofityWnd.h"

#include <atomic>

namespace {
std::atomic<compat::Dispatcher*> g_dispatcher{nullptr};
}

TfrmDVRNotifyWnd* HikNotifyWnd = nullptr;
TfrmDVRNotifyWnd* XMNotifyWnd = nullptr;
TfrmDVRNotifyWnd* ONVIFNotifyWnd = nullptr;
TfrmDVRNotifyWnd* DHNotifyWnd = nullptr;

void SetNotifyDispatcher(compat::Dispatcher* dispatcher) {
  g_dispatcher = dispatcher;
}
compat::Dispatcher* NotifyDispatcher() {
  return g_dispatcher;
}

TfrmDVRNotifyWnd::TfrmDVRNotifyWnd(compat::Dispatcher& owner) {
  handle_ = compat::CreateMessageWindow(owner, [this](HWND, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (msg != WM_DVR_NOTIFY || !OnNotify) return 0;
    TMessage m;
    m.Msg = msg;
    m.WParam = wparam;
    m.LParam = lparam;
    // OnNotify gets the message as const, so Result stays 0; a throwing handler is swallowed here
    // and cannot unwind into the message loop.
    try {
      OnNotify(m);
    } catch (...) {
    }
    return m.Result;
  });
}

TfrmDVRNotifyWnd::~TfrmDVRNotifyWnd() {
  if (handle_) compat::DestroyWindow(handle_);
}
