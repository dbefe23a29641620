/*
 * Turns the relay's messages into bytes and back: little-endian frames with a command and a
 * length, the stream parts carried in them, small XML documents, fixed binary payloads and hex
 * text. A received body goes through DecodeFrame first, and its payload then to DecodeLogin,
 * DecodeSid or DecodeStreamPart, depending on the command. Sending runs the other way, an Encode
 * function's payload being wrapped by EncodeFrame. The functions share no state, and readers
 * return nothing for input they refuse.
 */
#include "testbed/relaysrv/RelayCodec.h"

#include <pugixml.hpp>

#include <cstring>

#include "compat/codepage.h"

namespace relaysrv {

namespace {

void Put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// attributes goes in unescaped and must begin with a space, since it follows ROOT directly.
Bytes Xml(const std::string& attributes) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<ROOT" + attributes + "/>\n";
  return Bytes(text.begin(), text.end());
}

// The text is UTF-8 by the time pugixml sees it, so that encoding is forced; the declaration
// inside may still say gb2312.
bool LoadXml(const uint8_t* payload, size_t size, pugi::xml_document& doc) {
  const std::string utf8 = compat::Gb2312ToUtf8(std::string_view(reinterpret_cast<const char*>(payload), size));
  return doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8) &&
         doc.document_element() && std::string(doc.document_element().name()) == "ROOT";
}

}  // namespace

Bytes EncodeFrame(uint16_t command, const Bytes& payload) {
  Bytes out;
  out.reserve(4 + payload.size());
  Put16(out, command);
  Put16(out, static_cast<uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The size test comes first because size - 4 would wrap around for less than 4 bytes. The payload
// returned points into body, so the caller must keep those bytes alive.
std::optional<Frame> DecodeFrame(const uint8_t* body, size_t size) {
  if (body == nullptr || size < 4) return std::nullopt;
  const uint16_t length = Get16(body + 2);
  if (length != size - 4) return std::nullopt;
  return Frame{Get16(body), std::span<const uint8_t>(body + 4, size - 4)};
}

std::optional<StreamPart> DecodeStreamPart(const uint8_t* payload, size_t size) {
  if (payload == nullptr || size < kPartHeaderSize) return std::nullopt;
  StreamPart p;
  p.remote_channel = Get32(payload);
  p.stream_index = Get32(payload + 4);
  p.part_length = Get32(payload + 8);
  p.kind = Get32(payload + 12);
  p.total_length = Get32(payload + 16);
  p.short_flag = payload[20];
  for (size_t i = 21; i < kPartHeaderSize; ++i)
    if (payload[i] != 0) p.reserved_zero = false;
  // size is at least 48 here, so the subtraction cannot wrap. Nonzero reserved bytes do not refuse
  // the part; reserved_zero tells the caller about them.
  if (p.part_length > kMaxPartBytes || p.part_length != size - kPartHeaderSize) return std::nullopt;
  p.data = payload + kPartHeaderSize;
  p.data_size = p.part_length;
  return p;
}

Bytes EncodeStreamPart(uint32_t remote_channel, uint32_t stream_index, uint32_t kind, uint32_t total_length,
                       const Bytes& data) {
  Bytes out;
  Put32(out, remote_channel);
  Put32(out, stream_index);
  Put32(out, static_cast<uint32_t>(data.size()));
  Put32(out, kind);
  Put32(out, total_length);
  // Flag 1 marks a part below the full 3896 bytes: a 5000-byte block cut into 3896 and 1104 gets
  // 0, then 1. The fields and the flag take 21 bytes, and the resize pads the header to 48.
  out.push_back(data.size() < kMaxPartBytes ? 1 : 0);
  out.resize(kPartHeaderSize, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes EncodeOpenStream(int channel, int sub, bool open) {
  return Xml(" CHANNEL=\"" + std::to_string(channel) + "\" SUB=\"" + std::to_string(sub) + "\" OPEN=\"" +
             (open ? "1" : "0") + "\"");
}

Bytes EncodeSetTime(const WallTime& t) {
  Bytes out;
  for (uint16_t v : {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second, t.millisecond}) Put16(out, v);
  return out;
}

Bytes EncodeRemoteCommand(uint16_t value) {
  Bytes out;
  Put16(out, value);
  return out;
}

// Camera 3, stop 0, command 21 and speed 5 give the words 0x00030000, 0x00050015 and 0: camera and
// speed sit in the high halves.
Bytes EncodePtz(uint16_t camera, uint8_t stop, uint16_t command, uint16_t speed) {
  Bytes out;
  Put32(out, (static_cast<uint32_t>(camera) << 16) | stop);
  Put32(out, (static_cast<uint32_t>(speed) << 16) | command);
  Put32(out, 0);
  return out;
}

std::optional<Login> DecodeLogin(const uint8_t* payload, size_t size) {
  pugi::xml_document doc;
  if (!LoadXml(payload, size, doc)) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  Login l;
  l.count = root.attribute("COUNT").as_int(-1);
  l.sid = root.attribute("SID").value();
  l.author = root.attribute("AuthorID").value();
  if (l.count < 0) return std::nullopt;
  // Cameras are found by element name, so their order in the XML does not matter. One missing
  // number refuses the whole login; elements beyond COUNT are ignored.
  for (int i = 1; i <= l.count; ++i) {
    const pugi::xml_node n = root.child(("I" + std::to_string(i)).c_str());
    if (!n) return std::nullopt;
    l.entries.push_back({n.attribute("HOST").value(), n.attribute("VENDOR").value(), n.attribute("CAMERNAME").value()});
  }
  return l;
}

// An empty SID comes back as an empty string, a missing one as nothing.
std::optional<std::string> DecodeSid(const uint8_t* payload, size_t size) {
  pugi::xml_document doc;
  if (!LoadXml(payload, size, doc) || !doc.document_element().attribute("SID")) return std::nullopt;
  return std::string(doc.document_element().attribute("SID").value());
}

std::string ToHex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// Takes both letter cases: "7F" becomes 7 * 16 + 15 = 127. Empty text gives empty bytes; an odd
// length or any other character gives nothing.
std::optional<Bytes> FromHex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace relaysrv
