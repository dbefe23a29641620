// The session and the exports against a scripted peer on loopback: byte-exact hard cases of
// framing and authentication, and the TCP client's reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>

#include "compat/debug.h"
#include "media/streamor/Streamor.h"
#include "media/streamor/rtsp_auth.h"
#include "media/streamor/tests/RtpPackets.h"
#include "media/streamor/tests/ScriptedPeer.h"
#include "media/streamor/tiny_h264.h"
#include "media/streamor/tiny_tcp.h"
#include "tests/support/Wait.h"

namespace streamor {
namespace {

using namespace streamor::test;
using namespace std::chrono_literals;

const std::string kSdp =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkDxWg=,aM48gA==\r\na=control:trackID=1\r\n";

// An IDR in three FU-A fragments, then two P frames (one with CSRCs, one with an extension).
Bytes StreamStart(uint32_t timestamp) {
  uint16_t seq = 1;
  return Concat(
      {Packet({.sequence = seq++, .timestamp = timestamp}, Concat({{0x7C, 0x85}, Fill(1000, 0xA1)})),
       Packet({.sequence = seq++, .timestamp = timestamp}, Concat({{0x7C, 0x05}, Fill(1000, 0xA2)})),
       Packet({.sequence = seq++, .timestamp = timestamp, .marker = true}, Concat({{0x7C, 0x45}, Fill(1000, 0xA3)})),
       Packet({.sequence = seq++, .timestamp = timestamp + 3000, .marker = true, .csrc_count = 2},
              Concat({{0x41}, Fill(500, 0xB1)})),
       Packet({.sequence = seq++, .timestamp = timestamp + 6000, .marker = true, .extension_words = 3},
              Concat({{0x41}, Fill(500, 0xB2)}))});
}

Bytes IdrOfStreamStart() {
  return Concat({kStore, kStartCode, {0x65}, Fill(1000, 0xA1), Fill(1000, 0xA2), Fill(1000, 0xA3), kStore});
}

struct Delivered {
  Bytes data;
  TFrameInfo info;
};

// Frames of one session, taken on its parse (receive) thread.
class Receiver {
 public:
  Receiver() {
    for (int i = 0; i < 8 && slot_ < 0; ++i) {
      Receiver* expected = nullptr;
      if (slots_[i].compare_exchange_strong(expected, this)) slot_ = i;
    }
    EXPECT_EQ(0, Smr_Init(&handle));
    // value2 picks the receiver out of a small table, as a caller's int would.
    EXPECT_EQ(0, Smr_SetCallback(handle, 7, slot_, &Receiver::OnFrame));
  }
  ~Receiver() {
    Smr_Deinit(&handle);
    slots_[slot_] = nullptr;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  bool Wait(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
  }
  std::vector<Delivered> Frames() {
    std::lock_guard lock(lock_);
    return frames_;
  }

  int handle = 0;

 private:
  static int COMPAT_STDCALL OnFrame(int value1, int value2, int type, const void* data, TFrameInfo* info) {
    Receiver* self = slots_[value2].load();
    const auto* bytes = static_cast<const uint8_t*>(data);
    {
      std::lock_guard lock(self->lock_);
      if (value1 == 7 && type == 1) self->frames_.push_back({Bytes(bytes, bytes + info->dataLength), *info});
    }
    self->changed_.notify_all();
    return 0;
  }

  static inline std::atomic<Receiver*> slots_[8];
  int slot_ = -1;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Delivered> frames_;  // guarded by lock_
};

// How the scripted camera answers the request chain.
struct Camera {
  std::string line_end = "\r\n";
  bool content_location = false;  // the DESCRIBE answer names its base in Content-Location alone
  std::string session = "4711;timeout=60";
  std::string public_methods = "DESCRIBE, SETUP, TEARDOWN, PLAY";
};

// Answers the request chain; play_tail goes out in the same write as the PLAY response.
void AnswerChain(ScriptedPeer& peer, const ScriptedPeer::Request& r, const Bytes& play_tail,
                 const Camera& camera = {}) {
  std::string text;
  if (r.method == "OPTIONS") {
    text = Response(r.cseq, "200 OK", "Public: " + camera.public_methods + "\r\n");
  } else if (r.method == "DESCRIBE") {
    const std::string base = camera.content_location ? "Content-Location: " + peer.Url() + ".sdp/\r\n"
                                                     : "Content-Base: " + peer.Url() + "/\r\n";
    text = Response(r.cseq, "200 OK", base + "Content-Type: application/sdp\r\n", WithLineEnds(kSdp, camera.line_end));
  } else if (r.method == "SETUP") {
    text = Response(r.cseq, "200 OK", "Session: " + camera.session + "\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n");
  } else if (r.method == "PLAY") {
    text = Response(r.cseq, "200 OK", "Session: 4711\r\n");
  } else if (r.method == "TEARDOWN" || r.method == "GET_PARAMETER") {
    text = Response(r.cseq);
  }
  if (text.empty()) return;
  text = WithLineEnds(text, camera.line_end);
  if (r.method == "PLAY") {
    peer.Send(Concat({Bytes(text.begin(), text.end()), play_tail}));
  } else {
    peer.Send(text);
  }
}

TEST(Session, SplitResponseAndResponseWithRtpInOneRead) {
  ScriptedPeer peer([](ScriptedPeer& p, const ScriptedPeer::Request& r) {
    if (r.method == "OPTIONS") {
      const std::string whole = Response(r.cseq, "200 OK", "Public: DESCRIBE\r\n");
      p.Send(whole.substr(0, 20));
      std::this_thread::sleep_for(30ms);
      p.Send(whole.substr(20));
      return;
    }
    AnswerChain(p, r, StreamStart(2000000000u));
  });
  Receiver receiver;
  ASSERT_EQ(receiver.handle, Smr_OpenStream(receiver.handle, peer.Url().c_str(), 0, 0, nullptr, nullptr));
  ASSERT_TRUE(receiver.Wait(3, 30s));
  const auto frames = receiver.Frames();
  EXPECT_EQ(IdrOfStreamStart(), frames[0].data);
  EXPECT_EQ(1, frames[0].info.frameKind);
  EXPECT_EQ(0u, frames[0].info.timestamp) << "a first timestamp above 1000000000 becomes the base";
  EXPECT_EQ(frames[0].data.size(), frames[0].info.dataLength);
  EXPECT_EQ(Concat({kStartCode, {0x41}, Fill(500, 0xB1)}), frames[1].data) << "CSRCs skipped";
  EXPECT_EQ(2, frames[1].info.frameKind);
  EXPECT_EQ(3000u, frames[1].info.timestamp);
  EXPECT_EQ(Concat({kStartCode, {0x41}, Fill(500, 0xB2)}), frames[2].data) << "extension skipped";
  EXPECT_EQ(6000u, frames[2].info.timestamp);

  // The request chain, byte for byte where the peer relies on it.
  ASSERT_EQ(0, Smr_CloseStream(receiver.handle));
  ASSERT_TRUE(peer.WaitFor("TEARDOWN", 1, 2000));
  const auto requests = peer.Requests();
  ASSERT_EQ(5u, requests.size());
  const std::string base = peer.Url() + "/";
  EXPECT_EQ("OPTIONS " + peer.Url() + " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: rtsp win32 client version 1.0\r\n\r\n",
            requests[0].text);
  EXPECT_EQ("DESCRIBE " + peer.Url() +
                " RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: rtsp win32 client version 1.0\r\nAccept: application/sdp\r\n\r\n",
            requests[1].text);
  EXPECT_EQ("SETUP " + base +
                "trackID=1 RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: rtsp win32 client version 1.0\r\n"
                "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
            requests[2].text);
  EXPECT_EQ("PLAY " + base +
                " RTSP/1.0\r\nCSeq: 4\r\nUser-Agent: rtsp win32 client version 1.0\r\nSession: 4711\r\n"
                "Range: npt=0.000-\r\n\r\n",
            requests[3].text);
  EXPECT_EQ("TEARDOWN", requests[4].method);
  EXPECT_EQ("4711", requests[4].Header("Session"));

  // Opened again on the same handle: a new connection, and CSeq goes on counting.
  ASSERT_EQ(receiver.handle, Smr_OpenStream(receiver.handle, peer.Url().c_str(), 0, 0, nullptr, nullptr));
  ASSERT_TRUE(peer.WaitFor("OPTIONS", 2, 3000));
  const auto again = peer.Requests();
  EXPECT_EQ(2, again[5].connection);
  EXPECT_EQ(6, again[5].cseq);

  // Opened once more without a close: the running stream is torn down first, and only one
  // watchdog is left (one new connection, not two).
  ASSERT_TRUE(receiver.Wait(6, 30s));
  ASSERT_EQ(receiver.handle, Smr_OpenStream(receiver.handle, peer.Url().c_str(), 0, 0, nullptr, nullptr));
  ASSERT_TRUE(peer.WaitFor("OPTIONS", 3, 3000));
  // The teardown of the second connection, then a moment for a second watchdog to show itself.
  EXPECT_TRUE(peer.WaitFor("TEARDOWN", 2, 5000));
  std::this_thread::sleep_for(200ms);
  int teardowns_on_second = 0;
  int connections = 0;
  for (const auto& r : peer.Requests()) {
    teardowns_on_second += r.method == "TEARDOWN" && r.connection == 2;
    connections = std::max(connections, r.connection);
  }
  EXPECT_EQ(1, teardowns_on_second);
  EXPECT_EQ(3, connections);
}

// Answers of cameras in the field: lines that end in a bare LF or a bare CR, and a DESCRIBE
// answer that names its base in Content-Location alone (SETUP goes there, not to the request URL).
TEST(FieldCameras, LineEndsAndContentLocation) {
  struct Case {
    const char* name;
    Camera camera;
    std::string setup_uri;  // after the peer's URL
  };
  const Case cases[] = {
      {"BareLF", {.line_end = "\n"}, "/trackID=1"},
      {"BareCR", {.line_end = "\r"}, "/trackID=1"},
      {"ContentLocation", {.content_location = true}, ".sdp/trackID=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](ScriptedPeer& p, const ScriptedPeer::Request& r) {
      if (r.method == "SETUP" && r.uri != p.Url() + c.setup_uri) {
        p.Send(WithLineEnds(Response(r.cseq, "404 Not Found"), c.camera.line_end));
        return;
      }
      AnswerChain(p, r, StreamStart(3000), c.camera);
    });
    Receiver receiver;
    Smr_OpenStream(receiver.handle, peer.Url().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_TRUE(receiver.Wait(3, 30s));
    EXPECT_EQ(IdrOfStreamStart(), receiver.Frames()[0].data);
    for (const auto& r : peer.Requests()) {
      if (r.method == "SETUP") {
        EXPECT_EQ(peer.Url() + c.setup_uri, r.uri);
      }
    }
  }
}

// A session the camera times out is kept alive every half of its timeout: GET_PARAMETER to the
// base URL when OPTIONS listed it, else OPTIONS; both with the session, on the one connection.
TEST(FieldCameras, SessionKeptAliveWithinItsTimeout) {
  struct Case {
    const char* name;
    std::string public_methods;
    std::string method;
    std::string uri;  // after the peer's URL
  };
  const Case cases[] = {
      {"GetParameter", "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, GET_PARAMETER", "GET_PARAMETER", "/"},
      {"OptionsWithoutGetParameter", "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY", "OPTIONS", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Camera camera{.session = "4711;timeout=2", .public_methods = c.public_methods};
    ScriptedPeer peer([&](ScriptedPeer& p, const ScriptedPeer::Request& r) {
      if (r.method == "OPTIONS" && r.Header("Session") == "4711") {
        p.Send(Response(r.cseq));
        return;
      }
      AnswerChain(p, r, StreamStart(3000), camera);
    });
    Receiver receiver;
    Smr_OpenStream(receiver.handle, peer.Url().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_TRUE(receiver.Wait(1, 30s));
    // Two keep-alives at 1 s each come long before the 6 s without frames that would reopen.
    const size_t first_options = c.method == "OPTIONS" ? 1 : 0;
    ASSERT_TRUE(peer.WaitFor(c.method, first_options + 2, 5000));
    int keepalives = 0;
    for (const auto& r : peer.Requests()) {
      EXPECT_EQ(1, r.connection) << r.method;
      if (r.method != c.method || r.Header("Session").empty()) continue;
      ++keepalives;
      EXPECT_EQ("4711", r.Header("Session"));
      EXPECT_EQ(peer.Url() + c.uri, r.uri);
    }
    EXPECT_GE(keepalives, 2);
  }
}

struct AuthCase {
  const char* name;
  std::vector<std::string> challenge_headers;
  bool digest;  // what the peer checks
};

class Authentication : public testing::TestWithParam<AuthCase> {};

// The peer refuses every request whose credentials are missing or do not fit that request's own
// method and URI; the client must get through with exactly one 401.
TEST_P(Authentication, EveryRequestCarriesItsOwnCredentials) {
  const AuthCase& c = GetParam();
  std::atomic<int> refused{0};
  ScriptedPeer peer([&](ScriptedPeer& p, const ScriptedPeer::Request& r) {
    const std::string auth = r.Header("Authorization");
    bool ok = false;
    if (c.digest) {
      const std::string ha1 = Md5String("user:cam:secret", 15);
      const std::string a2 = r.method + ":" + r.uri;
      const std::string ha2 = Md5String(a2.data(), a2.size());
      const std::string all = ha1 + ":abc123:" + ha2;
      ok = auth.find("Digest ") == 0 && auth.find("uri=\"" + r.uri + "\"") != std::string::npos &&
           auth.find("response=\"" + Md5String(all.data(), all.size()) + "\"") != std::string::npos &&
           auth.find("opaque=\"xyz\"") != std::string::npos;
    } else {
      ok = auth == "Basic dXNlcjpzZWNyZXQ=";
    }
    if (!ok) {
      ++refused;
      std::string headers;
      for (const auto& h : c.challenge_headers) headers += "WWW-Authenticate: " + h + "\r\n";
      p.Send(Response(r.cseq, "401 Unauthorized", headers));
      return;
    }
    AnswerChain(p, r, StreamStart(3000));
  });
  Receiver receiver;
  Smr_OpenStream(receiver.handle, peer.Url().c_str(), 0, 0, "user", "secret");
  ASSERT_TRUE(receiver.Wait(1, 30s));
  EXPECT_EQ(3000u, receiver.Frames()[0].info.timestamp) << "3000 stays 3000: below the base threshold";
  EXPECT_EQ(1, refused.load());
  const auto requests = peer.Requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ("OPTIONS", requests[1].method) << "the refused request is sent again";
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, Authentication,
    testing::Values(AuthCase{"DigestNonceBeforeRealmBesideBasic",
                             {R"(Basic realm="cam")", R"(Digest nonce="abc123", opaque="xyz", realm="cam")"},
                             true},
                    AuthCase{"DigestInOneHeaderAfterBasic",
                             {R"(Basic realm="cam", Digest realm="cam",nonce="abc123",opaque="xyz")"},
                             true},
                    AuthCase{"BasicOnly", {R"(Basic realm="cam")"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Session, RefusedCredentialsAreNotRetriedForever) {
  ScriptedPeer peer([](ScriptedPeer& p, const ScriptedPeer::Request& r) {
    p.Send(Response(r.cseq, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"\r\n"));
  });
  Receiver receiver;
  Smr_OpenStream(receiver.handle, peer.Url().c_str(), 0, 0, "user", "wrong");
  ASSERT_TRUE(peer.WaitFor("OPTIONS", 2, 2000));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(2u, peer.Requests().size()) << "one answer to the challenge, then silence";
}

// A peer that wants Basic credentials; every Authorization it was sent is kept.
class BasicCamera {
 public:
  explicit BasicCamera(std::string expected)
      : expected_("Basic " + Base64Encode(expected)), peer_([this](ScriptedPeer& p, const ScriptedPeer::Request& r) {
          const std::string auth = r.Header("Authorization");
          if (!auth.empty()) {
            std::lock_guard lock(lock_);
            sent_.push_back(auth);
          }
          if (auth != expected_) {
            p.Send(Response(r.cseq, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n"));
            return;
          }
          AnswerChain(p, r, StreamStart(3000));
        }) {}
  ScriptedPeer& peer() { return peer_; }
  std::vector<std::string> Sent() {
    std::lock_guard lock(lock_);
    return sent_;
  }

 private:
  const std::string expected_;
  std::mutex lock_;
  std::vector<std::string> sent_;  // guarded by lock_
  ScriptedPeer peer_;
};

TEST(Credentials, AnEmptyPasswordAuthenticates) {
  struct Case {
    const char* name;
    bool in_url;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"GivenEmpty", false, "admin", ""},
      {"GivenNull", false, "admin", nullptr},
      {"UrlWithColon", true, "admin:", nullptr},
      {"UrlWithoutColon", true, "admin", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BasicCamera camera("admin:");
    std::string url = camera.peer().Url();
    if (c.in_url) url.insert(7, std::string(c.user) + "@");
    Receiver receiver;
    Smr_OpenStream(receiver.handle, url.c_str(), 0, 0, c.in_url ? nullptr : c.user, c.password);
    EXPECT_TRUE(receiver.Wait(1, 30s));
  }
}

// Credentials given for one camera stay with it: opened again without credentials, the same
// camera still gets them; the handle reused for another camera answers its challenge with none
// (and says so).
TEST(Credentials, BelongToTheCameraTheyWereGivenFor) {
  BasicCamera first("user:secret");
  BasicCamera second("other:pass");
  std::mutex lock;
  std::condition_variable changed;
  bool refused = false;  // guarded by lock
  // Put back once the receiver's threads are gone, before what the sink uses goes.
  struct SinkGuard {
    compat::DebugSink previous;
    ~SinkGuard() { compat::SetDebugSink(std::move(previous)); }
  } sink{compat::SetDebugSink([&](const std::string& line) {
    if (line.find("authentication required, no credentials") == std::string::npos) return;
    std::lock_guard hold(lock);
    refused = true;
    changed.notify_all();
  })};
  Receiver receiver;
  Smr_OpenStream(receiver.handle, first.peer().Url().c_str(), 0, 0, "user", "secret");
  ASSERT_TRUE(receiver.Wait(1, 30s));
  const size_t before = receiver.Frames().size();
  Smr_OpenStream(receiver.handle, first.peer().Url().c_str(), 0, 0, nullptr, nullptr);
  EXPECT_TRUE(receiver.Wait(before + 1, 30s));

  Smr_OpenStream(receiver.handle, second.peer().Url().c_str(), 0, 0, nullptr, nullptr);
  {
    std::unique_lock hold(lock);
    EXPECT_TRUE(changed.wait_for(hold, 30s, [&] { return refused; }));
  }
  EXPECT_TRUE(second.Sent().empty()) << second.Sent().front();
}

TEST(Session, OverflowingFuARunIsDroppedUntilTheNextKeyFrame) {
  // An IDR whose fragments run past the frame buffer, a P frame, then a good IDR.
  Bytes tail;
  uint16_t seq = 1;
  Append(tail, Packet({.sequence = seq++}, Concat({{0x7C, 0x85}, Fill(60000, 0x55)})));
  for (size_t sent = 60000; sent <= tiny_h264::kFrameBufferSize; sent += 60000)
    Append(tail, Packet({.sequence = seq++}, Concat({{0x7C, 0x05}, Fill(60000, 0x55)})));
  Append(tail, Packet({.sequence = seq++, .marker = true}, Concat({{0x7C, 0x45}, Fill(10, 0x55)})));
  Append(tail, Packet({.sequence = seq++, .timestamp = 6000, .marker = true}, Concat({{0x41}, Fill(9, 1)})));
  Append(tail, Packet({.sequence = seq++, .timestamp = 9000, .marker = true}, Concat({{0x65}, Fill(9, 2)})));
  ScriptedPeer peer([&](ScriptedPeer& p, const ScriptedPeer::Request& r) { AnswerChain(p, r, tail); });
  Receiver receiver;
  Smr_OpenStream(receiver.handle, peer.Url().c_str(), 0, 0, nullptr, nullptr);
  ASSERT_TRUE(receiver.Wait(1, 30s));
  std::this_thread::sleep_for(100ms);
  const auto frames = receiver.Frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(Concat({kStore, kStartCode, {0x65}, Fill(9, 2), kStore}), frames[0].data);
}

// A frame callback that sleeps in its first call; the context it uses is named by value2.
struct SlowContext {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
};
std::atomic<SlowContext*> g_slow_contexts[2];

int COMPAT_STDCALL SlowOnFrame(int, int value2, int, const void*, TFrameInfo*) {
  SlowContext* context = g_slow_contexts[value2].load();
  if (context->entered.exchange(true)) return 0;
  std::this_thread::sleep_for(100ms);
  context->finished = true;
  return 0;
}

int COMPAT_STDCALL IgnoreFrame(int, int, int, const void*, TFrameInfo*) {
  return 0;
}

// Replacing or removing the callback while a frame is in its call returns only after that call:
// the caller frees the old callback's context right after.
TEST(Exports, ReplacingTheCallbackWaitsForTheFrameInFlight) {
  ScriptedPeer peer([](ScriptedPeer& p, const ScriptedPeer::Request& r) { AnswerChain(p, r, StreamStart(3000)); });
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "replaced");
    auto context = std::make_unique<SlowContext>();
    g_slow_contexts[remove] = context.get();
    int handle = 0;
    ASSERT_EQ(0, Smr_Init(&handle));
    ASSERT_EQ(0, Smr_SetCallback(handle, 0, remove, &SlowOnFrame));
    Smr_OpenStream(handle, peer.Url().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_TRUE(corvel::test::WaitFor([&] { return context->entered.load(); }, 5s));
    ASSERT_EQ(0, Smr_SetCallback(handle, 0, 0, remove ? nullptr : &IgnoreFrame));
    EXPECT_TRUE(context->finished) << "returned while the old callback ran";
    g_slow_contexts[remove] = nullptr;
    context.reset();
    EXPECT_EQ(0, Smr_Deinit(&handle));
  }
}

TEST(Exports, HandlesAreRegistryIds) {
  int a = 0;
  int b = 0;
  ASSERT_EQ(0, Smr_Init(&a));
  ASSERT_EQ(0, Smr_Init(&b));
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, Smr_OpenStream(a, "not a url", 0, 0, nullptr, nullptr)) << "an unusable URL is still accepted";
  EXPECT_EQ(0, Smr_CloseStream(a));
  const int freed = a;
  EXPECT_EQ(0, Smr_Deinit(&a));
  EXPECT_EQ(0, a);
  EXPECT_EQ(-1, Smr_Deinit(&a));
  for (int h : {0, -1, freed, b + 1000}) {
    EXPECT_EQ(-1, Smr_OpenStream(h, "rtsp://127.0.0.1:1/x", 0, 0, nullptr, nullptr)) << h;
    EXPECT_EQ(-1, Smr_CloseStream(h)) << h;
    EXPECT_EQ(-1, Smr_SetCallback(h, 0, 0, nullptr)) << h;
  }
  EXPECT_EQ(-1, Smr_Init(nullptr));
  EXPECT_EQ(0, Smr_Release());
  EXPECT_EQ(0, Smr_GetErrCode());
  EXPECT_EQ(0, Smr_Deinit(&b));
}

// Keeps what the receive thread reads into a room of a given size.
class CollectingSink : public tiny_tcp_sink {
 public:
  explicit CollectingSink(size_t room) : room_(room) {}
  std::span<uint8_t> ReadSpace() override { return room_; }
  void Received(size_t n) override {
    {
      std::lock_guard lock(lock_);
      got_.insert(got_.end(), room_.begin(), room_.begin() + static_cast<std::ptrdiff_t>(n));
      ++reads_;
      largest_read_ = std::max(largest_read_, n);
    }
    changed_.notify_all();
  }
  bool Wait(size_t bytes) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, 5s, [&] { return got_.size() >= bytes; });
  }
  Bytes got() {
    std::lock_guard lock(lock_);
    return got_;
  }
  int reads() {
    std::lock_guard lock(lock_);
    return reads_;
  }
  size_t largest_read() {
    std::lock_guard lock(lock_);
    return largest_read_;
  }

 private:
  Bytes room_;  // the receive thread's only
  std::mutex lock_;
  std::condition_variable changed_;
  Bytes got_;  // guarded by lock_, as the two below
  int reads_ = 0;
  size_t largest_read_ = 0;
};

TEST(TinyTcp, BurstArrivesInOrderInReadsThatFitTheRoom) {
  // A room smaller than a read may take, and one larger.
  for (const size_t room : {size_t{4096}, 3 * tiny_tcp::kReadSize}) {
    SCOPED_TRACE(room);
    Bytes burst(5 * tiny_tcp::kReadSize / 2);
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i * 7);
    ScriptedPeer peer([](ScriptedPeer&, const ScriptedPeer::Request&) {});
    CollectingSink sink(room);
    tiny_tcp tcp(sink);
    EXPECT_EQ(0, tcp.Disconnect()) << "never connected";
    EXPECT_EQ(-1, tcp.Connect("no-such-host.invalid", "554"));
    EXPECT_FALSE(tcp.running());
    ASSERT_EQ(0, tcp.Connect("127.0.0.1", std::to_string(peer.port()).c_str()));
    ASSERT_EQ(8, tcp.Send(std::make_shared<tiny_mb>("X Y\r\n\r\n", 8)));
    ASSERT_TRUE(peer.WaitFor("X", 1, 2000));
    peer.Send(burst);
    EXPECT_TRUE(sink.Wait(burst.size()));
    EXPECT_EQ(burst, sink.got());
    EXPECT_GE(sink.reads(), static_cast<int>(burst.size() / std::min(room, tiny_tcp::kReadSize)));
    EXPECT_LE(sink.largest_read(), std::min(room, tiny_tcp::kReadSize));
    // A reader blocked on a live connection is woken by Disconnect.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, tcp.Disconnect());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(tcp.running());
  }
}

TEST(TinyTcp, ConnectGivesUpAfterItsTimeOut) {
  // A listener whose accept queue is full drops further SYNs: the connect neither succeeds nor
  // fails by itself.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io,
                                          boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  acceptor.listen(0);
  const auto endpoint = acceptor.local_endpoint();
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(std::make_unique<boost::asio::ip::tcp::socket>(io));
    fillers.back()->async_connect(endpoint, [](const boost::system::error_code&) {});  // starts at once
  }
  std::this_thread::sleep_for(100ms);
  CollectingSink sink(4096);
  tiny_tcp tcp(sink);
  const auto start = std::chrono::steady_clock::now();
  const int rc = tcp.Connect("127.0.0.1", std::to_string(endpoint.port()).c_str());
  const auto took = std::chrono::steady_clock::now() - start;
  if (rc == 0) GTEST_SKIP() << "this kernel accepted past a full queue; nothing to time out";
  EXPECT_EQ(-1, rc);
  EXPECT_FALSE(tcp.running());
  EXPECT_GE(took, std::chrono::milliseconds(tiny_tcp::kConnectTimeoutMs - 100));
  EXPECT_LT(took, std::chrono::milliseconds(tiny_tcp::kConnectTimeoutMs + 2000));
}

}  // namespace
}  // namespace streamor
