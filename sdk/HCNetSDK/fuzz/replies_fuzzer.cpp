// The stand-in's reads of the simulator's answers under libFuzzer: every input is one answer's
// body and goes through each of the readers the exports use; ASan and UBSan see any read past the
// body or any record filled past its fields.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/HCNetSDK/HcReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> body(data, size);
  size_t sum = 0;
  std::vector<uint8_t> bytes;
  // A block as long as the body holds, and one of a fixed size a caller might ask for.
  if (hcreply::ReadConfigBlock(body, size >= 4 ? size - 4 : 0, &bytes)) sum += bytes.size();
  if (hcreply::ReadConfigBlock(body, 64, &bytes)) sum += bytes[63];
  static NET_DVR_PTZCFG cfg;
  if (hcreply::ReadPtzProtocols(body, &cfg))
    sum += cfg.dwPtzNum + cfg.struPtz[cfg.dwPtzNum ? cfg.dwPtzNum - 1 : 0].byDescribe[0];
  if (hcreply::ReadPicture(body, &bytes)) sum += bytes.front();
  std::vector<devsim::RecordingInfo> files;
  if (hcreply::ReadRecordings(body, 3, &files))
    for (const auto& f : files) sum += f.name.size() + static_cast<size_t>(devsim::TimeToSeconds(f.start) & 1);
  uint32_t value = 0;
  if (hcreply::ReadPlaybackValue(body, &value)) sum += value;
  devsim::WireTime t;
  if (hcreply::ReadOsdTime(body, &t)) sum += static_cast<size_t>(devsim::TimeToSeconds(t) & 1);
  NET_DVR_ALARMINFO_V30 info;
  if (hcreply::ReadAlarm(body, &info)) sum += info.dwAlarmInputNumber + info.byChannel[63] + info.byDiskNumber[32];
  return sum == SIZE_MAX ? 1 : 0;
}
