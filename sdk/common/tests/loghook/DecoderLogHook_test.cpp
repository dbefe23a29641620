// libavutil keeps one log callback for the whole process, and every decoder library routes it at
// its load. A program that loads two of them and unloads one (or both) must still be able to let
// libavcodec speak: its message reaches the trace, never unmapped code. This program links no
// decoder code of its own, so the libraries it loads are all that hold the hook.

#include <gtest/gtest.h>

#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "compat/library.h"
#include "sdk/common/tests/PlayerTesting.h"

namespace {

std::unique_ptr<compat::Library> LoadDecoder(const char* name) {
  std::string error;
  auto lib = compat::Library::Load(name, &error);
  EXPECT_TRUE(lib) << name << ": " << error;
  return lib;
}

TEST(DecoderLogHook, LibavcodecSpeaksSafelyAfterDecoderLibrariesAreUnloaded) {
  sdktest::TraceCapture trace;
  auto xm = LoadDecoder("libXMPLAY.so");
  auto hx = LoadDecoder("libHXPLAY.so");
  ASSERT_TRUE(xm && hx);
  hx.reset();  // the library loaded last goes first
  av_log(nullptr, AV_LOG_ERROR, "one decoder library gone %d\n", 1);
  auto ff = LoadDecoder("libFFDecoder.so");
  ASSERT_TRUE(ff);
  xm.reset();
  ff.reset();
  av_log(nullptr, AV_LOG_ERROR, "every decoder library gone %d\n", 2);
  const std::string text = trace.Text();
  EXPECT_NE(text.find("one decoder library gone 1"), std::string::npos) << text;
  EXPECT_NE(text.find("every decoder library gone 2"), std::string::npos) << text;
}

}  // namespace
