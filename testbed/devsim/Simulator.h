#pragma once
// The device simulator: plays every configured device on its loopback address and port and
// answers the control port. One network thread runs everything but the ONVIF devices (make
// onvif), whose HTTP servers and discovery endpoints run threads of their own (OnvifDevice.h);
// the public calls are thread-safe.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testbed/devsim/DevsimConfig.h"

namespace devsim {

class Simulator {
 public:
  explicit Simulator(SimConfig config);
  ~Simulator();  // Stop()
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Loads the clips and the snapshot, binds every device and the control port and starts the
  // network thread. False and *error (naming the device and the step) on failure.
  bool Start(std::string* error);
  // Closes every connection and joins the network thread.
  void Stop();

  struct Endpoint {
    std::string address;
    uint16_t port = 0;
  };
  std::optional<Endpoint> DeviceEndpoint(const std::string& device) const;
  Endpoint ControlEndpoint() const;
  // The device's web port (web.port in its section); nullopt when it has none.
  std::optional<Endpoint> WebEndpoint(const std::string& device) const;
  // The LAN-search responder's UDP endpoint (port 0 when the configuration has none).
  Endpoint SearchEndpoint() const;

  // Runs one control command (the same text and answer as on the control port, without the
  // closing "." line). Not from a log sink.
  std::string Control(const std::string& line);

  // What the device was told, one line per request, oldest first.
  std::vector<std::string> Log(const std::string& device) const;

  // Receives every log line as it is written, on the network thread.
  using LogSink = std::function<void(const std::string& device, const std::string& line)>;
  void SetLogSink(LogSink sink);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace devsim
