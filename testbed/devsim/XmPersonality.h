#pragma once
// What an XM device ("make = xm") keeps and sends that other makes do not: the sizes of its
// configuration blocks, the records it seeds them with, and its answer
// to a LAN search. The simulator's network code calls these; they hold no state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testbed/devsim/DevsimConfig.h"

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

// The device's user store is configuration 1 (channel -1): the rights it knows, its groups and its
// users, the passwords in their stored form. Configurations 2 to 8 change it (add, change and
// delete a user; add, change and delete a group; change a password) under the device's rules;
// the answer is 0 when done, else the device's refusal (-11300 no power, -11302 no such user,
// -11309 name used, -11310 empty name, -11311 no such group, -11312 group in use, -11313 rights
// beyond the group's, -11314 wrong old password, -11316 reserved user, -11308 store full).
// nullopt for any other configuration.
inline constexpr uint32_t kUserStoreSize = 721972;
std::optional<int32_t> UserCommand(uint32_t block, const std::vector<uint8_t>& bytes,
                                   std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>>* blocks);
// A store of the given users (name, group, password in clear, reserved); the groups "admin" (every
// right) and "user" (the first ten), 32 rights.
struct StoreUser {
  std::string name, group, password;
  bool reserved = false;
};
std::vector<uint8_t> UserStore(const std::vector<StoreUser>& users);

// The disks (block 34, 5188 bytes: count 0, then 8 disks of 648 bytes: physical number 0,
// partition count 4, 4 partitions of 160 bytes: type 0, size MB 8, status 16) and the disk
// command (block 29, 32 bytes: action 0 set type, 1 recover, 2 divide into record and snapshot
// parts, 3 clear; disk 4, partition 8, type 12, record MB 16, snapshot MB 20). The answer: 0, or
// -11401 for a division (kept, the device must restart), -10002 for a disk or partition it does
// not have; nullopt for any other block. *line gets what the log says.
std::optional<int32_t> DiskCommand(uint32_t block, const std::vector<uint8_t>& bytes,
                                   std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>>* blocks,
                                   std::string* line);
// The disk block of a device of `disks` disks of one read-write partition of capacity_mb each.
std::vector<uint8_t> DiskBlock(int disks, uint32_t capacity_mb);

// The log category of a record's type word (1 system, 2 configuration, 3 storage, 4 alarm event,
// 5 record, 6 user management, 7 file access; other words: 1).
int LogCategory(const std::string& type);
// Block 53, the packed log: a zip (stored, CRC-32) of one file "DVRLog.txt", a line a record
// ("YYYY-MM-DD hh:mm:ss TYPE TEXT").
inline constexpr uint32_t kPackedLogBlock = 53;
std::vector<uint8_t> PackedLog(const std::vector<DeviceLogRecord>& log);

// The 816-byte device information record (block 17, and what a login returns).
std::vector<uint8_t> DeviceInformation(const DeviceConfig& cfg);

// The device's MAC text, "00:12:xx:xx:xx:xx" from its address.
std::string MacText(const DeviceConfig& cfg);

// A 400-byte LAN-search record of the device: its network block (block 20 as stored) in front,
// its port at 240 and its MAC text at 269.
std::vector<uint8_t> SearchRecord(std::span<const uint8_t> network_block, uint16_t port);

}  // namespace devsim::xm
