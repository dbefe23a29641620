#include "media/streamor/tiny_tcp.h"

#include <sys/socket.h>
#include <boost/asio/connect.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "media/streamor/DebugLine.h"

namespace streamor {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

tiny_mb::tiny_mb(size_t size) : data_(static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size))), size_(size) {
  if (data_ == nullptr) throw std::bad_alloc();
}

tiny_mb::tiny_mb(const void* bytes, size_t size) : tiny_mb(size) {
  std::memcpy(data_, bytes, size);
}

tiny_mb::~tiny_mb() {
  std::free(data_);
}

tiny_tcp::tiny_tcp(tiny_tcp_sink& sink) : sink_(sink), socket_(io_) {}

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
      DebugErrorLine("tcp resolve %s:%s failed: %s", host, port, ec.message().c_str());
      return -1;
    }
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
      DebugErrorLine("tcp connect %s:%s failed: %s", host, port, connect_ec.message().c_str());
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
    DebugErrorLine("tcp connect %s:%s failed: %s", host, port, e.what());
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
  socket_.close(ec);
  return ec ? -1 : 0;
}

int tiny_tcp::Send(const tiny_mb_ptr& block) {
  if (!block || !running()) return -1;
  boost::system::error_code ec;
  const size_t sent = socket_.send(asio::buffer(block->data(), block->size()), 0, ec);
  if (ec) {
    DebugErrorLine("tcp send failed: %s", ec.message().c_str());
    return -1;
  }
  return static_cast<int>(sent);
}

void tiny_tcp::ReceiveThread() {
  // The descriptor is blocking (see Connect): one plain system call per read, the least work
  // between the wake-up and the bytes.
  const int fd = socket_.native_handle();
  try {
    while (running()) {
      const std::span<uint8_t> room = sink_.ReadSpace();
      const ssize_t n = ::recv(fd, room.data(), std::min(room.size(), kReadSize), 0);
      if (n > 0) {
        sink_.Received(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The peer closed or the network failed: the session's watchdog decides what follows.
      if (running()) std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    }
  } catch (const std::exception& e) {
    running_.store(false, std::memory_order_release);
    DebugLine("tcp receive thread ended: %s", e.what());
  }
}

}  // namespace streamor
