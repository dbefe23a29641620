#pragma once
// Runs a simulated device inside a test process: the configuration is text, every port is chosen
// by the system, and the media fixtures come from the build.

#include <filesystem>
#include <memory>
#include <string>

#include "testbed/devsim/Simulator.h"

namespace devsim::testing {

// The folder of main.h264, sub.h264 and snapshot.jpg.
std::filesystem::path FixtureDir();

// The Hik test device "dvr" on 127.0.0.2 (any port): user admin / 12345, 4 analogue channels
// from 1 and 2 IP channels from 33, both clips, the snapshot. `extra` lines are appended to its
// section.
std::string HikDeviceConfig(const std::string& extra = {});

// The same device as "moved", where a Modify of an entry of "dvr" sends it: on 127.0.0.2 (a port
// of its own) when only the port changes, else on 127.0.0.4.
std::string HikMovedConfig(bool only_port);

// A [control] section with a LAN-search endpoint (any port) and two Hik test devices: "dvr" as
// above and "nvr" on 127.0.0.4 with serial DS-SECOND-0002; the extra lines go to their sections.
std::string HikSearchConfig(const std::string& dvr_extra = {}, const std::string& nvr_extra = {});

// An XM test device NAME on ADDRESS (any port): user admin / 123456, 4 analogue channels from
// 0, 4 alarm inputs, 2 outputs, both clips, the snapshot, channel 0 named "Gate". `extra` lines
// are appended to its section.
std::string XmDeviceConfig(const std::string& name = "xm", const std::string& address = "127.0.0.3",
                           const std::string& extra = {});

// A DH test device NAME on ADDRESS (any port): user admin / admin123, device type 5, 4 analogue
// channels from 0, 4 alarm inputs, 2 outputs, both clips, the snapshot, channel 0 named "Lobby".
// `extra` lines are appended to its section.
std::string DhDeviceConfig(const std::string& name = "dh", const std::string& address = "127.0.0.4",
                           const std::string& extra = {});

// Parses and starts the configuration; fails the current test (and returns nullptr) when it
// does not start.
std::unique_ptr<Simulator> StartSimulator(const std::string& config_text);

// Waits until the device's log holds a line starting with `prefix` (up to `timeout_ms`).
bool WaitForLog(const Simulator& sim, const std::string& device, const std::string& prefix, int timeout_ms = 3000);

}  // namespace devsim::testing
