#pragma once
// What the remote-playback drivers (THikDPC, TXMDPC, TTADPC) share: times between the client's
// rpc::TDateTime and the records of the device libraries, the synthesized name under which a found
// file is shown and asked for again, and a found file's length as a playback reports it.

#include <cstdint>
#include <string>

#include "client/sessions/RealPlayCore.h"
#include "compat/types.h"
#include "plugins/common/PluginInterface.h"

namespace remotefiles {

// Local time parts of a value as a SYSTEMTIME (day of week and milliseconds 0).
SYSTEMTIME SystemTimeOf(rpc::TDateTime Value);
// The time of the parts; parts that do not form a valid time give now.
rpc::TDateTime TimeOfParts(int Year, int Month, int Day, int Hour, int Minute, int Second);
rpc::TDateTime TimeOfSystem(const SYSTEMTIME& Time);

// Whole seconds from Start to End (truncated toward zero).
int32_t SecondsBetween(rpc::TDateTime Start, rpc::TDateTime End);

// type digit, channel as "%.2d", start "YYMMDDHHMMSS", length in seconds "%.4d", ".MPG": the form
// of a local record file's name.
std::string SynthesizedName(int Type, int Channel, rpc::TDateTime Start, rpc::TDateTime End);

// A found file's length for a playback: whole seconds from start to end, or 3600 when that is
// above five hours or below 0.
int32_t PlayLength(const TRecFileInfo& File);

// The number that Length characters of Text from Pos (0-based) spell, or Fallback when they are
// not all decimal digits (or lie beyond the text).
int DigitsAt(const std::string& Text, size_t Pos, size_t Length, int Fallback);

// The file of a plug-in's found-file record (XM and TA): device name (up to 255 characters),
// times (a time that does not convert is now), size; type and channel from the device name
// (first character; characters 2 and 3, 0-based 1 and 2), and the synthesized name.
TRecFileInfo FileOfPluginRecord(const TPluginFindRecord& Record);

// The found file with the synthesized name: the first (First) or the last of the list; nullptr
// when there is none.
const TRecFileInfo* FindByName(const std::vector<TRecFileInfo>& Files, const std::string& Name, bool First);

}  // namespace remotefiles
