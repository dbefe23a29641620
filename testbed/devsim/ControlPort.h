#pragma once
// The control port: a test's text commands, one a line, each answered with "ok ..." or
// "error ..." and a closing "." line (PROTOCOL.md, "Control port"). Runs on the network thread.

#include <cstdint>
#include <memory>
#include <string>

#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>

#include "testbed/devsim/Simulator.h"

namespace devsim {

class ControlPort {
 public:
  explicit ControlPort(Simulator::Impl& sim) : sim_(sim) {}

  // Binds the port; false and *why on failure.
  bool Open(const std::string& address, uint16_t port, std::string* why);
  // Takes connections until Close.
  void Start();
  void Close();
  uint16_t port() const { return port_; }

 private:
  void Accept();

  Simulator::Impl& sim_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  uint16_t port_ = 0;
};

// Runs one command line and returns its answer without the closing "." line.
std::string RunControl(Simulator::Impl& sim, const std::string& line);

}  // namespace devsim
