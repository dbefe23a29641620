#pragma once
// TMemXml: an XML document held in memory with the bytes it serialises to, for the XML payloads
// the client sends and receives (the relay protocol, the update list). The bytes are GB2312 with
// the declared encoding "gb2312"; the document's text is UTF-8. Not thread-safe: one object per
// use.

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace corvel {

class TMemXml {
 public:
  // An empty document whose root element is RootName ("ROOT" when empty).
  explicit TMemXml(const std::string& RootName = "");

  // The root element; null after a LoadFromBuffer that failed.
  pugi::xml_node Root() const { return doc_.document_element(); }
  pugi::xml_document& Document() { return doc_; }

  // Serialises the document into the stream from position 0; GetBuffer and GetSize give it.
  void SaveToStream();
  const char* GetBuffer() const { return stream_.data(); }
  size_t GetSize() const { return stream_.size(); }

  // Replaces the stream with the bytes and parses them. True only when the whole text parsed
  // into a document with a root element and the stream holds exactly Size bytes; on false the
  // document is empty (nothing of a half-read text is left to use).
  bool LoadFromBuffer(const void* Data, size_t Size);

 private:
  pugi::xml_document doc_;
  std::string stream_;
};

}  // namespace corvel
