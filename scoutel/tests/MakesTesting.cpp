/*
 * Builds the simulated devices of 22 makes from one table. Each row becomes a configuration
 * section, and the joined text starts the simulator. Tests look up the same row by its make text
 * to learn which counts to expect. Channel counts run from 2 to 23 and device types from 40 to 61
 * without repeats, so an answer from the wrong device shows.
 */
#include "scoutel/tests/MakesTesting.h"

#include <stdexcept>

#include "testbed/devsim/tests/DevsimTesting.h"

namespace scoutel::testing {

const std::string kLongName = "Loading bay north gate, camera number 01";
// The literal is repeated because sizeof on the std::string gives the size of the object, not of
// its text. 41 is the 40 characters and the closing zero.
static_assert(sizeof("Loading bay north gate, camera number 01") == 41);

// Make, file, prefix, codes, then channels, alarm inputs, outputs and device type, each its own.
const std::vector<MakeDevice> kMakeDevices = {
    {"lc", "libLCPlugin.so", "LAN_", {3, 8, 9}, 2, 1, 1, 40},
    {"hx", "libHXPlugin.so", "HXIPC_", {10, 15}, 3, 2, 2, 41},
    {"hb", "libHBPlugin.so", "HBDVR_", {2}, 4, 3, 0, 42},
    {"hh", "libHHPlugin.so", "HHDVR_", {4}, 5, 4, 1, 43},
    {"jb", "libJBPlugin.so", "JBDVS_", {11, 29}, 6, 0, 2, 44},
    {"grt", "libGRTPlugin.so", "GRT_", {14}, 7, 1, 0, 45},
    {"wwa", "libWWAPlugin.so", "WWA_", {13}, 8, 2, 1, 46},
    {"tps", "libTPSPlugin.so", "TPS_", {16}, 9, 3, 2, 47},
    {"dlk", "libDLKPlugin.so", "DLK_", {20}, 10, 4, 0, 48},
    {"ipnc", "libIPNCPlugin.so", "IPNC_", {19}, 11, 0, 1, 49},
    {"tmc", "libTMCPlugin.so", "TMC_", {21}, 12, 1, 2, 50},
    {"qv", "libQVPlugin.so", "QVIPC_", {22}, 13, 2, 0, 51},
    {"td", "libTDPlugin.so", "TD_", {7}, 14, 3, 1, 52},
    {"gs", "libGSPlugin.so", "GS_", {23}, 15, 4, 2, 53},
    {"ants", "libAntsPlugin.so", "ANTS_", {25}, 16, 0, 0, 54},
    {"ab", "libABPlugin.so", "AB_", {26}, 17, 1, 1, 55},
    {"hw", "libHWPlugin.so", "HW_", {27}, 18, 2, 2, 56},
    {"ta", "libTAPlugin.so", "TA_", {28}, 19, 3, 0, 57},
    {"bst", "libBSTPlugin.so", "BST_", {30}, 20, 4, 1, 58},
    {"apl", "libAPLPlugin.so", "APL_", {31}, 21, 0, 2, 59},
    {"hy", "libHYPlugin.so", "HY_", {34}, 22, 1, 0, 60},
    {"cs", "libCSPlugin.so", "CSDVR_", {35}, 23, 2, 1, 61},
};

// The reference points into the constant table, so it stays valid after the call. An unknown make
// throws instead of yielding some other device.
const MakeDevice& DeviceOf(const std::string& make) {
  for (const MakeDevice& d : kMakeDevices)
    if (make == d.make) return d;
  throw std::invalid_argument("no device of make " + make);
}

std::string MakeDevicesConfig(const std::string& extra) {
  std::string text = "[control]\naddress = 127.0.0.1\nport = 0\nsearch_port = 0\n";
  // The row's position becomes the last part of the address: lc gets 1 and cs, the 22nd row, gets
  // 22. Inserting a row shifts the devices after it.
  int n = 1;
  for (const MakeDevice& d : kMakeDevices) {
    // The newline after extra keeps the next section header on its own line when extra does not
    // end with one.
    text +=
        std::string("[device ") + d.make + "]\nmake = " + d.make + "\naddress = 127.0.1." + std::to_string(n++) +
        "\nport = 0\nuser = admin admin123\ndevice_type = " + std::to_string(d.type) + "\nserial = S" + d.make +
        "\nanalog_channels = " + std::to_string(d.channels) +
        "\nanalog_start = 0\nip_channels = 0\nalarm_in = " + std::to_string(d.alarm_in) +
        "\nalarm_out = " + std::to_string(d.alarm_out) +
        "\nmain_clip = main.h264\nmain_size = 640x360\nsub_clip = sub.h264\nsub_size = 320x180\nname.0 = " + kLongName +
        "\n" + extra + "\n";
  }
  return text;
}

std::unique_ptr<devsim::Simulator> StartMakeDevices(const std::string& extra) {
  return devsim::testing::StartSimulator(MakeDevicesConfig(extra));
}

}  // namespace scoutel::testing
