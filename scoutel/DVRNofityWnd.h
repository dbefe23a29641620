#pragma once
// TfrmDVRNotifyWnd: the hidden window each make's unit registers with its SDK or plug-in as the
// target of WM_DVR_NOTIFY (disconnects and alarm-channel breaks). The discovery library assigns no
// OnNotify: its windows belong to a dispatcher of the library's own that never runs, so the
// notices posted to them are received and dropped, and the library starts no thread for them.

#include <functional>

#include "compat/message.h"

namespace scoutel {

inline constexpr UINT WM_DVR_NOTIFY = 0x09DC;  // 2524

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

class TfrmDVRNotifyWnd {
 public:
  TfrmDVRNotifyWnd();  // hidden, on the library's dispatcher
  ~TfrmDVRNotifyWnd();
  TfrmDVRNotifyWnd(const TfrmDVRNotifyWnd&) = delete;
  TfrmDVRNotifyWnd& operator=(const TfrmDVRNotifyWnd&) = delete;

  HWND Handle() const { return handle_; }
  // Would run on the dispatcher's thread with each WM_DVR_NOTIFY; that dispatcher never runs.
  std::function<void(TMessage&)> OnNotify;

 private:
  HWND handle_ = nullptr;
};

}  // namespace scoutel
