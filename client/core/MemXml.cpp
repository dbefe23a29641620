/*
 * Keeps a document tree and its byte string side by side: edits to the tree reach the bytes only
 * through SaveToStream, while LoadFromBuffer overwrites both.
 */
#include "client/core/MemXml.h"

#include "client/core/XmlDataFile.h"

namespace corvel {

TMemXml::TMemXml(const std::string& RootName) {
  pugi::xml_node decl = doc_.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "gb2312";
  doc_.append_child(RootName.empty() ? "ROOT" : RootName.c_str());
}

void TMemXml::SaveToStream() {
  stream_ = SerializeXmlDocument(doc_);
}

bool TMemXml::LoadFromBuffer(const void* Data, size_t Size) {
  doc_.reset();
  // Null Data with Size 8 leaves the stream empty, so the size check below compares 0 with 8 and
  // the load fails.
  stream_.assign(static_cast<const char*>(Data), Data != nullptr ? Size : 0);
  const pugi::xml_parse_result parsed = ParseXmlBytes(stream_, doc_);
  if (!parsed || !doc_.document_element() || stream_.size() != Size) {
    doc_.reset();
    return false;
  }
  return true;
}

}  // namespace corvel
