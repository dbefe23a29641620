#pragma once
// One HTTP GET of a device's page or cabinet into a caller's buffer (libcurl).

#include <cstddef>
#include <string>

namespace stavin {

// The page and cabinet buffer: 10 MB, shared by each download in turn.
inline constexpr size_t kDownloadBufferBytes = 10 * 1024 * 1024;

// GETs the URL with the agent "HTTP Downloader" and the proxy of the environment (http_proxy,
// no_proxy), connect time-out 10000 ms, always from the server (no cache) and without cookies.
// The body is read into buffer, at most capacity - 1 bytes (the rest is not read), and ended with
// a zero byte; *size is the capacity on entry and the bytes read on return. The HTTP status is
// not looked at: an error page is read like any page. A transfer that moves nothing for 30 s is a
// read failure.
// 0 done; -1 no session (libcurl cannot start); -2 the URL could not be opened (bad URL, no
// connection, no answer); -3 the read failed after the answer began.
int HttpDownloadToBuffer(const std::string& url, char* buffer, size_t* size);

}  // namespace stavin
