#pragma once
// A wave input, as the system's waveIn: the default capture device as interleaved 16-bit PCM at a
// sample rate and channel count, handed over in packets of a fixed size. SDL2 underneath; tests
// set SDL_AUDIODRIVER=disk with SDL_DISKAUDIOFILEIN, which reads what is captured from a file of
// raw samples (silence once it ends), at the pace of real time.
//
// Threads: the packet function runs on SDL's audio thread. It gets a buffer that lives until it
// returns and must return quickly. Once the destructor has returned it is not called any more.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace compat {

class WaveInput {
 public:
  using PacketFn = std::function<void(const uint8_t* pcm, size_t bytes)>;

  // Opens the default capture device: nullptr when there is none, it refuses the format
  // (channels 1..8, rate above 0), or the packet size is 0 or not a whole number of frames.
  static std::unique_ptr<WaveInput> Open(int sampleRate, int channels, size_t packetBytes, PacketFn onPacket);
  ~WaveInput();  // stops capturing and closes the device; a partial packet is dropped
  WaveInput(const WaveInput&) = delete;
  WaveInput& operator=(const WaveInput&) = delete;

 private:
  struct State;
  explicit WaveInput(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace compat
