// The client's XML data-file reader under libFuzzer: any file's bytes (GB2312 or UTF-8) parse or
// are refused, and every attribute of every element reads as each of the field readers reads it
// (text, integer, ranged integer, real, the "is a number" test); ASan sees any read past a buffer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/core/XmlDataFile.h"

namespace {

size_t ReadAll(pugi::xml_node node, int depth) {
  size_t sum = 0;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view name = a.name();
    sum += corvel::ReadAttrText(node, name).size();
    sum += static_cast<size_t>(corvel::ReadAttrInt(node, name, 0) & 1);
    sum += static_cast<size_t>(corvel::ReadAttrRanged(node, name, 0, -100, 100) + 100);
    sum += corvel::ReadAttrReal(node, name, 0.0) > 0 ? 1 : 0;
    sum += corvel::HasNumberAttr(node, name) ? 1 : 0;
  }
  if (depth > 0)
    for (pugi::xml_node child : node.children()) sum += ReadAll(child, depth - 1);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pugi::xml_document doc;
  corvel::ParseXmlBytes(std::string_view(reinterpret_cast<const char*>(data), size), doc);
  size_t sum = ReadAll(doc, 64);
  int64_t number = 0;
  double real = 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sum += corvel::ParseDecimal(text, &number) ? 1 : 0;
  sum += corvel::ParseReal(text, &real) ? 1 : 0;
  return sum == SIZE_MAX ? 1 : 0;
}
