#pragma once
// The simulator's ONVIF device: the device, media and PTZ services over SOAP 1.2 (cpp-httplib,
// its own server threads) on the device's loopback address and port, and its WS-Discovery
// answers. Stream URIs are the configured ones (they point at a real RTSP server, the GStreamer
// peer of testbed/peers).
//
// Authentication: a request that carries a WS-Security UsernameToken must name a configured user
// with the right password digest (or clear password), a Created time within the tolerance of the
// device's own clock (the local clock shifted by the configured skew) and a nonce not used before;
// otherwise it is refused with a NotAuthorized fault, whatever the operation. A request without a
// token (or with a token that names no user) is served only for the operations configured as
// anonymous. Nonces are not remembered: ONVIF clients in use send one token for several requests. Every request goes
// into the device's log with its outcome: "onvif <Operation> auth=<none|ok|refused> [user=U] [why=...]".
//
// Faults and stalls for tests (control port "onvif <device> ..."): an operation (or every one) can
// be answered with a given HTTP status and a fault, or held for a number of milliseconds first.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testbed/devsim/DevsimConfig.h"

namespace httplib {
class Server;
}

namespace devsim {

class OnvifDevice {
 public:
  using LogFn = std::function<void(const std::string& line)>;
  OnvifDevice(const DeviceConfig& config, LogFn log);
  ~OnvifDevice();  // Stop()
  OnvifDevice(const OnvifDevice&) = delete;
  OnvifDevice& operator=(const OnvifDevice&) = delete;

  // Binds the HTTP server (and, when configured, the discovery endpoints) and starts serving.
  bool Start(std::string* error);
  void Stop();
  uint16_t port() const { return port_; }
  // The discovery endpoint's port once bound (0 when the device has none).
  uint16_t discovery_port() const { return discovery_port_; }

  // "onvif <device> <sub-command> ...": w[2] onwards. Thread-safe.
  std::string Control(const std::vector<std::string>& w);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  uint16_t discovery_port_ = 0;
};

}  // namespace devsim
