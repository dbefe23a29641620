#pragma once
// TfrmDVRNotifyWnd: the hidden window to which HCNetSDK.dll and the device plug-ins post
// WM_DVR_NOTIFY when a connection breaks. Its only job is to hand the message to OnNotify on
// the thread that owns the window (the user-interface thread).

#include <functional>

#include "compat/message.h"

inline constexpr UINT WM_DVR_NOTIFY = 2524;

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

class TfrmDVRNotifyWnd {
 public:
  // The window belongs to the dispatcher, which must outlive it.
  explicit TfrmDVRNotifyWnd(compat::Dispatcher& owner);
  ~TfrmDVRNotifyWnd();
  TfrmDVRNotifyWnd(const TfrmDVRNotifyWnd&) = delete;
  TfrmDVRNotifyWnd& operator=(const TfrmDVRNotifyWnd&) = delete;

  HWND Handle() const { return handle_; }

  // Called on the owner thread with each WM_DVR_NOTIFY; assign it on that thread.
  std::function<void(const TMessage&)> OnNotify;

 private:
  HWND handle_ = nullptr;
};

// The dispatcher of the user-interface thread that owns the notify windows: the client sets it
// at start-up (tests set their message loop) before any back end's Startup runs.
void SetNotifyDispatcher(compat::Dispatcher* dispatcher);
compat::Dispatcher* NotifyDispatcher();

// One window per back end, made by its Startup and freed by its Cleanup.
extern TfrmDVRNotifyWnd* HikNotifyWnd;
extern TfrmDVRNotifyWnd* XMNotifyWnd;
extern TfrmDVRNotifyWnd* ONVIFNotifyWnd;
extern TfrmDVRNotifyWnd* DHNotifyWnd;
