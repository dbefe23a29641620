// The entries the later makes' plug-ins add to the DH shape (built with CORVEL_PLUGIN_EXTRAS):
// the decoder entries (bound by their loaders, never called), the extended PTZ command, the
// stream parameters, and the transparent channel to the device's serial port.
#include "sdk/DHPlugin/DHPluginCore.h"

#if CORVEL_PLUGIN_EXTRAS

#include <cstring>

#include "compat/bytes.h"

namespace {

using namespace dhplugin;

// Stand-ins' own block where the stream parameters are kept (per channel, 32 bytes).
constexpr uint32_t kVideoParamBlock = 0xFFFF0030u;

struct SerialTarget {
  TPluginSerialCallback callback;
  intptr_t user;
};
struct Serial {
  LONG id = 0;
  LONG login = 0;
  ConnPtr conn;
  compat::CallbackSlot<SerialTarget> slot;
};

// The open transparent channels; lock guards the map.
struct SerialTable {
  std::mutex lock;
  std::map<LONG, std::shared_ptr<Serial>> open;
};
SerialTable& Serials() {
  static SerialTable table;
  return table;
}

// The open channel of the handle (taken out of the table with take); null when there is none.
std::shared_ptr<Serial> FindSerial(LONG handle, bool take) {
  auto& table = Serials();
  std::lock_guard g(table.lock);
  auto it = table.open.find(handle);
  if (it == table.open.end()) return nullptr;
  auto serial = it->second;
  if (take) table.open.erase(it);
  return serial;
}

LONG PtzEx(LONG login, LONG channel, LONG command, LONG p1, LONG p2, LONG p3, LONG p4, bool stop) {
  devsim::BodyWriter w;
  w.I32(channel).U32(static_cast<uint16_t>(command)).U32(stop ? 1 : 0).U32(static_cast<uint16_t>(p1));
  w.U32(static_cast<uint16_t>(p2)).U32(static_cast<uint16_t>(p3)).U32(static_cast<uint16_t>(p4));
  return Call(login, devsim::Msg::Ptz, w.bytes()) ? Succeed() : 0;
}

}  // namespace

#define CORVEL_PLUGIN_UNUSED_ENTRY(name)                          \
  DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(name)() { \
    return Fail(kDHErrorUnsupported);                             \
  }
// Bound by the loaders of the makes that have them; the cores call none.
CORVEL_PLUGIN_UNUSED_ENTRY(DecoderSetConfig)
CORVEL_PLUGIN_UNUSED_ENTRY(DecoderOpen)
CORVEL_PLUGIN_UNUSED_ENTRY(DecoderClose)
CORVEL_PLUGIN_UNUSED_ENTRY(DecoderInputData)
CORVEL_PLUGIN_UNUSED_ENTRY(DecoderCleanup)
CORVEL_PLUGIN_UNUSED_ENTRY(DecoderLogout)
CORVEL_PLUGIN_UNUSED_ENTRY(DecoderLogin)
CORVEL_PLUGIN_UNUSED_ENTRY(DecoderStartup)
#undef CORVEL_PLUGIN_UNUSED_ENTRY

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(PTZControlEx)(LONG login, LONG channel, LONG command, LONG p1,
                                                                    LONG p2, LONG p3, LONG p4) {
  return Guard(__func__, [&] { return PtzEx(login, channel, command, p1, p2, p3, p4, false); });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(PTZStopControlEx)(LONG login, LONG channel, LONG command, LONG p1,
                                                                        LONG p2, LONG p3, LONG p4) {
  return Guard(__func__, [&] { return PtzEx(login, channel, command, p1, p2, p3, p4, true); });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SetVideoParam)(LONG login, LONG channel,
                                                                     const TPluginVideoParam* param, LONG size) {
  return Guard(__func__, [&]() -> LONG {
    if (!param || size != static_cast<LONG>(sizeof(TPluginVideoParam))) return Fail(kDHErrorParameter);
    devsim::BodyWriter w;
    w.U32(kVideoParamBlock).I32(channel);
    w.Blob(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(param), sizeof(TPluginVideoParam)));
    return Call(login, devsim::Msg::SetConfig, w.bytes()) ? Succeed() : 0;
  });
}

// The transparent channel: the device's serial port 0; the device's bytes reach the callback on
// the channel's reader thread. -1 for a failure.
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(TransparentChannelOpen)(LONG login_id, intptr_t, intptr_t,
                                                                              TPluginSerialCallback callback,
                                                                              intptr_t user) {
  return compat::GuardExport<LONG>(__func__, -1, [&]() -> LONG {
    auto login = FindLogin(login_id);
    if (!login) return -1 + Fail(kDHErrorBadHandle);
    auto serial = std::make_shared<Serial>();
    serial->id = NextId();
    serial->login = login_id;
    if (callback) serial->slot.Set(SerialTarget{callback, user});
    devsim::BodyWriter w;
    w.U32(login->info.session).U32(0).U32(9600);
    std::weak_ptr<Serial> weak = serial;
    serial->conn = Attach(*login, devsim::Msg::SerialOpen, w.bytes(), [weak](devsim::Frame& f) {
      auto s = weak.lock();
      if (!s || f.type() != devsim::Msg::SerialData) return;
      s->slot.Invoke(
          [&](const SerialTarget& t) { t.callback(s->id, f.body.data(), static_cast<LONG>(f.body.size()), t.user); });
    });
    if (!serial->conn) return -1;
    auto& table = Serials();
    std::lock_guard g(table.lock);
    table.open[serial->id] = serial;
    return Succeed(serial->id);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(TransparentChannelWrite)(LONG handle, const BYTE* data,
                                                                               LONG length) {
  return Guard(__func__, [&]() -> LONG {
    if (!data || length < 0) return Fail(kDHErrorParameter);
    auto serial = FindSerial(handle, false);
    if (!serial) return Fail(kDHErrorBadHandle);
    const std::span<const uint8_t> bytes(data, static_cast<size_t>(length));
    return serial->conn->Send(devsim::Msg::SerialData, bytes) ? Succeed() : Fail(kDHErrorNetwork);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(TransparentChannelClose)(LONG handle) {
  return Guard(__func__, [&]() -> LONG {
    auto serial = FindSerial(handle, true);
    if (!serial) return Fail(kDHErrorBadHandle);
    // Once this returns no callback of the channel runs.
    serial->slot.Clear();
    serial->conn->Close();
    return Succeed();
  });
}

#endif
