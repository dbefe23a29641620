/*
 * Turns the body of a device's answer into the values and records the plug-in interface uses. The
 * plain readers take their fields through a BodyReader and ask ok() once at the end, so a caller
 * must look at the result before using the outputs. Alarms and recordings go through the devsim
 * decoders first, and the picture and text readers build on ReadConfigBlock. No state is kept
 * between calls.
 */
#include "sdk/DHPlugin/DhReplies.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "compat/systemtime.h"

namespace dhreply {

using devsim::BodyReader;

bool ReadAlarm(Body body, LONG* kind, int* flag) {
  devsim::AlarmEvent alarm;
  // Inputs count from 1 on the wire, and no channel or input number goes past the flag's int.
  if (!devsim::DecodeAlarm(body, &alarm) || !alarm.on || alarm.index > INT32_MAX) return false;
  if (alarm.kind == static_cast<uint32_t>(devsim::AlarmKind::Input) && alarm.index == 0) return false;
  *flag = static_cast<int>(alarm.index);
  // The flag is already set here, so a kind that falls to default returns false with *flag changed
  // and *kind untouched.
  switch (static_cast<devsim::AlarmKind>(alarm.kind)) {
    case devsim::AlarmKind::Input:
      *kind = 0;
      *flag = static_cast<int>(alarm.index) - 1;
      return true;
    case devsim::AlarmKind::VideoLoss:
      *kind = 2;
      return true;
    case devsim::AlarmKind::Motion:
      *kind = 3;
      return true;
    case devsim::AlarmKind::VideoBlind:
      *kind = 4;
      return true;
    default:
      return false;
  }
}

bool ReadValue(Body body, uint32_t* value) {
  BodyReader r(body);
  *value = r.U32();
  return r.ok();
}

bool ReadPlaybackOpen(Body body, uint32_t* seconds, uint32_t* frames) {
  BodyReader r(body);
  *seconds = r.U32();
  *frames = r.U32();
  return r.ok();
}

bool ReadConfigBlock(Body body, std::vector<uint8_t>* block) {
  BodyReader r(body);
  *block = r.Blob();
  return r.ok();
}

bool ReadBlockText(Body body, size_t at, size_t room, std::string* text) {
  std::vector<uint8_t> block;
  text->clear();
  if (!ReadConfigBlock(body, &block)) return false;
  // A field that would run past the block is not an error: with a 340-byte block, at 320 and room
  // 32 need 352 bytes, so the text stays empty and the read succeeds.
  if (block.size() < at + room) return true;
  const auto* p = reinterpret_cast<const char*>(block.data()) + at;
  text->assign(p, strnlen(p, room));
  return true;
}

bool ReadPicture(Body body, std::vector<uint8_t>* jpeg) {
  return ReadConfigBlock(body, jpeg) && !jpeg->empty();
}

bool ReadRecordings(Body body, std::vector<TPluginFindRecord>* out) {
  std::vector<devsim::RecordingInfo> files;
  out->clear();
  if (!devsim::DecodeRecordings(body, std::numeric_limits<uint32_t>::max(), &files)) return false;
  for (const auto& file : files) {
    TPluginFindRecord rec{};
    // At most 255 bytes are copied into the zeroed record, so a longer name is cut and still ends
    // in a NUL.
    std::memcpy(rec.FileName, file.name.data(), std::min(file.name.size(), sizeof rec.FileName - 1));
    rec.Start = compat::SystemTimeOf(file.start);
    rec.End = compat::SystemTimeOf(file.end);
    rec.Size = file.size;
    out->push_back(rec);
  }
  return true;
}

bool ReadOsdTime(Body body, LONG* seconds, LONG* date) {
  BodyReader r(body);
  // The leading word is read only to move past it to the time.
  r.U32();
  const auto t = devsim::GetTime(r);
  // Nothing is written unless the whole time was there. 08:05:30 on 1 March 2026 gives 29130 and
  // 20260301.
  if (!r.ok()) return false;
  *seconds = static_cast<LONG>(t.hour * 3600 + t.minute * 60 + t.second);
  *date = static_cast<LONG>(t.year * 10000 + t.month * 100 + t.day);
  return true;
}

}  // namespace dhreply
