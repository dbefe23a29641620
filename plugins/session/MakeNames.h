#pragma once
// Make codes and device kinds: the stored names of the 38 make codes (37 = user defined, the last
// valid one; shown translated) and of the four device kinds. A library whose own table names some
// codes otherwise builds it from this one and its rows (MakeNamesWith), so the codes the two agree
// on are written once.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "plugins/common/MakeCode.h"

namespace corvel::session {

inline constexpr int kMakeCodes = makecode::kMakeCount;
using TMakeNameTable = std::array<const char*, kMakeCodes>;

inline constexpr TMakeNameTable kMakeNames = {
    "hik series",         "dah series",         "hab series",  "lac series", "hah series",  "vkr series",  "onvif",
    "tdy series",         "yan series",         "yiw series",  "hxv series", "jbv series",  "sev series",  "wwa series",
    "grt series",         "haich series",       "tps sereis",  "wsv sereis", "xmv series",  "ipnc series", "dlk series",
    "tmc series",         "qvc series",         "gsv series",  "szy series", "ant series",  "abv series",  "hwv series",
    "tan series",         "ane series",         "bst series",  "apl series", "tutk series", "tsv series",  "hyv series",
    "reserved 5(unused)", "reserved 6(unused)", "user defined"};

// Indexed by device kind: 0 None, 1 DVR, 2 DVS, 3 IPCam.
inline constexpr std::array<const char*, 4> kDeviceKindNames = {"None", "DVR", "DVS", "IPCam"};

// One code's name where a library's table differs.
struct TMakeNameRow {
  uint8_t Make;
  const char* Name;
};

// kMakeNames with the rows' names in place; a row outside the codes is a compile-time error.
constexpr TMakeNameTable MakeNamesWith(std::initializer_list<TMakeNameRow> rows) {
  TMakeNameTable table = kMakeNames;
  for (const TMakeNameRow& row : rows) table.at(row.Make) = row.Name;
  return table;
}

}  // namespace corvel::session
