#pragma once
// The relay client's transport layers (RelayWire.h has the frames):
// - TNetClient wraps one Linquet client handle (connect, close, framed and piecewise writes);
// - TNetSocket adds the relay frame, the optional proxy prefix and request and reply matching
//   (TCommandList of TCommand);
// - TMemMgrEx is a bounded queue of byte blocks in a Cairnel pool, the outgoing stream buffer.
//
// Threads: Linquet raises a client's events on its reader thread (connected: on the thread that
// connects); TNetSocket updates its state there, fills the pending command a reply answers and
// raises OnState, OnReply and OnProxyReply on that thread. Handlers must return fast and must
// not call Request on the same socket (the reply would come on the thread they hold): they copy
// what they need and post it. Request waits on a condition variable on its caller's thread, so
// it is for worker threads. Writes of one client are serialised by its write lock, which is held
// across every piece of one message. The events are set before the first connect and not
// changed afterwards.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/RelayWire.h"

namespace corvel::relay {

class TNetSocket;
class TNetClient;

// Event (Sender, Conn, Length, Data, Event) for every transport event: 0 data (one message
// body, valid during the call), 1 connected, 2 disconnected, 3 exception.
using TNetClientEvent = std::function<void(TNetClient* Sender, intptr_t Conn, int Length, const void* Data, int Event)>;

class TNetClient {
 public:
  explicit TNetClient(int StreamType = 0);
  ~TNetClient();  // closes and destroys the handle; no event runs after it returns
  TNetClient(const TNetClient&) = delete;
  TNetClient& operator=(const TNetClient&) = delete;

  // Only on a change. On connects to Host:Port within ConnectTimeout (blocking); Off closes
  // (event 2 comes before it returns when it was connected). Without a handle Connected stays
  // false. Calls are serialised.
  void SetConnected(bool On);
  // One framed message: the bytes written, -1 when not connected or the write failed.
  int Write(const void* Data, int Size);
  // Framed: a header announcing Announced bytes, then Data; unframed: Data as a continuation.
  int WriteBuffer(const void* Data, int Size, bool Framed, int Announced);
  // One message of Size bytes written as a framed first piece of First bytes and unframed
  // continuations of kPiece bytes, all under the write lock. Size on success, else -1.
  int WritePieces(const void* Data, int Size, int First);
  // Count framed messages (Datas[i], Lens[i] bytes each) in one gather write, under the write
  // lock: the sum of the lengths, or -1 when not connected or the write failed or was refused.
  int WriteFrames(const void* const* Datas, const int32_t* Lens, int Count);
  // The same without waiting (LnqTryWriteFrames): the sum when taken (*Kept bytes of it left to
  // a later write or Flush), kWriteWouldWait with nothing sent when another write holds the
  // lock, the system takes nothing now or kept bytes wait; -1 as WriteFrames.
  int TryWriteFrames(const void* const* Datas, const int32_t* Lens, int Count, int32_t* Kept);
  // Writes what TryWriteFrames kept, waiting: 0, or -1 when not connected or the send failed.
  int Flush();
  static constexpr int kWriteWouldWait = -2;
  // No event is raised after it returns (it waits for one in flight); for the owner's teardown.
  void Detach();

  intptr_t Handle = 0;
  std::atomic<bool> Connected{false};
  std::string Host;  // set before SetConnected(true), by the thread that connects
  uint16_t Port = 0;
  TNetClientEvent OnEvent;
  TNetSocket* Owner = nullptr;
  int ConnectTimeout = 5000;

 private:
  static int32_t Callback(intptr_t Conn, int32_t Event, const void* Data, int32_t Len, intptr_t User);

  std::mutex connect_lock_;  // serialises SetConnected
  std::mutex write_lock_;    // held across one message's pieces
  intptr_t id_ = 0;          // the callback's user value: this client's entry in the table
};

struct TCommand {
  bool Active = false;  // set when sent
  bool Done = false;
  uint32_t Command = 0;
  uint32_t ReplyLength = 0;
  uint8_t State = 0;  // 1 sent, 2 answered
  std::vector<uint8_t> Reply;
  bool MultiPart = false;  // nothing sets it: replies are single frames
};

// The pending requests of one socket. Lock guards everything below it.
class TCommandList {
 public:
  std::shared_ptr<TCommand> Add(uint16_t Command);
  void Remove(const std::shared_ptr<TCommand>& Command);
  // Fills the first active, unanswered command of that number; false when there is none.
  bool Answer(const TRelayFrameView& Frame);
  // Until the command is answered, the list closes or the deadline passes; true when answered.
  bool Wait(const std::shared_ptr<TCommand>& Command, std::chrono::milliseconds Timeout);
  // Ends every wait at once; later waits end at once too.
  void Close();
  // Until no command is pending (each Request removes its own) or the time-out passed.
  bool WaitEmpty(std::chrono::milliseconds Timeout);
  size_t Count();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<TCommand>> items_;  // guarded by lock_
  bool waiting_ = false;                        // guarded by lock_: a Request is waiting
  bool closing_ = false;                        // guarded by lock_
};

using TSocketStateEvent = std::function<void(TNetSocket* Sender, intptr_t Conn, int Event)>;
using TSocketReplyEvent =
    std::function<void(TNetSocket* Sender, intptr_t Conn, uint16_t Command, const uint8_t* Payload, size_t Length)>;
using TSocketProxyReplyEvent = std::function<void(TNetSocket* Sender, uint32_t TargetIP, uint8_t TargetPortLow,
                                                  uint16_t Command, const uint8_t* Payload, size_t Length)>;

class TNetSocket {
 public:
  TNetSocket();
  // Ends pending waits and waits up to 60 s for those Requests to return, then frees the client
  // (no event after it returns).
  ~TNetSocket();
  TNetSocket(const TNetSocket&) = delete;
  TNetSocket& operator=(const TNetSocket&) = delete;

  // Only on a change. On connects to the proxy in proxy mode, else to Host:Port (blocking, up
  // to the client's connect time-out).
  void SetConnected(bool On);
  void SetTimeout(int Ms) { Client.ConnectTimeout = Ms; }
  bool IsClientConnected() const { return Client.Connected; }

  // Sends one frame (payload cut to kPiece bytes); no answer awaited. RS_NOT_CONNECTED,
  // RS_SEND_FAILED or RS_SENT.
  int Send(uint16_t Command, const void* Buffer, size_t Size);
  // Sends a frame whose head the caller wrote with WriteHead at the front of Frame.
  int SendFrame(const void* Frame, size_t Size);
  // Sends Count such frames (Frames[i], Sizes[i] bytes each) in one gather write; the bytes on the
  // wire are those of Count SendFrame calls. RS_NOT_CONNECTED, RS_SEND_FAILED or RS_SENT.
  int SendFrames(const void* const* Frames, const int32_t* Sizes, int Count);
  // The same without waiting for anything (TNetClient::TryWriteFrames): RS_SENT when the frames
  // are taken (*Kept bytes of them wait for the next write or Flush), kSendWouldWait when
  // nothing was sent and they must be queued, RS_NOT_CONNECTED or RS_SEND_FAILED.
  int TrySendFrames(const void* const* Frames, const int32_t* Sizes, int Count, int32_t* Kept);
  static constexpr int kSendWouldWait = -2;
  // Writes the bytes an earlier TrySendFrames kept, waiting: RS_SENT, RS_NOT_CONNECTED or
  // RS_SEND_FAILED.
  int Flush();
  size_t HeadSize() const { return (ProxyMode ? kProxyPrefix : 0) + kFrameHead; }
  void WriteHead(uint8_t* Out, uint16_t Command, uint16_t Length) const;

  // Sends a request and waits up to Retries x ReplyTimeout ms for the frame of the same command
  // number. RS_NOT_CONNECTED at once when unconnected; RS_SEND_FAILED when the write failed or
  // the frame would not fit one message (a body over 65535 bytes, traced); RS_NO_REPLY; or
  // RS_REPLIED with the reply payload in *Reply (empty for the empty answer).
  int Request(uint16_t Command, const void* Payload, size_t Size, std::vector<uint8_t>* Reply);
  // The same with the reply copied into Buffer: at most ReplyLimit bytes (-1: Size, the
  // payload's size on entry); Size becomes the reply's length (cut to the limit).
  int Request(uint16_t Command, void* Buffer, int ReplyLimit, int& Size);

  TCommandList Commands;
  TNetClient Client;
  int Retries = 2;
  std::string Host = "127.0.0.1";  // set by the thread that connects, before connecting
  uint16_t Port = 0;
  std::atomic<uint8_t> State{0};  // 2 connected, 0 after a disconnection or an error
  uint16_t ReplyTimeout = 3000;
  std::atomic<bool> Connected{false};
  TSocketStateEvent OnState;
  TSocketReplyEvent OnReply;
  bool ProxyMode = false;
  std::string ProxyHost;
  uint16_t ProxyPort = 0;
  TSocketProxyReplyEvent OnProxyReply;

 private:
  void ClientEvent(intptr_t Conn, int Length, const void* Data, int Event);
  TProxyTarget Target() const;
};

// One queued block: pool memory, its size and the caller's flag.
struct TMemBlock {
  void* Data = nullptr;
  int Size = 0;
  int Flag = 0;
};

// A bounded queue of byte blocks in a Cairnel pool. lock_ guards blocks_ and bytes_. Filled by
// the thread that delivers stream data, drained by the stream's sender thread, which takes a
// block out (Take) before sending it, so a Push that drops old blocks never frees the block
// being sent.
class TMemMgrEx {
 public:
  explicit TMemMgrEx(int LimitKB);
  ~TMemMgrEx();  // Clear, then the pool
  TMemMgrEx(const TMemMgrEx&) = delete;
  TMemMgrEx& operator=(const TMemMgrEx&) = delete;

  // Appends a copy of Data. While the queue would exceed the limit the five oldest blocks are
  // dropped (the result is then false); a block larger than the limit, or one the pool cannot
  // hold ("no memory."), is refused (false).
  bool Push(const void* Data, int Size, int Flag);
  // The same for a block made of two pieces (a head and the data behind it).
  bool Push(const void* Head, int HeadSize, const void* Data, int Size, int Flag);
  // The oldest block's memory and size; nullptr and 0 when empty. The pointer is valid until the
  // block is dropped: only for a caller that is the queue's only consumer and producer.
  void* Peek(int& Size);
  // Frees the N oldest blocks.
  void Drop(int N);
  // Takes the oldest block out of the queue; false when empty. Release frees it.
  bool Take(TMemBlock* Block);
  // Moves every queued block, oldest first, to the end of *Blocks (no copy, no allocation); the
  // number moved. Each is freed with Release.
  size_t TakeAll(std::list<TMemBlock>* Blocks);
  void Release(const TMemBlock& Block);
  void Clear();
  int Count();
  uint32_t Bytes();  // without the lock: a value of a moment
  uint32_t Limit() const { return limit_; }

 private:
  void DropOldest(size_t N);  // caller holds lock_

  const uint32_t limit_;
  intptr_t pool_ = 0;
  std::mutex lock_;
  std::list<TMemBlock> blocks_;     // guarded by lock_
  std::atomic<uint32_t> bytes_{0};  // changed under lock_; Bytes reads it without
};

}  // namespace corvel::relay
