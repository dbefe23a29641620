#pragma once
// The simulator's state behind its public class, shared by its units: the device server
// (DeviceServer.h), the LAN search (SearchResponder.h) and the control port (ControlPort.h).
// Everything but the logs, the sink and the endpoints is touched on the network thread only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>

#include "testbed/devsim/ControlPort.h"
#include "testbed/devsim/SearchResponder.h"
#include "testbed/devsim/SimDevice.h"
#include "testbed/devsim/Simulator.h"

namespace devsim {

struct Simulator::Impl {
  SimConfig config;
  boost::asio::io_context ioc;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::thread thread;
  std::vector<std::unique_ptr<Device>> devices;
  std::unique_ptr<ControlPort> control;
  std::unique_ptr<SearchResponder> search;  // none when the configuration has no search port
  uint32_t next_token = 1;
  uint32_t next_session = 1001;
  std::mutex sink_lock;
  LogSink sink;  // guarded by sink_lock

  Device* FindDevice(const std::string& name) {
    for (auto& d : devices)
      if (d->cfg.name == name) return d.get();
    return nullptr;
  }

  // Adds a line to the device's log and hands it to the sink.
  void Write(Device& d, const std::string& line) {
    {
      std::lock_guard<std::mutex> g(d.log_lock);
      d.log.push_back(line);
    }
    LogSink s;
    {
      std::lock_guard<std::mutex> g(sink_lock);
      s = sink;
    }
    if (s) s(d.cfg.name, line);
  }

  // DeviceServer.cpp: takes the device's wire connections until its acceptor closes.
  void Accept(Device& d);
  // DeviceServer.cpp: moves the device's wire listener to address:port (a LAN-search modify that
  // re-addressed it). An address outside loopback is not served here: the listener stays and the
  // log says so. False and *why when the new address cannot be bound.
  bool ServeAt(Device& d, const std::string& address, uint16_t port, std::string* why);

  // Simulator.cpp: every configured device, loaded and bound (not yet accepting).
  bool OpenDevices(std::string* why);
  std::unique_ptr<Device> OpenDevice(const DeviceConfig& cfg, std::string* why);
  bool Serve(Device& d, std::string* why);
  // Simulator.cpp: the control port and the LAN-search responder, bound.
  bool OpenPorts(std::string* why);
};

// A listening TCP acceptor on address:port (port 0: any); *ec on failure.
std::unique_ptr<boost::asio::ip::tcp::acceptor> Listen(boost::asio::io_context& ioc, const std::string& address,
                                                       uint16_t port, boost::system::error_code* ec);

}  // namespace devsim
