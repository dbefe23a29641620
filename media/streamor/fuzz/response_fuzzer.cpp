// libFuzzer target: the RTSP response framing, the WWW-Authenticate challenges and the SDP
// lookups over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/streamor/rtsp_auth.h"
#include "media/streamor/rtsp_response.h"

// Feeds the input first through the response framing, whose headers and body reach the helpers
// only when a complete response comes out, then straight to the challenge and Base64 parsers, so
// that these also run on bytes the framing turns away.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace streamor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RtspResponse response;
  if (ParseRtspResponse(text, response) == ParseStatus::kComplete) {
    // A complete response can't be longer than its input; the trap turns such a result into a
    // crash libFuzzer reports.
    if (response.whole_size > size) __builtin_trap();
    std::vector<AuthChallenge> challenges;
    for (const auto& header : response.headers) ParseChallenges(header.second, challenges);
    RtspAuthorizer auth;
    if (auth.Challenge(challenges)) (void)auth.Header("SETUP", "rtsp://h:554/a/trackID=1", "u", "p");
    (void)SessionId(response.Header("Session"));
    const SdpMedia video = FindSdpMedia(response.body, "video");
    (void)ControlUrl(std::string(response.Header("Content-Base")), video.control);
  }
  std::vector<AuthChallenge> challenges;
  ParseChallenges(text, challenges);
  (void)Base64Decode(text, true);
  return 0;
}
