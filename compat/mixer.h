#pragma once
// The master volume of the system's default audio output, as the mixer's speaker volume control:
// values 0 to 65535 on the mixer's scale, which is the sound server's own (65536 is full volume).
// The default sink of the PulseAudio server (or PipeWire's PulseAudio service) the session reaches
// (PULSE_SERVER, else the user's). Each call connects, does its work and disconnects, waiting at
// most two seconds for the server. Thread-safe.

#include <cstdint>

namespace compat {

// Sets every channel of the default output to value: false without a sound server or an output.
bool SetMasterVolume(uint32_t value);
// The default output's volume (the mean of its channels) into *value: false as above.
bool GetMasterVolume(uint32_t* value);

}  // namespace compat
