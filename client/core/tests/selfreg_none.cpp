// A library without DllRegisterServer, for the self-registration tests.
#include "compat/types.h"

extern "C" COMPAT_EXPORT int SelfRegNothing() {
  return 0;
}
