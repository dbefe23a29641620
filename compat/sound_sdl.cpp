#include "compat/sound.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "compat/waveout.h"

namespace compat {

namespace {

struct Sound {
  Uint8* data = nullptr;
  Uint32 length = 0;
  Uint32 position = 0;  // touched by the audio thread while the device is open
  bool loop = false;
  std::atomic<bool> finished{false};
};

std::mutex g_lock;
SDL_AudioDeviceID g_device = 0;  // guarded by g_lock
Sound* g_sound = nullptr;        // guarded by g_lock; the audio callback reads it through userdata

void SDLCALL Fill(void* userdata, Uint8* stream, int len) {
  auto* s = static_cast<Sound*>(userdata);
  int written = 0;
  while (written < len) {
    if (s->position >= s->length) {
      if (!s->loop || s->length == 0) break;
      s->position = 0;
    }
    const int n = static_cast<int>(std::min<Uint32>(s->length - s->position, static_cast<Uint32>(len - written)));
    std::memcpy(stream + written, s->data + s->position, static_cast<size_t>(n));
    s->position += static_cast<Uint32>(n);
    written += n;
  }
  if (written < len) {
    std::memset(stream + written, 0, static_cast<size_t>(len - written));
    s->finished = true;
  }
}

// The caller holds g_lock.
void StopLocked() {
  if (g_device) SDL_CloseAudioDevice(g_device);  // waits for a callback that runs
  g_device = 0;
  if (g_sound) {
    SDL_FreeWAV(g_sound->data);
    delete g_sound;
    g_sound = nullptr;
  }
}

}  // namespace

bool PlaySoundFile(const std::filesystem::path& file, bool loop) {
  std::lock_guard<std::mutex> g(g_lock);
  StopLocked();
  if (!StartSdlAudio()) return false;
  SDL_AudioSpec spec{};
  auto* sound = new Sound();
  if (!SDL_LoadWAV(file.c_str(), &spec, &sound->data, &sound->length)) {
    delete sound;
    return false;
  }
  sound->loop = loop;
  // About 30 ms a buffer: short enough that stopping (which waits for the audio thread) is quick.
  spec.samples = 64;
  while (spec.samples < 4096 && spec.samples * 32 < spec.freq) spec.samples = static_cast<Uint16>(spec.samples * 2);
  spec.callback = &Fill;
  spec.userdata = sound;
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
  if (device == 0) {
    SDL_FreeWAV(sound->data);
    delete sound;
    return false;
  }
  g_sound = sound;
  g_device = device;
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void StopSound() {
  std::lock_guard<std::mutex> g(g_lock);
  StopLocked();
}

bool IsSoundPlaying() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_sound && !g_sound->finished;
}

}  // namespace compat
