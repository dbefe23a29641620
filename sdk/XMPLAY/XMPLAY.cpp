// XMPLAY.DLL stand-in (libXMPLAY.so): the XM player, its `XMPlay_` exports over
// sdk/common's decoding engine (player/PlayerExports.inc has the list and the contract of each).
// Ports are the caller's numbers, 0 .. 1023.

#include "compat/types.h"
#include "player/PlayerEngine.h"

namespace {

// Made on first use and kept to the end of the process, so no export meets it destroyed.
sdkplayer::Engine& PlayerEngine() {
  static auto* engine = new sdkplayer::Engine(sdkmedia::Make::kXM, 1024);
  return *engine;
}

}  // namespace

#define PLAYER_EXPORT(name) XMPlay_##name
#define PLAYER_HX 0
#include "player/PlayerExports.inc"
