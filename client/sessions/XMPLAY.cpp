/*
 * Holds the one shared binding of the player library, constructed on first call.
 */
#include "client/sessions/XMPLAY.h"

TPlayerDllBinding& XMPlayBinding() {
  static TPlayerDllBinding binding("XMPLAY", "XMPLAY.DLL", "XMPlay_", false);
  return binding;
}

bool BindXMPlayLibrary() {
  return XMPlayBinding().Bind();
}
