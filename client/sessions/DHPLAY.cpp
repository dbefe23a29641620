/*
 * Keeps the one DHPLAY.DLL binding, built on first use and shared.
 */
#include "client/sessions/DHPLAY.h"

TPlayerDllBinding& DHPlayBinding() {
  static TPlayerDllBinding binding("DHPLAY", "DHPLAY.DLL", "PLAY_", false);
  return binding;
}

bool BindDHPlayLibrary() {
  return DHPlayBinding().Bind();
}
