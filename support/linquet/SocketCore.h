#pragma once
// The frame, the connection both ends share, and the abstract transport object behind a handle.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/callback_slot.h"
#include "compat/types.h"
#include "support/linquet/Linquet.h"

namespace linquet {

inline constexpr uint32_t kFrameMagic = 0xAFBFFCFD;
inline constexpr uint16_t kFixedWord = 0x0101;
inline constexpr uint32_t kMaxBody = 0xFFFF;

COMPAT_PACK_BEGIN
struct LnqFrameHeader {
  uint8_t magic[4];  // kFrameMagic, most significant byte first
  uint16_t fixed;    // kFixedWord, little-endian
  uint16_t length;   // body length L, little-endian
  uint16_t check;    // fixed XOR L, little-endian
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(LnqFrameHeader, 10);
COMPAT_CHECK_OFFSET(LnqFrameHeader, fixed, 4);
COMPAT_CHECK_OFFSET(LnqFrameHeader, length, 6);
COMPAT_CHECK_OFFSET(LnqFrameHeader, check, 8);

LnqFrameHeader MakeHeader(uint16_t length);

// A fresh handle for an object or a connection; never 0, never reused.
intptr_t NextHandle();

// The library's trace line: formatted like printf, handed to the debug output.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a step that failed: an error line, always written (compat/debug.h).
void TraceFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The owner's event function with its user value.
struct EventTarget {
  LnqReadCallback callback = nullptr;
  intptr_t user = 0;
};

// One TCP connection: framed and raw writes, serialised by its own lock, and the reading of
// frames by the one thread that serves it.
class TcpConnection {
 public:
  TcpConnection(std::shared_ptr<boost::asio::io_context> context, boost::asio::ip::tcp::socket socket);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  intptr_t handle() const { return handle_; }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // keep_alive: keep-alive 5000 ms idle with 500 ms probes and address reuse; buffers: send and
  // receive buffers of at least 32768 bytes.
  void SetOptions(bool keep_alive, bool buffers);

  // Header announcing `announced`, then the len bytes: len, or -1 when announced or len does not
  // fit the header or the send failed. Nothing is sent when refused.
  int32_t WriteFrame(const void* data, int32_t len, int64_t announced);
  int32_t WriteRaw(const void* data, int32_t len);
  // Count frames, each a header announcing its own length and its bytes, in one gather write:
  // the sum of the lengths, or -1 when a length does not fit the header, count is outside 0 to
  // LNQ_MAX_GATHER, an array is null, or the send failed. Nothing is sent when refused.
  int32_t WriteFrames(const void* const* datas, const int32_t* lens, int32_t count);
  // The same frames without waiting (LnqTryWriteFrames): all of them taken, as far as the system
  // takes them now with the rest kept (*kept bytes, 0 when none) to go out first in the next
  // write or Flush; LNQ_WRITE_BUSY when nothing was sent; -1 as WriteFrames.
  int32_t TryWriteFrames(const void* const* datas, const int32_t* lens, int32_t count, int32_t* kept);
  // Writes the kept bytes, waiting as a write does: 0, or -1 when the send failed.
  int32_t Flush();

  // Makes a pending read of the serving thread fail and every later read and write too; safe from
  // any thread.
  void Shutdown();
  int32_t WaitWritable(int32_t timeout_ms);
  bool PeerAddress(std::string* ip, uint16_t* port) const;

  // Frame reading, on the serving thread only.
  enum class ReadStatus {
    kMessage,   // body() and length() hold the message until the next read
    kBadMagic,  // 4 bytes that are not the magic were consumed
    kBadCheck,  // w0 XOR L differed from w2; everything buffered so far was dropped
    kFailed,    // socket error or end of stream (error() says which)
  };
  ReadStatus ReadFrame();
  const uint8_t* body() const { return buffer_.data() + body_offset_; }
  int32_t length() const { return static_cast<int32_t>(length_); }
  uint16_t bad_w0() const { return w0_; }
  uint16_t bad_w2() const { return w2_; }
  const boost::system::error_code& error() const { return error_; }
  // Drops what is buffered and what the system holds for this connection now, without waiting.
  void DiscardInput();

  std::atomic<bool> connected{false};  // set at event 1, cleared at event 2 (at most once)
  std::atomic<bool> stop_requested{false};

 private:
  bool Fill(size_t count);  // until `count` bytes are buffered from begin_
  // Writes kept_ (caller holds write_lock_); false when the send failed.
  bool FlushLocked(boost::system::error_code& ec);

  const intptr_t handle_;
  std::shared_ptr<boost::asio::io_context> context_;  // outlives socket_
  boost::asio::ip::tcp::socket socket_;
  std::mutex write_lock_;  // held across each write, so frames never interleave
  // The tail of a TryWriteFrames the system did not take, written before anything else.
  std::vector<uint8_t> kept_;  // guarded by write_lock_

  // Read state, used by the serving thread alone.
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t body_offset_ = 0;
  uint32_t length_ = 0;
  uint16_t w0_ = 0;
  uint16_t w2_ = 0;
  boost::system::error_code error_;
};

// The transport object behind an export handle.
class TSocketCore : public std::enable_shared_from_this<TSocketCore> {
 public:
  explicit TSocketCore(uint8_t stream_type) : StreamType(stream_type), handle_(NextHandle()) {}
  virtual ~TSocketCore() = default;

  const uint8_t StreamType;
  intptr_t handle() const { return handle_; }

  virtual int32_t Write(const void* data, int32_t len) = 0;
  virtual int32_t WriteBuffer(const void* data, int32_t len, bool framed, int32_t announced) = 0;
  virtual bool Close() = 0;
  virtual bool IsConnected() = 0;
  virtual int32_t GetPeer(intptr_t connection, char* ip_text, int32_t* port) = 0;
  virtual int32_t WaitWritable(intptr_t connection, int32_t timeout_ms) = 0;
  // Ends every thread of the object before the export drops it (close or deactivate).
  virtual void Shutdown() = 0;

  // Stores the event function (null removes it) for every later event of the object, also the
  // data events of a connection already made. Returns once no event of the old function is in
  // flight, unless called from inside one (see compat/callback_slot.h).
  void SetReadBack(LnqReadCallback callback, intptr_t user);
  bool HasReadBack() const { return events_.IsSet(); }
  // Calls the event function, if one is stored, on the calling thread.
  void Raise(intptr_t connection, int32_t event, const void* data, int32_t len) const;

 private:
  const intptr_t handle_;
  compat::CallbackSlot<EventTarget> events_;
};

}  // namespace linquet
