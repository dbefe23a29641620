/*
 * Records through an SDL capture device and regroups the blocks SDL delivers into packets of the
 * caller's size. Open checks the format, fills a State and starts the device; from then on Capture
 * runs on SDL's audio thread with that State as its user pointer. The State must therefore outlive
 * the open device.
 */
#include "compat/wavein.h"

#include <SDL.h>

#include <algorithm>
#include <vector>

#include "compat/export_guard.h"
#include "compat/waveout.h"

namespace compat {

struct WaveInput::State {
  PacketFn on_packet;
  size_t packet_bytes = 0;
  std::vector<uint8_t> pending;  // SDL's audio thread only
  SDL_AudioDeviceID device = 0;

  // One block may complete no packet, one or several, and the rest waits for the next call. With
  // mono blocks of 512 bytes and packets of 640, the second call takes 128 bytes to finish a
  // packet and keeps 384.
  static void Capture(void* user, Uint8* stream, int len) {
    auto* self = static_cast<State*>(user);
    for (int i = 0; i < len;) {
      const size_t room = self->packet_bytes - self->pending.size();
      const size_t take = std::min(room, static_cast<size_t>(len - i));
      self->pending.insert(self->pending.end(), stream + i, stream + i + take);
      i += static_cast<int>(take);
      if (self->pending.size() == self->packet_bytes) {
        compat::GuardBoundary("compat: the wave input's packet receiver",
                              [&] { self->on_packet(self->pending.data(), self->pending.size()); });
        // Keeps the capacity reserved in Open, so filling the next packet does not allocate, and
        // leaves room above zero so the loop advances.
        self->pending.clear();
      }
    }
  }
};

std::unique_ptr<WaveInput> WaveInput::Open(int sampleRate, int channels, size_t packetBytes, PacketFn onPacket) {
  if (sampleRate <= 0 || channels < 1 || channels > 8 || !onPacket) return nullptr;
  // Two bytes per sample: stereo frames are 4 bytes, so a packet of 640 passes and 642 is refused.
  const size_t frame = static_cast<size_t>(channels) * 2;
  if (packetBytes == 0 || packetBytes % frame != 0 || !StartSdlAudio()) return nullptr;
  auto state = std::make_unique<State>();
  state->on_packet = std::move(onPacket);
  state->packet_bytes = packetBytes;
  state->pending.reserve(packetBytes);
  SDL_AudioSpec want{};
  want.freq = sampleRate;
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(channels);
  want.samples = 256;
  want.callback = &State::Capture;
  // Moving the unique_ptr into the WaveInput later does not move the State itself, so this pointer
  // stays valid.
  want.userdata = state.get();
  // The format is fixed: SDL converts whatever the device gives.
  state->device = SDL_OpenAudioDevice(nullptr, 1, &want, nullptr, 0);
  if (state->device == 0) return nullptr;
  // SDL opens devices paused; capturing begins here, once the State is complete.
  SDL_PauseAudioDevice(state->device, 0);
  return std::unique_ptr<WaveInput>(new WaveInput(std::move(state)));
}

WaveInput::WaveInput(std::unique_ptr<State> state) : state_(std::move(state)) {}

// state_ is destroyed after this body, so the device is closed before the State goes away.
WaveInput::~WaveInput() {
  // Closing waits for SDL's audio thread, so the packet function is not running afterwards.
  SDL_CloseAudioDevice(state_->device);
}

}  // namespace compat
