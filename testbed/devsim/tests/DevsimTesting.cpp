/*
 * Composes device sections as plain text, turns such text into a running simulator, and polls that
 * simulator's log. The Hik variants are made by editing or joining the text of one base section,
 * so a change to that base reaches them all. A test passes the text to StartSimulator, keeps the
 * returned pointer while it needs the devices, and can then wait for log lines by device name.
 */
#include "testbed/devsim/tests/DevsimTesting.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace devsim::testing {

std::filesystem::path FixtureDir() {
  return CORVEL_FIXTURE_DIR;
}

std::string HikDeviceConfig(const std::string& extra) {
  return "[device dvr]\n"
         "make = hik\n"
         "address = 127.0.0.2\n"
         "port = 0\n"
         "user = admin 12345\n"
         "device_type = 112\n"
         "analog_channels = 4\n"
         "analog_start = 1\n"
         "ip_channels = 2\n"
         "ip_start = 33\n"
         "alarm_in = 4\n"
         "alarm_out = 2\n"
         "disks = 2\n"
         "main_clip = main.h264\n"
         "main_size = 640x360\n"
         "sub_clip = sub.h264\n"
         "sub_size = 320x180\n"
         "snapshot = snapshot.jpg\n"
         "name.1 = Gate\n"
         "name.33 = Yard\n" +
         extra + "\n";
}

std::string HikMovedConfig(bool only_port) {
  std::string config = HikDeviceConfig();
  config.replace(config.find("[device dvr]"), 12, "[device moved]");
  if (!only_port) config.replace(config.find("127.0.0.2"), 9, "127.0.0.4");
  return config;
}

std::string HikSearchConfig(const std::string& dvr_extra, const std::string& nvr_extra) {
  // The serial goes in through the extra lines, as the base section has none.
  std::string second = HikDeviceConfig("serial = DS-SECOND-0002\n" + nvr_extra);
  second.replace(second.find("[device dvr]"), 12, "[device nvr]");
  // Only the first match is replaced, which is the address line, since extra lines come after it.
  second.replace(second.find("127.0.0.2"), 9, "127.0.0.4");
  return "[control]\naddress = 127.0.0.1\nport = 0\nsearch_port = 0\n" + HikDeviceConfig(dvr_extra) + second;
}

std::string XmDeviceConfig(const std::string& name, const std::string& address, const std::string& extra) {
  // The name also ends the serial, so "xm" gives "XMxm" and devices with different names get
  // different serials.
  return "[device " + name +
         "]\n"
         "make = xm\n"
         "address = " +
         address +
         "\n"
         "port = 0\n"
         "user = admin 123456\n"
         "device_type = 3\n"
         "serial = XM" +
         name +
         "\n"
         "analog_channels = 4\n"
         "analog_start = 0\n"
         "ip_channels = 0\n"
         "ip_start = 4\n"
         "alarm_in = 4\n"
         "alarm_out = 2\n"
         "main_clip = main.h264\n"
         "main_size = 640x360\n"
         "sub_clip = sub.h264\n"
         "sub_size = 320x180\n"
         "snapshot = snapshot.jpg\n"
         "name.0 = Gate\n" +
         extra + "\n";
}

std::string DhDeviceConfig(const std::string& name, const std::string& address, const std::string& extra) {
  return "[device " + name + "]\nmake = dh\naddress = " + address +
         "\nport = 0\nuser = admin admin123\ndevice_type = 5\nserial = DH" + name +
         "\nanalog_channels = 4\nanalog_start = 0\nip_channels = 0\nip_start = 4\nalarm_in = 4\nalarm_out = 2\n"
         "main_clip = main.h264\nmain_size = 640x360\nsub_clip = sub.h264\nsub_size = 320x180\n"
         "snapshot = snapshot.jpg\nname.0 = Lobby\n" +
         extra + "\n";
}

std::unique_ptr<Simulator> StartSimulator(const std::string& config_text) {
  SimConfig config;
  std::string error;
  if (!ParseConfig(config_text, {FixtureDir()}, &config, &error)) {
    // ADD_FAILURE records the failure but does not leave the test, so the caller must check for
    // nullptr before using the result.
    ADD_FAILURE() << "devsim configuration: " << error;
    return nullptr;
  }
  auto sim = std::make_unique<Simulator>(std::move(config));
  if (!sim->Start(&error)) {
    ADD_FAILURE() << "devsim start: " << error;
    return nullptr;
  }
  return sim;
}

bool WaitForLog(const Simulator& sim, const std::string& device, const std::string& prefix, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole log is read again on each pass, so a line written before the call counts too. The
    // match is at position 0 only: "login" finds "login admin" but not "relogin".
    for (const auto& line : sim.Log(device))
      if (line.rfind(prefix, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace devsim::testing
