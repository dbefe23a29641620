/*
 * Carries messages as UDP datagrams, each a six-byte check header and a zlib-compressed body. Open
 * binds the port and starts one thread, on which Receive takes a datagram, decodes it, raises a
 * data event and waits for the next until Close. Write and WriteTo meet in Send on the caller's
 * thread, the first with the peer stored by Connect, the second with a peer record. Before Open
 * succeeds and after Close, sending returns -1.
 */
#include "support/linquet/UdpSocket.h"

#include <zlib.h>

#include <boost/asio/post.hpp>
#include <cstring>

#include "compat/bytes.h"

namespace linquet {

namespace asio = boost::asio;
using udp = asio::ip::udp;

std::vector<uint8_t> EncodeDatagram(const void* data, int32_t len) {
  if (len < 0 || static_cast<uint32_t>(len) > kMaxBody) return {};
  uLongf packed = compressBound(static_cast<uLong>(len));
  std::vector<uint8_t> datagram(6 + packed);
  compat::StoreLE16(datagram.data(), kFixedWord);
  compat::StoreLE16(datagram.data() + 2, static_cast<uint16_t>(len));
  // A 5-byte body gives the words 0x0101, 0x0005 and 0x0104.
  compat::StoreLE16(datagram.data() + 4, static_cast<uint16_t>(kFixedWord ^ len));
  static const uint8_t kEmpty = 0;
  const auto* source = len == 0 ? &kEmpty : static_cast<const Bytef*>(data);
  if (compress2(datagram.data() + 6, &packed, source, static_cast<uLong>(len), Z_DEFAULT_COMPRESSION) != Z_OK)
    return {};
  datagram.resize(6 + packed);
  return datagram;
}

bool DecodeDatagram(const uint8_t* datagram, size_t size, std::vector<uint8_t>* body) {
  if (size < 6) return false;
  const uint16_t w0 = compat::LoadLE16(datagram);
  const uint16_t length = compat::LoadLE16(datagram + 2);
  if ((w0 ^ length) != compat::LoadLE16(datagram + 4)) return false;
  // An empty body still gets one byte, so that data() points at real storage. Data that unpacks to
  // more than length fails in uncompress; less is caught by the comparison after it.
  body->resize(length == 0 ? 1 : length);
  uLongf unpacked = length;
  if (uncompress(body->data(), &unpacked, datagram + 6, static_cast<uLong>(size - 6)) != Z_OK) return false;
  if (unpacked != length) return false;
  body->resize(length);
  return true;
}

// An IPv4 UDP payload ends at 65507 bytes, so 65536 never cuts a datagram short.
TUdpSocket::TUdpSocket(uint16_t port, uint8_t stream_type)
    : TSocketCore(stream_type), port_(port), socket_(context_), datagram_(65536) {}

TUdpSocket::~TUdpSocket() {
  Close();
}

bool TUdpSocket::Open() {
  boost::system::error_code ec;
  socket_.open(udp::v4(), ec);
  if (!ec) socket_.bind(udp::endpoint(udp::v4(), port_), ec);
  if (ec) {
    TraceFailure("[UDP bind failed on %u: %s]", port_, ec.message().c_str());
    return false;
  }
  open_ = true;
  // The pending receive and the thread each hold self, which keeps the object alive while they
  // run; a shared_ptr must already own it. The receive is queued before the thread starts, because
  // run() returns at once when it has no work.
  auto self = std::static_pointer_cast<TUdpSocket>(shared_from_this());
  Receive(self);
  thread_ = std::thread([this, self] { context_.run(); });
  return true;
}

void TUdpSocket::Receive(std::shared_ptr<TUdpSocket> self) {
  socket_.async_receive_from(
      asio::buffer(datagram_), sender_, [this, self](const boost::system::error_code& ec, size_t size) {
        if (!open_ || ec == asio::error::operation_aborted) return;
        if (!ec && DecodeDatagram(datagram_.data(), size, &body_)) {
          LnqUdpPeer peer{};
          const std::string ip = sender_.address().to_string();
          std::memcpy(peer.ip, ip.data(), std::min<size_t>(ip.size(), 15));
          peer.port = sender_.port();
          // Both pointers hold only until Raise returns: peer is a local, and the next datagram
          // overwrites body_.
          Raise(reinterpret_cast<intptr_t>(&peer), LNQ_EVENT_DATA, body_.data(), static_cast<int32_t>(body_.size()));
        } else if (!ec) {
          Trace("[UDP datagram rejected, %zu bytes]", size);
        }
        Receive(self);
      });
}

int32_t TUdpSocket::Connect(const char* host, uint16_t port) {
  std::lock_guard lock(lock_);
  peer_host_ = host == nullptr ? "" : host;
  peer_port_ = port;
  return 0;
}

int32_t TUdpSocket::Send(const udp::endpoint& peer, const void* data, int32_t len) {
  if (!open_ || (data == nullptr && len != 0)) return -1;
  const auto datagram = EncodeDatagram(data, len);
  if (datagram.empty()) return -1;
  boost::system::error_code ec;
  socket_.send_to(asio::buffer(datagram), peer, 0, ec);
  return ec ? -1 : len;
}

int32_t TUdpSocket::WriteTo(intptr_t peer_record, const void* data, int32_t len) {
  if (peer_record == 0) return -1;
  LnqUdpPeer peer{};
  std::memcpy(&peer, reinterpret_cast<const void*>(peer_record), sizeof peer);
  peer.ip[15] = '\0';
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(peer.ip, ec);
  if (ec) return -1;
  return Send(udp::endpoint(address, peer.port), data, len);
}

int32_t TUdpSocket::Write(const void* data, int32_t len) {
  std::string host;
  uint16_t port = 0;
  {
    // Copied out so that the lookup below, which can block, does not hold up Connect.
    std::lock_guard lock(lock_);
    host = peer_host_;
    port = peer_port_;
  }
  if (host.empty()) return -1;
  boost::system::error_code ec;
  udp::resolver resolver(context_);
  const auto found = resolver.resolve(udp::v4(), host, std::to_string(port), udp::resolver::numeric_service, ec);
  if (ec || found.empty()) return -1;
  return Send(*found.begin(), data, len);
}

bool TUdpSocket::Close() {
  std::lock_guard guard(close_lock_);
  if (!open_.exchange(false)) return true;
  // Closing on the context's thread keeps the socket from being closed in the middle of a handler.
  // The pending receive then ends without queuing another, run() is out of work and the join can
  // finish.
  asio::post(context_, [this] {
    boost::system::error_code ignored;
    socket_.close(ignored);
  });
  if (thread_.joinable()) {
    // A data callback may call Close on the receiving thread itself, which cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  return true;
}

}  // namespace linquet
