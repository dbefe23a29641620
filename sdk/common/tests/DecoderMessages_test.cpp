// libavcodec's own messages: a port joined in the middle of a stream feeds its decoder from the
// first key frame, so the decoder has nothing to complain of; what it does say goes to the trace
// (module "ffmpeg"), never to standard error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "compat/debug.h"
#include "sdk/common/player/AvDecoder.h"
#include "sdk/common/player/PlayerEngine.h"
#include "sdk/common/tests/PlayerTesting.h"

namespace {

// Standard error into a file while it lives; Text() gives what was written.
class StderrCapture {
 public:
  StderrCapture() : path_(sdktest::TempDir() / "stderr.txt") {
    std::fflush(stderr);
    saved_ = dup(2);
    FILE* f = std::fopen(path_.c_str(), "w");
    dup2(fileno(f), 2);
    std::fclose(f);
  }
  ~StderrCapture() { Restore(); }
  std::string Text() {
    Restore();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

std::atomic<int> g_shown{0};
void COMPAT_STDCALL CountPicture(LONG, char*, LONG, LONG, LONG, LONG, LONG, LONG) {
  ++g_shown;
}

// The clip from its third frame on: P frames first, then the next key frame and what follows.
sdktest::Clip JoinedLate(const sdktest::Clip& clip, size_t* from_key) {
  sdktest::Clip late = clip;
  late.units.erase(late.units.begin(), late.units.begin() + 2);
  late.keys.erase(late.keys.begin(), late.keys.begin() + 2);
  size_t k = 0;
  while (k < late.keys.size() && !late.keys[k]) ++k;
  *from_key = late.units.size() - k;
  return late;
}

TEST(DecoderMessages, APortJoinedMidStreamStartsAtAKeyFrameAndWritesNothingToTheTerminal) {
  const auto clip = sdktest::LoadClip("main.h264");
  size_t from_key = 0;
  const auto late = JoinedLate(clip, &from_key);
  ASSERT_GT(from_key, 0u);
  ASSERT_LT(from_key, late.units.size());
  sdktest::TraceCapture trace;
  StderrCapture err;
  sdkplayer::Engine engine(sdkmedia::Make::kDH, 2);
  auto port = engine.Get(0);
  const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kDH, {clip.width, clip.height, clip.fps});
  g_shown = 0;
  ASSERT_TRUE(port->OpenStream(header, 614400));
  port->SetDisplayCallback(CountPicture);
  ASSERT_TRUE(port->Play(nullptr));
  const auto frames = sdktest::FramesOf(sdkmedia::Make::kDH, late);
  ASSERT_TRUE(port->InputData(frames));
  EXPECT_TRUE(sdktest::WaitFor([&] { return g_shown.load() >= static_cast<int>(from_key); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  port->CloseStream();
  EXPECT_EQ(g_shown.load(), static_cast<int>(from_key));
  EXPECT_EQ(err.Text(), "");
  EXPECT_EQ(trace.Text().find("PPS"), std::string::npos) << trace.Text();
}

TEST(DecoderMessages, WhatTheDecoderSaysGoesToTheTraceOnly) {
  const auto clip = sdktest::LoadClip("main.h264");
  sdktest::TraceCapture trace;
  StderrCapture err;
  sdkplayer::AvDecoder dec;
  ASSERT_TRUE(dec.ok());
  // P frames with no parameter sets before them: the decoder's complaints.
  for (size_t k = 1; k < 6; ++k) dec.Decode(clip.units[k], [](const AVFrame*) {});
  EXPECT_EQ(err.Text(), "");
  EXPECT_NE(trace.Text().find("PPS"), std::string::npos) << trace.Text();
}

}  // namespace
