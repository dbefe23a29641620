#pragma once
// The stand-in's reads of the simulator's answers: one function per kind of body, used by the
// exports and by the fuzz target, so a body a device makes up meets the same code either way.
// Each is false for a body that is short or does not fit, and then leaves the device's answer
// unused.

#include <cstdint>
#include <span>
#include <vector>

#include "sdk/HCNetSDK/HCNetSDK.h"
#include "sdk/common/wire/DevsimWire.h"

namespace hcreply {

using Body = std::span<const uint8_t>;

// A GetConfig answer: the block, which must be exactly size bytes.
bool ReadConfigBlock(Body body, size_t size, std::vector<uint8_t>* block);
// The PTZ protocol list (u32 count, 4 reserved bytes, 200 names of 24 bytes) as the SDK's record.
inline constexpr uint32_t kPtzListBytes = 8 + 200 * 24;
bool ReadPtzProtocols(Body body, NET_DVR_PTZCFG* cfg);
// A picture (Capture, the playback's capture): a non-empty blob.
bool ReadPicture(Body body, std::vector<uint8_t>* jpeg);
// A FindFiles answer, every recording of the channel.
bool ReadRecordings(Body body, int32_t channel, std::vector<devsim::RecordingInfo>* files);
// A playback control's value (total frames, total seconds).
bool ReadPlaybackValue(Body body, uint32_t* value);
// The playback's on-screen time: a u32, then the time.
bool ReadOsdTime(Body body, devsim::WireTime* time);
// A pushed alarm as the V30 record; false for one the record has no form for (an alarm ending).
bool ReadAlarm(Body body, NET_DVR_ALARMINFO_V30* info);

}  // namespace hcreply
