#pragma once
// Parsing of what an RTSP server sends back: the response framing (status line, headers,
// Content-Length body), the authentication challenges of WWW-Authenticate, and the few SDP
// lines the session needs. Pure functions over bytes; no state, no I/O.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace streamor {

// Nothing the server sends us is larger than this (headers and SDP body together).
inline constexpr size_t kMaxResponseSize = 65536;

struct RtspResponse {
  int status_code = 0;
  std::string_view status_line;  // "RTSP/1.0 200 OK"
  // Header lines in arrival order; names as sent, values without surrounding blanks.
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  std::string_view body;
  size_t whole_size = 0;  // status line through the end of the body

  // The first header of that name (names compare without regard to case), or empty.
  std::string_view Header(std::string_view name) const;
};

enum class ParseStatus {
  kIncomplete = 1,  // wait for more bytes
  kComplete,        // out is filled; out.whole_size bytes belong to this response
  kMalformed,       // not an RTSP response, or larger than kMaxResponseSize
};

// Parses the response at the start of buffer. The views in out point into buffer.
ParseStatus ParseRtspResponse(std::string_view buffer, RtspResponse& out);

// One challenge of a WWW-Authenticate value: the scheme in lower case and its parameters
// (names in lower case, quoted values unquoted).
struct AuthChallenge {
  std::string scheme;
  std::vector<std::pair<std::string, std::string>> params;
  std::string_view Param(std::string_view name) const;
};

// Appends every challenge of one header value ("Basic realm=x, Digest realm=y, nonce=z" holds
// two), whatever the order of the parameters.
void ParseChallenges(std::string_view value, std::vector<AuthChallenge>& out);

// The value of "Session" without its ";timeout=" suffix.
std::string_view SessionId(std::string_view session_header);

// The seconds of a Session header's "timeout=" parameter; kDefaultSessionTimeoutS when it has
// none or an unusable one.
inline constexpr int kDefaultSessionTimeoutS = 60;
int SessionTimeoutSeconds(std::string_view session_header);

// Whether a Public header ("OPTIONS, DESCRIBE, GET_PARAMETER") names the method.
bool ListsMethod(std::string_view public_header, std::string_view method);

// The base URL of a DESCRIBE answer's media: Content-Base, else Content-Location, else the
// request URL. A relative value is taken against the request URL: "/path" keeps its scheme and
// host, "name" replaces what follows its last "/".
std::string BaseUrl(const std::string& request_url, std::string_view content_base, std::string_view content_location);

// What the session takes from a DESCRIBE answer's SDP.
struct SdpMedia {
  bool present = false;
  int payload_type = -1;  // -1 when the media line names none
  std::string control;    // a=control value of the media, may be empty
};
SdpMedia FindSdpMedia(std::string_view sdp, std::string_view media);  // media: "video", "audio"

// The control URL of a media: an absolute control value as it stands, "*" or none the base
// URL itself, else the base URL, a "/" unless it ends with one, and the value.
std::string ControlUrl(const std::string& base_url, const std::string& control);

}  // namespace streamor
