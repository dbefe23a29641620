// The alarm tones the build makes beside the program, played as the engine plays them.

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/admin/asAlarmDevice.h"
#include "compat/sound.h"
#include "tests/support/TestHome.h"

namespace {

std::filesystem::path Tone(int n) {
  return corvel::test::BinDir() / "alarmwave" / (std::to_string(n) + ".wav");
}

// Python's wave module reads every tone as 1.5 s of 16-bit mono PCM at 22050 Hz, and no two are
// alike.
TEST(AlarmTones, FifteenDistinctWaveFilesLieBesideTheProgram) {
  for (int n = 1; n <= 15; ++n) ASSERT_TRUE(std::filesystem::exists(Tone(n))) << Tone(n);
  const std::string command =
      "/usr/bin/python3 -c \"import sys, wave, hashlib\n"
      "seen = set()\n"
      "for n in range(1, 16):\n"
      "    w = wave.open(sys.argv[1] + '/%d.wav' % n)\n"
      "    assert (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == (1, 2, 22050, 33075), n\n"
      "    seen.add(hashlib.sha256(w.readframes(w.getnframes())).hexdigest())\n"
      "assert len(seen) == 15\" '" +
      (corvel::test::BinDir() / "alarmwave").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(AlarmTones, EachPlaysInALoopThroughTheSoundOutputUntilSwitchedOff) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (int n = 1; n <= 15; ++n) {
    TPlayWav sound;
    sound.FileName = Tone(n).string();
    sound.SetActive(true);
    EXPECT_TRUE(sound.Playing);
    EXPECT_TRUE(compat::IsSoundPlaying()) << n;
    sound.SetActive(false);
    EXPECT_FALSE(compat::IsSoundPlaying()) << n;
  }
}

}  // namespace
