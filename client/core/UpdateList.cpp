/*
 * Fetches the update list over HTTP and passes its bytes straight to ParseUpdateInfo; a failed
 * fetch arrives there as empty text, so it needs no error path of its own.
 */
#include "client/core/UpdateList.h"

#include <vector>

#include "client/base/PureAPI.h"
#include "sdk/Webfetch/Webfetch.h"
#include "support/common/ComObjectAPI.h"

namespace corvel {

std::string HttpGetText(const std::string& URL) {
  // One byte more than the library is told of, so the text stays zero-terminated for the trace.
  std::vector<char> buffer(kUpdateListMaxBytes + 1, '\0');
  int32_t size = kUpdateListMaxBytes;
  if (HTTPGet(URL.c_str(), buffer.data(), &size, 0) == 0) {
    DebugLog("Http get res: " + std::string(buffer.data()));
    return {};
  }
  if (size < 0) size = 0;
  if (size > kUpdateListMaxBytes) size = kUpdateListMaxBytes;
  return std::string(buffer.data(), static_cast<size_t>(size));
}

bool FetchUpdateInfo(const std::string& URL, TSoftUpdateInfo& Info, bool English) {
  return ParseUpdateInfo(HttpGetText(URL), Info, English);
}

bool IsVersionLower(const std::string& A, const std::string& B) {
  return ParseVersion(A) < ParseVersion(B);
}

}  // namespace corvel
