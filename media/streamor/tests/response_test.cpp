// URL normalisation, response framing, challenges, SDP lookups and Base64 on literal bytes.

#include <gtest/gtest.h>

#include "media/streamor/rtsp_auth.h"
#include "media/streamor/rtsp_response.h"
#include "media/streamor/tiny_rtsp.h"

namespace streamor {
namespace {

// Feeds literal text to the parsing helpers an RTSP session relies on, with no socket involved.
// The tests follow the order of a session: a URL is split, a response is framed, its headers yield
// the session id, timeout and base URL, challenges become an Authorization header, and the SDP
// gives the control URL for a track. A parsed response holds views into the text it was given, so
// tests that read its header or body fields keep that text in a named string.
struct UrlCase {
  const char* text;
  int result;
  const char* url;
  const char* host;
  const char* port;
  const char* user;
  const char* password;
};

TEST(ParseUrl, NormalisesAndSplits) {
  // Pins the splitting rules. A missing or empty port becomes 554, and credentials leave the
  // normalised URL. In "u:p@ss@cam" the last @ ends the credentials and the first colon splits
  // them, giving "p@ss". IPv6 brackets stay in the URL but not in the host, which is meant for
  // connecting. No path, another scheme or an empty host gives -1.
  const UrlCase cases[] = {
      {"rtsp://10.0.0.5/live", 0, "rtsp://10.0.0.5:554/live", "10.0.0.5", "554", "", ""},
      {"rtsp://10.0.0.5:/a", 0, "rtsp://10.0.0.5:554/a", "10.0.0.5", "554", "", ""},
      {"rtsp://u:p@10.0.0.5:8554/a", 0, "rtsp://10.0.0.5:8554/a", "10.0.0.5", "8554", "u", "p"},
      {"rtsp://u@10.0.0.5:8554/a", 0, "rtsp://10.0.0.5:8554/a", "10.0.0.5", "8554", "u", ""},
      {"rtsp://u:p@ss@cam/x?y=1", 0, "rtsp://cam:554/x?y=1", "cam", "554", "u", "p@ss"},
      {"rtsp://[::1]:8554/a", 0, "rtsp://[::1]:8554/a", "::1", "8554", "", ""},
      {"rtsp://10.0.0.5", -1, "", "", "", "", ""},
      {"http://10.0.0.5/live", -1, "", "", "", "", ""},
      {"rtsp:///live", -1, "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    RtspUrl parts;
    EXPECT_EQ(c.result, tiny_rtsp::ParseUrl(c.text, parts)) << c.text;
    // For rejected URLs only the return code is checked; the empty strings in those rows promise
    // nothing about the fields.
    if (c.result != 0) continue;
    EXPECT_EQ(c.url, parts.url) << c.text;
    EXPECT_EQ(c.host, parts.host) << c.text;
    EXPECT_EQ(c.port, parts.port) << c.text;
    EXPECT_EQ(c.user, parts.user) << c.text;
    EXPECT_EQ(c.password, parts.password) << c.text;
  }
}

TEST(ParseRtspResponse, FramesByHeadersAndContentLength) {
  // The 5 of content-length covers "v=0" and its CR LF. The lower-case name and the two spaces
  // before 77 are deliberate: header lookup must ignore case and trim the value.
  const std::string whole = "RTSP/1.0 200 OK\r\nCSeq: 2\r\ncontent-length: 5\r\nSession:  77;timeout=60\r\n\r\nv=0\r\n";
  RtspResponse r;
  // Split anywhere: incomplete until the last byte is there.
  for (size_t cut = 1; cut < whole.size(); ++cut)
    EXPECT_EQ(ParseStatus::kIncomplete, ParseRtspResponse(whole.substr(0, cut), r)) << cut;
  // Followed by interleaved RTP: complete, and only its own bytes.
  const std::string with_rtp = whole + "$\x00\x00\x10";  // the views of r point into it
  ASSERT_EQ(ParseStatus::kComplete, ParseRtspResponse(with_rtp, r));
  // The caller uses whole_size to step over the response to whatever follows in the same read, so
  // it must not include any following byte.
  EXPECT_EQ(whole.size(), r.whole_size);
  EXPECT_EQ(200, r.status_code);
  EXPECT_EQ("v=0\r\n", r.body);
  EXPECT_EQ("2", r.Header("cseq"));
  EXPECT_EQ("77", SessionId(r.Header("Session")));

  // Without a Content-Length the response ends at the blank line and has no body.
  EXPECT_EQ(ParseStatus::kComplete, ParseRtspResponse("RTSP/1.0 401 Unauthorized\r\n\r\n", r));
  EXPECT_EQ(401, r.status_code);
  // These must be malformed rather than incomplete, since waiting for more bytes could never mend
  // them.
  EXPECT_EQ(ParseStatus::kMalformed, ParseRtspResponse("RTSX/1.0 200 OK\r\n\r\n", r));
  EXPECT_EQ(ParseStatus::kMalformed, ParseRtspResponse("RTSP/1.0 2x0 OK\r\n\r\n", r));
  EXPECT_EQ(ParseStatus::kMalformed, ParseRtspResponse("RTSP/1.0 200 OK\r\nContent-Length: -4\r\n\r\n", r));
  // 99999999999 does not fit in 32 bits, whose unsigned maximum is 4294967295; it must be refused,
  // not wrapped to a smaller length.
  EXPECT_EQ(ParseStatus::kMalformed, ParseRtspResponse("RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n", r));
  // A head of 70000 bytes with no blank line is refused, so a peer that never ends its head cannot
  // keep the session buffering.
  EXPECT_EQ(ParseStatus::kMalformed, ParseRtspResponse("RTSP/1.0 200 OK\r\n" + std::string(70000, 'x'), r));
}

// Cameras end lines with CR LF, a bare LF or a bare CR, some mixing them: each frames the same.
TEST(ParseRtspResponse, AnyOfTheThreeLineEnds) {
  struct Case {
    const char* name;
    std::string whole;
  };
  // The body is "v=0" plus a single line-end byte, hence 4. In the mixed case the head ends in CR
  // LF followed by a bare LF: the first pair closes the Session line and the LF alone is the blank
  // line.
  const Case cases[] = {
      {"LF", "RTSP/1.0 200 OK\nCSeq: 3\nContent-Length: 4\nSession: 9;timeout=20\n\nv=0\n"},
      {"CR", "RTSP/1.0 200 OK\rCSeq: 3\rContent-Length: 4\rSession: 9;timeout=20\r\rv=0\r"},
      {"mixed", "RTSP/1.0 200 OK\r\nCSeq: 3\nContent-Length: 4\rSession: 9;timeout=20\r\n\nv=0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtspResponse r;
    for (size_t cut = 1; cut < c.whole.size(); ++cut)
      EXPECT_EQ(ParseStatus::kIncomplete, ParseRtspResponse(c.whole.substr(0, cut), r)) << cut;
    // A second response follows directly, so whole_size is right only if parsing stops at the end
    // of the first body.
    const std::string followed = c.whole + "RTSP/1.0 200 OK\n";
    ASSERT_EQ(ParseStatus::kComplete, ParseRtspResponse(followed, r));
    EXPECT_EQ(c.whole.size(), r.whole_size);
    EXPECT_EQ("3", r.Header("CSeq"));
    EXPECT_EQ("9", SessionId(r.Header("Session")));
    EXPECT_EQ(4u, r.body.size());
  }
  // Without a body, a head whose last CR ended a read is whole; the LF that may follow is not
  // counted in it.
  RtspResponse r;
  // This head is 27 bytes: 17 for the status line, 9 for CSeq and the final CR. It is complete at
  // 27, and with the LF already present the size becomes 28.
  const std::string cut_head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r";
  ASSERT_EQ(ParseStatus::kComplete, ParseRtspResponse(cut_head, r));
  EXPECT_EQ(cut_head.size(), r.whole_size);
  ASSERT_EQ(ParseStatus::kComplete, ParseRtspResponse(cut_head + "\n", r));
  EXPECT_EQ(cut_head.size() + 1, r.whole_size);
}

TEST(SessionHeaders, TimeoutPublicMethodsAndBaseUrl) {
  EXPECT_EQ(20, SessionTimeoutSeconds("9;timeout=20"));
  EXPECT_EQ(5, SessionTimeoutSeconds("9 ; Timeout=5"));
  EXPECT_EQ(30, SessionTimeoutSeconds("9;mode=x;timeout=30"));
  // No digits, zero, a negative number, trailing characters and a number too large all fall back
  // to the default; "1e3" must not be read as 1.
  for (const char* none : {"9", "9;timeout=", "9;timeout=0", "9;timeout=-4", "9;timeout=1e3", "9;timeout=99999999999"})
    EXPECT_EQ(kDefaultSessionTimeoutS, SessionTimeoutSeconds(none)) << none;

  // Names match as whole list entries, with or without a space after the comma. A substring search
  // would wrongly find GET_PARAMETER in X_GET_PARAMETER.
  EXPECT_TRUE(ListsMethod("OPTIONS, DESCRIBE, GET_PARAMETER", "GET_PARAMETER"));
  EXPECT_TRUE(ListsMethod("GET_PARAMETER,PLAY", "GET_PARAMETER"));
  EXPECT_FALSE(ListsMethod("OPTIONS, SET_PARAMETER, PLAY", "GET_PARAMETER"));
  EXPECT_FALSE(ListsMethod("", "GET_PARAMETER"));
  EXPECT_FALSE(ListsMethod("X_GET_PARAMETER", "GET_PARAMETER"));

  struct BaseCase {
    const char* base;
    const char* location;
    const char* expected;
  };
  const std::string request = "rtsp://cam:554/live/ch1";
  // A location starting with a slash replaces the whole path of the request URL, while a bare name
  // replaces only what follows its last slash, so "ch1.sdp" takes the place of "ch1".
  const BaseCase cases[] = {
      {"rtsp://cam:554/b/", "rtsp://cam:554/l/", "rtsp://cam:554/b/"},  // Content-Base first
      {"", "rtsp://cam:554/live/ch1.sdp/", "rtsp://cam:554/live/ch1.sdp/"},
      {"", "/other/stream", "rtsp://cam:554/other/stream"},
      {"", "ch1.sdp", "rtsp://cam:554/live/ch1.sdp"},
      {"", "", "rtsp://cam:554/live/ch1"},  // neither: the request URL
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, BaseUrl(request, c.base, c.location)) << c.location;
}

TEST(ParseChallenges, AnyOrderSeveralSchemesAndUnquotedValues) {
  std::vector<AuthChallenge> c;
  // The comma inside the quoted nonce must not end the value, while the one before Basic starts a
  // new challenge. Scheme names come back in lower case; parameter values keep their case.
  ParseChallenges(R"(Digest nonce="n1, with comma", realm="R", stale=TRUE, Basic realm=plain)", c);
  ASSERT_EQ(2u, c.size());
  EXPECT_EQ("digest", c[0].scheme);
  EXPECT_EQ("n1, with comma", c[0].Param("nonce"));
  EXPECT_EQ("R", c[0].Param("realm"));
  EXPECT_EQ("TRUE", c[0].Param("stale"));
  EXPECT_EQ("basic", c[1].scheme);
  EXPECT_EQ("plain", c[1].Param("realm"));

  RtspAuthorizer auth;
  ASSERT_TRUE(auth.Challenge(c));
  EXPECT_EQ(RtspAuthorizer::Scheme::kDigest, auth.scheme());  // Digest wins over Basic
  // The parameter was written TRUE, so the comparison with "true" has to ignore case.
  EXPECT_TRUE(auth.stale());

  c.clear();
  ParseChallenges(R"(Basic realm="cam")", c);
  // The same authorizer is used again: a later challenge replaces the Digest scheme chosen before.
  ASSERT_TRUE(auth.Challenge(c));
  // Basic encodes "u:p:w", so a colon in the password goes through unchanged; the method and URI
  // play no part.
  EXPECT_EQ("Authorization: Basic dTpwOnc=\r\n", auth.Header("DESCRIBE", "rtsp://h/", "u", "p:w"));

  c.clear();
  ParseChallenges(R"(Digest realm="r", nonce="n", algorithm=SHA-256)", c);
  EXPECT_FALSE(auth.Challenge(c)) << "only MD5 digests are spoken";
}

TEST(Digest, MatchesRfc2617WithoutQop) {
  // HA1 = MD5("Mufasa:testrealm@host.com:Circle Of Life"), HA2 = MD5("GET:/dir/index.html").
  std::vector<AuthChallenge> c;
  // With no qop offered, the response is MD5(HA1:nonce:HA2), with no client nonce or counter in
  // it, so the expected header can be a fixed string.
  ParseChallenges(R"(Digest realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc")", c);
  RtspAuthorizer auth;
  ASSERT_TRUE(auth.Challenge(c));
  // The opaque value has to be sent back exactly as the server gave it.
  EXPECT_EQ(
      "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
      "response=\"670fd8c2df070c60b045671b8b24ff02\", opaque=\"5ccc\"\r\n",
      auth.Header("GET", "/dir/index.html", "Mufasa", "Circle Of Life"));
}

TEST(Base64, DecodesInGroupsOfFourAndTrims) {
  // Eight characters make two groups and six bytes. "aM48" gives 68 CE 3C, "gA==" gives 80 and two
  // padding bytes, which trimming removes to leave four.
  EXPECT_EQ((std::vector<uint8_t>{0x68, 0xCE, 0x3C, 0x80}), Base64Decode("aM48gA==", true));
  EXPECT_EQ((std::vector<uint8_t>{0x68, 0xCE, 0x3C, 0x80, 0, 0}), Base64Decode("aM48gA==", false));
  // "aM48gA" has one full group and two characters over, so only the first three bytes come out.
  EXPECT_EQ((std::vector<uint8_t>{0x68, 0xCE, 0x3C}), Base64Decode("aM48gA", true)) << "a short tail is ignored";
  EXPECT_EQ("dTpw", Base64Encode("u:p"));
  EXPECT_EQ("YQ==", Base64Encode("a"));
}

TEST(Sdp, MediaPayloadTypeControlAndUrls) {
  // Audio stands first and has its own control line, so a lookup that took the first control in
  // the text would return trackID=2 for the video.
  const std::string sdp =
      "v=0\r\nm=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n"
      "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\na=control:trackID=1\r\n";
  const SdpMedia video = FindSdpMedia(sdp, "video");
  EXPECT_EQ(97, video.payload_type);
  EXPECT_EQ("trackID=1", video.control);
  const SdpMedia audio = FindSdpMedia(sdp, "audio");
  // 0 is a valid payload type, so it cannot stand for a missing media section; that is what
  // present tells.
  EXPECT_EQ(0, audio.payload_type);
  EXPECT_EQ("trackID=2", audio.control);
  EXPECT_FALSE(FindSdpMedia("v=0\r\nm=video 0 RTP/AVP 96\r\n", "audio").present);
  EXPECT_EQ("", FindSdpMedia("m=video 0 RTP/AVP 96\r\nm=audio 0 RTP/AVP 8\r\na=control:a\r\n", "video").control)
      << "a control line of the next media is not the video's";

  // Exactly one slash joins base and control, whether or not the base ends in one. An absolute
  // control URL replaces the base altogether, and "*" stands for the base itself.
  EXPECT_EQ("rtsp://h:554/a/trackID=1", ControlUrl("rtsp://h:554/a/", "trackID=1"));
  EXPECT_EQ("rtsp://h:554/a/trackID=1", ControlUrl("rtsp://h:554/a", "trackID=1"));
  EXPECT_EQ("rtsp://o:554/x/t1", ControlUrl("rtsp://h:554/a", "rtsp://o:554/x/t1"));
  EXPECT_EQ("rtsp://h:554/a", ControlUrl("rtsp://h:554/a", "*"));
}

}  // namespace
}  // namespace streamor
