#pragma once
// The updater's HTTP client (IdHTTP1 of the window) over libcurl: a GET into a file with the
// transfer's begin, progress and end events, a GET of a small body into memory, and Disconnect,
// which makes the running transfer and every later one fail.
//
// It sends the user agent "Mozilla/3.0 (compatible; Indy Library)" and "Accept: text/html, */*",
// keeps cookies for the life of the object, and follows no redirect. A transfer fails on any
// transport error, on an HTTP status of 400 or more, on a body shorter than its Content-Length,
// and after Disconnect.
//
// Threads: Get and GetSmall run on the calling thread (the updater's worker) and call the events
// there; Disconnect may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace renovar {

struct TTransferEvents {
  // Headers received: the announced size in bytes (0 when none was announced).
  std::function<void(int64_t announced_bytes)> WorkBegin;
  // Body bytes so far: at most every 100 ms, within about a second of their arrival, and once
  // more with the final count.
  std::function<void(int64_t bytes_so_far)> Work;
};

class THttpClient {
 public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // GETs url into the file at path, which it creates (replacing one there). True when the whole
  // body arrived; the file is then complete and closed. On failure the file is left as it is for
  // the caller to delete, and *error names the failed step.
  bool Get(const std::string& url, const std::string& path, const TTransferEvents& events, std::string* error);

  // GETs url into *body: at most max_bytes, within timeout_s seconds.
  bool GetSmall(const std::string& url, size_t max_bytes, long timeout_s, std::string* body, std::string* error);

  void Disconnect() { disconnected_.store(true); }
  bool Disconnected() const { return disconnected_.load(); }

 private:
  std::atomic<bool> disconnected_{false};
};

}  // namespace renovar
