#pragma once
// Stream type 1: messages as single UDP datagrams with a zlib-compressed body. Nothing in the
// system selects it; it is offered for callers that want message framing without connections.

#include <boost/asio/ip/udp.hpp>
#include <thread>

#include "support/linquet/SocketCore.h"

namespace linquet {

COMPAT_PACK_BEGIN
// How a caller names a datagram peer (and how a received datagram names its sender).
struct LnqUdpPeer {
  char ip[16];  // zero-terminated dotted IPv4 address
  uint16_t port;
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(LnqUdpPeer, 18);
COMPAT_CHECK_OFFSET(LnqUdpPeer, port, 16);

// One datagram: 0x0101, L, 0x0101 XOR L (little-endian), then the body compressed with zlib.
std::vector<uint8_t> EncodeDatagram(const void* data, int32_t len);
// The body of a datagram, or false when its header or its compressed data does not hold.
bool DecodeDatagram(const uint8_t* datagram, size_t size, std::vector<uint8_t>* body);

class TUdpSocket : public TSocketCore {
 public:
  TUdpSocket(uint16_t port, uint8_t stream_type);
  ~TUdpSocket() override;

  // Binds the port (0: any) and starts the receiving thread; false when the port is held.
  bool Open();
  // Remembers the peer of LnqWrite; always 0.
  int32_t Connect(const char* host, uint16_t port);
  // One datagram to the peer named by a LnqUdpPeer record; Len or -1.
  int32_t WriteTo(intptr_t peer_record, const void* data, int32_t len);

  int32_t Write(const void* data, int32_t len) override;
  int32_t WriteBuffer(const void* data, int32_t len, bool framed, int32_t) override {
    return framed ? Write(data, len) : -1;
  }
  bool Close() override;
  bool IsConnected() override { return open_; }
  int32_t GetPeer(intptr_t, char*, int32_t*) override { return 0; }
  int32_t WaitWritable(intptr_t, int32_t) override { return open_ ? 1 : -1; }
  void Shutdown() override { Close(); }

 private:
  void Receive(std::shared_ptr<TUdpSocket> self);  // on the receiving thread
  int32_t Send(const boost::asio::ip::udp::endpoint& peer, const void* data, int32_t len);

  const uint16_t port_;
  boost::asio::io_context context_;
  boost::asio::ip::udp::socket socket_;  // receives on the thread; sends from any thread (system calls)
  std::thread thread_;
  std::atomic<bool> open_{false};
  std::mutex close_lock_;  // serialises Close

  std::mutex lock_;  // guards the fields below
  std::string peer_host_;
  uint16_t peer_port_ = 0;

  // Receiving thread only.
  std::vector<uint8_t> datagram_;
  std::vector<uint8_t> body_;
  boost::asio::ip::udp::endpoint sender_;
};

}  // namespace linquet
