#pragma once
// tiny_mb and tiny_tcp: the transport under one RTSP session. tiny_tcp is a synchronous TCP
// client with its own receive thread; every chunk it reads (at most 4096 bytes, unparsed, in
// arrival order) becomes one tiny_mb on a queue that the session's parse thread drains. The
// read blocks are reused: a block whose last holder lets go returns to the session's pool, so a
// running stream allocates no data buffers.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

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
  // Cuts the block to its first n bytes (n <= size): a read lands in a full-size block that then
  // holds what arrived, without a second copy. The memory stays, for the block's reuse.
  void Shrink(size_t n);

 private:
  friend class tiny_mb_pool;
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
using tiny_mb_ptr = std::shared_ptr<tiny_mb>;

// Blocks of one size in reuse. Take hands out a block (reused, or new when none is free); the
// block comes back when its last holder lets go, from any thread; at most kMaxFree wait here.
class tiny_mb_pool : public std::enable_shared_from_this<tiny_mb_pool> {
 public:
  static constexpr size_t kMaxFree = 64;
  explicit tiny_mb_pool(size_t block_size);
  ~tiny_mb_pool();
  tiny_mb_pool(const tiny_mb_pool&) = delete;
  tiny_mb_pool& operator=(const tiny_mb_pool&) = delete;

  // A block of block_size bytes; the pool lives as long as a block it gave.
  tiny_mb_ptr Take();

 private:
  void Give(tiny_mb* block) noexcept;

  const size_t block_size_;
  std::mutex lock_;
  std::vector<tiny_mb*> free_;  // guarded by lock_; capacity kMaxFree, so Give never allocates
};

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
  // Appends the block. The sleeping consumer is woken unless more_follows says the next block is
  // already there to read (it is woken with the last block of a burst, or once kWakeBatch
  // blocks wait): one wake-up per burst instead of one per block.
  static constexpr size_t kWakeBatch = 16;
  void Push(tiny_mb_ptr block, bool more_follows = false);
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
  const std::shared_ptr<tiny_mb_pool> pool_ = std::make_shared<tiny_mb_pool>(kReadSize);
  bool has_waiter_ = false;  // guarded by queue_lock_: the consumer sleeps in WaitForData
  bool wake_ = false;        // guarded by queue_lock_
};

}  // namespace streamor
