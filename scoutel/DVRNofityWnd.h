#pragma once
// TfrmDVRNotifyWnd: the hidden window each make's unit registers with its SDK or plug-in as the
// target of WM_DVR_NOTIFY (disconnects and alarm-channel breaks): the session base's window
// (plugins/session) on its dropping dispatcher. The library assigns no OnNotify and starts no
// thread for the notices: they are received and dropped.

#include "plugins/session/SessionNotify.h"

namespace scoutel {

using corvel::session::TMessage;
using corvel::session::WM_DVR_NOTIFY;

class TfrmDVRNotifyWnd : public corvel::session::TfrmDVRNotifyWnd {
 public:
  TfrmDVRNotifyWnd() : corvel::session::TfrmDVRNotifyWnd(corvel::session::DroppingDispatcher()) {}
};

}  // namespace scoutel
