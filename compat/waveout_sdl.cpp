/*
 * Plays 16-bit PCM through SDL's audio queue: Open starts the audio subsystem and an unpaused
 * device, Write appends to its queue, QueuedBytes tells what still waits, and destruction drops
 * the rest.
 */
#include "compat/waveout.h"

#include <SDL.h>

#include <mutex>

namespace compat {

bool StartSdlAudio() {
  static std::mutex lock;
  static bool started = false;  // guarded by lock
  std::lock_guard<std::mutex> g(lock);
  // A failed start leaves the flag false, so the next Open tries again.
  if (!started) started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  return started;
}

std::unique_ptr<WaveOutput> WaveOutput::Open(int sampleRate, int channels) {
  if (sampleRate <= 0 || channels < 1 || channels > 8 || !StartSdlAudio()) return nullptr;
  SDL_AudioSpec want{};
  want.freq = sampleRate;
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(channels);
  // About 20 ms a device buffer: little latency, and stopping (which waits for it) is quick.
  want.samples = 64;
  while (want.samples < 4096 && want.samples * 50 < sampleRate) want.samples = static_cast<Uint16>(want.samples * 2);
  want.callback = nullptr;  // queued: SDL_QueueAudio
  // With no changes allowed, SDL converts to the hardware's format itself.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) return nullptr;
  SDL_PauseAudioDevice(device, 0);
  // Bytes per second at two bytes a sample: 48000 Hz stereo gives 192000.
  return std::unique_ptr<WaveOutput>(
      new WaveOutput(device, static_cast<size_t>(sampleRate) * static_cast<size_t>(channels) * 2));
}

WaveOutput::~WaveOutput() {
  SDL_ClearQueuedAudio(device_);
  SDL_CloseAudioDevice(device_);
}

bool WaveOutput::Write(const void* pcm, size_t bytes) {
  // A larger size would be cut by the cast to Uint32.
  if (pcm == nullptr || bytes > UINT32_MAX) return false;
  return SDL_QueueAudio(device_, pcm, static_cast<Uint32>(bytes)) == 0;
}

size_t WaveOutput::QueuedBytes() const {
  return SDL_GetQueuedAudioSize(device_);
}

}  // namespace compat
