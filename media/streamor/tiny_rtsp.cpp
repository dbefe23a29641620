/*
 * Runs one RTSP session from connect to PLAY and hands finished video frames to a callback. The
 * watchdog thread calls Open, which sends only OPTIONS; after that the receive thread carries the
 * handshake on, as each 200 makes OnResponse pick the next request from last_command_. The same
 * thread passes interleaved packets to the depacketizer, whose frames return through OnFrame and
 * refresh last_frame_tick_, by which the watchdog decides whether to reopen. Senders run with
 * request_lock_ held, while control_lock_ keeps open and close apart.
 */
#include "media/streamor/tiny_rtsp.h"

#include <chrono>

#include <algorithm>
#include <cstdio>

#include "media/streamor/DebugLine.h"

#include "compat/ascii.h"

namespace streamor {
namespace {

// Has no CRLF of its own: the format in SendRequest adds it.
constexpr const char* kUserAgent = "User-Agent: rtsp win32 client version 1.0";
// Counts 401s since the last 200: three may lead to a resend, the fourth ends the attempts.
constexpr int kMaxAuthRetries = 3;

}  // namespace

tiny_rtsp::tiny_rtsp(TRtspFrameCallback callback, void* context)
    : callback_(callback), callback_context_(context), h264_(&tiny_rtsp::OnFrame, this) {}

tiny_rtsp::~tiny_rtsp() {
  // Both threads use the members, so they must have ended before any member is destroyed.
  close();
}

// A steady clock, so setting the system time neither triggers a reopen nor delays a keep-alive.
uint64_t tiny_rtsp::NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int tiny_rtsp::cseq() const {
  std::lock_guard lock(request_lock_);
  return cseq_;
}

// Leaves the URLs, session id and CSeq alone. With last_command_ empty, a 200 fed in afterwards
// sends no request.
void tiny_rtsp::ResetForTest() {
  play_started_ = false;
  h264_.Reset();
  ring_.Clear();
  std::lock_guard lock(request_lock_);
  last_command_.clear();
  auth_.Reset();
}

int tiny_rtsp::ParseUrl(const std::string& text, RtspUrl& out) {
  out = RtspUrl{};
  constexpr std::string_view kScheme = "rtsp://";
  const size_t scheme = text.find(kScheme);
  if (scheme == std::string::npos) return -1;
  const std::string rest = text.substr(scheme + kScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return -1;
  std::string authority = rest.substr(0, slash);
  const std::string path = rest.substr(slash);  // from the "/" on
  // The last "@" and, below, the first ":" are the separators, so a password may contain both:
  // "a:b@c@host" gives user "a" and password "b@c".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string user_info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    out.has_user_info = true;
    const size_t colon = user_info.find(':');
    out.user = user_info.substr(0, colon);
    if (colon != std::string::npos) out.password = user_info.substr(colon + 1);
  }
  // "[::1]:8554" keeps its brackets in the URL but not in the host.
  size_t colon = std::string::npos;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return -1;
    // For "[::1]:8554" close is 4, so three characters from index 1 give "::1", and the port's
    // colon is at 5. Searching for the first ":" would cut the address itself.
    out.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') colon = close + 1;
  } else {
    colon = authority.find(':');
    out.host = authority.substr(0, colon);
  }
  if (out.host.empty()) return -1;
  const std::string host_text = authority.substr(0, colon);
  out.port = colon == std::string::npos ? "" : authority.substr(colon + 1);
  // Covers both a missing port and a bare "host:".
  if (out.port.empty()) out.port = "554";
  out.url = "rtsp://" + host_text + ":" + out.port + path;
  return 0;
}

// Returns 0 before anything is connected: a bad URL or an unreachable camera shows up only in the
// debug log, and the watchdog tries again. The open_ fields can be written without a lock because
// no watchdog runs at this point.
int tiny_rtsp::open(const char* url, HWND, const char* user, const char* password) {
  std::lock_guard control(control_lock_);
  // A second open without a close would leave two watchdogs on one session.
  if (StopWatchdog()) Close();
  open_url_ = url != nullptr ? url : "";
  RtspUrl parts;
  const std::string host = ParseUrl(open_url_, parts) == 0 ? parts.host + ":" + parts.port : "";
  if (user != nullptr && *user != '\0') {
    // An empty password is a password: cameras ship with "admin" and none.
    open_user_ = user;
    open_password_ = password != nullptr ? password : "";
    open_credentials_host_ = host;
  } else if (host != open_credentials_host_) {
    open_user_.clear();
    open_password_.clear();
    open_credentials_host_.clear();
  }
  // Sends the first watchdog pass to Open instead of the keep-alive branch.
  is_open_ = false;
  {
    std::lock_guard lock(wake_lock_);
    wake_signalled_ = true;  // the first pass runs at once
  }
  // Must be set before the thread starts, since its loop tests this first.
  watchdog_running_ = true;
  watchdog_thread_ = boost::thread([this] { WatchdogThread(); });
  return 0;
}

int tiny_rtsp::close() {
  std::lock_guard control(control_lock_);
  // The watchdog goes first; still running, it could reopen the stream right after Close.
  StopWatchdog();
  Close();
  is_open_ = false;
  return 0;
}

// The flag is cleared before the wake-up, so the woken thread sees it and leaves. Setting
// wake_signalled_ under wake_lock_ keeps the signal from being lost between the watchdog's test
// and its sleep. The join waits out an Open or Close in progress.
bool tiny_rtsp::StopWatchdog() {
  if (!watchdog_thread_.joinable()) return false;
  watchdog_running_ = false;
  {
    std::lock_guard lock(wake_lock_);
    wake_signalled_ = true;
  }
  wake_.notify_one();
  watchdog_thread_.join();
  return true;
}

// A keep-alive due in 300 ms gives 300, one due in 30 s gives 1000, so the silence check still
// runs about once a second.
int tiny_rtsp::WatchdogWaitMs() {
  std::lock_guard lock(request_lock_);
  if (next_keepalive_ms_ == 0) return kWatchdogPeriodMs;
  const uint64_t now = NowMs();
  // Also keeps the unsigned subtraction below from wrapping.
  if (next_keepalive_ms_ <= now) return 0;
  return static_cast<int>(std::min<uint64_t>(next_keepalive_ms_ - now, kWatchdogPeriodMs));
}

void tiny_rtsp::KeepAliveIfDue() {
  std::lock_guard lock(request_lock_);
  if (next_keepalive_ms_ == 0 || !play_started_) return;
  const uint64_t now = NowMs();
  if (now < next_keepalive_ms_) return;
  // Counted from now, not from the missed due time, so a late pass sends one keep-alive rather
  // than several in a row.
  next_keepalive_ms_ = now + static_cast<uint64_t>(keepalive_interval_ms_);
  SendKeepAlive();
}

void tiny_rtsp::WatchdogThread() {
  while (watchdog_running_.load()) {
    const int wait_ms = WatchdogWaitMs();
    {
      std::unique_lock lock(wake_lock_);
      // The predicate absorbs spurious wake-ups and catches a signal set before the wait began.
      wake_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return wake_signalled_; });
      wake_signalled_ = false;
    }
    // Tested again after the sleep, so that a stop request does not lead to one more reopen.
    if (!watchdog_running_.load()) break;
    // Read before the clock: a frame arriving in between could otherwise make the unsigned
    // difference wrap and look like a long silence.
    const uint64_t last = last_frame_tick_.load();
    // is_open_ means only that the connection was made. A handshake that stalls, for example on
    // refused credentials, brings no frames and so ends here too.
    if (is_open_ && NowMs() - last < static_cast<uint64_t>(kSilenceMs)) {
      KeepAliveIfDue();
      continue;
    }
    if (is_open_) DebugLine("no frame for %d ms, reopening %s", kSilenceMs, open_url_.c_str());
    Close();
    is_open_ = Open(open_url_, open_user_, open_password_) == 0;
  }
}

// Expects a disconnected session: the depacketizer and the ring are reset without a lock, which
// holds only while no receive thread runs. The ring lies in the depacketizer's buffer, so both
// start empty together.
int tiny_rtsp::Open(const std::string& url, const std::string& user, const std::string& password) {
  play_started_ = false;
  h264_.Reset();
  ring_.Clear();
  RtspUrl parts;
  if (ParseUrl(url, parts) != 0) {
    DebugLine("rtsp open: bad url %s", url.c_str());
    return -1;
  }
  {
    std::lock_guard lock(request_lock_);
    url_ = parts.url;
    base_url_ = url_;
    session_id_.clear();
    has_get_parameter_ = false;
    // Seconds times 500 is half the timeout in milliseconds; it applies until a SETUP response
    // replaces it.
    keepalive_interval_ms_ = kDefaultSessionTimeoutS * 500;
    next_keepalive_ms_ = 0;
    auth_.Reset();
    sent_auth_ = false;
    auth_retries_ = 0;
    // Only what this open was given: never the credentials of an earlier camera.
    if (!user.empty()) {
      // Credentials given to open win over those in the URL.
      user_ = user;
      password_ = password;
    } else if (parts.has_user_info && !parts.user.empty()) {
      user_ = parts.user;
      password_ = parts.password;
    } else {
      user_.clear();
      password_.clear();
    }
  }
  // request_lock_ is released during the connect, so a caller of cseq() does not wait for the
  // network.
  if (tcp_.Connect(parts.host.c_str(), parts.port.c_str()) != 0) {
    DebugErrorLine("rtsp open: connect to %s:%s failed", parts.host.c_str(), parts.port.c_str());
    return -1;
  }
  // A fresh session has the whole silence time to deliver its first key frame.
  last_frame_tick_ = NowMs();
  std::lock_guard lock(request_lock_);
  // The result is not checked: if the request never leaves, no frame comes and the silence time
  // leads to a reopen.
  SendOptions();
  return 0;
}

void tiny_rtsp::Close() {
  {
    // The lock covers the TEARDOWN only. The receive thread takes it in OnResponse, so holding it
    // while Disconnect joins that thread would deadlock.
    std::lock_guard lock(request_lock_);
    if (tcp_.running()) SendTeardown();
  }
  play_started_ = false;
  last_frame_tick_ = 0;
  // Joins the receive thread: no parsing, and so no frame call, is in flight once it returns.
  tcp_.Disconnect();
}

std::span<uint8_t> tiny_rtsp::ReadSpace() {
  // The floor is the frame's end plus room for the parameter sets, so a read never lands on bytes
  // of the frame being assembled.
  std::span<uint8_t> room = ring_.Space(tiny_tcp::kReadSize, h264_.frame_length() + h264_.RoomAhead());
  if (room.empty()) {
    DebugLine("receive ring full, %d bytes dropped", static_cast<int>(ring_.size()));
    ring_.Clear();
    room = ring_.Space(tiny_tcp::kReadSize, h264_.frame_length() + h264_.RoomAhead());
  }
  return room;
}

void tiny_rtsp::Received(size_t n) {
  ring_.Commit(n);
  ParseBuffered();
}

void tiny_rtsp::ParseReceived(const void* data, int length) {
  if (length <= 0) return;
  if (ring_.Write(data, static_cast<size_t>(length), h264_.frame_length() + h264_.RoomAhead()) < 0) {
    DebugLine("receive ring full, %d bytes dropped", static_cast<int>(ring_.size()) + length);
    ring_.Clear();
    return;
  }
  ParseBuffered();
}

// The first byte decides: "$" starts an interleaved packet, "R" a response. Incomplete data stays
// in the ring and is looked at again from its start after the next read.
void tiny_rtsp::ParseBuffered() {
  while (ring_.size() > 0) {
    const uint8_t first = ring_.At(0);
    if (first == '$') {
      if (ring_.size() < 4) return;
      // The length is big-endian and leaves out the 4-byte prefix: bytes 0x05 0x78 are 1400, so
      // the whole packet is 1404 bytes.
      const size_t size = 4 + ((static_cast<size_t>(ring_.At(2)) << 8) | ring_.At(3));
      if (ring_.size() < size) return;
      // The packet's payloads move down into the frame in front of it: it must lie far enough
      // behind the frame's end for what it adds. Normally the gap the headers of earlier packets
      // left is enough; else the buffered bytes move up, and where the frame buffer cannot take
      // that, the frame is dropped.
      const size_t room = h264_.RoomForPacket(ring_.Contiguous(size), size);
      if (!ring_.MoveUp(h264_.frame_length() + room)) {
        h264_.Drop();
        if (!ring_.MoveUp(room)) {
          DebugLine("receive ring full, %d bytes dropped", static_cast<int>(ring_.size()));
          ring_.Clear();
          return;
        }
      }
      // The pointer is fetched anew because MoveUp may have moved the packet. It is skipped only
      // afterwards, as its payload is read in place.
      h264_.ProcessPacket(ring_.Contiguous(size), size);
      ring_.Skip(size);
    } else if (first == 'R') {
      if (!HandleResponse()) return;
    } else if (first == '\n' || first == '\r') {
      ring_.Skip(1);  // the LF of a head that ended in a CR at the end of a read, or a blank line
    } else {
      DebugLine("get dirty data");
      return;
    }
  }
}

bool tiny_rtsp::HandleResponse() {
  DebugLine("get rtsp cmd data");
  // The copy may run on into packets behind the response; only whole_size bytes are consumed
  // below.
  const size_t n = std::min(ring_.size(), kMaxResponseSize);
  response_text_.resize(n);
  ring_.Peek(response_text_.data(), n);
  RtspResponse response;
  switch (ParseRtspResponse(response_text_, response)) {
    case ParseStatus::kIncomplete:
      return false;
    case ParseStatus::kMalformed:
      DebugLine("bad rtsp response of %d bytes dropped", static_cast<int>(ring_.size()));
      // Without a valid head the end of the response is unknown, so everything buffered goes.
      ring_.Clear();
      return false;
    case ParseStatus::kComplete:
      break;
  }
  ring_.Skip(response.whole_size);
  OnResponse(response, response_text_);
  return true;
}

// A response is matched to last_command_, not by its CSeq. Answers to "keepalive" and
// "do_teardown" match no branch, so a 200 for them only resets the retry count.
void tiny_rtsp::OnResponse(const RtspResponse& response, std::string_view text) {
  std::lock_guard lock(request_lock_);
  if (response.status_code == 200) {
    auth_retries_ = 0;
    if (last_command_ == "options") {
      has_get_parameter_ = ListsMethod(response.Header("Public"), "GET_PARAMETER");
      SendDescribe();
    } else if (last_command_ == "describe") {
      const std::string_view sdp = response.body.empty() ? text : response.body;
      base_url_ = BaseUrl(url_, response.Header("Content-Base"), response.Header("Content-Location"));
      const SdpMedia audio = FindSdpMedia(sdp, "audio");
      // An empty audio path later makes the video SETUP go straight to PLAY.
      audio_control_path_ = audio.present ? audio.control : "";
      if (audio.payload_type >= 0) audio_payload_type_ = audio.payload_type;
      audio_control_url_ = ControlUrl(base_url_, audio_control_path_);
      const SdpMedia video = FindSdpMedia(sdp, "video");
      video_control_path_ = video.control;
      if (video.payload_type >= 0) h264_.SetVideoPayloadType(video.payload_type);
      video_control_url_ = ControlUrl(base_url_, video_control_path_);
      h264_.AddSdpParameterSets(sdp);
      SendSetupVideo();
    } else if (last_command_ == "setup_video") {
      session_id_ = std::string(SessionId(response.Header("Session")));
      // A header with "timeout=60" gives 60 * 500 = 30000 ms between keep-alives.
      keepalive_interval_ms_ = SessionTimeoutSeconds(response.Header("Session")) * 500;
      if (!audio_control_path_.empty())
        SendSetupAudio();
      else
        SendPlay();
    } else if (last_command_ == "setup_audio") {
      session_id_ = std::string(SessionId(response.Header("Session")));
      SendPlay();
    } else if (last_command_ == "do_play") {
      play_started_ = true;
      // Arms the keep-alive: KeepAliveIfDue sends nothing until both this and play_started_ are
      // set.
      next_keepalive_ms_ = NowMs() + static_cast<uint64_t>(keepalive_interval_ms_);
    }
    return;
  }
  if (response.status_code == 401) {
    std::vector<AuthChallenge> challenges;
    // A server may send one header per scheme, so all are collected before one is chosen.
    for (const auto& [name, value] : response.headers)
      if (compat::AsciiEqualNoCase(name, "WWW-Authenticate")) ParseChallenges(value, challenges);
    if (user_.empty() && password_.empty()) {
      DebugLine("rtsp %s: authentication required, no credentials", last_command_.c_str());
      return;
    }
    if (!auth_.Challenge(challenges)) {
      DebugLine("rtsp %s: no supported authentication scheme", last_command_.c_str());
      return;
    }
    // The same nonce returned for a request that carried credentials, and not marked stale, means
    // they were refused; resending would only repeat that. A new or stale nonce is worth another
    // try.
    const bool same_challenge = sent_auth_ && !auth_.stale() && auth_.nonce() == sent_nonce_;
    if (same_challenge || ++auth_retries_ > kMaxAuthRetries) {
      DebugErrorLine("rtsp %s: credentials refused", last_command_.c_str());
      return;
    }
    Resend(last_command_);
    return;
  }
  // Any other status is only logged; if frames stay away, the watchdog reopens.
  DebugLine("rtsp %s answered %d", last_command_.c_str(), response.status_code);
}

// OnResponse passes last_command_ itself, which SendRequest overwrites, so command must not be
// read after a sender has run.
int tiny_rtsp::Resend(const std::string& command) {
  if (command == "options") return SendOptions();
  if (command == "describe") return SendDescribe();
  if (command == "setup_video") return SendSetupVideo();
  if (command == "setup_audio") return SendSetupAudio();
  if (command == "do_play") return SendPlay();
  if (command == "keepalive") return SendKeepAlive();
  return -1;
}

// Each line in extra must bring its own CRLF; the last CRLF of the format is the blank line that
// ends the head. Authorization is built anew each time because it depends on method and URI.
int tiny_rtsp::SendRequest(const char* method, const std::string& uri, const char* command, const std::string& extra) {
  const std::string authorization = auth_.Header(method, uri, user_, password_);
  char buffer[kMaxRequestSize];
  const int n = std::snprintf(buffer, sizeof buffer, "%s %s RTSP/1.0\r\nCSeq: %d\r\n%s%s\r\n%s\r\n", method,
                              uri.c_str(), cseq_, authorization.c_str(), kUserAgent, extra.c_str());
  // snprintf returns the length it needed, so a value of 4096 or more means the text was cut; 4095
  // still fits. A refused request leaves cseq_ and last_command_ unchanged.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) {
    DebugErrorLine("rtsp %s request longer than %d bytes refused", method, static_cast<int>(sizeof buffer) - 1);
    return -1;
  }
  ++cseq_;
  last_command_ = command;
  // Kept for the next 401, where OnResponse compares the new nonce with this one.
  sent_auth_ = !authorization.empty();
  sent_nonce_ = auth_.nonce();
  return tcp_.Send(std::make_shared<tiny_mb>(buffer, static_cast<size_t>(n)));
}

int tiny_rtsp::SendOptions() {
  return SendRequest("OPTIONS", url_, "options", "");
}

int tiny_rtsp::SendDescribe() {
  return SendRequest("DESCRIBE", url_, "describe", "Accept: application/sdp\r\n");
}

int tiny_rtsp::SendSetupVideo() {
  // No Session header yet: the answer to this request brings the id. Channels 0-1 are for video,
  // 2-3 for audio.
  return SendRequest("SETUP", video_control_url_, "setup_video", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
}

int tiny_rtsp::SendSetupAudio() {
  return SendRequest("SETUP", audio_control_url_, "setup_audio",
                     "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: " + session_id_ + "\r\n");
}

int tiny_rtsp::SendPlay() {
  // Sent to the base URL, so one PLAY starts every track that was set up.
  return SendRequest("PLAY", base_url_, "do_play", "Session: " + session_id_ + "\r\nRange: npt=0.000-\r\n");
}

int tiny_rtsp::SendTeardown() {
  return SendRequest("TEARDOWN", base_url_, "do_teardown", "Session: " + session_id_ + "\r\n");
}

// Recorded as "keepalive" even when the method is OPTIONS; under "options" the 200 would make
// OnResponse send DESCRIBE and start the handshake over.
int tiny_rtsp::SendKeepAlive() {
  const std::string session = "Session: " + session_id_ + "\r\n";
  if (has_get_parameter_) return SendRequest("GET_PARAMETER", base_url_, "keepalive", session);
  return SendRequest("OPTIONS", url_, "keepalive", session);
}

// Runs on the receive thread inside ProcessPacket, so a slow callback holds up reading from the
// socket, and the data must be copied if it is needed after the return.
void tiny_rtsp::OnFrame(void* self, const uint8_t* data, size_t length, bool is_key, uint32_t timestamp) {
  auto* session = static_cast<tiny_rtsp*>(self);
  // Stored before the null test, so a session without a callback still counts as alive.
  session->last_frame_tick_.store(NowMs(), std::memory_order_relaxed);
  if (session->callback_ == nullptr) return;
  // The 64-bit timestamp is the 32-bit RTP value sign-extended.
  const unsigned high = (timestamp & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0u;
  session->callback_(1, data, static_cast<int>(length), session->callback_context_, is_key ? 1 : 0, timestamp, high);
}

}  // namespace streamor
