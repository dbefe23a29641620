// DisableScreenSaver and SetKeepAwake (power.h): the X server's screen saver through libX11 and
// libXss loaded at run time, and the session bus's org.freedesktop.ScreenSaver through libdbus.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "compat/debug.h"
#include "compat/power.h"

// After compat's headers: libdbus defines TRUE and FALSE as macros when they are none yet.
#include <dbus/dbus.h>

namespace compat {

namespace {

// libX11's display, opaque here (its header's macros would clash with ours).
struct XDisplay;
using Display = XDisplay;
using XBool = int;

// The entries of libX11 and libXss this file calls; looked up once.
struct XApi {
  Display* (*OpenDisplay)(const char*) = nullptr;
  int (*CloseDisplay)(Display*) = nullptr;
  int (*GetScreenSaver)(Display*, int*, int*, int*, int*) = nullptr;
  int (*SetScreenSaver)(Display*, int, int, int, int) = nullptr;
  int (*ResetScreenSaver)(Display*) = nullptr;
  int (*Flush)(Display*) = nullptr;
  void (*Suspend)(Display*, XBool) = nullptr;  // XScreenSaverSuspend; may be missing
};

template <class Fn>
void Look(void* lib, const char* name, Fn* out) {
  *out = lib ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
}

const XApi* X() {
  static const XApi api = [] {
    XApi a;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    Look(x11, "XOpenDisplay", &a.OpenDisplay);
    Look(x11, "XCloseDisplay", &a.CloseDisplay);
    Look(x11, "XGetScreenSaver", &a.GetScreenSaver);
    Look(x11, "XSetScreenSaver", &a.SetScreenSaver);
    Look(x11, "XResetScreenSaver", &a.ResetScreenSaver);
    Look(x11, "XFlush", &a.Flush);
    if (x11) Look(dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL), "XScreenSaverSuspend", &a.Suspend);
    return a;
  }();
  const bool whole = api.OpenDisplay && api.CloseDisplay && api.GetScreenSaver && api.SetScreenSaver &&
                     api.ResetScreenSaver && api.Flush;
  return whole ? &api : nullptr;
}

Display* OpenDisplay(const XApi& x) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == 0) return nullptr;
  return x.OpenDisplay(name);
}

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr int kBusTimeoutMs = 2000;

// One call of the ScreenSaver interface; the reply, or nullptr (traced).
DBusMessage* Call(DBusConnection* bus, DBusMessage* request) {
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, request, kBusTimeoutMs, &error);
  dbus_message_unref(request);
  if (dbus_error_is_set(&error)) {
    TraceError(std::string("compat: ") + kService + ": " + (error.message ? error.message : "no answer"));
    dbus_error_free(&error);
  }
  return reply;
}

// The held inhibition. lock guards every field; the bus calls run under it, so a hold and a
// release never cross (they are rare: at state changes only).
struct KeepAwake {
  std::mutex lock;
  bool held = false;
  Display* display = nullptr;  // kept open while held: a suspension ends with its client
  bool suspended = false;
  DBusConnection* bus = nullptr;
  dbus_uint32_t cookie = 0;
  bool inhibited = false;
};

KeepAwake& State() {
  static KeepAwake state;
  return state;
}

void InhibitOnBus(KeepAwake& s) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == 0) return;
  DBusError error;
  dbus_error_init(&error);
  s.bus = dbus_connection_open_private(address, &error);
  if (s.bus != nullptr && !dbus_bus_register(s.bus, &error)) {
    dbus_connection_close(s.bus);
    dbus_connection_unref(s.bus);
    s.bus = nullptr;
  }
  if (s.bus == nullptr) {
    TraceError(std::string("compat: session bus: ") + (error.message ? error.message : "cannot connect"));
    dbus_error_free(&error);
    return;
  }
  dbus_connection_set_exit_on_disconnect(s.bus, FALSE);
  DBusMessage* request = dbus_message_new_method_call(kService, kPath, kService, "Inhibit");
  const char* app = "Corvel";
  const char* reason = "Playing video";
  if (request == nullptr ||
      !dbus_message_append_args(request, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason, DBUS_TYPE_INVALID))
    return;
  DBusMessage* reply = Call(s.bus, request);
  if (reply == nullptr) return;
  dbus_uint32_t cookie = 0;
  if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID)) {
    s.cookie = cookie;
    s.inhibited = true;
  }
  dbus_message_unref(reply);
}

void ReleaseBus(KeepAwake& s) {
  if (s.bus == nullptr) return;
  if (s.inhibited) {
    DBusMessage* request = dbus_message_new_method_call(kService, kPath, kService, "UnInhibit");
    if (request != nullptr && dbus_message_append_args(request, DBUS_TYPE_UINT32, &s.cookie, DBUS_TYPE_INVALID)) {
      if (DBusMessage* reply = Call(s.bus, request)) dbus_message_unref(reply);
    }
    s.inhibited = false;
  }
  dbus_connection_close(s.bus);
  dbus_connection_unref(s.bus);
  s.bus = nullptr;
}

}  // namespace

bool DisableScreenSaver() {
  const XApi* x = X();
  if (x == nullptr) return false;
  Display* display = OpenDisplay(*x);
  if (display == nullptr) return false;
  int timeout = 0, interval = 0, blanking = 0, exposures = 0;
  x->GetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
  x->SetScreenSaver(display, 0, interval, blanking, exposures);
  x->Flush(display);
  x->CloseDisplay(display);
  return true;
}

void SetKeepAwake(bool release) {
  KeepAwake& s = State();
  std::lock_guard g(s.lock);
  const XApi* x = X();
  if (release) {
    if (!s.held) return;
    ReleaseBus(s);
    if (s.display != nullptr) {
      if (s.suspended) x->Suspend(s.display, 0);
      x->Flush(s.display);
      x->CloseDisplay(s.display);
    }
    s.display = nullptr;
    s.suspended = false;
    s.held = false;
    return;
  }
  if (!s.held) {
    s.held = true;
    if (x != nullptr) s.display = OpenDisplay(*x);
    if (s.display != nullptr && x->Suspend != nullptr) {
      x->Suspend(s.display, 1);
      s.suspended = true;
    }
    InhibitOnBus(s);
  }
  if (s.display != nullptr) {
    x->ResetScreenSaver(s.display);
    x->Flush(s.display);
  }
}

}  // namespace compat
