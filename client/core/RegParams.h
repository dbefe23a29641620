#pragma once
// The client's registry parameters under HKEY_LOCAL_MACHINE "Software\Quorvane\" (compat's
// registry; there is one view, so the 64-bit view of the original is the only one):
// `OneApp` (boolean), `PANSpeed` and `LENSpeed` (integers), `QVTDefaultLU` (integer, set from
// outside). Readers and writers open the key, making it when missing; a key that cannot be
// opened makes a reader return its default and a writer do nothing. A value stored with another
// type raises std::runtime_error.

#include <string>

namespace corvel {

void WriteRegInt(const std::string& name, int value);
void WriteRegBool(const std::string& name, bool value);
int ReadRegInt(const std::string& name, int def);
bool ReadRegBool(const std::string& name, bool def);

}  // namespace corvel
