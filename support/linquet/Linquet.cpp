// The Lnq exports: a table of live transport objects and the forwarding of each call.

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "compat/export_guard.h"
#include "support/linquet/ClientSocket.h"
#include "support/linquet/Linquet.h"
#include "support/linquet/ServerSocket.h"
#include "support/linquet/UdpSocket.h"

namespace {

using linquet::TClientSocket;
using linquet::TServerSocket;
using linquet::TSocketCore;
using linquet::TUdpSocket;

std::atomic<bool> g_initialised{false};

// Held only to look up or change the table, not while an object sends, closes or raises events: a
// callback may call an export, which takes this lock again.
std::mutex g_objects_lock;
// Ownership is shared with running calls, so erasing an entry does not free an object that another
// thread is still using.
std::unordered_map<intptr_t, std::shared_ptr<TSocketCore>> g_objects;  // guarded by g_objects_lock

// The live object of a handle, held for the length of one export call.
std::shared_ptr<TSocketCore> Find(intptr_t handle) {
  std::lock_guard lock(g_objects_lock);
  auto it = g_objects.find(handle);
  return it == g_objects.end() ? nullptr : it->second;
}

// Null for an unknown handle and for an object of another type alike, so callers need one check
// for both.
template <typename T>
std::shared_ptr<T> FindAs(intptr_t handle) {
  return std::dynamic_pointer_cast<T>(Find(handle));
}

}  // namespace

extern "C" {

int32_t LnqInit(intptr_t) {
  g_initialised = true;
  return 0;
}

// Leaves the objects in the table alone; each still needs its own LnqDestroy.
int32_t LnqDeInit() {
  g_initialised = false;
  return 0;
}

intptr_t LnqCreate(int32_t Port, int32_t Kind, int32_t StreamType) {
  return compat::GuardExport("LnqCreate", intptr_t{0}, [&]() -> intptr_t {
    // Checked before the narrowing below, where 256 would turn into stream type 0.
    if (StreamType < 0 || StreamType > 1) return 0;
    // Keeps the low 16 bits: 65616 becomes port 80.
    const auto port = static_cast<uint16_t>(Port);
    const auto stream_type = static_cast<uint8_t>(StreamType);
    std::shared_ptr<TSocketCore> object;
    if (StreamType == LNQ_STREAM_UDP_ZLIB && (Kind == LNQ_KIND_SERVER || Kind == LNQ_KIND_CLIENT)) {
      // Port counts for a server only; a UDP client passes 0 instead.
      auto udp = std::make_shared<TUdpSocket>(Kind == LNQ_KIND_SERVER ? port : 0, stream_type);
      if (!udp->Open()) return 0;
      object = udp;
    } else if (Kind == LNQ_KIND_SERVER) {
      auto server = std::make_shared<TServerSocket>(port, stream_type);
      // A server that cannot listen is released here and never gets a table entry, so the caller
      // sees 0 and has nothing to destroy.
      if (!server->SetActive(true)) return 0;
      object = server;
    } else if (Kind == LNQ_KIND_CLIENT) {
      object = std::make_shared<TClientSocket>(stream_type);
    } else {
      return 0;
    }
    // Entered last, so a handle can be found only once its object has opened.
    std::lock_guard lock(g_objects_lock);
    g_objects.emplace(object->handle(), object);
    return object->handle();
  });
}

int32_t LnqDestroy(intptr_t Handle) {
  return compat::GuardExport("LnqDestroy", 0, [&] {
    std::shared_ptr<TSocketCore> object;
    {
      // The entry goes first, so a second LnqDestroy of the same handle finds nothing. The lock
      // ends with this block because Shutdown may wait for threads whose callbacks call exports
      // that need it.
      std::lock_guard lock(g_objects_lock);
      auto it = g_objects.find(Handle);
      if (it == g_objects.end()) return 0;
      // Keeps the object alive past the erase. It is freed when the last reference goes, which may
      // be one held by another export or by the client's reader thread.
      object = std::move(it->second);
      g_objects.erase(it);
    }
    object->Shutdown();
    return 0;
  });
}

int32_t LnqWrite(intptr_t Handle, const void* Data, int32_t Len) {
  return compat::GuardExport("LnqWrite", -1, [&] {
    // The object's own type decides what a write means; this layer adds only the -1 for an unknown
    // handle.
    auto object = Find(Handle);
    return object == nullptr ? -1 : object->Write(Data, Len);
  });
}

int32_t LnqWriteBuffer(intptr_t Handle, const void* Data, int32_t Len, bool Framed, int32_t Announced) {
  return compat::GuardExport("LnqWriteBuffer", -1, [&] {
    auto object = Find(Handle);
    return object == nullptr ? -1 : object->WriteBuffer(Data, Len, Framed, Announced);
  });
}

int32_t LnqWriteFrames(intptr_t Handle, const void* const* Datas, const int32_t* Lens, int32_t Count) {
  return compat::GuardExport("LnqWriteFrames", -1, [&] {
    // Servers and UDP objects fail the cast and give -1, like an unknown handle.
    auto client = FindAs<TClientSocket>(Handle);
    return client == nullptr ? -1 : client->WriteFrames(Datas, Lens, Count);
  });
}

int32_t LnqTryWriteFrames(intptr_t Handle, const void* const* Datas, const int32_t* Lens, int32_t Count,
                          int32_t* Kept) {
  // Set before the lookup, so an unknown handle also leaves 0 here.
  if (Kept != nullptr) *Kept = 0;
  return compat::GuardExport("LnqTryWriteFrames", -1, [&] {
    auto client = FindAs<TClientSocket>(Handle);
    return client == nullptr ? -1 : client->TryWriteFrames(Datas, Lens, Count, Kept);
  });
}

int32_t LnqFlush(intptr_t Handle) {
  return compat::GuardExport("LnqFlush", -1, [&] {
    // The reference lasts for the whole call, so a flush that waits keeps its client alive even if
    // LnqDestroy runs on another thread.
    auto client = FindAs<TClientSocket>(Handle);
    return client == nullptr ? -1 : client->Flush();
  });
}

int32_t LnqWriteTo(intptr_t Handle, intptr_t Connection, const void* Data, int32_t Len) {
  return compat::GuardExport("LnqWriteTo", -1, [&] {
    auto object = Find(Handle);
    if (object == nullptr) return -1;
    // The stream type decides how Connection is read: an address record for UDP, a peer handle for
    // a TCP server. A TCP client passes this test, fails the server cast below and gives -1.
    if (object->StreamType == LNQ_STREAM_UDP_ZLIB) {
      auto udp = std::dynamic_pointer_cast<TUdpSocket>(object);
      return udp == nullptr ? -1 : udp->WriteTo(Connection, Data, Len);
    }
    auto server = std::dynamic_pointer_cast<TServerSocket>(object);
    return server == nullptr ? -1 : server->WriteTo(Connection, Data, Len);
  });
}

int32_t LnqWriteBufferEx(intptr_t Handle, intptr_t Connection, const void* Data, int32_t Len, bool Framed,
                         int32_t Announced) {
  return compat::GuardExport("LnqWriteBufferEx", -1, [&] {
    auto object = Find(Handle);
    if (object == nullptr) return -1;
    // The order matters for the result: an unknown handle has already given -1, while a UDP object
    // gives 0.
    if (object->StreamType != LNQ_STREAM_TCP) return 0;
    auto server = std::dynamic_pointer_cast<TServerSocket>(object);
    return server == nullptr ? -1 : server->WriteBufferTo(Connection, Data, Len, Framed, Announced);
  });
}

int32_t LnqSetReadBack(intptr_t Handle, LnqReadCallback Callback, intptr_t UserValue) {
  return compat::GuardExport("LnqSetReadBack", -1, [&] {
    auto object = Find(Handle);
    if (object == nullptr) return -1;
    object->SetReadBack(Callback, UserValue);  // waits for an event of the old function in flight
    return 0;
  });
}

int32_t LnqIoctl(intptr_t, intptr_t, intptr_t) {
  return 0;
}

int32_t LnqConnect(intptr_t Handle, const char* Host, int32_t Port) {
  return compat::GuardExport("LnqConnect", -1, [&] {
    auto object = Find(Handle);
    if (object == nullptr) return -1;
    // UDP is tried first, then the TCP client; a TCP server matches neither and gives -1.
    if (auto udp = std::dynamic_pointer_cast<TUdpSocket>(object))
      return udp->Connect(Host, static_cast<uint16_t>(Port));
    auto client = std::dynamic_pointer_cast<TClientSocket>(object);
    return client == nullptr ? -1 : client->Connect(Host, static_cast<uint16_t>(Port));
  });
}

int32_t LnqClose(intptr_t Handle) {
  return compat::GuardExport("LnqClose", 0, [&] {
    // The object stays in the table, unlike after LnqDestroy, so a client can connect again
    // through the same handle.
    if (auto object = Find(Handle)) object->Close();
    return 0;
  });
}

int32_t LnqCloseEx(intptr_t Handle, intptr_t Connection) {
  return compat::GuardExport("LnqCloseEx", -1, [&] {
    // Connection is looked up within this server, so a client or UDP handle is refused with -1
    // before it is used.
    auto server = FindAs<TServerSocket>(Handle);
    return server == nullptr ? -1 : server->CloseConnection(Connection);
  });
}

int32_t LnqIsConnected(intptr_t Handle) {
  return compat::GuardExport("LnqIsConnected", 0, [&] {
    auto object = Find(Handle);
    // The test covers the whole left side, so an unknown handle gives 0 just as a closed object
    // does.
    return object != nullptr && object->IsConnected() ? 1 : 0;
  });
}

int32_t LnqGetUserCount(intptr_t Handle) {
  return compat::GuardExport("LnqGetUserCount", 0, [&] {
    auto server = FindAs<TServerSocket>(Handle);
    // 0 stands both for a server without peers and for a handle that is no server; the caller
    // cannot tell them apart.
    return server == nullptr ? 0 : server->ConnectionCount();
  });
}

int32_t LnqGetPeer(intptr_t Handle, intptr_t Connection, char* IpText, int32_t* Port) {
  return compat::GuardExport("LnqGetPeer", 0, [&] {
    // The result is 0 whether or not anything was filled in, so a caller should preset IpText and
    // Port to notice an unknown handle.
    if (auto object = Find(Handle)) object->GetPeer(Connection, IpText, Port);
    return 0;
  });
}

int32_t LnqSetConnectTimeOut(intptr_t Handle, int32_t TimeOut) {
  return compat::GuardExport("LnqSetConnectTimeOut", 0, [&] {
    auto client = FindAs<TClientSocket>(Handle);
    // Takes effect at the next LnqConnect. Other handles are skipped without an error, so 0 does
    // not prove that the value was stored.
    if (client != nullptr && client->StreamType == LNQ_STREAM_TCP) client->SetConnectTimeOut(TimeOut);
    return 0;
  });
}

int32_t LnqGetStreamType(intptr_t Handle) {
  return compat::GuardExport("LnqGetStreamType", -1, [&] {
    auto object = Find(Handle);
    return object == nullptr ? -1 : static_cast<int32_t>(object->StreamType);
  });
}

int32_t LnqSetLiveTime(intptr_t, int32_t) {
  return 0;
}

int32_t LnqSetPoolSize(intptr_t Handle, int32_t Size) {
  return compat::GuardExport("LnqSetPoolSize", 0, [&] {
    // Other handles are passed over and still give 0.
    if (auto server = FindAs<TServerSocket>(Handle)) server->SetPoolSize(Size);
    return 0;
  });
}

int32_t LnqGetWriteAble(intptr_t Handle, intptr_t Connection, int32_t TimeOut) {
  return compat::GuardExport("LnqGetWriteAble", -1, [&] {
    auto object = Find(Handle);
    // A client ignores Connection and a server uses it to pick the peer. -1 for an unknown handle
    // differs from 0, which a client without a connection gives.
    return object == nullptr ? -1 : object->WaitWritable(Connection, TimeOut);
  });
}

}  // extern "C"
