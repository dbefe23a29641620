#pragma once
// Self-registration of an in-process COM server: the client registers the disk manager and the
// audio component itself when creating them fails, then tries once more.

#include <string>

namespace corvel {

// Loads the library (by path or by the file name the system gives it, "Storvan.dll") and calls
// its DllRegisterServer; true when that returns S_OK. False when the library does not load or
// lacks the entry. The library stays loaded.
bool RegisterComServer(const std::string& dll_path);

}  // namespace corvel
