#pragma once
// What an XM device ("make = xm") keeps and sends that other makes do not: the sizes of its
// configuration blocks, the records it seeds them with, and its answer
// to a LAN search. The simulator's network code calls these; they hold no state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DevsimConfig.h"

namespace devsim::xm {

inline constexpr const char* kMake = "xm";

// The size of a configuration block, for the blocks the plug-in and its dialogs exchange.
std::optional<uint32_t> BlockSize(uint32_t block);

// The blocks a device starts with: the device information (17), general settings (18), the
// network block (20), the channel names (31) and zeroed records of every sized block at
// channel -1 and 0; configuration lines given in the file win.
void SeedBlocks(const DeviceConfig& cfg, uint16_t port,
                std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>>* blocks);

// Where a block of that channel is kept: blocks 9 and 37 (abilities, network ports) are one record
// whether read for channel 0 or -1.
int32_t StoredChannel(uint32_t block, int32_t channel);

// What a written block changes besides its own record: block 21 written for channel i (one
// 60-byte PTZ record) is record i of the 64 that channel -1 reads.
void AfterWrite(uint32_t block, int32_t channel, const std::vector<uint8_t>& bytes,
                std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>>* blocks);

// The 816-byte device information record (block 17, and what a login returns).
std::vector<uint8_t> DeviceInformation(const DeviceConfig& cfg);

// The device's MAC text, "00:12:xx:xx:xx:xx" from its address.
std::string MacText(const DeviceConfig& cfg);

// A 400-byte LAN-search record of the device: its network block (block 20 as stored) in front,
// its port at 240 and its MAC text at 269.
std::vector<uint8_t> SearchRecord(std::span<const uint8_t> network_block, uint16_t port);

}  // namespace devsim::xm
