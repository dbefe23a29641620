// devsim: plays the devices of a configuration file on loopback until it is interrupted.
//   devsim <configuration file>
//   devsim --control <address>:<port> <command...>   (sends one control command, prints the answer)
// Prints one "device" line per device and the control endpoint, then "ready", then what each
// device is told, one line per request.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>

#include "compat/paths.h"
#include "sdk/common/wire/DevsimWire.h"
#include "testbed/devsim/Simulator.h"

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--control") {
    const std::string ep = argv[2];
    const auto colon = ep.rfind(':');
    // The port is a whole number from 1 to 65535 and nothing else ("9100x" or "" is not 9100 or 0).
    const char* port_text = colon == std::string::npos ? nullptr : ep.c_str() + colon + 1;
    const char* port_end = ep.c_str() + ep.size();
    unsigned port = 0;
    const auto parsed = port_text ? std::from_chars(port_text, port_end, port) : std::from_chars_result{};
    if (!port_text || parsed.ec != std::errc() || parsed.ptr != port_end || port == 0 || port > 65535) {
      std::cerr << "devsim: control " << ep << ": the port is not a number from 1 to 65535\n";
      return 2;
    }
    std::string line;
    for (int i = 3; i < argc; ++i) line += (i > 3 ? " " : "") + std::string(argv[i]);
    const auto answer = devsim::ControlRequest(ep.substr(0, colon), static_cast<uint16_t>(port), line);
    if (!answer) {
      std::cerr << "devsim: control " << ep << ": no answer\n";
      return 1;
    }
    std::cout << *answer << "\n";
    return answer->rfind("ok", 0) == 0 ? 0 : 1;
  }
  if (argc != 2) {
    std::cerr << "usage: devsim <configuration file>\n       devsim --control <address>:<port> <command...>\n";
    return 2;
  }
  devsim::SimConfig config;
  std::string error;
  // Relative media paths: beside the configuration, then the fixtures the build made.
  const std::vector<std::filesystem::path> extra{compat::ProgramDir() / ".." / "fixtures"};
  if (!devsim::LoadConfigFile(argv[1], extra, &config, &error)) {
    std::cerr << "devsim: " << error << "\n";
    return 1;
  }
  devsim::Simulator sim(config);
  std::mutex out_lock;
  sim.SetLogSink([&](const std::string& device, const std::string& line) {
    std::lock_guard<std::mutex> g(out_lock);
    std::cout << device << ": " << line << std::endl;
  });
  if (!sim.Start(&error)) {
    std::cerr << "devsim: " << error << "\n";
    return 1;
  }
  {
    std::lock_guard<std::mutex> g(out_lock);
    for (const auto& d : config.devices) {
      const auto ep = sim.DeviceEndpoint(d.name);
      std::cout << "device " << d.name << " " << d.make << " " << ep->address << ":" << ep->port << "\n";
    }
    const auto c = sim.ControlEndpoint();
    std::cout << "control " << c.address << ":" << c.port << "\nready" << std::endl;
  }
  boost::asio::io_context signals_ctx;
  boost::asio::signal_set signals(signals_ctx, SIGINT, SIGTERM);
  signals.async_wait([](const boost::system::error_code&, int) {});
  signals_ctx.run();
  sim.Stop();
  return 0;
}
