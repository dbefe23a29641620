// The master volume of the default output against a PulseAudio server of the test's own (a
// stereo null sink), read back and set from the other side with pactl; and without a server.

#include <gtest/gtest.h>

#include <string>

#include "compat/mixer.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::test::PulseServer;

// pactl's raw volume of each channel of the sink, in order: the numbers before " / " in
// "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: ...".
std::string ChannelValues(const PulseServer& pulse) {
  const std::string text = pulse.Pactl("get-sink-volume corvel");
  std::string values;
  for (size_t at = text.find(" / "); at != std::string::npos; at = text.find(" / ", at + 3)) {
    const size_t from = text.rfind(' ', at - 1) + 1;
    const std::string token = text.substr(from, at - from);
    if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) continue;
    values += (values.empty() ? "" : " ") + token;
  }
  return values;
}

TEST(Mixer, SetsEveryChannelAndReadsTheirMean) {
  PulseServer pulse(corvel::test::HomeDir() / "pulse");
  ASSERT_TRUE(pulse.Start()) << "pulseaudio did not start";
  struct Case {
    uint32_t set;
    const char* channels;
  };
  // The server's own scale: 65536 is full volume, above it amplifies.
  for (const Case& c : {Case{65536, "65536 65536"}, Case{32768, "32768 32768"}, Case{0, "0 0"}, Case{1000, "1000 1000"},
                        Case{98304, "98304 98304"}}) {
    SCOPED_TRACE(c.set);
    ASSERT_TRUE(compat::SetMasterVolume(c.set));
    EXPECT_EQ(ChannelValues(pulse), c.channels);
    uint32_t value = 12345;
    ASSERT_TRUE(compat::GetMasterVolume(&value));
    EXPECT_EQ(value, c.set);
  }
  // Channels set apart by another program: the mean of them.
  pulse.Pactl("set-sink-volume corvel 20000 40000");
  ASSERT_EQ(ChannelValues(pulse), "20000 40000");
  uint32_t value = 0;
  ASSERT_TRUE(compat::GetMasterVolume(&value));
  EXPECT_EQ(value, 30000u);
  EXPECT_FALSE(compat::GetMasterVolume(nullptr));
}

TEST(Mixer, NoServerAnswersFalse) {
  PulseServer pulse(corvel::test::HomeDir() / "pulse");  // not started: nothing listens there
  uint32_t value = 7;
  EXPECT_FALSE(compat::SetMasterVolume(100));
  EXPECT_FALSE(compat::GetMasterVolume(&value));
  EXPECT_EQ(value, 7u);
}

}  // namespace
