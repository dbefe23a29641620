// The library against the GStreamer RTSP server: frames must decode with libavcodec, with every
// authentication mode and payload variant the server offers, and the session must come back by
// itself after the server restarts.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "media/streamor/Streamor.h"
#include "testbed/peers/RtspPeer.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::testbed::RtspPeer;
using namespace std::chrono_literals;

// Exercises the exported Smr_ calls against a live RTSP server and decodes each delivered frame as
// it arrives. A test opens a handle and registers a collector, whose address travels through the
// callback's two int values. The callback rebuilds that address and hands the frame to Take, which
// updates the counters under one lock. The test thread waits on those counters or reads them after
// closing. The collector must outlive delivery, so the handle is released before the collector is
// destroyed.
std::atomic<int> g_decoder_errors{0};

// libav levels fall as severity rises, so <= takes in AV_LOG_ERROR (16) and the graver
// AV_LOG_FATAL (8), but not AV_LOG_WARNING (24).
void CountErrors(void*, int level, const char*, va_list) {
  if (level <= AV_LOG_ERROR) ++g_decoder_errors;
}

// Collects frames on the parse thread and decodes them right there with libavcodec.
struct FrameCollector {
  std::mutex lock;
  std::condition_variable changed;
  int frames = 0;           // guarded by lock
  int decoded = 0;          // guarded by lock
  int decode_failures = 0;  // guarded by lock
  int bad_info = 0;         // guarded by lock
  bool first_is_key = false;
  // Take adds an id only when it is not yet listed, so a size of 1 proves that one thread
  // delivered all the frames.
  std::vector<std::thread::id> threads;  // guarded by lock: distinct delivering threads
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();

  FrameCollector() {
    context = avcodec_alloc_context3(codec);
    // Makes the decoder fail on errors it detects instead of concealing them; otherwise a damaged
    // frame could pass without raising decode_failures.
    context->err_recognition = AV_EF_EXPLODE;
    avcodec_open2(context, codec, nullptr);
  }
  // Frees the decoder state without taking the lock, so no callback may still be running here.
  ~FrameCollector() {
    avcodec_free_context(&context);
    av_packet_free(&packet);
    av_frame_free(&picture);
  }

  static int COMPAT_STDCALL OnFrame(int value1, int value2, int type, const void* data, TFrameInfo* info) {
    // Both halves go through uint32_t before they are joined. With an address of
    // 0x00007F1289ABCDEF, value1 is negative as an int, and widening it directly would fill the
    // upper half with ones and lose value2.
    auto* self = reinterpret_cast<FrameCollector*>((static_cast<uintptr_t>(static_cast<uint32_t>(value2)) << 32) |
                                                   static_cast<uint32_t>(value1));
    self->Take(type, static_cast<const uint8_t*>(data), info);
    return 0;
  }

  // Holds the lock through the decoding too, so Frames and WaitFrames see the counters only
  // between frames, never halfway through one.
  void Take(int type, const uint8_t* data, const TFrameInfo* info) {
    std::lock_guard guard(lock);
    if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end())
      threads.push_back(std::this_thread::get_id());
    const bool key = info->frameKind == 1;
    // Must come before the increment: frames is 0 only for the very first delivery.
    if (frames == 0) first_is_key = key;
    ++frames;
    // The length test comes first so that the four bytes exist before they are read; more than 4
    // also demands at least one byte after the start code.
    const bool starts_annex_b = info->dataLength > 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
    if (type != 1 || (info->frameKind != 1 && info->frameKind != 2) || !starts_annex_b || info->codec != 0 ||
        info->width != 0)
      ++bad_info;
    // The packet only borrows the callback's bytes for the send below. The cast is needed because
    // AVPacket::data is not const, though the decoder does not write to its input.
    packet->data = const_cast<uint8_t*>(data);
    packet->size = static_cast<int>(info->dataLength);
    // One packet may yield no picture yet, or more than one, so the decoder is drained after each
    // accepted packet. Leaving pictures inside could make a later send fail with EAGAIN and count
    // as a decode failure.
    if (avcodec_send_packet(context, packet) < 0) {
      ++decode_failures;
    } else {
      while (avcodec_receive_frame(context, picture) == 0) ++decoded;
    }
    changed.notify_all();
  }

  // The count is a total since construction, not a number of new frames: a caller wanting 20 more
  // passes the present total plus 20. Frames that came before the call count, and a timeout
  // returns false.
  bool WaitFrames(int count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, timeout, [&] { return frames >= count; });
  }
  int Frames() {
    std::lock_guard guard(lock);
    return frames;
  }
};

// Splits the collector's address into its low and high 32 bits, the inverse of OnFrame. A failed
// assertion leaves only this helper, not the test that called it.
void SetCallback(int handle, FrameCollector& collector) {
  const auto address = reinterpret_cast<uintptr_t>(&collector);
  ASSERT_EQ(0, Smr_SetCallback(handle, static_cast<int>(static_cast<uint32_t>(address)),
                               static_cast<int>(static_cast<uint32_t>(address >> 32)), &FrameCollector::OnFrame));
}

struct Variant {
  const char* name;
  RtspPeer::Options options;
  // When true, the user and password travel inside the URL and Smr_OpenStream gets empty strings
  // for both.
  bool credentials_in_url;
};

// GoogleTest finds this by argument lookup and prints the variant's name instead of the raw bytes
// of the struct.
void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.name;
}

class GStreamerPeer : public testing::TestWithParam<Variant> {};

TEST_P(GStreamerPeer, TenSecondsOfFramesDecodeWithoutError) {
  av_log_set_callback(CountErrors);
  RtspPeer peer(corvel::test::BinDir().string(), GetParam().options);
  ASSERT_TRUE(peer.Start()) << peer.error();
  FrameCollector collector;
  int handle = 0;
  ASSERT_EQ(0, Smr_Init(&handle));
  SetCallback(handle, collector);
  const bool in_url = GetParam().credentials_in_url;
  ASSERT_EQ(handle,
            Smr_OpenStream(handle, peer.Url(in_url).c_str(), 0, 0, in_url ? "" : "user", in_url ? "" : "password"));
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(0, Smr_CloseStream(handle));
  // Taken between close and deinit; comparing it with the total after deinit shows any frame
  // delivered late.
  const int frames_at_close = collector.Frames();
  EXPECT_EQ(0, Smr_Deinit(&handle));
  EXPECT_EQ(0, handle);

  std::lock_guard guard(collector.lock);
  EXPECT_EQ(frames_at_close, collector.frames) << "a frame after Smr_CloseStream";
  // Ten seconds at full rate give about 300, so 200 leaves a third for connecting and waiting for
  // the first key frame.
  EXPECT_GT(collector.frames, 200) << "30 frames a second for 10 s";
  EXPECT_TRUE(collector.first_is_key);
  EXPECT_EQ(0, collector.bad_info);
  EXPECT_EQ(0, collector.decode_failures);
  EXPECT_EQ(0, g_decoder_errors.load());
  EXPECT_GE(collector.decoded, collector.frames - 2);  // the decoder may hold the last one or two
  ASSERT_EQ(1u, collector.threads.size()) << "all frames on the one parse thread";
  EXPECT_NE(std::this_thread::get_id(), collector.threads[0]);
}

RtspPeer::Options Make(const char* auth, bool in_band = false, bool stap = false) {
  RtspPeer::Options o;
  o.auth = auth;
  o.in_band = in_band;
  o.stap = stap;
  return o;
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Variants, GStreamerPeer,
                         testing::Values(Variant{"NoAuth", Make("none"), false}, Variant{"Basic", Make("basic"), false},
                                         Variant{"Digest", Make("digest"), false},
                                         Variant{"DigestUrlCredentials", Make("digest"), true},
                                         Variant{"InBandParameterSets", Make("none", true), false},
                                         Variant{"StapA", Make("digest", true, true), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Digest peer and a session opened on it with the given password.
struct DigestSession {
  RtspPeer peer{corvel::test::BinDir().string(), Make("digest")};
  FrameCollector collector;
  int handle = 0;
  void Open(const char* password) {
    ASSERT_TRUE(peer.Start()) << peer.error();
    ASSERT_EQ(0, Smr_Init(&handle));
    SetCallback(handle, collector);
    ASSERT_EQ(handle, Smr_OpenStream(handle, peer.Url().c_str(), 0, 0, "user", password));
  }
  // The body runs before the members are destroyed, so the handle goes while collector and peer
  // still exist. A test may already have released it: the handle is then 0 and this second call
  // does nothing.
  ~DigestSession() { Smr_Deinit(&handle); }
};

TEST(GStreamerPeerRestart, SessionReopensAfterSilence) {
  DigestSession s;
  s.Open("password");
  auto& peer = s.peer;
  auto& collector = s.collector;
  ASSERT_TRUE(collector.WaitFrames(20, 5s));

  peer.Stop();
  const auto stopped = std::chrono::steady_clock::now();
  // Counted after the server has stopped, so the 20 further frames awaited below must come from
  // the restarted one.
  const int frames_before = collector.Frames();
  ASSERT_TRUE(peer.Start()) << peer.error();
  // The session notices the silence after 6000 ms, reconnects and plays again.
  ASSERT_TRUE(collector.WaitFrames(frames_before + 20, 15s));
  const auto back = std::chrono::steady_clock::now() - stopped;
  // The silence is measured from the last data, which came before the clock was started, so the
  // bound sits 500 ms below the 6000 ms. An earlier return would mean something other than the
  // silence caused the reconnect.
  EXPECT_GE(back, 5500ms);
  Smr_Deinit(&s.handle);
  std::lock_guard guard(collector.lock);
  EXPECT_EQ(0, collector.decode_failures);
}

TEST(GStreamerPeerAuth, WrongPasswordDeliversNothing) {
  DigestSession s;
  s.Open("wrong");
  // Passes only if the full 2.5 s go by without a frame.
  EXPECT_FALSE(s.collector.WaitFrames(1, 2500ms));
  EXPECT_EQ(0, Smr_Deinit(&s.handle));
}

}  // namespace
