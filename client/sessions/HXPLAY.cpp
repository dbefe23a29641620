/*
 * Keeps the one HXPLAY.DLL binding, built on first use and shared.
 */
#include "client/sessions/HXPLAY.h"

TPlayerDllBinding& HXPlayBinding() {
  static TPlayerDllBinding binding("HXPLAY", "HXPLAY.DLL", "HXPlay_", true);
  return binding;
}

bool BindHXPlayLibrary() {
  return HXPlayBinding().Bind();
}
