// The SDK stand-ins' reads of what a device sends under libFuzzer: a byte stream in pieces (the
// first byte picks their size) is split into frames, and every body is read by each of the body
// decoders the stand-ins and the registration listener use, and as a recording list; ASan sees any
// read past a body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/common/wire/DevsimWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace devsim;
  if (size == 0) return 0;
  const size_t piece = 1 + data[0];
  FrameParser parser;
  size_t sum = 0;
  for (size_t at = 1; at < size; at += piece) {
    if (!parser.Feed(data + at, std::min(piece, size - at))) break;
    while (auto frame = parser.Next()) {
      if (frame->body.size() != frame->header.length) __builtin_trap();
      DeviceInfo info;
      if (DecodeDeviceInfo(frame->body, &info)) sum += info.serial.size() + info.name.size() + info.ip_channels;
      WorkState work;
      if (DecodeWorkState(frame->body, &work)) sum += work.disks.size() + work.channels.size();
      StreamHeaderInfo stream;
      if (DecodeStreamHeader(frame->body, &stream)) sum += stream.width;
      Registration reg;
      if (DecodeRegistration(frame->body, &reg)) sum += reg.id.size() + reg.token.size() + reg.port;
      // A recording list as the stand-ins read a FindFiles reply, with and without its closing flag.
      std::vector<RecordingInfo> recs;
      uint32_t more = 0;
      for (uint32_t* flag : {static_cast<uint32_t*>(nullptr), &more})
        if (DecodeRecordings(frame->body, UINT32_MAX, &recs, flag))
          for (const auto& rec : recs) sum += rec.name.size() + static_cast<size_t>(TimeToSeconds(rec.start) & 1);
      AlarmEvent alarm;
      if (DecodeAlarm(frame->body, &alarm)) sum += alarm.index;
      BodyReader r(frame->body);
      sum += r.Blob().size();
    }
  }
  return sum == SIZE_MAX ? 1 : 0;
}
