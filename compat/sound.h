#pragma once
// Playing a sound file (WAV) on the default audio output, as the system's PlaySound does: one
// sound at a time, asynchronously, optionally repeated. SDL2 underneath; tests set
// SDL_AUDIODRIVER=dummy. Thread-safe.

#include <filesystem>

namespace compat {

// Stops what plays and starts the file, repeating it until stopped when loop is set. False (and
// silence) when the file is not a WAV that can be read or there is no audio output.
bool PlaySoundFile(const std::filesystem::path& file, bool loop);
// Stops the sound that plays, if any; returns once it is silent.
void StopSound();
// True while a sound plays (a sound without loop ends on its own).
bool IsSoundPlaying();

}  // namespace compat
