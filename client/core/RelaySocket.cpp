/*
 * Carries relay commands over a Linquet connection and matches incoming frames to the requests
 * waiting for them. Outgoing calls go from TNetSocket, which builds the frame, to TNetClient,
 * which writes it under a lock. Incoming events pass through the static callback and the client's
 * OnEvent to ClientEvent, which raises the handlers and completes a pending TCommand in the list
 * shared with Request. A request must be in that list before its bytes are written. TMemMgrEx
 * stands apart: a size-limited block queue that makes room by discarding its oldest entries.
 */
#include "client/core/RelaySocket.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "compat/debug.h"
#include "compat/resolve.h"
#include "support/cairnel/Cairnel.h"
#include "support/linquet/Linquet.h"

namespace corvel::relay {

namespace {

// The clients Linquet may call back, by the id passed as its user value. An entry is removed
// only after LnqSetReadBack(null) returned, so no event of that client is in flight then.
std::mutex clients_lock;
std::unordered_map<intptr_t, TNetClient*> clients;  // guarded by clients_lock
intptr_t next_client_id = 0;                        // guarded by clients_lock

}  // namespace

// The table entry is made before the callback is installed, so the first event already finds its
// client. Ids start at 1 and are not reused, so a late event carrying an old id finds nothing
// instead of a dangling pointer.
TNetClient::TNetClient(int StreamType) {
  Handle = LnqCreate(0, LNQ_KIND_CLIENT, StreamType);
  {
    std::lock_guard<std::mutex> g(clients_lock);
    id_ = ++next_client_id;
    clients[id_] = this;
  }
  if (Handle != 0) LnqSetReadBack(Handle, &TNetClient::Callback, id_);
}

void TNetClient::Detach() {
  if (Handle != 0) LnqSetReadBack(Handle, nullptr, 0);
}

TNetClient::~TNetClient() {
  if (Handle != 0) {
    // Detaching comes first: with the callback gone, closing the handle cannot raise an event into
    // a half-destroyed object.
    Detach();
    LnqClose(Handle);
    LnqDestroy(Handle);
  }
  LnqDeInit();
  std::lock_guard<std::mutex> g(clients_lock);
  clients.erase(id_);
}

// The table lock covers just the lookup, so a slow handler does not hold up events of other
// clients. The pointer stays usable afterwards because the destructor's Detach waits for an event
// in flight.
int32_t TNetClient::Callback(intptr_t Conn, int32_t Event, const void* Data, int32_t Len, intptr_t User) {
  TNetClient* self = nullptr;
  {
    std::lock_guard<std::mutex> g(clients_lock);
    const auto found = clients.find(User);
    if (found != clients.end()) self = found->second;
  }
  if (self == nullptr) return 0;
  try {
    // Cleared before the handler runs, so a handler that looks at Connected already sees the lost
    // connection.
    if (Event == LNQ_EVENT_DISCONNECT || Event == LNQ_EVENT_ERROR) self->Connected = false;
    if (self->OnEvent) self->OnEvent(self, Conn, Len, Data, Event);
  } catch (...) {
    // The exception stops here so that it does not unwind into Linquet's calling thread.
    compat::TraceError("relay: an event handler threw; event " + std::to_string(Event) + " dropped");
  }
  return 0;
}

// connect_lock_ is held through the blocking connect, so a second caller waits for the outcome and
// then compares with it. The lock is not recursive: a handler that runs inside the connect or
// close must not call this again.
void TNetClient::SetConnected(bool On) {
  std::lock_guard<std::mutex> g(connect_lock_);
  if (On == Connected) return;
  if (Handle == 0) {
    Connected = false;
    return;
  }
  if (On) {
    LnqSetConnectTimeOut(Handle, ConnectTimeout);
    Connected = LnqConnect(Handle, Host.c_str(), Port) == 0;
  } else {
    // Cleared before the close, so a write that starts from here on returns -1 without touching
    // the handle.
    Connected = false;
    LnqClose(Handle);
  }
}

// Connected is tested after the lock is taken, because the connection may have dropped while this
// writer waited for another one.
int TNetClient::Write(const void* Data, int Size) {
  std::lock_guard<std::mutex> g(write_lock_);
  if (!Connected) return -1;
  return LnqWrite(Handle, Data, Size);
}

int TNetClient::WriteBuffer(const void* Data, int Size, bool Framed, int Announced) {
  std::lock_guard<std::mutex> g(write_lock_);
  if (!Connected) return -1;
  return LnqWriteBuffer(Handle, Data, Size, Framed, Announced);
}

// The first write announces Size to the receiver, so the continuations must follow with nothing in
// between; that is why one lock spans the loop. When First equals Size the loop does not run.
int TNetClient::WritePieces(const void* Data, int Size, int First) {
  const auto* bytes = static_cast<const uint8_t*>(Data);
  std::lock_guard<std::mutex> g(write_lock_);
  if (!Connected || First > Size) return -1;
  if (LnqWriteBuffer(Handle, bytes, First, true, Size) != First) return -1;
  for (int at = First; at < Size;) {
    const int piece = std::min<int>(static_cast<int>(kPiece), Size - at);
    if (LnqWriteBuffer(Handle, bytes + at, piece, false, 0) != piece) return -1;
    at += piece;
  }
  return Size;
}

int TNetClient::WriteFrames(const void* const* Datas, const int32_t* Lens, int Count) {
  std::lock_guard<std::mutex> g(write_lock_);
  if (!Connected) return -1;
  return LnqWriteFrames(Handle, Datas, Lens, Count);
}

int TNetClient::TryWriteFrames(const void* const* Datas, const int32_t* Lens, int Count, int32_t* Kept) {
  *Kept = 0;
  // Waiting here could last as long as another thread's whole message, so a taken lock is reported
  // as "would wait" and the caller keeps its frames.
  std::unique_lock<std::mutex> g(write_lock_, std::try_to_lock);
  if (!g.owns_lock()) return kWriteWouldWait;  // another message is being written
  if (!Connected) return -1;
  const int result = LnqTryWriteFrames(Handle, Datas, Lens, Count, Kept);
  return result == LNQ_WRITE_BUSY ? kWriteWouldWait : result;
}

int TNetClient::Flush() {
  std::lock_guard<std::mutex> g(write_lock_);
  if (!Connected) return -1;
  return LnqFlush(Handle);
}

// The command is filled in before it enters the list, so Answer cannot see it half set. The shared
// pointer lets the requester read the reply even after removal.
std::shared_ptr<TCommand> TCommandList::Add(uint16_t Command) {
  auto c = std::make_shared<TCommand>();
  c->Command = Command;
  c->Active = true;
  c->State = 1;
  std::lock_guard<std::mutex> g(lock_);
  items_.push_back(c);
  return c;
}

void TCommandList::Remove(const std::shared_ptr<TCommand>& Command) {
  {
    std::lock_guard<std::mutex> g(lock_);
    items_.remove(Command);
  }
  // Wakes WaitEmpty, which the socket's destructor may be blocked in.
  changed_.notify_all();
}

// Frames carry no request id, only the command number. Two pending requests with the same number
// are therefore answered in the order they were added: the first reply goes to the older one, and
// State 2 makes the search skip it next time.
bool TCommandList::Answer(const TRelayFrameView& Frame) {
  {
    std::lock_guard<std::mutex> g(lock_);
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const std::shared_ptr<TCommand>& c) {
      return c->Command == Frame.Command && c->Active && c->State != 2;
    });
    if (found == items_.end()) return false;
    TCommand& c = **found;
    c.Done = true;
    c.ReplyLength = static_cast<uint32_t>(Frame.PayloadSize);
    // The payload is copied because the frame points into the transport's buffer, which is valid
    // only during the event.
    c.Reply.assign(Frame.Payload, Frame.Payload + Frame.PayloadSize);
    c.State = 2;
  }
  // One condition variable serves all waiters, each with its own predicate, so waking just one
  // could wake the wrong thread.
  changed_.notify_all();
  return true;
}

bool TCommandList::Wait(const std::shared_ptr<TCommand>& Command, std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> g(lock_);
  waiting_ = true;
  const bool answered = changed_.wait_for(g, Timeout, [&] { return Command->State == 2 || closing_; });
  waiting_ = false;
  // The wait also ends when the list closes, so State is tested again. A command answered before
  // the close still counts as answered.
  return answered && Command->State == 2;
}

void TCommandList::Close() {
  {
    std::lock_guard<std::mutex> g(lock_);
    closing_ = true;
  }
  changed_.notify_all();
}

bool TCommandList::WaitEmpty(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, Timeout, [&] { return items_.empty(); });
}

size_t TCommandList::Count() {
  std::lock_guard<std::mutex> g(lock_);
  return items_.size();
}

TNetSocket::TNetSocket() : Client(0) {
  Client.Owner = this;
  Client.OnEvent = [this](TNetClient*, intptr_t conn, int length, const void* data, int event) {
    ClientEvent(conn, length, data, event);
  };
}

// The order matters. Detach stops events, Close wakes waiting Requests, and WaitEmpty lets them
// leave before the members they use are destroyed. As events are already off, the final disconnect
// does not reach OnState.
TNetSocket::~TNetSocket() {
  Client.Detach();  // the events below use this object's members
  Commands.Close();
  if (!Commands.WaitEmpty(std::chrono::milliseconds(60000)))
    compat::OutputDebugString("relay: a request still runs while its socket is freed");
  Client.SetConnected(false);
}

void TNetSocket::ClientEvent(intptr_t Conn, int Length, const void* Data, int Event) {
  switch (Event) {
    case LNQ_EVENT_DATA: {
      TRelayFrameView frame;
      // A negative length becomes 0 and is refused as too short. The break leaves just the switch,
      // so OnState is still raised for a frame that was not parsed.
      if (!ParseRelayFrame(Data, Length > 0 ? static_cast<size_t>(Length) : 0, ProxyMode, &frame)) break;
      if (ProxyMode) {
        if (OnProxyReply)
          OnProxyReply(this, frame.Target.Address, frame.Target.PortLow, frame.Command, frame.Payload,
                       frame.PayloadSize);
      } else if (OnReply) {
        OnReply(this, Conn, frame.Command, frame.Payload, frame.PayloadSize);
      }
      // Runs after the handlers, so OnReply has finished before the waiting Request wakes. Frames
      // nobody asked for match no command and the false result is ignored.
      Commands.Answer(frame);
      break;
    }
    case LNQ_EVENT_CONNECTED:
      State = 2;
      Connected = true;
      break;
    case LNQ_EVENT_DISCONNECT:
    case LNQ_EVENT_ERROR:
      State = 0;
      Connected = false;
      break;
    default:
      break;
  }
  if (OnState) OnState(this, Conn, Event);
}

void TNetSocket::SetConnected(bool On) {
  if (On == Connected) return;
  if (!On) {
    Client.SetConnected(false);
    Connected = false;
    return;
  }
  Client.Host = ProxyMode ? ProxyHost : Host;
  Client.Port = ProxyMode ? ProxyPort : Port;
  Client.SetConnected(true);
  Connected = Client.Connected.load();
}

// In proxy mode the connection goes to the proxy, and Host and Port only name the final target in
// the prefix. Port 10003 is 0x2713, so PortLow is 0x13. A Host that is not an IPv4 address leaves
// the address 0.
TProxyTarget TNetSocket::Target() const {
  TProxyTarget t;
  uint32_t address = 0;
  if (compat::ParseIPv4(Host, &address)) t.Address = address;
  t.PortLow = static_cast<uint8_t>(Port & 0xFF);
  return t;
}

void TNetSocket::WriteHead(uint8_t* Out, uint16_t Command, uint16_t Length) const {
  WriteRelayFrameHead(Out, Command, Length, ProxyMode, ProxyMode ? Target() : TProxyTarget{});
}

int TNetSocket::SendFrame(const void* Frame, size_t Size) {
  if (!Client.Connected) return RS_NOT_CONNECTED;
  // Checked before the cast to int, which a larger size_t might not survive.
  if (Size > kMaxBody) return RS_SEND_FAILED;
  return Client.Write(Frame, static_cast<int>(Size)) == -1 ? RS_SEND_FAILED : RS_SENT;
}

int TNetSocket::SendFrames(const void* const* Frames, const int32_t* Sizes, int Count) {
  if (!Client.Connected) return RS_NOT_CONNECTED;
  return Client.WriteFrames(Frames, Sizes, Count) == -1 ? RS_SEND_FAILED : RS_SENT;
}

int TNetSocket::TrySendFrames(const void* const* Frames, const int32_t* Sizes, int Count, int32_t* Kept) {
  *Kept = 0;
  if (!Client.Connected) return RS_NOT_CONNECTED;
  const int result = Client.TryWriteFrames(Frames, Sizes, Count, Kept);
  if (result == TNetClient::kWriteWouldWait) return kSendWouldWait;
  return result == -1 ? RS_SEND_FAILED : RS_SENT;
}

int TNetSocket::Flush() {
  if (!Client.Connected) return RS_NOT_CONNECTED;
  return Client.Flush() == -1 ? RS_SEND_FAILED : RS_SENT;
}

int TNetSocket::Send(uint16_t Command, const void* Buffer, size_t Size) {
  if (!Client.Connected) return RS_NOT_CONNECTED;
  // The cut keeps the payload within both the stack buffer, 5 + 4 + 4096 = 4105 bytes at most, and
  // the 16-bit Length field.
  Size = std::min(Size, kPiece);
  uint8_t frame[kProxyPrefix + kFrameHead + kPiece];
  const size_t head = HeadSize();
  WriteHead(frame, Command, static_cast<uint16_t>(Size));
  if (Size > 0) std::memcpy(frame + head, Buffer, Size);
  return Client.Write(frame, static_cast<int>(head + Size)) == -1 ? RS_SEND_FAILED : RS_SENT;
}

int TNetSocket::Request(uint16_t Command, const void* Payload, size_t Size, std::vector<uint8_t>* Reply) {
  if (!Client.Connected) return RS_NOT_CONNECTED;
  const size_t head = HeadSize();
  // This limit also guarantees that Size fits the 16-bit Length written below.
  if (head + Size > kMaxBody) {
    compat::OutputDebugString("relay: request " + std::to_string(Command) + " of " + std::to_string(Size) +
                              " bytes does not fit one message; not sent");
    return RS_SEND_FAILED;
  }
  // Added before the write, because the reply may arrive on the reader thread before the write
  // call has returned.
  auto command = Commands.Add(Command);
  std::vector<uint8_t> frame(head + Size);
  WriteHead(frame.data(), Command, static_cast<uint16_t>(Size));
  if (Size > 0) std::memcpy(frame.data() + head, Payload, Size);
  int result = RS_NO_REPLY;
  const int total = static_cast<int>(frame.size());
  if (Size <= kPiece) {
    if (Client.Write(frame.data(), total) != total) result = RS_SEND_FAILED;
  } else {
    // The frame head (and, in direct mode, the first piece of the payload) announces the whole
    // frame; the rest follows in raw pieces.
    const int first = static_cast<int>(head + (ProxyMode ? 0 : kPiece));
    // For a 10000-byte payload, direct mode has 10004 bytes in all and writes 4100, 4096 and 1808.
    // Proxy mode has 10009 and writes 9, 4096, 4096 and 1808.
    if (Client.WritePieces(frame.data(), total, first) != total) result = RS_SEND_FAILED;
  }
  if (result == RS_NO_REPLY) {
    // Retries only multiplies the waiting time; the request is not sent again. The defaults give 2
    // x 3000 = 6000 ms, and a negative count gives no wait.
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(std::max(Retries, 0)) * ReplyTimeout);
    if (Commands.Wait(command, wait)) {
      result = RS_REPLIED;
      // Moving without the list's lock works because Answer no longer touches a command once its
      // State is 2.
      if (Reply) *Reply = std::move(command->Reply);
    }
  }
  // Reached after failure and time-out as well as success; a command left behind would catch a
  // later reply and hold up WaitEmpty.
  Commands.Remove(command);
  return result;
}

// Buffer must have room for the limit, not just for the payload. With Size 16 and a 40-byte reply,
// a ReplyLimit of -1 copies 16 bytes and one of 100 copies 40. Without a reply, Size and Buffer
// stay as they were.
int TNetSocket::Request(uint16_t Command, void* Buffer, int ReplyLimit, int& Size) {
  std::vector<uint8_t> reply;
  const int result = Request(Command, Buffer, Size > 0 ? static_cast<size_t>(Size) : 0, &reply);
  if (result != RS_REPLIED) return result;
  const size_t limit = ReplyLimit < 0 ? static_cast<size_t>(std::max(Size, 0)) : static_cast<size_t>(ReplyLimit);
  const size_t length = std::min(limit, reply.size());
  Size = static_cast<int>(length);
  if (length > 0 && Buffer != nullptr) std::memcpy(Buffer, reply.data(), length);
  return result;
}

TMemMgrEx::TMemMgrEx(int LimitKB) : limit_(static_cast<uint32_t>(std::max(LimitKB, 0)) * 1024u) {
  pool_ = MemoryCreateEx(102400, 5120);
}

TMemMgrEx::~TMemMgrEx() {
  Clear();
  MemoryDestroy(pool_);
}

// The subtraction is clamped so that the unsigned byte count stops at 0 instead of wrapping to a
// huge value, which would make each later Push discard blocks.
void TMemMgrEx::DropOldest(size_t N) {
  for (size_t i = 0; i < N && !blocks_.empty(); ++i) {
    const TMemBlock b = blocks_.front();
    blocks_.pop_front();
    if (b.Data) MemoryFreeEx(pool_, b.Data, b.Size);
    bytes_ = bytes_ - std::min<uint32_t>(bytes_, static_cast<uint32_t>(b.Size));
  }
}

bool TMemMgrEx::Push(const void* Data, int Size, int Flag) {
  return Push(nullptr, 0, Data, Size, Flag);
}

bool TMemMgrEx::Push(const void* Head, int HeadSize, const void* Data, int Size, int Flag) {
  if (HeadSize < 0 || Size < 0) return false;
  const uint32_t total = static_cast<uint32_t>(HeadSize) + static_cast<uint32_t>(Size);
  // Refused before the loop below, which would otherwise empty the queue for a block that can
  // never fit.
  if (total > limit_) return false;
  std::lock_guard<std::mutex> g(lock_);
  bool kept = true;
  // With a limit of 102400 and 100000 bytes queued, a 4000-byte block would make 104000, so five
  // blocks go at once. The new block is still stored; false tells the caller that older data was
  // lost.
  while (bytes_ + total > limit_ && !blocks_.empty()) {
    DropOldest(5);
    kept = false;
  }
  auto* memory = static_cast<uint8_t*>(MemoryAlloc(pool_, static_cast<int32_t>(total)));
  if (memory == nullptr) {
    compat::OutputDebugString("no memory.");
    return false;
  }
  if (HeadSize > 0) std::memcpy(memory, Head, static_cast<size_t>(HeadSize));
  if (Size > 0) std::memcpy(memory + HeadSize, Data, static_cast<size_t>(Size));
  blocks_.push_back(TMemBlock{memory, static_cast<int>(total), Flag});
  bytes_ += total;
  return kept;
}

void* TMemMgrEx::Peek(int& Size) {
  std::lock_guard<std::mutex> g(lock_);
  while (!blocks_.empty() && blocks_.front().Data == nullptr) blocks_.pop_front();
  if (blocks_.empty()) {
    Size = 0;
    return nullptr;
  }
  Size = blocks_.front().Size;
  return blocks_.front().Data;
}

void TMemMgrEx::Drop(int N) {
  std::lock_guard<std::mutex> g(lock_);
  DropOldest(static_cast<size_t>(std::max(N, 0)));
}

// Ownership passes to the caller, and the bytes stop counting against the limit at once. The
// memory still belongs to this object's pool, so Release must come before the object is destroyed.
bool TMemMgrEx::Take(TMemBlock* Block) {
  std::lock_guard<std::mutex> g(lock_);
  if (blocks_.empty()) return false;
  *Block = blocks_.front();
  blocks_.pop_front();
  bytes_ = bytes_ - std::min<uint32_t>(bytes_, static_cast<uint32_t>(Block->Size));
  return true;
}

size_t TMemMgrEx::TakeAll(std::list<TMemBlock>* Blocks) {
  std::lock_guard<std::mutex> g(lock_);
  const size_t count = blocks_.size();
  // Splicing relinks the list nodes, so lock_ is held briefly however many blocks are queued.
  Blocks->splice(Blocks->end(), blocks_);
  bytes_ = 0;
  return count;
}

void TMemMgrEx::Release(const TMemBlock& Block) {
  if (Block.Data) MemoryFreeEx(pool_, Block.Data, Block.Size);
}

void TMemMgrEx::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  DropOldest(blocks_.size());
  bytes_ = 0;
}

int TMemMgrEx::Count() {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(blocks_.size());
}

uint32_t TMemMgrEx::Bytes() {
  return bytes_;
}

}  // namespace corvel::relay
