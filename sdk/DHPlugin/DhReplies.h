#pragma once
// The plug-in's reads of the simulator's answers: one function per kind of body, used by the
// entries and by the fuzz target, so a body a device makes up meets the same code either way.
// Each is false for a body that is short or does not fit, and then leaves the device's answer
// unused. Nothing here depends on the make the sources are built for.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plugins/common/PluginInterface.h"
#include "sdk/common/wire/DevsimWire.h"

namespace dhreply {

using Body = std::span<const uint8_t>;

// A pushed alarm as the interface's kind and flag (the input from 0, the channel); false for one
// ending, or a kind the interface has no code for.
bool ReadAlarm(Body body, LONG* kind, int* flag);
// A leading u32: a playback control's value, a download's length (its StreamHeader).
bool ReadValue(Body body, uint32_t* value);
// A playback's opening answer: its length in seconds and its frames.
bool ReadPlaybackOpen(Body body, uint32_t* seconds, uint32_t* frames);
// A GetConfig answer's block.
bool ReadConfigBlock(Body body, std::vector<uint8_t>* block);
// The text of room bytes at `at` in a GetConfig answer's block, up to its NUL; empty when the block
// is shorter.
bool ReadBlockText(Body body, size_t at, size_t room, std::string* text);
// A picture (Capture, the playback's capture): a non-empty blob.
bool ReadPicture(Body body, std::vector<uint8_t>* jpeg);
// A FindFiles answer as the interface's records.
bool ReadRecordings(Body body, std::vector<TPluginFindRecord>* out);
// The playback's on-screen time as seconds of the day and a date (yyyymmdd).
bool ReadOsdTime(Body body, LONG* seconds, LONG* date);

}  // namespace dhreply
