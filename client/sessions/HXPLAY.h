#pragma once
// The binding of the HX player library HXPLAY.DLL (HXPlay_ entries; PlayerDllBinding.h). Bound
// by the first HX port; never unbound during the run.
#include "client/sessions/PlayerDllBinding.h"

TPlayerDllBinding& HXPlayBinding();
// Binds when not bound yet; true when bound.
bool BindHXPlayLibrary();
