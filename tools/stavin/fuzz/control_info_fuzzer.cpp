// Device start pages of any bytes: the parser finds the tokens or says -1, never reads outside
// the page, and a CLSID it returns prints back as the 36 characters it read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/stavin/ControlInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  GUID clsid{};
  std::string version;
  if (stavin::ParseControlInfo(page, &clsid, &version) == 0) {
    if (version.size() > 29) std::abort();
    uint32_t numbers[4] = {};
    stavin::ParseVersionNumbers(version, numbers);
    const std::string text = stavin::ClsidText(clsid);
    if (text.size() != 36) std::abort();
  }
  stavin::BuildDeviceUrl(page, "Kiosk.CAB");
  return 0;
}
