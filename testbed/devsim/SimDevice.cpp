/*
 * Fills a device's stored blocks for its make. SeedMake starts from the configured blocks, then
 * hands over to the XM or DH seeding or, for a Hik device, adds records just where the
 * configuration has none. bound_port must be set first, since the XM and DH seeding receive it.
 */
#include "testbed/devsim/SimDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compat/bytes.h"
#include "testbed/devsim/DhPersonality.h"
#include "testbed/devsim/XmPersonality.h"

namespace devsim {

void SeedChannelNames(Device& d) {
  // The name takes bytes 4 to 35, zero padded; one of 32 bytes or more leaves no terminator. A
  // longer existing block keeps its other bytes.
  auto put_name = [&](uint32_t cmd, int ch, const std::string& name) {
    auto& b = d.blocks[{cmd, ch}];
    if (b.size() < 36) b.resize(36, 0);
    std::memset(b.data() + 4, 0, 32);
    std::memcpy(b.data() + 4, name.data(), std::min<size_t>(name.size(), 32));
  };
  for (int ch : d.channel_numbers) {
    auto it = d.cfg.channel_names.find(ch);
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Camera %02d", ch);
    const std::string name = it != d.cfg.channel_names.end() ? it->second : fallback;
    for (uint32_t cmd : {6179u, 104u, 200u})
      if (!d.blocks.count({cmd, ch})) put_name(cmd, ch, name);
  }
}

void SeedMake(Device& d) {
  d.blocks = d.cfg.blocks;
  d.device_log = d.cfg.device_log;
  if (d.is_xm) return xm::SeedBlocks(d.cfg, d.bound_port, &d.blocks);
  if (d.is_dh) return dh::SeedBlocks(d.cfg, d.bound_port, d.channel_numbers, &d.blocks);
  if (d.cfg.make != "hik") return;
  d.set_aliases = {{201, 200}, {103, 102}, {107, 106}, {125, 124}};
  SeedChannelNames(d);
  if (!d.cfg.blocks.count({1058, 0})) d.blocks[{1058, 0}] = {d.cfg.talk_codec, 0, 0, 0, 0, 0, 0, 0};
  if (!d.cfg.blocks.count({100, 0})) {
    auto& b = d.blocks[{100, 0}];
    b.assign(132, 0);
    compat::StoreLE32(b.data(), 132);
    b[122] = d.cfg.disks;
  }
}

}  // namespace devsim
