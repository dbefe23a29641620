/*
 * Plays generated WAV files through SDL's dummy audio driver, so no sound hardware is needed. One
 * short file is played once, where it must end by itself, and then looped, where it must go on
 * until stopped. Files that are malformed or missing must be refused without anything starting to
 * play.
 */
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "compat/bytes.h"
#include "compat/sound.h"
#include "tests/support/TestHome.h"

namespace {

// A mono 16-bit PCM WAV file of the given length.
std::filesystem::path WriteWav(const std::string& name, int milliseconds) {
  // For 100 ms this gives 8000 * 100 / 1000 = 800 samples, or 1600 bytes at two bytes each.
  const uint32_t rate = 8000, samples = rate * static_cast<uint32_t>(milliseconds) / 1000, bytes = samples * 2;
  // The 44 bytes are the header; the samples stay zero, which is silence in signed 16-bit PCM.
  std::vector<uint8_t> f(44 + bytes, 0);
  std::memcpy(f.data(), "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
  compat::StoreLE32(f.data() + 4, 36 + bytes);
  std::memcpy(f.data() + 8, "WAVEfmt ", 8);
  compat::StoreLE32(f.data() + 16, 16);
  compat::StoreLE16(f.data() + 20, 1);
  compat::StoreLE16(f.data() + 22, 1);
  compat::StoreLE32(f.data() + 24, rate);
  compat::StoreLE32(f.data() + 28, rate * 2);
  compat::StoreLE16(f.data() + 32, 2);
  compat::StoreLE16(f.data() + 34, 16);
  std::memcpy(f.data() + 36, "data", 4);
  compat::StoreLE32(f.data() + 40, bytes);
  const auto path = corvel::test::HomeDir() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  return path;
}

// Polls every 10 ms and asks once more at the end, so the answer reflects the state after the
// wait, not just whether the limit passed.
bool WaitUntilSilent(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (compat::IsSoundPlaying() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !compat::IsSoundPlaying();
}

TEST(Sound, PlaysOnceOrLoopsUntilStopped) {
  // Set before the first sound is played, since SDL reads it when its audio starts.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const auto wav = WriteWav("beep.wav", 100);
  ASSERT_TRUE(compat::PlaySoundFile(wav, false));
  EXPECT_TRUE(WaitUntilSilent(std::chrono::seconds(3)));  // a short sound ends by itself

  ASSERT_TRUE(compat::PlaySoundFile(wav, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // three lengths of the sound
  EXPECT_TRUE(compat::IsSoundPlaying());
  compat::StopSound();
  EXPECT_FALSE(compat::IsSoundPlaying());

  std::ofstream(corvel::test::HomeDir() / "bad.wav") << "not a wave file";
  EXPECT_FALSE(compat::PlaySoundFile(corvel::test::HomeDir() / "bad.wav", false));
  EXPECT_FALSE(compat::PlaySoundFile(corvel::test::HomeDir() / "missing.wav", false));
  EXPECT_FALSE(compat::IsSoundPlaying());
}

}  // namespace
