#pragma once
// One simulated device of each later plug-in make, for the tests of their cores and exports:
// device NAME = the make text ("lc" ... "cs") on 127.0.1.N, user admin / admin123, its own counts
// (channels from 0), both clips, channel 0 named with a 40-character name, and a LAN-search
// endpoint.

#include <memory>
#include <string>
#include <vector>

#include "testbed/devsim/Simulator.h"

namespace scoutel::testing {

struct MakeDevice {
  const char* make;    // the device's name and make text
  const char* file;    // the plug-in's file
  const char* prefix;  // its entry prefix
  std::vector<int> codes;
  int channels, alarm_in, alarm_out, type;
};

extern const std::vector<MakeDevice> kMakeDevices;
// The channel-0 name every device has: 40 characters.
extern const std::string kLongName;

const MakeDevice& DeviceOf(const std::string& make);
// The devices' configuration; `extra` lines go to every device's section.
std::string MakeDevicesConfig(const std::string& extra = {});
std::unique_ptr<devsim::Simulator> StartMakeDevices(const std::string& extra = {});

}  // namespace scoutel::testing
