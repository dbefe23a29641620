#pragma once
// tiny_rtsp: the RTSP 1.0 client of one camera stream. One TCP connection carries the requests
// (OPTIONS, DESCRIBE, SETUP video, optional SETUP audio, PLAY, TEARDOWN), their responses and
// the interleaved RTP media. A 401 is answered with the session's own user and password
// (Digest preferred over Basic) by resending the refused request; every later request then
// carries credentials for its own method and URI. A watchdog thread opens the stream, reopens it
// after 6000 ms without a frame, and keeps the playing session alive every half of its timeout
// (GET_PARAMETER when OPTIONS listed it, else OPTIONS).
//
// Threads: while it runs, the watchdog thread runs Open and Close (and so sends OPTIONS and
// TEARDOWN); open, close and destroy come from the library caller's thread, under control_lock_:
// they stop and join the watchdog first, then run Close themselves on the caller's thread. The
// session's parse thread is tiny_tcp's receive thread: it reads the socket into the ring, handles
// responses (sending DESCRIBE, SETUP and PLAY) and delivers frames, from Open to Close.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "compat/types.h"
#include "media/streamor/rtsp_auth.h"
#include "media/streamor/tiny_h264.h"
#include "media/streamor/tiny_ring.h"
#include "media/streamor/tiny_tcp.h"

namespace streamor {

// The session's frame callback: type 1 (video), the Annex-B frame, its length, the context
// given at creation, key flag 1 or 0, and the RTP timestamp as a 64-bit value (low, high word).
using TRtspFrameCallback = int(COMPAT_STDCALL*)(int type, const void* data, int length, void* context, int keyFlag,
                                                unsigned timestampLow, unsigned timestampHigh);

// What the library's exports call.
class tiny_rtsp_i {
 public:
  virtual ~tiny_rtsp_i() = default;
  // Hands the stream to the watchdog and returns 0 at once; an open stream is closed first.
  virtual int open(const char* url, HWND window, const char* user, const char* password) = 0;
  // Stops the watchdog, sends TEARDOWN, stops the parse thread and disconnects: 0.
  virtual int close() = 0;
  virtual int reserved1(int value) = 0;
  virtual int reserved2() = 0;
  virtual int reserved3(int value) = 0;
  // -1: this library has no audio output.
  virtual int set_volume(unsigned volume) = 0;
  // Closes the stream; the owner frees the object.
  virtual int destroy() = 0;
};

// Parts of a URL: "rtsp://[user[:password]@]host[:port]/path".
struct RtspUrl {
  std::string url;  // without user info, with the port ("rtsp://10.0.0.5:554/live")
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  bool has_user_info = false;
};

class tiny_rtsp final : public tiny_rtsp_i, private tiny_tcp_sink {
 public:
  static constexpr int kWatchdogPeriodMs = 1000;
  static constexpr int kSilenceMs = 6000;
  static constexpr size_t kMaxRequestSize = 4096;

  tiny_rtsp(TRtspFrameCallback callback, void* context);
  ~tiny_rtsp() override;

  int open(const char* url, HWND window, const char* user, const char* password) override;
  int close() override;
  int reserved1(int) override { return 0; }
  int reserved2() override { return 0; }
  int reserved3(int) override { return 0; }
  int set_volume(unsigned) override { return -1; }
  int destroy() override { return close(); }

  // 0 and the parts, or -1 when the text is not "rtsp://" with a "/" after the host.
  static int ParseUrl(const std::string& text, RtspUrl& out);

  // One parser pass over a received block, as if it had been read from the socket (public for
  // tests that feed bytes without a socket).
  void ParseReceived(const void* data, int length);

  // Back to the stream state of a fresh open, without a connection (tests and fuzzing, while
  // not connected).
  void ResetForTest();

  // For tests and diagnostics.
  int cseq() const;
  bool play_started() const { return play_started_.load(); }
  size_t ring_capacity() const { return ring_.capacity(); }
  const tiny_h264& depacketizer() const { return h264_; }

 private:
  int Open(const std::string& url, const std::string& user, const std::string& password);
  void Close();
  // Tells the watchdog to end and joins it: false when none ran. Caller holds control_lock_.
  bool StopWatchdog();
  void WatchdogThread();
  // How long the watchdog may sleep before its next due work, at most kWatchdogPeriodMs.
  int WatchdogWaitMs();
  // Sends the keep-alive of a playing session when it is due (watchdog thread).
  void KeepAliveIfDue();
  // The receive thread's sink: reads land in the ring, then the buffered bytes are parsed.
  std::span<uint8_t> ReadSpace() override;
  void Received(size_t n) override;
  // Parses what the ring holds: responses and whole interleaved packets, until what is left is
  // incomplete (or unusable).
  void ParseBuffered();
  // Returns false when the pass must end (incomplete or unusable data).
  bool HandleResponse();
  void OnResponse(const RtspResponse& response, std::string_view text);

  // The request senders; each returns the tiny_tcp::Send result. Callers hold request_lock_.
  int SendRequest(const char* method, const std::string& uri, const char* command, const std::string& extra);
  int SendOptions();
  int SendDescribe();
  int SendSetupVideo();
  int SendSetupAudio();
  int SendPlay();
  int SendTeardown();
  int SendKeepAlive();
  int Resend(const std::string& command);

  static void OnFrame(void* self, const uint8_t* data, size_t length, bool is_key, uint32_t timestamp);
  static uint64_t NowMs();

  const TRtspFrameCallback callback_;
  void* const callback_context_;

  std::mutex control_lock_;  // serialises open, close and destroy from the caller's threads

  // Given to open, read by the watchdog (written only while the watchdog is stopped). The
  // credentials belong to the camera (host and port) they were given for: an open of another
  // camera without credentials forgets them.
  std::string open_url_;
  std::string open_user_;
  std::string open_password_;
  std::string open_credentials_host_;
  bool is_open_ = false;  // watchdog thread only: the last Open succeeded

  // The watchdog and its auto-reset wake-up.
  std::atomic<bool> watchdog_running_{false};
  boost::thread watchdog_thread_;
  std::mutex wake_lock_;
  std::condition_variable wake_;
  bool wake_signalled_ = false;  // guarded by wake_lock_

  // Request state, used by the watchdog thread and the parse (receive) thread.
  // Guards the request state below (all of it; the comments name the fields that other threads
  // also read).
  mutable std::mutex request_lock_;
  int cseq_ = 1;              // guarded by request_lock_; never reset
  std::string last_command_;  // guarded by request_lock_
  std::string url_;           // guarded by request_lock_
  std::string base_url_;
  std::string video_control_url_;
  std::string audio_control_url_;
  std::string video_control_path_;
  std::string audio_control_path_;
  int audio_payload_type_ = 8;
  std::string session_id_;
  bool has_get_parameter_ = false;                             // the server's Public header lists GET_PARAMETER
  int keepalive_interval_ms_ = kDefaultSessionTimeoutS * 500;  // half the session's timeout
  uint64_t next_keepalive_ms_ = 0;                             // 0 until PLAY is answered
  std::string user_;
  std::string password_;
  RtspAuthorizer auth_;     // guarded by request_lock_
  std::string sent_nonce_;  // guarded by request_lock_: nonce of the last authorised request
  bool sent_auth_ = false;  // guarded by request_lock_: the last request carried credentials
  int auth_retries_ = 0;    // guarded by request_lock_: 401s answered for the current request

  std::atomic<uint64_t> last_frame_tick_{0};  // ms; written by the parse (receive) thread
  std::atomic<bool> play_started_{false};

  // The receive thread only (Open resets them before it connects).
  tiny_h264 h264_;
  tiny_ring ring_{h264_.buffer(), tiny_h264::buffer_capacity()};  // in h264_'s frame buffer
  std::string response_text_;

  // Last, so that it goes first: its receive thread parses into the members above.
  tiny_tcp tcp_{*this};
};

}  // namespace streamor
