#pragma once
// Linquet: length-framed messages over TCP. A transport object is either a client, which
// connects to one server and reads incoming frames on a reader thread of its own, or a server,
// which listens on a port and serves each peer connection on a pooled thread of its own.
//
// Every message travels as a 10-byte header and its body: the magic AF BF FC FD, then three
// little-endian 16-bit words: 0x0101, the body length L (0 to 65535) and 0x0101 XOR L. A reader
// skips data 4 bytes at a time until it finds the magic, and drops what has arrived so far when
// the check word does not match; the connection stays open either way.
//
// Handles: objects and connections are named by handles of the library's own tables, never by
// addresses. 0 is never a handle. A destroyed or unknown handle, or one of the wrong kind, is
// refused with the failure result below; it never touches freed memory.
//
// Threads: exports run on the caller's thread and may be called from any thread. Events come on
// the threads named at LnqReadCallback. Writes to one connection are serialised inside the
// library, so a frame is never interleaved with another; callers that send one message in
// several pieces (LnqWriteBuffer) still keep the pieces of one message together themselves.

#include <cstdint>

#include "compat/types.h"

extern "C" {

// Event codes of LnqReadCallback.
enum : int32_t {
  LNQ_EVENT_DATA = 0,        // one complete message body: Data, Len (valid only during the call)
  LNQ_EVENT_CONNECTED = 1,   // the connection is established: null, 0
  LNQ_EVENT_DISCONNECT = 2,  // the connection is gone: null, 0
  LNQ_EVENT_ERROR = 3,       // an unexpected error on a server connection: its text and length
};

// Kinds and stream types of LnqCreate.
enum : int32_t { LNQ_KIND_SERVER = 0, LNQ_KIND_CLIENT = 1 };
enum : int32_t { LNQ_STREAM_TCP = 0, LNQ_STREAM_UDP_ZLIB = 1 };

// The owner's event function; its result is ignored. It must return fast and must not throw. It
// may close (LnqClose, LnqCloseEx) or destroy (LnqDestroy) the very object whose event it handles:
// the object waits for its other threads but lets this one go, and the call returns at once. The
// closed connection's event 2 still follows; after LnqDestroy the handle is unknown, so the
// callback must not use it again. Connection: on a client, the handle of its current connection
// (the same for every event of one connection, a new one after each connect); on a server, the
// peer connection, which the per-connection exports take. A server connection handle is valid
// until its event 2 has returned. Threads: client event 1 on the thread calling LnqConnect; 0 and
// 2 on the client's reader thread. Server events on the peer's pooled thread, one thread per peer.
typedef int32_t(COMPAT_STDCALL* LnqReadCallback)(intptr_t Connection, int32_t Event, const void* Data, int32_t Len,
                                                 intptr_t UserValue);

// Sets and clears a library-wide flag that nothing else reads; return 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqInit(intptr_t Reserved);
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqDeInit();

// Kind 0: a server listening on the low 16 bits of Port on every IPv4 address (address reuse on),
// active at once; 0 when it cannot listen (the port is held). Kind 1: an unconnected client; Port
// is ignored. Stream type 1 makes a UDP object (LnqConnect only remembers the peer; LnqWrite and
// LnqWriteTo send one datagram: 0x0101, Len, 0x0101 XOR Len as little-endian words, then the body
// compressed with zlib; received datagrams come as event 0, with a Connection that LnqWriteTo
// takes to answer their sender, valid during the call). Other kinds or stream types above 1: 0.
COMPAT_EXPORT intptr_t COMPAT_STDCALL LnqCreate(int32_t Port, int32_t Kind, int32_t StreamType);

// Closes (a client) or stops listening and drops every peer (a server), waits for the object's
// threads, and frees it. 0 and unknown handles do nothing. Returns 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqDestroy(intptr_t Handle);

// One framed message of Len bytes. Client: Len, or -1 when not connected or the send failed.
// Server: to every peer; the sum of the per-peer results (Len each, -1 for each failure).
// Len above 65535 does not fit the header: -1 and nothing is sent.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqWrite(intptr_t Handle, const void* Data, int32_t Len);

// Client, Framed set: a header announcing Announced bytes (exactly as passed) followed by the Len
// bytes of Data, so that raw pieces may follow; Framed clear: the Len bytes alone. Len or -1
// (also when Announced or Len is above 65535 on a framed call). Server: as LnqWrite.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqWriteBuffer(intptr_t Handle, const void* Data, int32_t Len, bool Framed,
                                                    int32_t Announced);

// Client, stream type 0: Count framed messages, message i being the Lens[i] bytes at Datas[i],
// written in order with one gather write where the system takes them whole (several system
// calls otherwise), and never interleaved with another write. The bytes on the wire are exactly
// those of Count LnqWrite calls. The sum of the lengths, or -1: not connected, the send failed,
// Count below 0 or above LNQ_MAX_GATHER, a null array, or a length below 0 or above 65535 (then
// nothing is sent). Count 0 sends nothing and gives 0. Other handles: -1.
enum : int32_t { LNQ_MAX_GATHER = 1024 };
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqWriteFrames(intptr_t Handle, const void* const* Datas, const int32_t* Lens,
                                                    int32_t Count);

// Client, stream type 0: the messages of LnqWriteFrames, written without waiting, for a caller
// that must never block (a device's data thread). The sum of the lengths when the messages are
// taken: written whole, or as far as the system took them at once with the rest kept by the
// library (*Kept bytes; 0 when nothing was kept), which go out before anything else: at the
// start of the next write of any kind, or by LnqFlush. LNQ_WRITE_BUSY, with nothing sent, when
// the system takes no byte now, another write is under way, or kept bytes still wait; the
// caller then queues the messages for a thread that may wait. -1 and the refusals as
// LnqWriteFrames. Kept may be null.
enum : int32_t { LNQ_WRITE_BUSY = -2 };
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqTryWriteFrames(intptr_t Handle, const void* const* Datas, const int32_t* Lens,
                                                       int32_t Count, int32_t* Kept);

// Client, stream type 0: writes the bytes LnqTryWriteFrames kept, waiting as LnqWrite does. 0
// (also when none were kept), or -1: not connected, the send failed, other handles.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqFlush(intptr_t Handle);

// Server, stream type 0: one framed message to that peer; Len or -1 (unknown peer, over 65535
// bytes, failed send). Stream type 1: one datagram to the peer named by Connection, which points
// at a 16-byte zero-terminated IPv4 address text followed by a 16-bit port; Len or -1. Others: 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqWriteTo(intptr_t Handle, intptr_t Connection, const void* Data, int32_t Len);

// Server, stream type 0: framed: a header announcing Announced when above 0, else Len, then the
// Len bytes; not framed: the Len bytes alone. Len or -1. Other stream types: 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqWriteBufferEx(intptr_t Handle, intptr_t Connection, const void* Data,
                                                      int32_t Len, bool Framed, int32_t Announced);

// Stores the event function and the value passed back with every event (null removes it); 0, or
// -1 for an unknown handle. Every later event, also a data event of a connection already made,
// goes to the new function. Returns only once no event of the old function is in flight, so the
// owner may free what its user value names right after; called from inside one of the object's
// events it returns at once, and that event is still running.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqSetReadBack(intptr_t Handle, LnqReadCallback Callback, intptr_t UserValue);

// No effect; returns 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqIoctl(intptr_t A, intptr_t B, intptr_t C);

// Client, stream type 0: closes any current connection, then connects to Host (a name or a dotted
// IPv4 address) on the low 16 bits of Port within the connect time-out. 0 connected (event 1 has
// been raised when a callback is set), -1 failed (not resolved, refused, timed out, not a client).
// Stream type 1: remembers the peer, returns 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqConnect(intptr_t Handle, const char* Host, int32_t Port);

// Client: disconnects and stops its reader (its event 2 comes on the reader thread before this
// returns, when it was connected); it may connect again. Server: stops listening for good and
// drops every peer without further events. Returns 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqClose(intptr_t Handle);

// Server: closes that peer's connection (its event 2 follows on its thread); 0, or -1 for an
// unknown peer or a client handle.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqCloseEx(intptr_t Handle, intptr_t Connection);

// Client: 1 while connected; server: 1 while listening; otherwise 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqIsConnected(intptr_t Handle);

// Server: the number of peer connections; otherwise 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqGetUserCount(intptr_t Handle);

// Server: copies the peer's IPv4 address text with its zero (at most 16 bytes) into IpText and
// its port into Port, each only when the pointer is not null. Client: no effect. Returns 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqGetPeer(intptr_t Handle, intptr_t Connection, char* IpText, int32_t* Port);

// Client, stream type 0: the connect time-out of later LnqConnect calls, in ms (default 3000).
// Other handles: no effect. Returns 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqSetConnectTimeOut(intptr_t Handle, int32_t TimeOut);

// The stream type given at creation; -1 for an unknown handle.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqGetStreamType(intptr_t Handle);

// No effect; returns 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqSetLiveTime(intptr_t Handle, int32_t TimeOut);

// Server: how many finished peer threads the pool keeps for reuse (default 10). Returns 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqSetPoolSize(intptr_t Handle, int32_t Size);

// Waits until a socket can be written: Connection 0 the client's, otherwise that server peer's.
// TimeOut in ms, -2 without limit. 1 writable, 0 timed out (or a client without a connection),
// -1 error or unknown handle.
COMPAT_EXPORT int32_t COMPAT_STDCALL LnqGetWriteAble(intptr_t Handle, intptr_t Connection, int32_t TimeOut);

}  // extern "C"
