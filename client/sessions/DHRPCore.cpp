#include "client/sessions/DHRPCore.h"

#include "client/sessions/DHPLAY.h"
#include "plugins/common/MakeCode.h"

namespace {
int32_t MapDhPort(int32_t index) {
  if (index == 100) return 500;
  if (index == 99) return 499;
  return index;
}
}  // namespace

// DH: a 500000-byte source buffer unless the owner sets one; ports 100 and 99 become 500 and
// 499; JPEG captures at quality 90 through the caller's buffer.
const TMakeRules& TDHRPC::Rules() {
  static const TMakeRules rules = [] {
    TMakeRules r;
    r.Vendor = makecode::kDah;
    r.InitialPort = 0;
    r.InitialSourceBuffer = 500000;
    r.InputOnlyWhenOpened = true;
    r.CloseFileClearsWindow = true;
    r.CloseFileStopsFirst = true;
    r.CaptureThroughJpeg = true;
    r.PicQualityByValue = true;
    r.MapPort = &MapDhPort;
    return r;
  }();
  return rules;
}

TDHRPC::TDHRPC() : TMakeRPC(DHPlayBinding(), Rules()) {}
