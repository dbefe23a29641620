#pragma once
// The LAN-search responder: one UDP socket that answers the makes' search and modify datagrams
// for every device of the make (PROTOCOL.md, "LAN search"): Hik's inquiry and modify, DH's probe
// and network set (also the later plug-in makes'), XM's probe and network set. Runs on the
// network thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>

#include "testbed/devsim/Simulator.h"

namespace devsim {

struct Device;

class SearchResponder {
 public:
  explicit SearchResponder(Simulator::Impl& sim) : sim_(sim) {}

  // Binds the socket; false and *why on failure.
  bool Open(const std::string& address, uint16_t port, std::string* why);
  // Answers datagrams until Close.
  void Start();
  void Close();
  uint16_t port() const { return port_; }

 private:
  void Receive();
  void Answer(size_t n);
  void Send(std::vector<uint8_t> bytes);

  void HikInquiry(const uint8_t* in, size_t n);
  void AnswerInquiry(Device& d, const boost::asio::ip::udp::endpoint& peer);
  std::vector<uint8_t> HikSearchAnswer(Device& d, const std::string& mac);
  void HikModify(const uint8_t* in, size_t n);
  bool ApplyHikModify(Device& d, const std::string& mac, const uint8_t* par, uint32_t* error);
  std::vector<uint8_t> DhProbeAnswer(Device& d);
  int32_t ApplyDhModify(Device& d, const uint8_t* in);
  void DhProbe(const uint8_t* in, size_t n);
  void DhModify(const uint8_t* in, size_t n);
  void XmProbe(const uint8_t* in, size_t n);
  void XmNetSet(const uint8_t* in, size_t n);

  // The datagrams the responder answers: magic, least size, handler.
  struct Route {
    const char* magic;
    size_t min_size;
    void (SearchResponder::*answer)(const uint8_t* in, size_t n);
  };
  static const Route kRoutes[];

  Simulator::Impl& sim_;
  std::unique_ptr<boost::asio::ip::udp::socket> socket_;
  std::array<uint8_t, 2048> in_{};
  boost::asio::ip::udp::endpoint peer_;
  uint16_t port_ = 0;
};

}  // namespace devsim
