/*
 * Turns the bytes a device sent into the caller's numbers, texts and records. Message bodies go
 * through BodyReader or a devsim decoder, while search and network datagrams are told apart by a
 * four-letter tag and their size. No function here keeps state between calls. Callers must look at
 * the return value first, since some outputs are written before the check that fails.
 */
#include "sdk/NetSDK/NetSdkReplies.h"

#include <algorithm>
#include <cstring>

#include "compat/bytes.h"
#include "compat/systemtime.h"

namespace netreply {

using devsim::BodyReader;

// Needs a width of at least 1, as the last byte is kept for the NUL: a width of 5 turns "abcdefg"
// into "abcd".
void CopyText(char* dst, size_t width, const std::string& text) {
  std::memset(dst, 0, width);
  std::memcpy(dst, text.data(), std::min(text.size(), width - 1));
}

bool ReadMakeResult(Body body, int32_t* code) {
  BodyReader r(body);
  *code = r.I32();
  return r.ok();
}

bool ReadAlarm(Body body, NETSDK_ALARM_MSG* msg) {
  devsim::AlarmEvent alarm;
  // No channel or input number goes past the event's int. Inputs count from 1 on the wire; an
  // input 0 is handed on as channel -1, as the make's SDK does, for the plug-in to refuse.
  if (!devsim::DecodeAlarm(body, &alarm) || alarm.index > INT32_MAX) return false;
  // The status is inverted: 0 means the alarm is on.
  msg->iStatus = alarm.on ? 0 : 1;
  msg->nChannel = static_cast<int32_t>(alarm.index);
  switch (static_cast<devsim::AlarmKind>(alarm.kind)) {
    case devsim::AlarmKind::Input:
      msg->iEvent = 1;
      msg->nChannel = static_cast<int32_t>(alarm.index) - 1;
      return true;
    case devsim::AlarmKind::DiskFull:
      msg->iEvent = 2;
      return true;
    case devsim::AlarmKind::DiskError:
      msg->iEvent = 3;
      return true;
    case devsim::AlarmKind::Motion:
      msg->iEvent = 4;
      return true;
    case devsim::AlarmKind::VideoLoss:
      msg->iEvent = 5;
      return true;
    case devsim::AlarmKind::VideoBlind:
      msg->iEvent = 6;
      return true;
  }
  // A kind outside the cases ends here with iStatus and nChannel already set but iEvent untouched.
  return false;
}

bool ReadLength(Body body, uint32_t* length) {
  BodyReader r(body);
  *length = r.U32();
  return r.ok();
}

bool ReadConfigBlock(Body body, std::vector<uint8_t>* block) {
  BodyReader r(body);
  *block = r.Blob();
  return r.ok();
}

bool ReadPicture(Body body, std::vector<uint8_t>* jpeg) {
  // An empty blob reads well but is refused, so after true the caller may use back().
  return ReadConfigBlock(body, jpeg) && !jpeg->empty();
}

bool ReadText(Body body, std::string* text) {
  BodyReader r(body);
  *text = r.Str();
  return r.ok();
}

bool ReadLogRecords(Body body, std::span<uint8_t> out) {
  if (out.size() < 4) return false;
  // Whole records only: 484 bytes give room for 3, 483 for 2.
  const size_t room = (out.size() - 4) / kLogRecordBytes;
  BodyReader r(body);
  const uint32_t n = r.U32();
  // Too many records refuse the whole answer, before out is touched.
  if (!r.ok() || n > room) return false;
  std::fill(out.begin(), out.end(), uint8_t{0});
  compat::StoreLE32(out.data(), n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* rec = out.data() + 4 + static_cast<size_t>(i) * kLogRecordBytes;
    const std::string type = r.Str(), text = r.Str();
    const devsim::WireTime t = devsim::GetTime(r);
    const uint32_t position = r.U32();
    // The count and earlier records are already in out here, so after false its contents mean
    // nothing.
    if (!r.ok()) return false;
    // Texts cut to their fields, each with its NUL.
    std::memcpy(rec, type.data(), std::min<size_t>(type.size(), 23));
    std::memcpy(rec + 56, text.data(), std::min<size_t>(text.size(), 67));
    // Eight u32 fill bytes 124 to 155, with slots 3 and 7 left 0; position then ends the record at
    // byte 160.
    const uint32_t when[8] = {t.year, t.month, t.day, 0, t.hour, t.minute, t.second, 0};
    for (size_t k = 0; k < 8; ++k) compat::StoreLE32(rec + 124 + 4 * k, when[k]);
    compat::StoreLE32(rec + 156, position);
  }
  return true;
}

bool ReadFileList(Body body, int32_t channel, std::span<NETSDK_FILE_DATA> out, uint32_t* count, bool* more) {
  std::vector<devsim::RecordingInfo> files;
  uint32_t more_flag = 0;
  // The loop below writes out[i] unchecked and relies on this limit.
  const uint32_t room = static_cast<uint32_t>(std::min<size_t>(out.size(), UINT32_MAX));
  if (!devsim::DecodeRecordings(body, room, &files, &more_flag)) return false;
  for (size_t i = 0; i < files.size(); ++i) {
    NETSDK_FILE_DATA& rec = out[i];
    rec = NETSDK_FILE_DATA{};
    rec.stBeginTime = compat::TimeFieldsAs<NETSDK_TIME>(files[i].start);
    rec.stEndTime = compat::TimeFieldsAs<NETSDK_TIME>(files[i].end);
    rec.ch = channel;
    // Bytes to KiB, rounded up: 1025 gives 2, 2048 gives 2, 0 stays 0.
    rec.size = files[i].size / 1024 + (files[i].size % 1024 ? 1 : 0);
    CopyText(rec.sFileName, sizeof rec.sFileName, files[i].name);
  }
  *count = static_cast<uint32_t>(files.size());
  *more = more_flag != 0;
  return true;
}

SearchAnswer ReadSearchAnswer(const uint8_t* data, size_t size, NETSDK_SEARCH_RECORD* record) {
  if (size >= 4 && std::memcmp(data, "XMSE", 4) == 0) return SearchAnswer::kEnd;
  // A record must match in size exactly, whereas the end mark may have bytes after it.
  if (size != 4 + sizeof(NETSDK_SEARCH_RECORD) || std::memcmp(data, "XMSA", 4) != 0) return SearchAnswer::kOther;
  std::memcpy(record, data + 4, sizeof(NETSDK_SEARCH_RECORD));
  return SearchAnswer::kRecord;
}

bool ReadNetworkAnswer(const uint8_t* data, size_t size, LONG* result) {
  // On false the result stays as it was; H264_DVR_SetConfigOverNet relies on this to keep its
  // initial NETSDK_TIMEOUT.
  if (size < 8 || std::memcmp(data, "XMNA", 4) != 0) return false;
  *result = static_cast<LONG>(compat::LoadLE32(data + 4));
  return true;
}

bool ReadRegistrationHeader(const uint8_t header[devsim::kFrameHeaderSize], uint32_t* body_length) {
  devsim::FrameHeader h;
  // The listener allocates the body from this length before any of it arrives, so the limit also
  // bounds that allocation.
  if (!devsim::DecodeHeader(header, &h) || h.length > kMaxRegistrationBody) return false;
  *body_length = h.length;
  return true;
}

bool ReadRegistration(Body body, devsim::Registration* reg, NETSDK_REG_RECORD* record) {
  if (!devsim::DecodeRegistration(body, reg)) return false;
  *record = NETSDK_REG_RECORD{};
  // An id may fill its field to the last byte, leaving no NUL, while sText always keeps one.
  std::memcpy(record->sDeviceId, reg->id.data(), std::min(reg->id.size(), sizeof record->sDeviceId));
  std::memcpy(record->sText, reg->text.data(), std::min(reg->text.size(), sizeof record->sText - 1));
  return true;
}

}  // namespace netreply
