/*
 * Converts between device time records and the client's date values, and gives each found file a
 * name it can be looked up by. FileOfPluginRecord uses most of the helpers: it converts the times,
 * reads type and channel out of the device name and builds the synthesized name that FindByName
 * later compares. The functions share no state, so they can be called in any order.
 */
#include "client/sessions/RemoteFiles.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "compat/datetime.h"
#include "compat/systemtime.h"

namespace remotefiles {

SYSTEMTIME SystemTimeOf(rpc::TDateTime Value) {
  return compat::SystemTimeOf(compat::DecodeDateTime(Value));
}

rpc::TDateTime TimeOfParts(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  rpc::TDateTime v = 0;
  if (!compat::TryEncodeDateTime({Year, Month, Day, Hour, Minute, Second, 0}, &v)) return compat::Now();
  return v;
}

rpc::TDateTime TimeOfSystem(const SYSTEMTIME& Time) {
  return TimeOfParts(Time.wYear, Time.wMonth, Time.wDay, Time.wHour, Time.wMinute, Time.wSecond);
}

int32_t SecondsBetween(rpc::TDateTime Start, rpc::TDateTime End) {
  // Rounded to the millisecond first, so that 10:00:00 - 09:00:00 is 3600, not 3599.999...
  const double ms = std::nearbyint((End - Start) * 86400000.0);
  // Truncation drops the rest on either side of zero: 1900 ms gives 1, and -500 ms gives 0.
  return static_cast<int32_t>(std::trunc(ms / 1000.0));
}

std::string SynthesizedName(int Type, int Channel, rpc::TDateTime Start, rpc::TDateTime End) {
  const auto p = compat::DecodeDateTime(Start);
  char buf[64];
  // Type 1, channel 3, 2024-05-06 07:08:09 and 60 s give "1032405060708090060.MPG". The widths are
  // minimums, so a length of 10000 s takes five digits.
  std::snprintf(buf, sizeof buf, "%d%.2d%.2d%.2d%.2d%.2d%.2d%.2d%.4d.MPG", Type, Channel, p.year % 100, p.month, p.day,
                p.hour, p.minute, p.second, SecondsBetween(Start, End));
  return buf;
}

int32_t PlayLength(const TRecFileInfo& File) {
  const int32_t s = SecondsBetween(File.StartTime, File.EndTime);
  // Exactly 18000 s is kept, as is 0; 18001 s becomes 3600.
  return s > 18000 || s < 0 ? 3600 : s;
}

int DigitsAt(const std::string& Text, size_t Pos, size_t Length, int Fallback) {
  if (Length == 0 || Pos + Length > Text.size()) return Fallback;
  int v = 0;
  for (size_t i = Pos; i < Pos + Length; ++i) {
    if (Text[i] < '0' || Text[i] > '9') return Fallback;
    v = v * 10 + (Text[i] - '0');
  }
  return v;
}

TRecFileInfo FileOfPluginRecord(const TPluginFindRecord& Record) {
  TRecFileInfo f;
  f.FileName.assign(Record.FileName, strnlen(Record.FileName, 255));
  f.StartTime = TimeOfSystem(Record.Start);
  f.EndTime = TimeOfSystem(Record.End);
  f.FileSize = Record.Size;
  const int type = DigitsAt(f.FileName, 0, 1, 1);
  // The digits in the device name count from 0: "207" gives type 2 and channel 8. Without digits
  // there the file gets channel 1.
  const int channel = DigitsAt(f.FileName, 1, 2, 0) + 1;
  f.RecType = static_cast<uint8_t>(type);
  f.Name = SynthesizedName(type, channel, f.StartTime, f.EndTime);
  return f;
}

const TRecFileInfo* FindByName(const std::vector<TRecFileInfo>& Files, const std::string& Name, bool First) {
  const TRecFileInfo* found = nullptr;
  for (const auto& f : Files) {
    if (f.Name != Name) continue;
    found = &f;
    // Without the break a later match replaces the earlier one, which gives the last. The pointer
    // refers into Files and is good only while that vector is unchanged.
    if (First) break;
  }
  return found;
}

}  // namespace remotefiles
