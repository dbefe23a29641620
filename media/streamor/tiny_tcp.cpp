#include "media/streamor/tiny_tcp.h"

#include <boost/asio/connect.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "media/streamor/DebugLine.h"

namespace streamor {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

tiny_mb::tiny_mb(size_t size)
    : data_(static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size))), size_(size), capacity_(size) {
  if (data_ == nullptr) throw std::bad_alloc();
}

tiny_mb::tiny_mb(const void* bytes, size_t size) : tiny_mb(size) {
  std::memcpy(data_, bytes, size);
}

tiny_mb::~tiny_mb() {
  std::free(data_);
}

void tiny_mb::Shrink(size_t n) {
  if (n < size_) size_ = n;
}

tiny_mb_pool::tiny_mb_pool(size_t block_size) : block_size_(block_size) {
  free_.reserve(kMaxFree);
}

tiny_mb_pool::~tiny_mb_pool() {
  for (tiny_mb* block : free_) delete block;
}

tiny_mb_ptr tiny_mb_pool::Take() {
  tiny_mb* block = nullptr;
  {
    std::lock_guard lock(lock_);
    if (!free_.empty()) {
      block = free_.back();
      free_.pop_back();
    }
  }
  if (block == nullptr) {
    block = new tiny_mb(block_size_);
  } else {
    block->size_ = block->capacity_;
  }
  try {
    return tiny_mb_ptr(block, [pool = shared_from_this()](tiny_mb* b) { pool->Give(b); });
  } catch (...) {
    delete block;
    throw;
  }
}

void tiny_mb_pool::Give(tiny_mb* block) noexcept {
  {
    std::lock_guard lock(lock_);
    if (free_.size() < kMaxFree) {
      free_.push_back(block);
      return;
    }
  }
  delete block;
}

tiny_tcp::tiny_tcp() : socket_(io_) {}

tiny_tcp::~tiny_tcp() {
  Disconnect();
}

int tiny_tcp::Connect(const char* host, const char* port) {
  if (receive_thread_.joinable()) Disconnect();
  try {
    tcp::resolver resolver(io_);
    boost::system::error_code ec;
    auto endpoints = resolver.resolve(host, port, tcp::resolver::address_configured, ec);
    // Where only loopback is configured (a test's own network namespace) the address-configured
    // rule hides every address: ask again without it.
    if (ec || endpoints.empty()) endpoints = resolver.resolve(host, port, ec);
    if (ec || endpoints.empty()) {
      DebugLine("tcp resolve %s:%s failed: %s", host, port, ec.message().c_str());
      return -1;
    }
    Clear();
    // The connect runs on our own io_context so that it can be given a deadline.
    boost::system::error_code connect_ec = asio::error::would_block;
    io_.restart();
    socket_.async_connect(*endpoints.begin(),
                          [&connect_ec](const boost::system::error_code& result) { connect_ec = result; });
    io_.run_for(std::chrono::milliseconds(kConnectTimeoutMs));
    if (connect_ec == asio::error::would_block) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      io_.run();  // completes the cancelled operation
      DebugLine("tcp connect %s:%s timed out", host, port);
      return -1;
    }
    if (connect_ec) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      DebugLine("tcp connect %s:%s failed: %s", host, port, connect_ec.message().c_str());
      return -1;
    }
    socket_.set_option(tcp::no_delay(true), ec);
    // The connect left the descriptor non-blocking; reads are plain blocking reads again, one
    // system call each.
    socket_.native_non_blocking(false, ec);
    running_.store(true, std::memory_order_release);
    receive_thread_ = boost::thread([this] { ReceiveThread(); });
    return 0;
  } catch (const std::exception& e) {
    running_.store(false, std::memory_order_release);
    boost::system::error_code ignored;
    socket_.close(ignored);
    DebugLine("tcp connect %s:%s failed: %s", host, port, e.what());
    return -1;
  }
}

int tiny_tcp::Disconnect() {
  if (!receive_thread_.joinable()) return 0;
  running_.store(false, std::memory_order_release);
  // Closing a descriptor does not wake a read blocked on it in another thread; a shutdown does.
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  receive_thread_.join();
  Clear();
  socket_.close(ec);
  return ec ? -1 : 0;
}

int tiny_tcp::Send(const tiny_mb_ptr& block) {
  if (!block || !running()) return -1;
  boost::system::error_code ec;
  const size_t sent = socket_.send(asio::buffer(block->data(), block->size()), 0, ec);
  if (ec) {
    DebugLine("tcp send failed: %s", ec.message().c_str());
    return -1;
  }
  return static_cast<int>(sent);
}

int tiny_tcp::Pop(tiny_mb_ptr& block) {
  std::lock_guard lock(queue_lock_);
  if (queue_.empty()) return -1;
  block = std::move(queue_.front());
  queue_.pop_front();
  return 0;
}

void tiny_tcp::Push(tiny_mb_ptr block, bool more_follows) {
  bool wake = false;
  {
    std::lock_guard lock(queue_lock_);
    queue_.push_back(std::move(block));
    wake = has_waiter_ && (!more_follows || queue_.size() >= kWakeBatch);
  }
  if (wake) queued_.notify_one();
}

void tiny_tcp::WaitForData(int timeout_ms) {
  std::unique_lock lock(queue_lock_);
  has_waiter_ = true;
  queued_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !queue_.empty() || wake_; });
  has_waiter_ = false;
  wake_ = false;
}

void tiny_tcp::WakeWaiter() {
  {
    std::lock_guard lock(queue_lock_);
    wake_ = true;
  }
  queued_.notify_all();
}

void tiny_tcp::Clear() {
  std::deque<tiny_mb_ptr> dropped;
  {
    std::lock_guard lock(queue_lock_);
    dropped.swap(queue_);
  }
}

void tiny_tcp::ReceiveThread() {
  try {
    while (running()) {
      auto block = pool_->Take();
      boost::system::error_code ec;
      const size_t n = socket_.read_some(asio::buffer(block->data(), kReadSize), ec);
      if (!ec && n > 0) {
        block->Shrink(n);
        // Bytes already waiting in the socket: this read is not the burst's last.
        boost::system::error_code available_ec;
        const bool more_follows = socket_.available(available_ec) > 0 && !available_ec;
        Push(std::move(block), more_follows);
        continue;
      }
      // The peer closed or the network failed: the session's watchdog decides what follows.
      // Blocks held back for the rest of a burst go to the consumer now.
      bool wake = false;
      {
        std::lock_guard lock(queue_lock_);
        wake = !queue_.empty() && has_waiter_;
      }
      if (wake) queued_.notify_one();
      if (running()) std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    }
  } catch (const std::exception& e) {
    running_.store(false, std::memory_order_release);
    DebugLine("tcp receive thread ended: %s", e.what());
  }
}

}  // namespace streamor
