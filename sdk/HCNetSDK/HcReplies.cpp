/*
 * Turns the body of a device's answer into the values and records that the SDK's callers get. Each
 * reader decodes the body and reports through its result whether it fitted; an output may already
 * be overwritten by then, so it counts only when the result is true. The PTZ list passes through
 * the config block reader first, which fixes its length before any offset into it is used.
 */
#include "sdk/HCNetSDK/HcReplies.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace hcreply {

using devsim::BodyReader;

bool ReadConfigBlock(Body body, size_t size, std::vector<uint8_t>* block) {
  BodyReader r(body);
  *block = r.Blob();
  return r.ok() && block->size() == size;
}

bool ReadPtzProtocols(Body body, NET_DVR_PTZCFG* cfg) {
  std::vector<uint8_t> list;
  if (!ReadConfigBlock(body, kPtzListBytes, &list)) return false;
  *cfg = NET_DVR_PTZCFG{};
  cfg->dwSize = sizeof *cfg;
  uint32_t count = 0;
  std::memcpy(&count, list.data(), 4);
  cfg->dwPtzNum = std::min<uint32_t>(count, 200);
  for (uint32_t i = 0; i < cfg->dwPtzNum; ++i) {
    cfg->struPtz[i].dwType = i;
    // The last name, i = 199, starts at 8 + 199 * 24 = 4784 of 4808 bytes. Copying 15 of 16 bytes
    // keeps the zero from the reset as terminator.
    std::memcpy(cfg->struPtz[i].byDescribe, list.data() + 8 + i * 24, 15);
  }
  return true;
}

bool ReadPicture(Body body, std::vector<uint8_t>* jpeg) {
  BodyReader r(body);
  *jpeg = r.Blob();
  return r.ok() && !jpeg->empty();
}

bool ReadRecordings(Body body, int32_t channel, std::vector<devsim::RecordingInfo>* files) {
  if (!devsim::DecodeRecordings(body, std::numeric_limits<uint32_t>::max(), files)) return false;
  for (auto& rec : *files) rec.channel = channel;
  return true;
}

bool ReadPlaybackValue(Body body, uint32_t* value) {
  BodyReader r(body);
  *value = r.U32();
  return r.ok();
}

bool ReadOsdTime(Body body, devsim::WireTime* time) {
  BodyReader r(body);
  r.U32();
  *time = devsim::GetTime(r);
  return r.ok();
}

bool ReadAlarm(Body body, NET_DVR_ALARMINFO_V30* info) {
  devsim::AlarmEvent alarm;
  if (!devsim::DecodeAlarm(body, &alarm) || !alarm.on) return false;
  *info = NET_DVR_ALARMINFO_V30{};
  info->dwAlarmType = alarm.kind;
  const uint32_t index = alarm.index;
  switch (static_cast<devsim::AlarmKind>(alarm.kind)) {
    case devsim::AlarmKind::Input:
      // The wire counts inputs from 1, the record from 0: 2 becomes 1, and 0 stays 0 instead of
      // wrapping.
      info->dwAlarmInputNumber = index > 0 ? index - 1 : 0;
      break;
    case devsim::AlarmKind::VideoLoss:
    case devsim::AlarmKind::Motion:
    case devsim::AlarmKind::VideoBlind:
      if (index >= 1 && index <= sizeof info->byChannel) info->byChannel[index - 1] = 1;
      break;
    case devsim::AlarmKind::DiskFull:
    case devsim::AlarmKind::DiskError:
      if (index >= 1 && index <= sizeof info->byDiskNumber) info->byDiskNumber[index - 1] = 1;
      break;
  }
  return true;
}

}  // namespace hcreply
