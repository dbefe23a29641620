#pragma once
// The channel title of a device of one camera: the name's single-byte characters rendered as a
// dot matrix of 24 pixel rows (block 93), each row r bytes (r a multiple of 4), the leftmost pixel
// in the most significant bit, 1 = ink. Double-byte characters leave nothing.

#include <string>

#include "plugins/marlin/config/MarlinForm.h"

namespace marlin {

// name: the GB2312 bytes up to its NUL. *bytes_per_row (when given) gets r.
COMPAT_EXPORT Block BuildTitleMatrix(const std::string& name, int* bytes_per_row);

}  // namespace marlin
