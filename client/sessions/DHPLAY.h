#pragma once
// The binding of the DH player library DHPLAY.DLL (PLAY_ entries; PlayerDllBinding.h). Bound by
// the first DH port; never unbound during the run.
#include "client/sessions/PlayerDllBinding.h"

TPlayerDllBinding& DHPlayBinding();
bool BindDHPlayLibrary();
