#pragma once
// The stand-in's reads of what devices send: the simulator's answers, the search datagrams and
// the dial-in frame of the registration listener. One function per kind, used by the exports and
// by the fuzz target, so a body a device makes up meets the same code either way. Each is false
// for one that is short or does not fit, and then leaves the device's answer unused.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sdk/NetSDK/NetSDK.h"
#include "sdk/common/wire/DevsimWire.h"

namespace netreply {

using Body = std::span<const uint8_t>;

// A text cut to a field of width bytes, NUL-filled.
void CopyText(char* dst, size_t width, const std::string& text);

// The make's own result code of a refused request (Status::MakeResult).
bool ReadMakeResult(Body body, int32_t* code);
// A pushed alarm as the make's event; false for a kind it has no event for.
bool ReadAlarm(Body body, NETSDK_ALARM_MSG* msg);
// A leading u32: a download's length in bytes (its StreamHeader), a playback's in seconds.
bool ReadLength(Body body, uint32_t* length);
// A GetConfig answer's block.
bool ReadConfigBlock(Body body, std::vector<uint8_t>* block);
// A picture (Capture): a non-empty blob.
bool ReadPicture(Body body, std::vector<uint8_t>* jpeg);
// A text line (TextData).
bool ReadText(Body body, std::string* text);

// The device log (FindLog) into the caller's buffer: u32 count, then records of kLogRecordBytes
// (type, text, time, position); as many as the buffer holds after the count, no more.
inline constexpr size_t kLogRecordBytes = 160;
bool ReadLogRecords(Body body, std::span<uint8_t> out);

// A FindFiles answer into the caller's records (at most out.size()): the count and whether more
// follow.
bool ReadFileList(Body body, int32_t channel, std::span<NETSDK_FILE_DATA> out, uint32_t* count, bool* more);

// One datagram of the LAN search: a device's record ("XMSA" and the 400-byte record), the end mark
// ("XMSE"), or anything else (ignored).
enum class SearchAnswer { kRecord, kEnd, kOther };
SearchAnswer ReadSearchAnswer(const uint8_t* data, size_t size, NETSDK_SEARCH_RECORD* record);
// The answer to a network block sent over the net ("XMNA", i32 result).
bool ReadNetworkAnswer(const uint8_t* data, size_t size, LONG* result);

// The registration listener's dial-in frame: its header (a body of at most
// kMaxRegistrationBody bytes), then the body, whose id and text go into the record.
inline constexpr uint32_t kMaxRegistrationBody = 4096;
bool ReadRegistrationHeader(const uint8_t header[devsim::kFrameHeaderSize], uint32_t* body_length);
bool ReadRegistration(Body body, devsim::Registration* reg, NETSDK_REG_RECORD* record);

}  // namespace netreply
