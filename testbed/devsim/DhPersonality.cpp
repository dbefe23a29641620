/*
 * Builds and edits the raw little-endian records that a DH-shaped simulated device keeps, in a map
 * keyed by command and channel that the caller owns. SeedBlocks fills the gaps in the map,
 * AfterWrite carries a kept write over to the record that depends on it, and SearchRecord and
 * ApplySearchRecord translate between the network record and the LAN-search layout. These last two
 * and SeedBlocks share the network offsets (port at 22, address at 30, mask at 46, gateway at 62),
 * so an offset has to change in all three together.
 */
#include "testbed/devsim/DhPersonality.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "compat/bytes.h"
#include "sdk/common/wire/DhSearchWire.h"

namespace devsim::dh {

namespace {

constexpr uint32_t kBigCommand = 0, kNetCommand = 2, kChannelCommand = 3, kColorCommand = 4, kClockCommand = 8,
                   kShowCommand = 35;
constexpr uint32_t kBigSize = 5252, kNetSize = 1884, kChannelSize = 340, kColorSize = 100, kClockSize = 24,
                   kShowSize = 212;
constexpr uint32_t kColour4097 = 4097, kColour1008 = 1008;
// The stand-ins' own block of a channel's whole name.
constexpr uint32_t kNameCommand = 0xFFFF0020u, kNameSize = 260;
// Where command 3 holds the colour the client writes, and command 4 the colour it reads.
constexpr size_t kWrittenColor = 208, kReadColor = 56;

// Clears the whole field first, so a shorter text leaves nothing of the previous one, then copies
// at most width - 1 bytes to keep a terminating zero. A 16-byte field thus holds 15 characters,
// just enough for 255.255.255.255. Needs width of at least 1 and offset + width inside b.
void PutText(std::vector<uint8_t>& b, size_t offset, size_t width, const std::string& text) {
  std::memset(b.data() + offset, 0, width);
  std::memcpy(b.data() + offset, text.data(), std::min(text.size(), width - 1));
}

// strnlen bounds the read by the field's width, so a field filled to its last byte without a
// terminator still reads correctly.
std::string TextAt(const uint8_t* at, size_t width) {
  const auto* p = reinterpret_cast<const char*>(at);
  return std::string(p, strnlen(p, width));
}

// The record starts with its own size. As the rest is zero and the sizes used here fit in 16 bits,
// both forms give the same bytes: 340 is 54 01 00 00 either way.
std::vector<uint8_t> Sized(uint32_t size, bool size_word16) {
  std::vector<uint8_t> b(size, 0);
  if (size_word16) {
    compat::StoreLE16(b.data(), static_cast<uint16_t>(size));
  } else {
    compat::StoreLE32(b.data(), size);
  }
  return b;
}

}  // namespace

std::optional<uint32_t> BlockSize(uint32_t command) {
  switch (command) {
    case kBigCommand:
      return kBigSize;
    case kNetCommand:
      return kNetSize;
    case kChannelCommand:
      return kChannelSize;
    case kColorCommand:
      return kColorSize;
    case kClockCommand:
      return kClockSize;
    case kShowCommand:
      return kShowSize;
    // Also reached for the whole-name record and the colour records 4097 and 1008, which
    // SeedBlocks stores all the same.
    default:
      return std::nullopt;
  }
}

bool IsDhShape(const std::string& make) {
  for (const char* m : kShapeMakes)
    if (make == m) return true;
  return false;
}

std::string MacText(const DeviceConfig& cfg) {
  return MacTextOf(cfg.address, 0x00, 0x1d);
}

// Channel records are keyed by the numbers in channels as given, and the device's own records by
// channel 0.
void SeedBlocks(const DeviceConfig& cfg, uint16_t port, const std::vector<int>& channels, Blocks* blocks) {
  // A record already there (from the file, or written since) stays.
  auto seed = [&](uint32_t command, int32_t channel, std::vector<uint8_t> bytes) {
    // The test is for the key, not the content: even an empty record counts as present and is
    // kept.
    if (!blocks->count({command, channel})) (*blocks)[{command, channel}] = std::move(bytes);
  };
  for (int ch : channels) {
    auto rec = Sized(kChannelSize, true);
    auto it = cfg.channel_names.find(ch);
    char fallback[32];
    // Channels count from 0 but the labels from 1: channel 0 becomes "Camera 01".
    std::snprintf(fallback, sizeof fallback, "Camera %02d", ch + 1);
    const std::string name = it != cfg.channel_names.end() ? it->second : fallback;
    // Bytes 4 to 35: a name longer than 31 bytes is cut here.
    PutText(rec, 4, 32, name);
    // The later makes' plug-ins read the whole name (up to 259 bytes) from their own block.
    auto whole = Sized(kNameSize, false);
    // The field spans the whole record, so the size that Sized wrote at its start is cleared
    // again.
    PutText(whole, 0, kNameSize, name);
    seed(kNameCommand, ch, std::move(whole));
    rec[38] = static_cast<uint8_t>(cfg.fps);  // frame rate
    rec[40] = 3;                              // resolution index
    rec[41] = 4;                              // quality
    compat::StoreLE32(rec.data() + 52, 2048);
    // Equal to the four bytes of the command 4 record below; AfterWrite keeps the two in step
    // later.
    std::fill_n(rec.begin() + kWrittenColor, 4, 50);
    compat::StoreLE32(rec.data() + 252, 1);  // OSD attributes
    compat::StoreLE32(rec.data() + 260, 16);
    compat::StoreLE32(rec.data() + 264, 16);
    rec[276] = 1;  // OSD shown
    seed(kChannelCommand, ch, std::move(rec));
    auto color = Sized(kColorSize, false);
    std::fill_n(color.begin() + kReadColor, 4, 50);
    seed(kColorCommand, ch, std::move(color));
    seed(kShowCommand, ch, Sized(kShowSize, false));
    // The later makes' colour records: 4097 (four i32, -1 = the program's 50) and IPNC's 1008
    // (28 bytes, size at 0, the colour bytes 5..8 at the middle of their scale).
    std::vector<uint8_t> colour(16, 0xFF);
    seed(kColour4097, ch, std::move(colour));
    std::vector<uint8_t> ipnc(28, 0);
    compat::StoreLE32(ipnc.data(), 28);
    std::fill_n(ipnc.begin() + 5, 4, 128);
    seed(kColour1008, ch, std::move(ipnc));
  }
  auto net = Sized(kNetSize, false);
  // The port passed in, since cfg.port may be 0 for any free port.
  compat::StoreLE16(net.data() + 22, port);
  PutText(net, 30, 16, cfg.address);
  PutText(net, 46, 16, "255.0.0.0");
  PutText(net, 62, 16, "127.0.0.1");
  PutText(net, 1144, 16, "0.0.0.0");
  seed(kNetCommand, 0, std::move(net));

  std::vector<uint8_t> clock(kClockSize, 0);
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  // Undoes the offsets of tm: tm_mon 6 is stored as month 7. The record is a snapshot taken at
  // seeding; nothing here advances it.
  const int fields[6] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  for (int i = 0; i < 6; ++i) compat::StoreLE32(clock.data() + i * 4, static_cast<uint32_t>(fields[i]));
  seed(kClockCommand, 0, std::move(clock));
  seed(kBigCommand, 0, std::vector<uint8_t>(kBigSize, 0));
}

std::string AfterWrite(uint32_t command, int32_t channel, std::span<const uint8_t> bytes, Blocks* blocks) {
  // The colour occupies bytes 208 to 211, so a write under 212 bytes leaves command 4 as it was.
  if (command == kChannelCommand && bytes.size() >= kWrittenColor + 4) {
    auto& color = (*blocks)[{kColorCommand, channel}];
    // The lookup above may just have created an empty record. Replacing a short one keeps the copy
    // to bytes 56 to 59 in bounds, but drops what it held.
    if (color.size() < kColorSize) color = Sized(kColorSize, false);
    std::copy_n(bytes.begin() + kWrittenColor, 4, color.begin() + kReadColor);
  }
  if (command == kClockCommand && channel == 0 && bytes.size() >= kClockSize) {
    char line[64];
    std::snprintf(line, sizeof line, "clock set %04u-%02u-%02u %02u:%02u:%02u", compat::LoadLE32(bytes.data()),
                  compat::LoadLE32(bytes.data() + 4), compat::LoadLE32(bytes.data() + 8),
                  compat::LoadLE32(bytes.data() + 12), compat::LoadLE32(bytes.data() + 16),
                  compat::LoadLE32(bytes.data() + 20));
    return line;
  }
  return {};
}

std::vector<uint8_t> SearchRecord(const DeviceConfig& cfg, std::span<const uint8_t> network) {
  using namespace dh_search_wire;
  std::vector<uint8_t> out(kRecordSize, 0);
  std::vector<uint8_t> net(network.begin(), network.end());
  // Pads a copy with zeros, so a short or empty network record yields empty texts and port 0
  // instead of a read past its end.
  net.resize(std::max<size_t>(net.size(), kNetSize), 0);
  PutText(out, kRecIP, kRecIPLen, TextAt(net.data() + 30, 16));
  PutText(out, kRecMask, kRecIPLen, TextAt(net.data() + 46, 16));
  PutText(out, kRecMac, kRecMacLen, MacText(cfg));
  PutText(out, kRecGateway, kRecIPLen, TextAt(net.data() + 62, 16));
  PutText(out, kRecDeviceId, kRecDeviceIdLen, cfg.serial);
  PutText(out, kRecName, kRecNameLen, cfg.name);
  compat::StoreLE16(out.data() + kRecPort, compat::LoadLE16(net.data() + 22));
  return out;
}

// No length is passed, so record must point at a whole search record. A short network record is
// replaced by a blank one; a full one keeps everything outside the four fields written. The MAC
// goes into the log line alone.
std::string ApplySearchRecord(const uint8_t* record, std::vector<uint8_t>* network) {
  using namespace dh_search_wire;
  auto& net = *network;
  if (net.size() < kNetSize) net = Sized(kNetSize, false);
  const std::string ip = TextAt(record + kRecIP, kRecIPLen), mask = TextAt(record + kRecMask, kRecIPLen),
                    gateway = TextAt(record + kRecGateway, kRecIPLen);
  const uint16_t port = compat::LoadLE16(record + kRecPort);
  PutText(net, 30, 16, ip);
  PutText(net, 46, 16, mask);
  PutText(net, 62, 16, gateway);
  compat::StoreLE16(net.data() + 22, port);
  return "netset mac=" + TextAt(record + kRecMac, kRecMacLen) + " ip=" + ip + " mask=" + mask + " gateway=" + gateway +
         " port=" + std::to_string(port);
}

}  // namespace devsim::dh
