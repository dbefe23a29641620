#pragma once
// tiny_mb and tiny_tcp: the transport under one RTSP session. tiny_tcp is a synchronous TCP
// client with its own receive thread; every chunk it reads (at most 4096 bytes, unparsed, in
// arrival order) becomes one tiny_mb on a queue that the session's parse thread drains.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace streamor {

// A heap block of exactly size bytes (malloc/free), shared by reference count.
class tiny_mb {
 public:
  explicit tiny_mb(size_t size);
  tiny_mb(const void* bytes, size_t size);
  ~tiny_mb();
  tiny_mb(const tiny_mb&) = delete;
  tiny_mb& operator=(const tiny_mb&) = delete;

  unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  // Gives back the tail beyond n bytes (n <= size): a read lands in a full-size block that is
  // then cut to what arrived, without a second copy.
  void Shrink(size_t n);

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};
using tiny_mb_ptr = std::shared_ptr<tiny_mb>;

class tiny_tcp {
 public:
  static constexpr size_t kReadSize = 4096;
  static constexpr int kConnectTimeoutMs = 4000;
  // After a failed read (the peer closed) the thread waits this long before it reads again.
  static constexpr int kRetryPauseMs = 10;

  tiny_tcp();
  ~tiny_tcp();
  tiny_tcp(const tiny_tcp&) = delete;
  tiny_tcp& operator=(const tiny_tcp&) = delete;

  // Resolves host and port (decimal text), connects within kConnectTimeoutMs and starts the
  // receive thread: 0, or -1 on any failure (then no thread runs).
  int Connect(const char* host, const char* port);
  // Stops and joins the receive thread, empties the queue and closes the socket: 0, or -1 when
  // closing reported an error. Harmless when not connected.
  int Disconnect();
  // One synchronous send of the whole block: the bytes sent, or -1.
  int Send(const tiny_mb_ptr& block);
  // 0 and the oldest block, or -1 at once when the queue is empty (block is left empty).
  int Pop(tiny_mb_ptr& block);
  void Push(tiny_mb_ptr block);
  void Clear();
  // Waits at most timeout_ms for a block to be queued (or for WakeWaiter): the parse thread's
  // idle wait, so that an idle session costs no wake-ups.
  void WaitForData(int timeout_ms);
  void WakeWaiter();

  bool running() const { return running_.load(std::memory_order_acquire); }

 private:
  void ReceiveThread();

  std::atomic<bool> running_{false};
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;  // the receive thread reads, the session's threads send
  boost::thread receive_thread_;         // joinable between Connect and Disconnect
  std::mutex queue_lock_;
  std::condition_variable queued_;
  std::deque<tiny_mb_ptr> queue_;  // guarded by queue_lock_; unbounded (see Pop's callers)
  bool has_waiter_ = false;        // guarded by queue_lock_: the consumer sleeps in WaitForData
  bool wake_ = false;              // guarded by queue_lock_
};

}  // namespace streamor
