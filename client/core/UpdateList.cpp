#include "client/core/UpdateList.h"

#include <pugixml.hpp>

#include <vector>

#include "Webfetch.h"
#include "client/core/MemXml.h"
#include "client/core/PureAPI.h"
#include "client/core/XmlDataFile.h"
#include "support/common/ComObjectAPI.h"

namespace corvel {

std::string HttpGetText(const std::string& URL) {
  std::vector<char> buffer(kUpdateListMaxBytes + 1, '\0');
  int32_t size = kUpdateListMaxBytes;
  if (HTTPGet(URL.c_str(), buffer.data(), &size, 0) == 0) {
    DebugLog("Http get res: " + std::string(buffer.data()));
    return {};
  }
  if (size < 0) size = 0;
  if (size > kUpdateListMaxBytes) size = kUpdateListMaxBytes;
  return std::string(buffer.data(), static_cast<size_t>(size));
}

bool ParseUpdateInfo(const std::string& Text, TSoftUpdateInfo& Info, bool English) {
  if (Text.empty()) return false;
  TMemXml xml;
  if (!xml.LoadFromBuffer(Text.data(), Text.size())) return false;
  const pugi::xml_node root = xml.Root();
  if (!root || !root.first_child()) return false;
  const pugi::xml_node item = FindChild(root, "ITEM");
  if (!item) return false;
  const pugi::xml_node info = FindChild(item, English ? "INFO_ENG" : "INFO");
  if (!info) return false;

  TSoftUpdateInfo read;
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

bool FetchUpdateInfo(const std::string& URL, TSoftUpdateInfo& Info, bool English) {
  return ParseUpdateInfo(HttpGetText(URL), Info, English);
}

bool IsVersionLower(const std::string& A, const std::string& B) {
  return ParseVersion(A) < ParseVersion(B);
}

}  // namespace corvel
