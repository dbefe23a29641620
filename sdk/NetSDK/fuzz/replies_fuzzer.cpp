// The stand-in's reads of what devices send under libFuzzer: every input is one answer's body and
// goes through each reader the exports use; it is also read as a search datagram, and as the
// registration listener's dial-in (a frame header, then as much of the body as it announces).
// ASan and UBSan see any read past the input or any record filled past the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/NetSDK/NetSdkReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> body(data, size);
  size_t sum = 0;
  int32_t code = 0;
  if (netreply::ReadMakeResult(body, &code)) sum += static_cast<uint32_t>(code);
  NETSDK_ALARM_MSG msg{};
  if (netreply::ReadAlarm(body, &msg)) sum += static_cast<uint32_t>(msg.nChannel) + static_cast<uint32_t>(msg.iEvent);
  uint32_t length = 0;
  if (netreply::ReadLength(body, &length)) sum += length;
  std::vector<uint8_t> bytes;
  if (netreply::ReadConfigBlock(body, &bytes)) sum += bytes.size();
  if (netreply::ReadPicture(body, &bytes)) sum += bytes.back();
  std::string text;
  if (netreply::ReadText(body, &text)) sum += text.size();
  // The log and the file list into buffers of the sizes callers give: none, one record, a page.
  for (size_t records : {0u, 1u, 3u}) {
    std::vector<uint8_t> log(4 + records * netreply::kLogRecordBytes);
    if (netreply::ReadLogRecords(body, log)) sum += log.back();
    std::vector<NETSDK_FILE_DATA> files(records);
    uint32_t count = 0;
    bool more = false;
    if (netreply::ReadFileList(body, 1, files, &count, &more) && count > 0)
      sum += files[count - 1].size + static_cast<size_t>(more);
  }
  NETSDK_SEARCH_RECORD record;
  if (netreply::ReadSearchAnswer(data, size, &record) == netreply::SearchAnswer::kRecord)
    sum += static_cast<uint32_t>(record.TCPPort);
  LONG result = 0;
  if (netreply::ReadNetworkAnswer(data, size, &result)) sum += static_cast<uint32_t>(result);
  uint32_t announced = 0;
  if (size >= devsim::kFrameHeaderSize && netreply::ReadRegistrationHeader(data, &announced) &&
      announced <= size - devsim::kFrameHeaderSize) {
    devsim::Registration reg;
    NETSDK_REG_RECORD reg_record;
    if (netreply::ReadRegistration(body.subspan(devsim::kFrameHeaderSize, announced), &reg, &reg_record))
      sum += reg.port + reg_record.sText[63];
  }
  return sum == SIZE_MAX ? 1 : 0;
}
