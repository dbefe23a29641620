#pragma once
// tiny_mb and tiny_tcp: the transport under one RTSP session. tiny_tcp is a synchronous TCP
// client with its own receive thread, which reads the socket straight into the room its sink
// offers and hands every read (unparsed, in arrival order, chunk borders wherever the socket put
// them) to the sink on that same thread. The session's sink parses right there: a received byte is
// never copied before the parser sees it, and a stream costs one wake-up per read, as a plain
// receive loop does. A slow sink delays the next read, so the kernel's receive buffer (and TCP's
// flow control behind it) is the only queue.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace streamor {

// A heap block of exactly size bytes (malloc/free), shared by reference count: what Send sends.
class tiny_mb {
 public:
  explicit tiny_mb(size_t size);
  tiny_mb(const void* bytes, size_t size);
  ~tiny_mb();
  tiny_mb(const tiny_mb&) = delete;
  tiny_mb& operator=(const tiny_mb&) = delete;

  unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};
using tiny_mb_ptr = std::shared_ptr<tiny_mb>;

// Where the receive thread's reads go. Both calls come on the receive thread only, one after the
// other; they throw nothing but std::bad_alloc (which ends the receive thread with a trace line).
class tiny_tcp_sink {
 public:
  virtual ~tiny_tcp_sink() = default;
  // The room the next read may fill, at least one byte.
  virtual std::span<uint8_t> ReadSpace() = 0;
  // n bytes (1 <= n <= the room's size) were read into the room ReadSpace gave last.
  virtual void Received(size_t n) = 0;
};

class tiny_tcp {
 public:
  // The most one read takes (a larger room is used only up to this).
  static constexpr size_t kReadSize = 65536;
  static constexpr int kConnectTimeoutMs = 4000;
  // After a failed read (the peer closed) the thread waits this long before it reads again.
  static constexpr int kRetryPauseMs = 10;

  // The sink outlives the client.
  explicit tiny_tcp(tiny_tcp_sink& sink);
  ~tiny_tcp();
  tiny_tcp(const tiny_tcp&) = delete;
  tiny_tcp& operator=(const tiny_tcp&) = delete;

  // Resolves host and port (decimal text), connects within kConnectTimeoutMs and starts the
  // receive thread: 0, or -1 on any failure (then no thread runs).
  int Connect(const char* host, const char* port);
  // Stops and joins the receive thread (so no sink call is in flight once it returns) and
  // closes the socket: 0, or -1 when closing reported an error. Harmless when not connected.
  // Not from the receive thread itself.
  int Disconnect();
  // One synchronous send of the whole block, from any thread (also the receive thread's sink):
  // the bytes sent, or -1.
  int Send(const tiny_mb_ptr& block);

  bool running() const { return running_.load(std::memory_order_acquire); }

 private:
  void ReceiveThread();

  tiny_tcp_sink& sink_;
  std::atomic<bool> running_{false};
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;  // the receive thread reads, the session's threads send
  boost::thread receive_thread_;         // joinable between Connect and Disconnect
};

}  // namespace streamor
