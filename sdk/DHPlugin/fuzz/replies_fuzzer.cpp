// The plug-in's reads of the simulator's answers under libFuzzer: every input is one answer's body
// and goes through each reader the entries use; ASan and UBSan see any read past the body or any
// record filled past its fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/DHPlugin/DhReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> body(data, size);
  size_t sum = 0;
  LONG kind = 0;
  int flag = 0;
  if (dhreply::ReadAlarm(body, &kind, &flag)) sum += static_cast<uint32_t>(kind) + static_cast<uint32_t>(flag);
  uint32_t a = 0, b = 0;
  if (dhreply::ReadValue(body, &a)) sum += a;
  if (dhreply::ReadPlaybackOpen(body, &a, &b)) sum += a + b;
  std::vector<uint8_t> bytes;
  if (dhreply::ReadConfigBlock(body, &bytes)) sum += bytes.size();
  if (dhreply::ReadPicture(body, &bytes)) sum += bytes.back();
  // The channel name's two places: the whole name block, and the name in a channel record.
  std::string text;
  if (dhreply::ReadBlockText(body, 0, 64, &text)) sum += text.size();
  if (dhreply::ReadBlockText(body, 4, 32, &text)) sum += text.size();
  std::vector<TPluginFindRecord> files;
  if (dhreply::ReadRecordings(body, &files))
    for (const auto& f : files) sum += f.Size + f.FileName[255] + f.End.wSecond;
  LONG seconds = 0, date = 0;
  if (dhreply::ReadOsdTime(body, &seconds, &date)) sum += static_cast<uint32_t>(seconds) + static_cast<uint32_t>(date);
  return sum == SIZE_MAX ? 1 : 0;
}
