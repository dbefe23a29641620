#pragma once
// GUID text in the registry form "{6B29FC40-CA47-1067-B31D-00DD010662DA}" and new GUIDs.

#include <string>
#include <string_view>

#include "compat/types.h"

namespace compat {

std::string GuidToString(const GUID& guid);            // upper case, with braces
bool StringToGuid(std::string_view text, GUID* guid);  // braces optional, any case
GUID NewGuid();                                        // random (version 4)

}  // namespace compat
