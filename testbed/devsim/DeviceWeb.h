#pragma once
// The web port of a simulated device (keys "web.*"): the start page that names the device's
// web-client control, "CLSID:" with the control's class id and "#version=a,b,c,d" in an
// <object> element, and the control's cabinets /Kiosk.CAB and /ClientControl.cab, served over
// HTTP/1.1 by cpp-httplib on the device's address (its own server threads).
//
// Switches for tests, from the configuration or the control port ("web DEVICE short|error|missing
// ..."): cabinets served cut to 4096 bytes, every page answered 404 with an HTML error page, and
// the page without one or both tokens. Every request goes into the device's log as
// "web get path=PATH status=CODE bytes=N".

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testbed/devsim/DevsimConfig.h"

namespace httplib {
class Server;
}

namespace devsim {

class DeviceWeb {
 public:
  using LogFn = std::function<void(const std::string& line)>;
  DeviceWeb(const DeviceConfig& config, LogFn log);
  ~DeviceWeb();  // Stop()
  DeviceWeb(const DeviceWeb&) = delete;
  DeviceWeb& operator=(const DeviceWeb&) = delete;

  // Reads the cabinets, binds the server and starts serving. False and *error on failure.
  bool Start(std::string* error);
  void Stop();
  uint16_t port() const { return port_; }

  // "web <device> short|error|missing VALUE...": w[2] onwards. Thread-safe.
  std::string Control(const std::vector<std::string>& w);

  // The start page as served with these settings.
  static std::string StartPage(const WebConfig& web);

 private:
  std::string address_;
  LogFn log_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
  std::mutex lock_;
  WebConfig web_;               // guarded by lock_
  std::string kiosk_, client_;  // the cabinet files' bytes; fixed once started
};

}  // namespace devsim
