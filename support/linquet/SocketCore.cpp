#include "support/linquet/SocketCore.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/read.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compat/bytes.h"
#include "compat/debug.h"
#include "compat/netopts.h"
#include "compat/socketwait.h"

namespace linquet {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
constexpr size_t kReadBuffer = 256 * 1024;  // a whole frame always fits after compaction
constexpr size_t kMinReadRoom = sizeof(LnqFrameHeader) + kMaxBody;
constexpr int kSocketBuffer = 0x8000;
constexpr compat::KeepAlive kKeepAlive{true, 5000, 500};
}  // namespace

LnqFrameHeader MakeHeader(uint16_t length) {
  LnqFrameHeader header{};
  compat::StoreBE32(header.magic, kFrameMagic);
  compat::StoreLE16(&header.fixed, kFixedWord);
  compat::StoreLE16(&header.length, length);
  compat::StoreLE16(&header.check, static_cast<uint16_t>(kFixedWord ^ length));
  return header;
}

intptr_t NextHandle() {
  static std::atomic<intptr_t> next{1};
  return next.fetch_add(1);
}

// One line of the printf-style text at its level.
static void TraceAt(compat::TraceLevel level, const char* format, va_list args) {
  compat::TraceFrom(CORVEL_MODULE, level, compat::FormatTextV(format, args));
}

void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceAt(compat::TraceLevel::Chatter, format, args);
  va_end(args);
}

void TraceFailure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceAt(compat::TraceLevel::Error, format, args);
  va_end(args);
}

TcpConnection::TcpConnection(std::shared_ptr<asio::io_context> context, tcp::socket socket)
    : handle_(NextHandle()), context_(std::move(context)), socket_(std::move(socket)), buffer_(kReadBuffer) {}

TcpConnection::~TcpConnection() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TcpConnection::SetOptions(bool keep_alive, bool buffers) {
  boost::system::error_code ignored;
  if (keep_alive) {
    if (!compat::SetKeepAlive(socket_.native_handle(), kKeepAlive)) TraceFailure("[KeepAlive failed %d]", errno);
    socket_.set_option(asio::socket_base::reuse_address(true), ignored);
  }
  if (buffers) {
    // At least 32768 bytes each way. The system's own sizes are usually larger and grow with
    // the connection's needs; fixing them at 32768 would stop that growth and cap a stream at
    // 32 KiB per round trip, so a larger size is left alone.
    asio::socket_base::send_buffer_size send;
    asio::socket_base::receive_buffer_size receive;
    socket_.get_option(send, ignored);
    socket_.get_option(receive, ignored);
    if (send.value() < kSocketBuffer) socket_.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ignored);
    if (receive.value() < kSocketBuffer)
      socket_.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ignored);
  }
}

int32_t TcpConnection::WriteFrame(const void* data, int32_t len, int64_t announced) {
  // A length the 16-bit field cannot hold would desynchronise the peer: refuse it whole.
  if (len < 0 || static_cast<uint32_t>(len) > kMaxBody || announced < 0 || announced > kMaxBody) return -1;
  const LnqFrameHeader header = MakeHeader(static_cast<uint16_t>(announced));
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(&header, sizeof header),
                                                 asio::buffer(data, static_cast<size_t>(len))};
  boost::system::error_code ec;
  std::lock_guard lock(write_lock_);
  if (!FlushLocked(ec)) return -1;
  asio::write(socket_, pieces, ec);
  return ec ? -1 : len;
}

namespace {

// The checks of a gather write, and its total: -1 when refused.
int64_t GatherTotal(const void* const* datas, const int32_t* lens, int32_t count) {
  if (count < 0 || count > LNQ_MAX_GATHER || (count > 0 && (datas == nullptr || lens == nullptr))) return -1;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (lens[i] < 0 || static_cast<uint32_t>(lens[i]) > kMaxBody) return -1;
    total += lens[i];  // at most LNQ_MAX_GATHER x 65535: fits
  }
  return total;
}

// Each frame's header (stored in *headers, which must outlive the pieces) and bytes.
std::vector<asio::const_buffer> GatherPieces(const void* const* datas, const int32_t* lens, int32_t count,
                                             std::vector<LnqFrameHeader>* headers) {
  headers->resize(static_cast<size_t>(count));
  std::vector<asio::const_buffer> pieces;
  pieces.reserve(static_cast<size_t>(count) * 2);
  for (int32_t i = 0; i < count; ++i) {
    (*headers)[static_cast<size_t>(i)] = MakeHeader(static_cast<uint16_t>(lens[i]));
    pieces.emplace_back(&(*headers)[static_cast<size_t>(i)], sizeof(LnqFrameHeader));
    if (lens[i] > 0) pieces.emplace_back(datas[i], static_cast<size_t>(lens[i]));
  }
  return pieces;
}

}  // namespace

int32_t TcpConnection::WriteFrames(const void* const* datas, const int32_t* lens, int32_t count) {
  const int64_t total = GatherTotal(datas, lens, count);
  if (total < 0) return -1;
  if (count == 0) return 0;
  // The headers live here for the length of the write; asio hands the pieces to one sendmsg
  // (as many as the system takes at once) and goes on with the rest.
  std::vector<LnqFrameHeader> headers;
  const std::vector<asio::const_buffer> pieces = GatherPieces(datas, lens, count, &headers);
  boost::system::error_code ec;
  std::lock_guard lock(write_lock_);
  if (!FlushLocked(ec)) return -1;
  asio::write(socket_, pieces, ec);
  return ec ? -1 : static_cast<int32_t>(total);
}

int32_t TcpConnection::TryWriteFrames(const void* const* datas, const int32_t* lens, int32_t count, int32_t* kept) {
  if (kept != nullptr) *kept = 0;
  const int64_t total = GatherTotal(datas, lens, count);
  if (total < 0) return -1;
  if (count == 0) return 0;
  // Never waits: not for another writer (its bytes go first), not for the system.
  std::unique_lock lock(write_lock_, std::try_to_lock);
  if (!lock.owns_lock() || !kept_.empty()) return LNQ_WRITE_BUSY;
  // A device's block is a few frames: their headers and vectors stay on the stack.
  constexpr int32_t kLocal = 16;
  std::array<LnqFrameHeader, kLocal> local_headers;
  std::array<iovec, 2 * kLocal> local_vectors;
  std::vector<LnqFrameHeader> heap_headers;
  std::vector<iovec> heap_vectors;
  LnqFrameHeader* headers = local_headers.data();
  iovec* vectors = local_vectors.data();
  if (count > kLocal) {
    heap_headers.resize(static_cast<size_t>(count));
    heap_vectors.resize(static_cast<size_t>(count) * 2);
    headers = heap_headers.data();
    vectors = heap_vectors.data();
  }
  size_t pieces = 0;
  for (int32_t i = 0; i < count; ++i) {
    headers[i] = MakeHeader(static_cast<uint16_t>(lens[i]));
    vectors[pieces++] = {&headers[i], sizeof(LnqFrameHeader)};
    if (lens[i] > 0) vectors[pieces++] = {const_cast<void*>(datas[i]), static_cast<size_t>(lens[i])};
  }
  const size_t bytes = static_cast<size_t>(total) + static_cast<size_t>(count) * sizeof(LnqFrameHeader);
  size_t sent = 0;
  size_t first = 0;  // the first vector not sent whole; vectors[first] is advanced past what was
  while (sent < bytes) {
    msghdr message{};
    message.msg_iov = vectors + first;
    message.msg_iovlen = std::min<size_t>(pieces - first, IOV_MAX);
    const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return -1;  // a broken connection: its reader reports it
    sent += static_cast<size_t>(n);
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      const size_t take = std::min(left, vectors[first].iov_len);
      vectors[first].iov_base = static_cast<uint8_t*>(vectors[first].iov_base) + take;
      vectors[first].iov_len -= take;
      left -= take;
      if (vectors[first].iov_len == 0) ++first;
    }
  }
  if (sent == 0) return LNQ_WRITE_BUSY;
  // A frame cut short: its tail and the frames behind it wait in kept_, and every later write
  // sends them first, so the peer sees the bytes of the frames whole and in order.
  kept_.reserve(bytes - sent);
  for (size_t i = first; i < pieces; ++i) {
    const auto* from = static_cast<const uint8_t*>(vectors[i].iov_base);
    kept_.insert(kept_.end(), from, from + vectors[i].iov_len);
  }
  if (kept != nullptr) *kept = static_cast<int32_t>(kept_.size());
  return static_cast<int32_t>(total);
}

int32_t TcpConnection::Flush() {
  boost::system::error_code ec;
  std::lock_guard lock(write_lock_);
  return FlushLocked(ec) ? 0 : -1;
}

bool TcpConnection::FlushLocked(boost::system::error_code& ec) {
  if (kept_.empty()) return true;
  asio::write(socket_, asio::buffer(kept_), ec);
  kept_.clear();  // sent, or lost with a broken connection
  return !ec;
}

int32_t TcpConnection::WriteRaw(const void* data, int32_t len) {
  if (len < 0) return -1;
  boost::system::error_code ec;
  std::lock_guard lock(write_lock_);
  if (!FlushLocked(ec)) return -1;
  asio::write(socket_, asio::buffer(data, static_cast<size_t>(len)), ec);
  return ec ? -1 : len;
}

void TcpConnection::Shutdown() {
  // shutdown() wakes a read blocked in the system without changing the socket object, so it is
  // safe while the serving thread reads.
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
}

int32_t TcpConnection::WaitWritable(int32_t timeout_ms) {
  return compat::WaitSocketWritable(socket_.native_handle(), timeout_ms == -2 ? -1 : (timeout_ms < 0 ? 0 : timeout_ms));
}

bool TcpConnection::PeerAddress(std::string* ip, uint16_t* port) const {
  boost::system::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  if (ec) return false;
  *ip = peer.address().to_string();
  *port = peer.port();
  return true;
}

bool TcpConnection::Fill(size_t count) {
  if (end_ - begin_ >= count) return true;
  // What is buffered moves to the front when the frame would not fit behind it, and also when
  // the room behind it is below a whole frame: every read then takes a large piece, where reads
  // into a shrinking tail would cost a system call per few bytes.
  if (buffer_.size() - begin_ < count || buffer_.size() - end_ < kMinReadRoom) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < count) {
    const size_t got = socket_.read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_), error_);
    if (error_) return false;
    end_ += got;
  }
  return true;
}

TcpConnection::ReadStatus TcpConnection::ReadFrame() {
  if (!Fill(4)) return ReadStatus::kFailed;
  const uint32_t magic = compat::LoadBE32(buffer_.data() + begin_);
  begin_ += 4;
  if (magic != kFrameMagic) return ReadStatus::kBadMagic;
  if (!Fill(6)) return ReadStatus::kFailed;
  const uint8_t* words = buffer_.data() + begin_;
  const uint16_t w0 = compat::LoadLE16(words);
  const uint16_t length = compat::LoadLE16(words + 2);
  const uint16_t w2 = compat::LoadLE16(words + 4);
  begin_ += 6;
  if ((w0 ^ length) != w2) {
    w0_ = w0;
    w2_ = w2;
    length_ = length;
    DiscardInput();
    return ReadStatus::kBadCheck;
  }
  if (!Fill(length)) return ReadStatus::kFailed;
  body_offset_ = begin_;
  length_ = length;
  begin_ += length;
  if (begin_ == end_) begin_ = end_ = 0;  // keeps later frames at the buffer's start
  return ReadStatus::kMessage;
}

void TcpConnection::DiscardInput() {
  begin_ = end_ = 0;
  boost::system::error_code ec;
  size_t waiting = socket_.available(ec);
  while (!ec && waiting > 0) {
    const size_t got = socket_.read_some(asio::buffer(buffer_.data(), std::min(waiting, buffer_.size())), ec);
    waiting -= std::min(waiting, got);
  }
}

}  // namespace linquet

namespace linquet {

void TSocketCore::SetReadBack(LnqReadCallback callback, intptr_t user) {
  if (callback == nullptr) {
    events_.Clear();
  } else {
    events_.Set({callback, user});
  }
}

void TSocketCore::Raise(intptr_t connection, int32_t event, const void* data, int32_t len) const {
  events_.Invoke([&](const EventTarget& target) { target.callback(connection, event, data, len, target.user); });
}

}  // namespace linquet
