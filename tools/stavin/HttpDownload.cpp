/*
 * Runs one blocking libcurl transfer and copies the body into memory the caller owns. The header
 * callback notes that the server answered, the body callback fills the buffer, and both share one
 * Sink that lives on the stack for the length of the call. Afterwards the Sink's flags and
 * libcurl's result together select the return code.
 */
#include "tools/stavin/HttpDownload.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace stavin {

namespace {

struct Sink {
  char* buffer = nullptr;
  size_t capacity = 0;  // bytes that may be written, the closing zero excluded
  size_t used = 0;
  bool answered = false;  // the first header line came
  bool full = false;      // the buffer is full: the rest is not read
};

size_t OnHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Sink*>(user)->answered = true;
  return size * count;
}

// Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR. A body that
// fits exactly does not set full; only a byte beyond it does.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  const size_t room = sink->capacity - sink->used;
  const size_t take = n < room ? n : room;
  std::memcpy(sink->buffer + sink->used, data, take);
  sink->used += take;
  if (take < n) {
    sink->full = true;
    return 0;  // ends the transfer: what fits has been read
  }
  return n;
}

struct CurlGlobal {
  CurlGlobal() { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }
  bool ok = false;
};

}  // namespace

int HttpDownloadToBuffer(const std::string& url, char* buffer, size_t* size) {
  // A zero size is refused here because the capacity below is size minus one and would wrap
  // around.
  if (buffer == nullptr || size == nullptr || *size == 0) return -3;
  static CurlGlobal global;
  if (!global.ok) return -1;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return -1;
  Sink sink;
  sink.buffer = buffer;
  sink.capacity = *size - 1;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  headers.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  // Appending returns the same list head, so it is released first; otherwise reset would free the
  // list just extended.
  headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "HTTP Downloader");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(c);
  // There is room for this zero: with a size of 10, at most 9 body bytes are stored. It is written
  // after failed transfers too.
  buffer[sink.used] = '\0';
  *size = sink.used;
  // A write error with full set is the deliberate stop at the buffer's end, and so a success.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.full)) return 0;
  return sink.answered ? -3 : -2;
}

}  // namespace stavin
