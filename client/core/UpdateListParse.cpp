// The reading of an update list's bytes, apart from its fetch: it is what the update server sends.
#include <pugixml.hpp>

#include <cstdint>

#include "client/core/MemXml.h"
#include "client/core/UpdateList.h"
#include "client/core/XmlDataFile.h"

namespace corvel {

// Reads into a local copy and moves it to Info as the last step, so each early return leaves Info
// as the caller had it.
bool ParseUpdateInfo(const std::string& Text, TSoftUpdateInfo& Info, bool English) {
  if (Text.empty()) return false;
  TMemXml xml;
  if (!xml.LoadFromBuffer(Text.data(), Text.size())) return false;
  const pugi::xml_node root = xml.Root();
  if (!root || !root.first_child()) return false;
  const pugi::xml_node item = FindChild(root, "ITEM");
  if (!item) return false;
  // There is no fallback to the other language: a list with INFO alone fails when English is asked
  // for.
  const pugi::xml_node info = FindChild(item, English ? "INFO_ENG" : "INFO");
  if (!info) return false;

  TSoftUpdateInfo read;
  // A flag rather than a test for empty text, so an empty first line keeps its place: "" then "b"
  // gives CR LF and "b".
  bool first_line = true;
  for (pugi::xml_node line = info.first_child(); line; line = line.next_sibling()) {
    if (line.type() != pugi::node_element) continue;
    if (!first_line) read.Info += "\r\n";
    read.Info += line.child_value();
    first_line = false;
  }
  read.FILESIZE = static_cast<uint32_t>(ReadAttrRanged(item, "FILESIZE", 0, 0, UINT32_MAX));
  read.FILENAME = ReadAttrText(item, "FILENAME");
  read.VER = ReadAttrText(item, "VER");
  read.REQVER = ReadAttrText(item, "REQVER");
  read.UPDATETIME = ReadAttrReal(item, "UPDATETIME", 0);
  read.MEMO = ReadAttrText(item, "MEMO");
  read.MD5 = ReadAttrText(item, "MD5");
  Info = std::move(read);
  return true;
}

}  // namespace corvel
