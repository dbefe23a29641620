#pragma once
// TfrmDVRNotifyWnd: the hidden window to which an SDK or a device plug-in posts WM_DVR_NOTIFY when a
// connection or an alarm channel breaks. It hands the message to OnNotify on the thread of the
// dispatcher that owns it. A host with no thread for the notices (the discovery library) makes its
// windows on DroppingDispatcher(): the notices are received there and dropped.

#include <functional>

#include "compat/message.h"

namespace corvel::session {

inline constexpr UINT WM_DVR_NOTIFY = 0x09DC;  // 2524

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

class TfrmDVRNotifyWnd {
 public:
  // Hidden; the window belongs to the dispatcher, which must outlive it.
  explicit TfrmDVRNotifyWnd(compat::Dispatcher& owner);
  ~TfrmDVRNotifyWnd();
  TfrmDVRNotifyWnd(const TfrmDVRNotifyWnd&) = delete;
  TfrmDVRNotifyWnd& operator=(const TfrmDVRNotifyWnd&) = delete;

  HWND Handle() const { return handle_; }

  // Called on the owner's thread with each WM_DVR_NOTIFY (an exception it throws is dropped);
  // assign it on that thread.
  std::function<void(TMessage&)> OnNotify;

 private:
  HWND handle_ = nullptr;
};

// A dispatcher that never runs what is posted to it: its windows drop every message. One per
// process, living until its end.
compat::Dispatcher& DroppingDispatcher();

}  // namespace corvel::session
