// Writes the installed list of the configuration backup, Cfgvault.dll, from the data home's
// layout: one Item per row marked for the backup, in the layout's order, FILENAME relative to
// the data home. Arguments: the program's name (it names the settings file) and the output file.
#include <cstdio>
#include <fstream>
#include <string>

#include "client/base/HomeLayout.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_cfgvault <program name> <Cfgvault.dll>\n");
    return 2;
  }
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- The configuration backup's items, made from the client's data home layout: each FILENAME\n"
      "     is relative to the data home; a name without an extension is a folder. -->\n"
      "<Root Ver=\"1\">\n";
  for (const corvel::THomeEntry& e : corvel::HomeLayout())
    if (e.InBackup) text += "  <Item FILENAME=\"" + corvel::HomeName(e.File, argv[1]) + "\"/>\n";
  text += "</Root>\n";
  const std::string temp = std::string(argv[2]) + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "make_cfgvault: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "make_cfgvault: cannot rename %s to %s\n", temp.c_str(), argv[2]);
    return 1;
  }
  return 0;
}
