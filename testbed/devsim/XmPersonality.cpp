#include "XmPersonality.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <boost/asio/ip/address_v4.hpp>

#include "compat/bytes.h"

namespace devsim::xm {

namespace {

struct SizedBlock {
  uint32_t block;
  uint32_t size;
};

// Blocks 1 and 53 (users and the packed log) are larger or variable and are not kept here.
constexpr SizedBlock kBlocks[] = {
    {9, 144},    {10, 9132}, {11, 3204}, {12, 3204}, {13, 8},    {14, 4},    {15, 324},   {17, 816},   {18, 192},
    {20, 144},   {21, 3840}, {22, 104},  {23, 1360}, {24, 2016}, {25, 1888}, {26, 1884},  {27, 1888},  {28, 512},
    {30, 23040}, {31, 4096}, {36, 516},  {37, 132},  {38, 1680}, {39, 716},  {41, 216},   {42, 212},   {43, 8},
    {44, 472},   {50, 792},  {54, 8},    {57, 1720}, {59, 268},  {60, 208},  {65, 16},    {66, 284},   {67, 4484},
    {68, 5632},  {69, 1380}, {72, 80},   {73, 336},  {74, 336},  {75, 56},   {76, 140},   {79, 19356}, {81, 412},
    {82, 16},    {94, 84},   {95, 176},  {97, 1884}, {98, 1904}, {99, 1884}, {100, 1884}, {101, 1884}, {102, 13696},
    {103, 2056}, {104, 264}, {105, 320}, {106, 12},  {107, 64},  {108, 1},   {110, 144},  {113, 140},
};

void PutText(std::vector<uint8_t>& b, size_t offset, size_t width, const std::string& text) {
  std::memset(b.data() + offset, 0, width);
  std::memcpy(b.data() + offset, text.data(), std::min(text.size(), width - 1));
}

}  // namespace

std::optional<uint32_t> BlockSize(uint32_t block) {
  for (const auto& b : kBlocks)
    if (b.block == block) return b.size;
  return std::nullopt;
}

std::string MacText(const DeviceConfig& cfg) {
  return MacTextOf(cfg.address, 0x00, 0x12);
}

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

  std::vector<uint8_t> names(4096, 0);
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
  PutText(net, 109, 32, MacText(cfg));
  seed(20, -1, net);
  seed(20, 0, net);

  for (const auto& [key, bytes] : cfg.blocks) (*blocks)[{key.first, StoredChannel(key.first, key.second)}] = bytes;
}

int32_t StoredChannel(uint32_t block, int32_t channel) {
  return (block == 9 || block == 37) && channel == -1 ? 0 : channel;
}

void AfterWrite(uint32_t block, int32_t channel, const std::vector<uint8_t>& bytes,
                std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>>* blocks) {
  constexpr size_t kPtzRecord = 60;
  if (block != 21 || channel < 0 || channel >= 64 || bytes.size() != kPtzRecord) return;
  auto& all = (*blocks)[{21, -1}];
  all.resize(64 * kPtzRecord, 0);
  std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<long>(channel * kPtzRecord));
}

std::vector<uint8_t> SearchRecord(std::span<const uint8_t> network_block, uint16_t port) {
  std::vector<uint8_t> out(400, 0);
  std::memcpy(out.data(), network_block.data(), std::min<size_t>(network_block.size(), 144));
  compat::StoreLE16(out.data() + 240, port);
  // The MAC text again, as the search answer carries it apart from the network block.
  std::memcpy(out.data() + 269, out.data() + 109, 17);
  return out;
}

}  // namespace devsim::xm
