/*
 * Serves one constant table with a line of text and a picture, which a program that has loaded the
 * library looks up by type and id.
 */
#include "sdk/Skinpack/Skinpack.h"

namespace {

constexpr char kAbout[] = "Corvel video management client";

// 16 x 16, a lens in the skin's blue.
constexpr char kIcon112[] =
    "/* XPM */\n"
    "static char* icon112[] = {\n"
    "\"16 16 3 1\",\n"
    "\". c None\",\n"
    "\"# c #1E3A5F\",\n"
    "\"o c #A6CAF0\",\n"
    "\".......##.......\",\n"
    "\"....########....\",\n"
    "\"...##########...\",\n"
    "\"..###oooooo###..\",\n"
    "\".###oooooooo###.\",\n"
    "\".##oooooooooo##.\",\n"
    "\".##ooo####ooo##.\",\n"
    "\"###ooo####ooo###\",\n"
    "\"###ooo####ooo###\",\n"
    "\".##ooo####ooo##.\",\n"
    "\".##oooooooooo##.\",\n"
    "\".###oooooooo###.\",\n"
    "\"..###oooooo###..\",\n"
    "\"...##########...\",\n"
    "\"....########....\",\n"
    "\".......##.......\"};\n";

// sizeof minus 1 leaves out the terminating zero: kAbout counts 30, not 31. The zero row marks the
// end, as no length is returned.
constexpr compat::ResourceEntry kTable[] = {
    {compat::RT_STRING, 1, kAbout, sizeof kAbout - 1},
    {compat::RT_ICON, 112, kIcon112, sizeof kIcon112 - 1},
    {0, 0, nullptr, 0},
};

}  // namespace

extern "C" COMPAT_EXPORT const compat::ResourceEntry* CompatResourceTable() {
  return kTable;
}
