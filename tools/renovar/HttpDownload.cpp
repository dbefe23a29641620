/*
 * Performs HTTP GETs with libcurl on the calling thread, streaming the body into a file or a
 * bounded string. Each call puts a Transfer on its stack, and RunTransfer makes a fresh easy
 * handle whose header, body and progress callbacks all receive a pointer to it. The callbacks
 * raise the caller's events and poll the disconnect flag; returning an abort value from one of
 * them is how a running transfer is stopped. The flag is never cleared, so after Disconnect later
 * transfers fail too.
 */
#include "tools/renovar/HttpDownload.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace renovar {
namespace {

constexpr char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";
constexpr auto kWorkInterval = std::chrono::milliseconds(100);

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// What the callbacks of one transfer share; they run on the transfer's thread.
struct Transfer {
  CURL* curl = nullptr;
  // Must be set for every transfer: OnProgress and RunTransfer dereference it without a null test.
  // The events pointer may stay null, as it does in GetSmall.
  const std::atomic<bool>* disconnected = nullptr;
  const TTransferEvents* events = nullptr;
  FILE* file = nullptr;         // Get
  std::string* body = nullptr;  // GetSmall
  size_t max_bytes = 0;         // GetSmall
  bool began = false;
  bool write_failed = false;
  int64_t bytes = 0;
  int64_t reported = 0;  // bytes of the last Work event
  std::chrono::steady_clock::time_point last_work{};
};

// A Work event when bytes came since the last one and the interval has passed.
void ReportWork(Transfer* t) {
  const auto now = std::chrono::steady_clock::now();
  // Throttles by time and by change: with bytes arriving at 0, 40 and 120 ms, the 40 ms chunk is
  // held back and counted in the report at 120 ms.
  if (t->events == nullptr || !t->events->Work || t->bytes == t->reported || now - t->last_work < kWorkInterval) return;
  t->last_work = now;
  t->reported = t->bytes;
  t->events->Work(t->bytes);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The blank line ends a header block; the announced size is known from here on.
  if (!t->began && (n == 2 && data[0] == '\r' && data[1] == '\n')) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx block also ends in a blank line, so only a 2xx status counts as the start.
    // Once began is set, later blank lines raise no second WorkBegin.
    if (status >= 200 && status < 300) {
      t->began = true;
      curl_off_t length = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (t->events != nullptr && t->events->WorkBegin) t->events->WorkBegin(length > 0 ? length : 0);
    }
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->file != nullptr) {
    // Returning fewer bytes than were given makes libcurl abort. write_failed lets RunTransfer
    // name the disk as the cause instead of a generic transfer error.
    if (std::fwrite(data, 1, n, t->file) != n) {
      t->write_failed = true;
      return 0;
    }
  } else if (t->body != nullptr) {
    // The chunk that would pass the limit is refused whole: with a limit of 4096 and 4000 bytes
    // held, 97 more abort the transfer. The earlier chunks stay in the string, so a caller must
    // discard it on failure.
    if (t->body->size() + n > t->max_bytes) return 0;
    t->body->append(data, n);
  }
  t->bytes += static_cast<int64_t>(n);
  ReportWork(t);
  return n;
}

// Called often while data flows and about once a second while none does: a burst's last bytes
// are reported even when nothing follows them.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  ReportWork(t);
  return t->disconnected->load() ? 1 : 0;
}

// The easy handle of one transfer, set up as the updater's HTTP client always is.
std::unique_ptr<CURL, CurlFree> NewHandle(const std::string& url, Transfer& t) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return curl;
  t.curl = curl.get();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this an error page, such as one sent with a 404, would be stored as the body and the
  // transfer would count as a success.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // The progress callback is off by default. It must be on, or Disconnect could not interrupt a
  // transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  return curl;
}

// Runs one transfer to its end (timeout_s 0: no time limit).
bool RunTransfer(const std::string& url, Transfer& t, long timeout_s, std::string* error) {
  // libcurl keeps only a pointer to this list, so it is declared before the handle and therefore
  // freed after it.
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Accept: text/html, */*"));
  auto curl = NewHandle(url, t);
  if (!curl) {
    if (error != nullptr) *error = "curl_easy_init failed";
    return false;
  }
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeout_s);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc == CURLE_OK) return true;
  if (error != nullptr) {
    if (t.disconnected->load())
      *error = "GET: disconnected";
    else if (t.write_failed)
      *error = "GET: writing the file failed";
    else
      *error = std::string("GET: ") + curl_easy_strerror(rc);
  }
  return false;
}

}  // namespace

THttpClient::THttpClient() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

THttpClient::~THttpClient() {
  curl_global_cleanup();
}

bool THttpClient::Get(const std::string& url, const std::string& path, const TTransferEvents& events,
                      std::string* error) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    if (error != nullptr) *error = "create " + path + " failed";
    return false;
  }
  Transfer t;
  t.disconnected = &disconnected_;
  t.events = &events;
  t.file = file.get();
  bool ok = RunTransfer(url, t, 0, error);
  // Sent without the throttle, and after a failure too, so the caller gets the bytes of the last
  // interval.
  if (events.Work) events.Work(t.bytes);
  // Closed by hand because buffered data may fail to reach the disk only here, and the deleter
  // would drop that result. Testing ok second still closes the file after a failed transfer but
  // keeps that transfer's error text.
  FILE* f = file.release();
  if (std::fclose(f) != 0 && ok) {
    if (error != nullptr) *error = "closing " + path + " failed";
    ok = false;
  }
  return ok;
}

bool THttpClient::GetSmall(const std::string& url, size_t max_bytes, long timeout_s, std::string* body,
                           std::string* error) {
  body->clear();
  Transfer t;
  t.disconnected = &disconnected_;
  t.body = body;
  t.max_bytes = max_bytes;
  return RunTransfer(url, t, timeout_s, error);
}

}  // namespace renovar
