/*
 * Performs one blocking HTTP or HTTPS GET with libcurl, writing the body straight into the
 * caller's buffer. The export checks its arguments and hands over to Get, which sets up a handle
 * for that call and passes a Sink on its stack to WriteBody for each piece received. Failures
 * after the argument check go through Fail, which overwrites the same buffer with an error text.
 * Calls share only the one-time libcurl set-up.
 */
#include "sdk/Webfetch/Webfetch.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "compat/ascii.h"
#include "compat/export_guard.h"

namespace {

constexpr long kConnectTimeoutMs = 10000;
constexpr long kRequestTimeoutMs = 30000;
constexpr long kMaxRedirects = 5;

// What the transfer writes: the caller's buffer, filled up to its capacity.
struct Sink {
  char* buffer = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  bool overflowed = false;
};

// A piece that does not fit is refused whole: with capacity 4096 and 4000 used, 96 bytes still fit
// but 97 end the transfer.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Since used never exceeds capacity, this subtraction cannot wrap.
  if (n > sink->capacity - sink->used) {
    sink->overflowed = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  std::memcpy(sink->buffer + sink->used, data, n);
  sink->used += n;
  return n;
}

// Needs a capacity of at least 1, as one byte is kept for the terminator: capacity 8 takes 7
// characters and sets *size to 7.
int32_t Fail(const std::string& text, char* buffer, int32_t* size, size_t capacity) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  *size = static_cast<int32_t>(n);
  return 0;
}

bool HasScheme(const char* url, const char* scheme) {
  return compat::AsciiStartsWithNoCase(url, scheme);
}

int32_t Get(const char* url, char* buffer, int32_t* size) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // Read before the transfer, because *size is also where the result length goes.
  const auto capacity = static_cast<size_t>(*size);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Fail("init: no transfer handle", buffer, size, capacity);
  Sink sink{buffer, capacity, 0, false};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // Keeps libcurl from using signals for time-outs, which would be unsafe in a multi-threaded
  // host.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // What came over https must not be taken from a plain address a redirect names.
  const bool secure = HasScheme(url, "https://");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("CORVEL_CA_FILE"); ca != nullptr && *ca != '\0')
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  const CURLcode rc = curl_easy_perform(curl);
  const char* redirect = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect);
  // The redirect text belongs to the handle, so it is copied before the cleanup frees it.
  const std::string refused = redirect != nullptr ? redirect : "";
  curl_easy_cleanup(curl);
  // Tested before rc, which would only report a general write error here.
  if (sink.overflowed)
    return Fail("read: the answer is larger than " + std::to_string(capacity) + " bytes", buffer, size, capacity);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && secure) {
    const std::string where = refused.empty() ? std::string() : " (" + refused + ")";
    return Fail("get: redirect from https to plain http refused" + where, buffer, size, capacity);
  }
  if (rc != CURLE_OK) {
    std::string text = std::string("get: ") + curl_easy_strerror(rc);
    if (error[0] != '\0') text += std::string(" (") + error + ")";
    return Fail(text, buffer, size, capacity);
  }
  *size = static_cast<int32_t>(sink.used);
  return 1;
}

}  // namespace

extern "C" COMPAT_EXPORT int32_t COMPAT_STDCALL HTTPGet(const char* URL, char* Buffer, int32_t* Size,
                                                        int32_t /*Reserved*/) {
  return compat::GuardExport("HTTPGet", int32_t{0}, [&]() -> int32_t {
    // A negative *Size would turn into a huge size_t capacity in Get, and zero would make Fail's
    // capacity - 1 wrap.
    if (URL == nullptr || Buffer == nullptr || Size == nullptr || *Size < 1) return 0;
    return Get(URL, Buffer, Size);
  });
}
