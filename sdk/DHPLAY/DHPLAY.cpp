// DHPLAY.DLL stand-in (libDHPLAY.so): the DH player, its `PLAY_` exports over
// sdk/common's decoding engine (player/PlayerExports.inc has the list and the contract of each).
// Ports are the caller's numbers, 0 .. 1023.

#include "compat/types.h"
#include "sdk/common/player/LibraryEngine.h"

namespace {

// Made at first use, freed when the library is unloaded.
sdkplayer::LibraryEngine g_engine(sdkmedia::Make::kDH, 1024);

sdkplayer::Engine& PlayerEngine() {
  return g_engine();
}

}  // namespace

#define PLAYER_EXPORT(name) PLAY_##name
#define PLAYER_HX 0
#include "sdk/common/player/PlayerExports.inc"
