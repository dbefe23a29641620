#pragma once
// A streaming wave output, as the system's waveOut: interleaved 16-bit PCM at a sample rate and
// channel count, played in the order written on the default audio output. SDL2 underneath; tests
// set SDL_AUDIODRIVER=disk (with SDL_DISKAUDIOFILE), which writes what plays to a file, or dummy.
//
// Write copies the bytes into the output's own queue, so the caller's buffer is free again as soon
// as Write returns (a buffer is never refilled while it plays). An output is used from any one
// thread at a time; the audio is played on SDL's audio thread. Underruns play silence.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace compat {

class WaveOutput {
 public:
  // Opens the default output for the format: nullptr when there is no audio output or it refuses
  // the format (channels 1..8, rate above 0).
  static std::unique_ptr<WaveOutput> Open(int sampleRate, int channels);
  ~WaveOutput();  // stops at once (what is queued is dropped) and closes the output
  WaveOutput(const WaveOutput&) = delete;
  WaveOutput& operator=(const WaveOutput&) = delete;

  // Queues bytes (a whole number of sample frames) to play: false when the output refused them.
  bool Write(const void* pcm, size_t bytes);
  // Bytes written and not yet played.
  size_t QueuedBytes() const;
  // Bytes of one second of this format.
  size_t BytesPerSecond() const { return bytesPerSecond_; }

 private:
  explicit WaveOutput(uint32_t device, size_t bytesPerSecond) : device_(device), bytesPerSecond_(bytesPerSecond) {}
  uint32_t device_ = 0;
  size_t bytesPerSecond_ = 0;
};

// Starts SDL's audio subsystem once for the process (shared by the wave output and the sound
// files): false when there is no audio driver. Thread-safe.
bool StartSdlAudio();

}  // namespace compat
