/*
 * Reduces the result of a registration to a bool: S_OK alone is success.
 */
#include "client/core/ComServer.h"

#include "compat/com.h"

namespace corvel {

bool RegisterComServer(const std::string& dll_path) {
  return compat::RegisterServerLibrary(dll_path) == S_OK;
}

}  // namespace corvel
