/*
 * Holds the notify window pointers, null until made, and the dispatcher, atomic so that one thread
 * may set it while another reads.
 */
#include "client/sessions/DVRNofityWnd.h"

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
