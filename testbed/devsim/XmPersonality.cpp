/*
 * Builds and edits the stored blocks of a simulated XM device, byte records in a map keyed by
 * block and channel. SeedBlocks fills the map with zeroed blocks, then built records, then the
 * configured bytes. UserCommand and DiskCommand later edit the user store (block 1) and the disk
 * block (34) in place, both under channel -1, where StoredChannel also sends requests for them;
 * they return nullopt for a block that is not theirs. AfterWrite keeps the all-channels copy of
 * block 21 in step, while PackedLog and SearchRecord build answers from what they are passed.
 */
#include "testbed/devsim/XmPersonality.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <boost/asio/ip/address_v4.hpp>

#include "compat/bytes.h"
#include "sdk/common/xm/DevicePasswordDigest.h"

namespace devsim::xm {

namespace {

// The sizes must agree with the builders below: 34 holds 4 + 8 * 648 = 5188 bytes, 31 holds 64 *
// 64 = 4096 and 21 holds 64 * 60 = 3840.
struct SizedBlock {
  uint32_t block;
  uint32_t size;
};

// Blocks 1 and 53 (users and the packed log) are larger or variable and are not kept here.
constexpr SizedBlock kBlocks[] = {
    {9, 144},     {10, 9132},  {11, 3204}, {12, 3204}, {13, 8},    {14, 4},    {15, 324},  {17, 816},   {18, 192},
    {20, 144},    {21, 3840},  {22, 104},  {23, 1360}, {24, 2016}, {25, 1888}, {26, 1884}, {27, 1888},  {28, 512},
    {30, 23040},  {31, 4096},  {36, 516},  {37, 132},  {38, 1680}, {39, 716},  {41, 216},  {42, 212},   {43, 8},
    {44, 472},    {50, 792},   {54, 8},    {57, 1720}, {59, 268},  {60, 208},  {65, 16},   {66, 284},   {67, 4484},
    {68, 5632},   {69, 1380},  {72, 80},   {73, 336},  {74, 336},  {75, 56},   {76, 140},  {79, 19356}, {81, 412},
    {34, 5188},   {82, 16},    {94, 84},   {95, 176},  {97, 1884}, {98, 1904}, {99, 1884}, {100, 1884}, {101, 1884},
    {102, 13696}, {103, 2056}, {104, 264}, {105, 320}, {106, 12},  {107, 64},  {108, 1},   {110, 144},  {113, 140},
};

// width includes the terminator: with 64, a text of 70 bytes keeps its first 63. The field is
// cleared first, so no old bytes remain behind a shorter text. The caller makes sure that offset +
// width lies inside b.
void PutText(std::vector<uint8_t>& b, size_t offset, size_t width, const std::string& text) {
  std::memset(b.data() + offset, 0, width);
  std::memcpy(b.data() + offset, text.data(), std::min(text.size(), width - 1));
}

}  // namespace

// Block 1 is answered apart because the table leaves it out. Command blocks such as 2 to 8 and 29
// have no stored size and give nullopt.
std::optional<uint32_t> BlockSize(uint32_t block) {
  if (block == 1) return kUserStoreSize;
  for (const auto& b : kBlocks)
    if (b.block == block) return b.size;
  return std::nullopt;
}

std::string MacText(const DeviceConfig& cfg) {
  return MacTextOf(cfg.address, 0x00, 0x12);
}

// The 816 bytes equal the size of block 17 in kBlocks. Offsets not written here, such as 312 and
// 320, stay zero, and the serial's 64 bytes at 224 end right where the numbers from 288 on begin.
std::vector<uint8_t> DeviceInformation(const DeviceConfig& cfg) {
  std::vector<uint8_t> b(816, 0);
  PutText(b, 0, 64, "V4.02.R11.34500140");
  PutText(b, 64, 64, "DVR-SIM");
  compat::StoreLE32(b.data() + 192, 2024);
  compat::StoreLE32(b.data() + 196, 1);
  compat::StoreLE32(b.data() + 200, 1);
  PutText(b, 224, 64, cfg.serial);
  compat::StoreLE32(b.data() + 288, cfg.analog_channels);
  compat::StoreLE32(b.data() + 292, 1);
  compat::StoreLE32(b.data() + 296, cfg.alarm_in);
  compat::StoreLE32(b.data() + 300, cfg.alarm_out);
  compat::StoreLE32(b.data() + 304, 1);
  compat::StoreLE32(b.data() + 308, 1);
  compat::StoreLE32(b.data() + 316, cfg.analog_channels);
  compat::StoreLE32(b.data() + 324, cfg.ip_channels);
  compat::StoreLE32(b.data() + 328, 3600);
  compat::StoreLE32(b.data() + 332, cfg.device_type);
  return b;
}

void SeedBlocks(const DeviceConfig& cfg, uint16_t port,
                std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>>* blocks) {
  // Leaves a configured key alone but overwrites an earlier seed. The zeroed blocks must therefore
  // come first, for the built records of 17, 34, 31 and 20 to replace them.
  auto seed = [&](uint32_t block, int32_t channel, std::vector<uint8_t> bytes) {
    if (!cfg.blocks.count({block, channel})) (*blocks)[{block, channel}] = std::move(bytes);
  };
  for (const auto& b : kBlocks) {
    seed(b.block, -1, std::vector<uint8_t>(b.size, 0));
    seed(b.block, 0, std::vector<uint8_t>(b.size, 0));
  }
  const auto info = DeviceInformation(cfg);
  seed(17, -1, info);
  seed(17, 0, info);

  seed(34, -1, DiskBlock(cfg.disks, cfg.disk_capacity_mb));
  // The flag set for admin alone marks a reserved user, which UserCommand refuses to delete or
  // rename.
  seed(1, -1,
       UserStore({{"admin", "admin", "123456", true}, {"guest", "user", "", false}, {"default", "user", "", false}}));

  std::vector<uint8_t> names(4096, 0);
  // Channels count from 0 in the configuration and the block, but from 1 in the fallback name:
  // channel 5 sits at byte 320 and is called CAM06.
  for (int ch = 0; ch < 64; ++ch) {
    auto it = cfg.channel_names.find(ch);
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "CAM%02d", ch + 1);
    PutText(names, static_cast<size_t>(ch) * 64, 64, it != cfg.channel_names.end() ? it->second : fallback);
  }
  seed(31, -1, names);

  std::vector<uint8_t> net(144, 0);
  PutText(net, 0, 64, cfg.name);
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address_v4(cfg.address, ec).to_bytes();
  std::copy(ip.begin(), ip.end(), net.begin() + 64);
  const uint8_t mask[4] = {255, 0, 0, 0};
  std::copy(std::begin(mask), std::end(mask), net.begin() + 68);
  const uint8_t gateway[4] = {127, 0, 0, 1};
  std::copy(std::begin(gateway), std::end(gateway), net.begin() + 72);
  compat::StoreLE32(net.data() + 76, 80);
  compat::StoreLE32(net.data() + 80, port);
  // SearchRecord copies the MAC text from this offset, so the two must change together.
  PutText(net, 109, 32, MacText(cfg));
  seed(20, -1, net);
  seed(20, 0, net);

  // Runs last so that configured bytes win, and files them where StoredChannel looks: bytes
  // configured for block 34, channel 0 land under channel -1, over the seeded disk block.
  for (const auto& [key, bytes] : cfg.blocks) (*blocks)[{key.first, StoredChannel(key.first, key.second)}] = bytes;
}

// Maps a requested channel to the one the block is kept under. Blocks 1 and 34 have a single
// record for any channel; 9 and 37 treat -1 as channel 0. So (34, 3) becomes -1, (37, -1) becomes
// 0 and (37, 2) stays 2.
int32_t StoredChannel(uint32_t block, int32_t channel) {
  if (block == 1 || block == 34) return -1;
  return (block == 9 || block == 37) && channel == -1 ? 0 : channel;
}

namespace {

// The user store's layout. Each part starts where the one before ends: the right names take 4 +
// 200 * 32 = 6404 bytes, the groups 6408 + 50 * 6468 = 329808, and the users end at 329812 + 60 *
// 6536 = 721972. Changing a maximum or a record size shifts what follows.
constexpr size_t kName = 32;
constexpr int kMaxRights = 200, kMaxGroups = 50, kMaxUsers = 60;
constexpr size_t kRightNames = 4, kGroupCount = 6404, kGroups = 6408, kGroupSize = 6468;
constexpr size_t kUserCount = 329808, kUsers = 329812, kUserSize = 6536;
// Inside a group record, and inside a user record.
constexpr size_t kGroupName = 36, kGroupRights = 68;
// The 200 rights end at 4 + 200 * 32 = 6404, where the group's name starts. The rights start at 4
// here but at 68 in a group record, so the two records cannot be copied whole onto each other.
constexpr size_t kUserRights = 4, kUserGroup = 6404, kUserName = 6468, kUserPassword = 6500, kUserReserved = 6532;

// strnlen stops after kName bytes, so a field filled to the end without a zero still reads as 32
// characters and not into its neighbour.
std::string Field(std::span<const uint8_t> b, size_t at) {
  const char* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, kName));
}

// The user store as records over its bytes.
struct Store {
  // The methods index without checking the vector's length. It must already hold kUserStoreSize
  // bytes, which both UserStore and UserCommand see to before they build a Store.
  std::vector<uint8_t>& b;
  // The count may come from configured bytes, so it is clamped before it drives a loop: 1000 users
  // read as 60, and 0xFFFFFFFF, which is -1 as an int, reads as 0.
  int Count(size_t at, int max) const { return std::clamp(static_cast<int>(compat::LoadLE32(b.data() + at)), 0, max); }
  void SetCount(size_t at, int n) { compat::StoreLE32(b.data() + at, static_cast<uint32_t>(n)); }
  std::span<uint8_t> Group(int i) { return {b.data() + kGroups + static_cast<size_t>(i) * kGroupSize, kGroupSize}; }
  std::span<uint8_t> User(int i) { return {b.data() + kUsers + static_cast<size_t>(i) * kUserSize, kUserSize}; }
  int Groups() const { return Count(kGroupCount, kMaxGroups); }
  int Users() const { return Count(kUserCount, kMaxUsers); }
  int FindGroup(const std::string& name) {
    for (int i = 0; i < Groups(); ++i)
      if (Field(Group(i), kGroupName) == name) return i;
    return -1;
  }
  int FindUser(const std::string& name) {
    for (int i = 0; i < Users(); ++i)
      if (Field(User(i), kUserName) == name) return i;
    return -1;
  }
  // Removes record i of n records from base, the later ones moving up.
  void Remove(size_t base, size_t size, int i, int n) {
    // n is the count before the removal, and the caller lowers the stored count afterwards. With i
    // = 1 and n = 4, records 2 and 3 move to places 1 and 2 and place 3 is zeroed. The ranges
    // overlap, hence memmove; for the last record nothing moves and it is just cleared.
    uint8_t* at = b.data() + base + static_cast<size_t>(i) * size;
    std::memmove(at, at + size, static_cast<size_t>(n - i - 1) * size);
    std::memset(b.data() + base + static_cast<size_t>(n - 1) * size, 0, size);
  }
};

// Every right the user record names is one of its group's.
bool RightsWithin(std::span<const uint8_t> user, std::span<const uint8_t> group) {
  // Both counts are clamped to what a record can hold, as the user's comes straight from the
  // client's bytes. A user with no rights passes for any group.
  const int n = std::clamp(static_cast<int>(compat::LoadLE32(user.data())), 0, kMaxRights);
  const int m = std::clamp(static_cast<int>(compat::LoadLE32(group.data())), 0, kMaxRights);
  for (int i = 0; i < n; ++i) {
    const std::string right = Field(user, kUserRights + static_cast<size_t>(i) * kName);
    bool found = false;
    for (int k = 0; k < m && !found; ++k) found = Field(group, kGroupRights + static_cast<size_t>(k) * kName) == right;
    if (!found) return false;
  }
  return true;
}

// Cuts the text to 31 bytes so that the field keeps its terminator.
void PutField(std::span<uint8_t> b, size_t at, const std::string& text) {
  std::memset(b.data() + at, 0, kName);
  std::memcpy(b.data() + at, text.data(), std::min(text.size(), kName - 1));
}

}  // namespace

std::vector<uint8_t> UserStore(const std::vector<StoreUser>& users) {
  std::vector<uint8_t> b(kUserStoreSize, 0);
  Store store{b};
  static const char* const kRights[] = {
      "ShutDown",     "ChannelTitle",  "RecordConfig", "Backup",        "StorageManager", "Account",
      "SysInfo",      "QueryLog",      "DelLog",       "SysUpgrade",    "AutoMaintain",   "GeneralConfig",
      "EncodeConfig", "CommConfig",    "NetConfig",    "AlarmConfig",   "VideoConfig",    "PtzConfig",
      "OutputConfig", "DefaultConfig", "Replay",       "Monitor",       "NetAlarm",       "AlarmBell",
      "PtzControl",   "Record",        "ChannelName",  "DisplayConfig", "VehicleConfig",  "DigitalConfig",
      "CameraConfig", "LogClear"};
  const int rights = static_cast<int>(std::size(kRights));
  store.SetCount(0, rights);
  for (int i = 0; i < rights; ++i) PutField(b, kRightNames + static_cast<size_t>(i) * kName, kRights[i]);
  // A group gets the first rights of kRights, so the table's order matters: the 10 of group user
  // run from ShutDown to SysUpgrade. Inserting a name near the top changes what that group may do.
  const std::pair<const char*, int> groups[] = {{"admin", rights}, {"user", 10}};
  store.SetCount(kGroupCount, 2);
  for (int g = 0; g < 2; ++g) {
    auto rec = store.Group(g);
    compat::StoreLE32(rec.data(), static_cast<uint32_t>(groups[g].second));
    PutField(rec, kGroupName, groups[g].first);
    for (int i = 0; i < groups[g].second; ++i) PutField(rec, kGroupRights + static_cast<size_t>(i) * kName, kRights[i]);
  }
  // Users beyond the 60 the store has room for are dropped.
  const int n = std::min(static_cast<int>(users.size()), kMaxUsers);
  store.SetCount(kUserCount, n);
  for (int u = 0; u < n; ++u) {
    auto rec = store.User(u);
    const int g = users[static_cast<size_t>(u)].group == "admin" ? 0 : 1;
    // The count and the rights are taken from the group's record, so a seeded user starts with
    // exactly the rights of group 0 or 1. A group name other than admin selects group 1.
    std::memcpy(rec.data(), store.Group(g).data(), 4);
    std::memcpy(rec.data() + kUserRights, store.Group(g).data() + kGroupRights, kMaxRights * kName);
    PutField(rec, kUserGroup, users[static_cast<size_t>(u)].group);
    PutField(rec, kUserName, users[static_cast<size_t>(u)].name);
    PutField(rec, kUserPassword, ::xm::DevicePasswordDigest(users[static_cast<size_t>(u)].password));
    rec[kUserReserved] = users[static_cast<size_t>(u)].reserved ? 1 : 0;
  }
  return b;
}

// Carries out a user or group command. It returns nullopt when the block is no such command, 0 on
// success and a negative code on refusal. The checks of each case come before its first write, so
// a refused command leaves the records as they were.
std::optional<int32_t> UserCommand(uint32_t block, const std::vector<uint8_t>& bytes,
                                   std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>>* blocks) {
  // Command 3 and 6 carry the old name ahead of the new record, which makes 32 + 6536 = 6568 bytes
  // for command 3.
  static const std::map<uint32_t, size_t> kSizes = {{2, kUserSize},  {3, kName + kUserSize},  {4, kUserSize},
                                                    {5, kGroupSize}, {6, kName + kGroupSize}, {7, kGroupSize},
                                                    {8, 3 * kName}};
  auto size = kSizes.find(block);
  if (size == kSizes.end()) return std::nullopt;
  constexpr int32_t kNoPower = -11300, kNoUser = -11302, kFull = -11308, kUsed = -11309, kEmpty = -11310,
                    kNoGroup = -11311, kInUse = -11312, kTooMuch = -11313, kBadPassword = -11314, kReserved = -11316;
  // The exact size is what lets the cases below read fields and take subspans without further
  // bounds checks.
  if (bytes.size() != size->second) return -10002;
  auto& b = (*blocks)[{1, -1}];
  // A store that is missing becomes an all-zero one with no groups, in which adding a user ends in
  // kNoGroup.
  b.resize(kUserStoreSize, 0);
  Store store{b};
  const std::span<const uint8_t> in(bytes);
  switch (block) {
    case 2: {  // add a user: the password arrives in clear and is kept in its stored form
      const std::string name = Field(in, kUserName);
      if (name.empty()) return kEmpty;
      if (store.FindUser(name) >= 0) return kUsed;
      const int g = store.FindGroup(Field(in, kUserGroup));
      if (g < 0) return kNoGroup;
      if (!RightsWithin(in, store.Group(g))) return kTooMuch;
      if (store.Users() >= kMaxUsers) return kFull;
      // Users() is the index of the first free record, in range because the count was just found
      // below kMaxUsers. The count is raised after the record is complete.
      auto rec = store.User(store.Users());
      std::copy(bytes.begin(), bytes.end(), rec.begin());
      // The copy above brought in the clear password and the client's own reserved byte. Both are
      // replaced, so a user added this way can be deleted again.
      PutField(rec, kUserPassword, ::xm::DevicePasswordDigest(Field(in, kUserPassword)));
      rec[kUserReserved] = 0;
      store.SetCount(kUserCount, store.Users() + 1);
      return 0;
    }
    case 3: {  // change a user: its password stays
      const int u = store.FindUser(Field(in, 0));
      if (u < 0) return kNoUser;
      const auto data = in.subspan(kName);
      const std::string name = Field(data, kUserName);
      if (name.empty()) return kEmpty;
      // Finding the user itself under the new name is no clash; without other != u, a change that
      // keeps the name would be refused.
      if (const int other = store.FindUser(name); other >= 0 && other != u) return kUsed;
      auto rec = store.User(u);
      if (rec[kUserReserved] && name != Field(rec, kUserName)) return kReserved;
      const int g = store.FindGroup(Field(data, kUserGroup));
      if (g < 0) return kNoGroup;
      if (!RightsWithin(data, store.Group(g))) return kTooMuch;
      // Saved before the copy, which overwrites the whole record, and put back after it. The
      // password and reserved byte the client sent are thus ignored.
      const std::string password = Field(rec, kUserPassword);
      const uint8_t reserved = rec[kUserReserved];
      std::copy(data.begin(), data.end(), rec.begin());
      PutField(rec, kUserPassword, password);
      rec[kUserReserved] = reserved;
      return 0;
    }
    case 4: {  // delete a user
      // A whole user record arrives, but just its name is looked at.
      const int u = store.FindUser(Field(in, kUserName));
      if (u < 0) return kNoUser;
      if (store.User(u)[kUserReserved]) return kNoPower;
      store.Remove(kUsers, kUserSize, u, store.Users());
      store.SetCount(kUserCount, store.Users() - 1);
      return 0;
    }
    case 5: {  // add a group
      const std::string name = Field(in, kGroupName);
      if (name.empty()) return kEmpty;
      if (store.FindGroup(name) >= 0) return kUsed;
      if (store.Groups() >= kMaxGroups) return kFull;
      auto rec = store.Group(store.Groups());
      std::copy(bytes.begin(), bytes.end(), rec.begin());
      store.SetCount(kGroupCount, store.Groups() + 1);
      return 0;
    }
    case 6: {  // change a group: its users follow a new name
      const std::string old_name = Field(in, 0);
      const int g = store.FindGroup(old_name);
      if (g < 0) return kNoGroup;
      const auto data = in.subspan(kName);
      const std::string name = Field(data, kGroupName);
      if (name.empty()) return kEmpty;
      if (const int other = store.FindGroup(name); other >= 0 && other != g) return kUsed;
      auto rec = store.Group(g);
      std::copy(data.begin(), data.end(), rec.begin());
      // Users refer to their group by name, so the old name is replaced in each of them. Otherwise
      // they would point to no group, and command 7 would take the renamed one for unused.
      for (int u = 0; u < store.Users(); ++u)
        if (Field(store.User(u), kUserGroup) == old_name) PutField(store.User(u), kUserGroup, name);
      return 0;
    }
    case 7: {  // delete a group no user belongs to
      const std::string name = Field(in, kGroupName);
      const int g = store.FindGroup(name);
      if (g < 0) return kNoGroup;
      for (int u = 0; u < store.Users(); ++u)
        if (Field(store.User(u), kUserGroup) == name) return kInUse;
      store.Remove(kGroups, kGroupSize, g, store.Groups());
      store.SetCount(kGroupCount, store.Groups() - 1);
      return 0;
    }
    // kSizes lets through 2 to 8, so 8 is the one command left here. Its three 32-byte fields are
    // the user's name, the present password and the new one; no digest is computed, as both arrive
    // in stored form.
    default: {  // 8: a password change, in stored forms only
      const int u = store.FindUser(Field(in, 0));
      if (u < 0) return kNoUser;
      if (Field(in, kName) != Field(store.User(u), kUserPassword)) return kBadPassword;
      PutField(store.User(u), kUserPassword, Field(in, 2 * kName));
      return 0;
    }
  }
}

// A write of one channel's block 21 is also copied into that channel's slot of the block kept
// under -1: channel 5 goes to bytes 300 to 359. Other blocks, channels outside 0 to 63 and other
// sizes are ignored, so a write to -1 itself is not spread over the channels.
void AfterWrite(uint32_t block, int32_t channel, const std::vector<uint8_t>& bytes,
                std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>>* blocks) {
  constexpr size_t kPtzRecord = 60;
  if (block != 21 || channel < 0 || channel >= 64 || bytes.size() != kPtzRecord) return;
  auto& all = (*blocks)[{21, -1}];
  all.resize(64 * kPtzRecord, 0);
  std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<long>(channel * kPtzRecord));
}

namespace {
// A disk record is 8 bytes of numbers and four partitions: 8 + 4 * 160 = 648.
constexpr size_t kDiskRecord = 648, kPartitionRecord = 160;
constexpr int kMaxDisks = 8, kMaxPartitions = 4;
}  // namespace

// Each disk gets one partition that holds the full capacity. Disk 1 starts at 4 + 648 = 652 and
// its capacity lies at 652 + 8 + 8 = 668: past the disk's two numbers, then 8 bytes into the
// partition. Counts outside 0 to 8 are clamped, as the block has room for 8.
std::vector<uint8_t> DiskBlock(int disks, uint32_t capacity_mb) {
  std::vector<uint8_t> b(5188, 0);
  disks = std::clamp(disks, 0, kMaxDisks);
  compat::StoreLE32(b.data(), static_cast<uint32_t>(disks));
  for (int d = 0; d < disks; ++d) {
    uint8_t* disk = b.data() + 4 + static_cast<size_t>(d) * kDiskRecord;
    compat::StoreLE32(disk, static_cast<uint32_t>(d));
    compat::StoreLE32(disk + 4, 1);
    compat::StoreLE32(disk + 8 + 8, capacity_mb);
  }
  return b;
}

// Edits the disk block for command 29 and describes the request in *line. The text is set before
// the disk number is checked, so a refused disk is described too, while a wrong size returns with
// *line untouched.
std::optional<int32_t> DiskCommand(uint32_t block, const std::vector<uint8_t>& bytes,
                                   std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>>* blocks,
                                   std::string* line) {
  if (block != 29) return std::nullopt;
  if (bytes.size() != 32) return -10002;
  auto field = [&](size_t at) { return static_cast<int32_t>(compat::LoadLE32(bytes.data() + at)); };
  const int32_t action = field(0), disk = field(4), part = field(8), type = field(12);
  auto& b = (*blocks)[{34, -1}];
  b.resize(5188, 0);
  const int disks = std::clamp(static_cast<int>(compat::LoadLE32(b.data())), 0, kMaxDisks);
  *line = "disk action=" + std::to_string(action) + " disk=" + std::to_string(disk) + " part=" + std::to_string(part);
  if (disk < 0 || disk >= disks) return -10002;
  uint8_t* rec = b.data() + 4 + static_cast<size_t>(disk) * kDiskRecord;
  const int parts = std::clamp(static_cast<int>(compat::LoadLE32(rec + 4)), 0, kMaxPartitions);
  // max keeps the pointer inside the record for a negative part, which action 2 does not check.
  // Actions 0, 1 and 3 write through it, if at all, after their own range check.
  uint8_t* partition = rec + 8 + static_cast<size_t>(std::max(part, 0)) * kPartitionRecord;
  switch (action) {
    case 0:  // a partition's use
      if (part < 0 || part >= parts) return -10002;
      compat::StoreLE32(partition, static_cast<uint32_t>(type));
      *line += " type=" + std::to_string(type);
      return 0;
    case 1:  // its errors recovered
    case 3:  // cleared
      if (part < 0 || part >= parts) return -10002;
      if (action == 1) compat::StoreLE32(partition + 16, 0);
      return 0;
    case 2: {  // the disk divided: a record part and a snapshot part, once the device restarts
      const int32_t record = field(16), snapshot = field(20);
      *line += " record=" + std::to_string(record) + " snapshot=" + std::to_string(snapshot);
      // Clears the four partitions but not the disk's own number ahead of them. Partition 0 then
      // keeps type 0 and takes its size at offset 16, while partition 1 gets type 4 at 168 and its
      // size at 176.
      std::memset(rec + 8, 0, kMaxPartitions * kPartitionRecord);
      compat::StoreLE32(rec + 4, 2);
      compat::StoreLE32(rec + 8 + 8, static_cast<uint32_t>(record));
      compat::StoreLE32(rec + 8 + kPartitionRecord, 4);
      compat::StoreLE32(rec + 8 + kPartitionRecord + 8, static_cast<uint32_t>(snapshot));
      // Unlike -10002, this negative code is returned with the block already changed.
      return -11401;
    }
    default:
      return -10002;
  }
}

// The lookup is by exact spelling; a type not listed falls into category 1.
int LogCategory(const std::string& type) {
  static const std::map<std::string, int> kCategories = {
      {"SaveConfig", 2},     {"DiskOver", 3},   {"SetDriverType", 3}, {"FileAccessError", 3}, {"EventStart", 4},
      {"EventStop", 4},      {"EventLatch", 4}, {"Record", 5},        {"LogIn", 6},           {"LogOut", 6},
      {"AccountRestore", 6}, {"FileAccess", 7}, {"FileSearch", 7}};
  auto it = kCategories.find(type);
  return it == kCategories.end() ? 1 : it->second;
}

namespace {

// The reflected CRC-32 that ZIP uses, worked out bit by bit without a table. Empty input gives 0.
uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

void Le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, so 0x04034b50 comes out as 50 4b 03 04, the bytes a ZIP entry starts
// with.
void Le32(std::vector<uint8_t>& out, uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}

}  // namespace

// Builds a ZIP archive in memory with the log as its one uncompressed entry. An empty log still
// gives a complete archive, whose entry has no bytes.
std::vector<uint8_t> PackedLog(const std::vector<DeviceLogRecord>& log) {
  std::string text;
  for (const auto& r : log) {
    char when[32];
    std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u ", r.time.year, r.time.month, r.time.day,
                  r.time.hour, r.time.minute, r.time.second);
    text += when + r.type + " " + r.text + "\r\n";
  }
  const std::string name = "DVRLog.txt";
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // Both are needed before anything is written, because the local header stands ahead of the data
  // and carries them.
  const uint32_t crc = Crc32(data), size = static_cast<uint32_t>(data.size());
  // One stored entry: its local header, its bytes, the central directory, its end.
  std::vector<uint8_t> out;
  // The local and the central header share most fields in the same order, so one lambda writes
  // both. With the 10-byte name they take 30 + 10 = 40 and 46 + 10 = 56 bytes.
  auto header = [&](bool central) {
    Le32(out, central ? 0x02014b50 : 0x04034b50);
    if (central) Le16(out, 20);  // made by
    Le16(out, 20);               // needed to extract
    Le16(out, 0);                // flags
    Le16(out, 0);                // stored
    Le16(out, 0);                // time
    Le16(out, 0x21);             // date: 1980-01-01
    Le32(out, crc);
    // The compressed and the plain size, equal because the entry is stored as it is.
    Le32(out, size);
    Le32(out, size);
    Le16(out, static_cast<uint32_t>(name.size()));
    Le16(out, 0);  // extra
    if (central) {
      Le16(out, 0);  // comment
      Le16(out, 0);  // disk
      Le16(out, 0);  // internal attributes
      Le32(out, 0);  // external attributes
      Le32(out, 0);  // the local header's offset
    }
    out.insert(out.end(), name.begin(), name.end());
  };
  header(false);
  out.insert(out.end(), data.begin(), data.end());
  // Where the central directory starts, taken before its header is added: for 100 bytes of text,
  // 40 + 100 = 140. The end record repeats this offset and the directory's size, and readers find
  // the entry through them.
  const uint32_t directory = static_cast<uint32_t>(out.size());
  header(true);
  const uint32_t directory_size = static_cast<uint32_t>(out.size()) - directory;
  Le32(out, 0x06054b50);
  Le16(out, 0);
  Le16(out, 0);
  Le16(out, 1);
  Le16(out, 1);
  Le32(out, directory_size);
  Le32(out, directory);
  Le16(out, 0);
  return out;
}

// Builds the 400-byte search answer around the device's network block. A block shorter than 144
// bytes leaves zeros in its place, and a longer one is cut. The port at 240 comes from the
// argument, not from the block.
std::vector<uint8_t> SearchRecord(std::span<const uint8_t> network_block, uint16_t port) {
  std::vector<uint8_t> out(400, 0);
  std::memcpy(out.data(), network_block.data(), std::min<size_t>(network_block.size(), 144));
  compat::StoreLE16(out.data() + 240, port);
  // The MAC text again, as the search answer carries it apart from the network block.
  std::memcpy(out.data() + 269, out.data() + 109, 17);
  return out;
}

}  // namespace devsim::xm
