#pragma once
// What a DH device ("make = dh") keeps and sends that other makes do not: the sizes of its
// configuration records, the records it seeds them with, what a write of one changes beside it,
// and its answers to a LAN search. The simulator's network code calls these; they hold no state.
//
// A DH device numbers its channels from 0 (analog_start = 0) and keeps the records of its plug-in:
// 3 (340 bytes per channel: name, compression, colour written, OSD), 4 (100 bytes per channel:
// colour read), 35 (212 bytes per channel: shown texts), and at channel 0 the device's own 2
// (1884 bytes: network), 8 (24 bytes: clock) and 0 (5252 bytes).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "testbed/devsim/DevsimConfig.h"

namespace devsim::dh {

inline constexpr const char* kMake = "dh";
// The TA make: a device of the same shape whose plug-in is built from the DH one's sources.
inline constexpr const char* kTAMake = "ta";

// The makes whose plug-ins are built from the DH one's sources (sdk/MakePlugins): devices of the
// DH shape in every respect; only the make text of their logins and searches differs.
inline constexpr const char* kShapeMakes[] = {"dh",   "ta",  "lc",  "hx",   "hb",  "hh", "jb", "grt",
                                              "wwa",  "tps", "dlk", "ipnc", "tmc", "qv", "td", "gs",
                                              "ants", "ab",  "hw",  "bst",  "apl", "hy", "cs"};
bool IsDhShape(const std::string& make);

using Blocks = std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>>;

// The size of a record the device keeps; reads answer it whatever size was asked.
std::optional<uint32_t> BlockSize(uint32_t command);

// The records a device starts with for every channel and for the device, where *blocks holds
// none yet (the file's configuration lines are there first).
void SeedBlocks(const DeviceConfig& cfg, uint16_t port, const std::vector<int>& channels, Blocks* blocks);

// What a kept write changes beside its own record: the colour bytes of command 3 are what command
// 4 reads. Returns the line the device logs for it (a clock set), or empty.
std::string AfterWrite(uint32_t command, int32_t channel, std::span<const uint8_t> bytes, Blocks* blocks);

// The device's MAC text, "00:1d:xx:xx:xx:xx" from its address.
std::string MacText(const DeviceConfig& cfg);

// The 200-byte search record of the device: its network record (command 2) as stored, its MAC
// text, serial and name.
std::vector<uint8_t> SearchRecord(const DeviceConfig& cfg, std::span<const uint8_t> network);

// Applies a modify's record to the network record; the log line it writes.
std::string ApplySearchRecord(const uint8_t* record, std::vector<uint8_t>* network);

}  // namespace devsim::dh
