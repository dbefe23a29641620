/*
 * Writes and reads the SOAP messages of ONVIF: login tokens, envelopes, faults and discovery
 * probes. For sending, a header and a body fragment are joined as text inside one envelope that
 * declares the name prefixes they use. For reading, ParseEnvelope must succeed first; it fills a
 * SoapMessage whose nodes the other readers search by local name. Missing elements come back as
 * empty nodes, and these can be searched again and give empty text, so lookups are chained without
 * checks between them.
 */
#include "sdk/common/onvif/OnvifSoap.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <ctime>

namespace onvif {

std::string Base64(std::string_view bytes) {
  // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a closing
  // zero, hence the extra byte. A 16-byte nonce gives 4 * 6 = 24 characters in a buffer of 25; the
  // resize below drops the zero.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Decodes Base64 that may be wrapped or indented, as XML text often is. On failure *bytes is left
// untouched; empty text succeeds with empty bytes.
bool Unbase64(std::string_view text, std::string* bytes) {
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
  if (clean.size() % 4 != 0) return false;
  std::string out(clean.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts 3 bytes for each 4 characters, padding included, so each closing '='
  // takes one off. "TQ==" decodes to 3 and is cut to the 1 real byte.
  size_t size = static_cast<size_t>(n);
  if (!clean.empty() && clean.back() == '=') --size;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') --size;
  out.resize(size);
  *bytes = std::move(out);
  return true;
}

// Gives the 20 raw digest bytes, not hex text. The length is passed explicitly because a digest
// may contain zero bytes.
std::string Sha1(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The order nonce, created, password is fixed by the WS-Security username token profile. The nonce
// must be the raw bytes, not their Base64 form, and created must be the exact text sent in the
// message.
std::string PasswordDigest(std::string_view nonce, std::string_view created, std::string_view password) {
  std::string joined;
  joined.append(nonce).append(created).append(password);
  return Base64(Sha1(joined));
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

std::string NewUuid() {
  std::string b = RandomBytes(16);
  // Marks a random (version 4) UUID: the high half of byte 6 becomes 4 and the top two bits of
  // byte 8 become 10. With both bytes 0xFF the results are 0x4F and 0xBF.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  char text[37];
  auto u = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u(0), u(1),
                u(2), u(3), u(4), u(5), u(6), u(7), u(8), u(9), u(10), u(11), u(12), u(13), u(14), u(15));
  return text;
}

std::string UtcText(Clock::time_point t) {
  const std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

bool ParseUtcText(std::string_view text, Clock::time_point* t) {
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // sscanf needs a terminated string, which a view does not promise; the copy is held to 64
  // characters however long the input is. Reading stops after the seconds, so what follows them is
  // ignored.
  const std::string s(text.substr(0, 64));
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6)
    return false;
  // The clock counts nanoseconds in 64 bits: years past 2200 do not fit it.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60 || year < 1970 || year > 2200)
    return false;
  // tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2. A leap second
  // of 60 is accepted above, and timegm carries it into the next minute.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  *t = Clock::from_time_t(timegm(&tm));
  return true;
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Cuts the namespace prefix, so "wsse:Security" gives "Security"; senders are free to choose their
// prefixes. The result points into the argument's characters and lives only as long as they do.
std::string_view LocalName(const char* qualified) {
  std::string_view q(qualified);
  const auto colon = q.rfind(':');
  return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

pugi::xml_node Child(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  return {};
}

// Searches the whole subtree depth first, unlike Child, which looks only one level down. The first
// match in document order wins.
pugi::xml_node Descendant(pugi::xml_node parent, std::string_view local) {
  return parent.find_node(
      [&](pugi::xml_node n) { return n.type() == pugi::node_element && LocalName(n.name()) == local; });
}

std::string DescendantText(pugi::xml_node parent, std::string_view local) {
  return Descendant(parent, local).child_value();
}

std::string AttributeValue(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (LocalName(a.name()) == local) return a.value();
  return {};
}

// The nodes stored in the message point into its own doc, so they are valid only while that
// document is kept. A missing Header is accepted and leaves an empty node; a missing Body is an
// error.
bool ParseEnvelope(std::string_view text, SoapMessage* message, std::string* error) {
  const pugi::xml_parse_result parsed = message->doc.load_buffer(text.data(), text.size());
  if (!parsed) {
    if (error != nullptr) *error = std::string("XML: ") + parsed.description();
    return false;
  }
  pugi::xml_node envelope = message->doc.document_element();
  if (LocalName(envelope.name()) != "Envelope") {
    if (error != nullptr) *error = "no SOAP envelope";
    return false;
  }
  message->header = Child(envelope, "Header");
  message->body = Child(envelope, "Body");
  if (!message->body) {
    if (error != nullptr) *error = "no SOAP body";
    return false;
  }
  // Text and comments before the first element are passed over. An empty Body still succeeds, with
  // an empty operation whose name matches nothing.
  message->operation = message->body.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
  return true;
}

bool IsFault(const SoapMessage& message, std::string* reason) {
  if (LocalName(message.operation.name()) != "Fault") return false;
  if (reason != nullptr) {
    // SOAP 1.2 puts the reason in Text, SOAP 1.1 in faultstring. A subcode goes in front, as in
    // "ter:NotAuthorized: reason".
    std::string text = DescendantText(message.operation, "Text");
    if (text.empty()) text = DescendantText(message.operation, "faultstring");
    const std::string subcode = DescendantText(Descendant(message.operation, "Subcode"), "Value");
    *reason = subcode.empty() ? text : subcode + ": " + text;
  }
  return true;
}

// Both fragments are inserted as they are, so callers must escape any values in them first. An
// empty header leaves out the Header element.
std::string Envelope(std::string_view header, std::string_view body) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
      " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
      " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
      " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
      " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
      " xmlns:ter=\"http://www.onvif.org/ver10/error\""
      " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
      " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\""
      " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
      " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
      " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">";
  if (!header.empty()) out.append("<s:Header>").append(header).append("</s:Header>");
  out.append("<s:Body>").append(body).append("</s:Body></s:Envelope>");
  return out;
}

std::string UsernameTokenHeader(std::string_view user, std::string_view password, Clock::time_point created) {
  const std::string nonce = RandomBytes(16);
  // Formatted once, because the same text goes into both the digest and the Created element; a
  // difference would make the receiver's digest disagree.
  const std::string createdText = UtcText(created);
  return "<wsse:Security s:mustUnderstand=\"1\"><wsse:UsernameToken><wsse:Username>" + EscapeXml(user) +
         "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
         PasswordDigest(nonce, createdText, password) +
         "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
         Base64(nonce) + "</wsse:Nonce><wsu:Created>" + createdText +
         "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

// When there is no token, the result comes back without present set. If digest is false, password
// holds the text as sent rather than a digest.
UsernameToken ReadUsernameToken(const SoapMessage& message) {
  UsernameToken t;
  pugi::xml_node token = Descendant(Descendant(message.header, "Security"), "UsernameToken");
  if (!token) return t;
  t.present = true;
  t.user = DescendantText(token, "Username");
  pugi::xml_node password = Descendant(token, "Password");
  t.password = password.child_value();
  t.digest = AttributeValue(password, "Type").find("PasswordDigest") != std::string::npos;
  // Back to raw bytes, the form PasswordDigest takes; a nonce that does not decode is left empty.
  if (!Unbase64(DescendantText(token, "Nonce"), &t.nonce)) t.nonce.clear();
  t.created = DescendantText(token, "Created");
  return t;
}

// Takes the bare id, as NewUuid gives it, since "uuid:" is added here.
std::string ProbeMessage(const std::string& messageId) {
  return Envelope("<wsa:MessageID>uuid:" + messageId +
                      "</wsa:MessageID><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
                      "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>",
                  "<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>");
}

// Adds to *matches without clearing it, so answers from several devices can be gathered in one
// list. An answer with no ProbeMatch in it still returns true.
bool ParseProbeMatches(std::string_view text, std::vector<ProbeMatch>* matches) {
  SoapMessage message;
  if (!ParseEnvelope(text, &message, nullptr) || LocalName(message.operation.name()) != "ProbeMatches") return false;
  for (pugi::xml_node m = message.operation.first_child(); m; m = m.next_sibling()) {
    if (m.type() != pugi::node_element || LocalName(m.name()) != "ProbeMatch") continue;
    ProbeMatch match;
    match.endpoint = DescendantText(Descendant(m, "EndpointReference"), "Address");
    const std::string xaddrs = DescendantText(m, "XAddrs");
    size_t pos = 0;
    while (pos < xaddrs.size()) {
      const size_t space = xaddrs.find_first_of(" \t\r\n", pos);
      const size_t end = space == std::string::npos ? xaddrs.size() : space;
      // XAddrs is a list parted by white space, and repeated spaces give empty pieces that are
      // dropped. For "a  b", pos goes 0, 2, 3, 5 and only "a" and "b" are kept.
      if (end > pos) match.xaddrs.push_back(xaddrs.substr(pos, end - pos));
      pos = end + 1;
    }
    matches->push_back(std::move(match));
  }
  return true;
}

}  // namespace onvif
