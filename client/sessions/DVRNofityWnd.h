#pragma once
// TfrmDVRNotifyWnd: the hidden window to which HCNetSDK.dll and the device plug-ins post
// WM_DVR_NOTIFY when a connection breaks (the session base's window, plugins/session). Here it
// hands the message to OnNotify on the thread that owns the window (the user-interface thread).

#include "plugins/session/SessionNotify.h"

using corvel::session::TfrmDVRNotifyWnd;
using corvel::session::TMessage;
using corvel::session::WM_DVR_NOTIFY;

// The dispatcher of the user-interface thread that owns the notify windows: the client sets it
// at start-up (tests set their message loop) before any back end's Startup runs.
void SetNotifyDispatcher(compat::Dispatcher* dispatcher);
compat::Dispatcher* NotifyDispatcher();

// One window per back end, made by its Startup and freed by its Cleanup.
extern TfrmDVRNotifyWnd* HikNotifyWnd;
extern TfrmDVRNotifyWnd* XMNotifyWnd;
extern TfrmDVRNotifyWnd* ONVIFNotifyWnd;
extern TfrmDVRNotifyWnd* DHNotifyWnd;
