#pragma once
// The binding of the XM player library XMPLAY.DLL (XMPlay_ entries; PlayerDllBinding.h). Bound
// by the first XM port (or TRPCBase::LoadPlayerLibrary of an XM port); never unbound during the
// run.
#include "client/sessions/PlayerDllBinding.h"

TPlayerDllBinding& XMPlayBinding();
bool BindXMPlayLibrary();
