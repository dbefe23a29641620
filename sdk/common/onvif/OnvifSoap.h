#pragma once
// What the ONVIF client stand-in and the simulator's ONVIF device share: SOAP 1.2 envelopes,
// elements found by local name whatever their prefixes, WS-Security UsernameToken digests
// (Base64(SHA-1(nonce + created + password))), the UTC time text of xs:dateTime, and the
// WS-Discovery Probe and ProbeMatches messages.

#include <pugixml.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace onvif {

using Clock = std::chrono::system_clock;

std::string Base64(std::string_view bytes);
// false for text that is not Base64.
bool Unbase64(std::string_view text, std::string* bytes);
std::string Sha1(std::string_view bytes);
std::string PasswordDigest(std::string_view nonce, std::string_view created, std::string_view password);
// n random bytes (OpenSSL's generator).
std::string RandomBytes(size_t n);
std::string NewUuid();

// "YYYY-MM-DDThh:mm:ssZ".
std::string UtcText(Clock::time_point t);
// Accepts xs:dateTime in UTC ("Z", "+00:00" or no zone), fractions of a second ignored.
bool ParseUtcText(std::string_view text, Clock::time_point* t);

std::string EscapeXml(std::string_view text);

// The part of a qualified name after its prefix.
std::string_view LocalName(const char* qualified);
// The first child (or descendant, depth first) whose local name is the given one; empty when none.
pugi::xml_node Child(pugi::xml_node parent, std::string_view local);
pugi::xml_node Descendant(pugi::xml_node parent, std::string_view local);
// The text of the first descendant of that local name ("" when none).
std::string DescendantText(pugi::xml_node parent, std::string_view local);
// The value of the attribute of that local name ("" when none).
std::string AttributeValue(pugi::xml_node node, std::string_view local);

struct SoapMessage {
  pugi::xml_document doc;
  pugi::xml_node header;     // may be empty
  pugi::xml_node body;       // never empty after a successful parse
  pugi::xml_node operation;  // the body's first element (the request, the response or a Fault)
};
// false (with error naming what is wrong) for text that is not a SOAP envelope with a body.
bool ParseEnvelope(std::string_view text, SoapMessage* message, std::string* error);
// True when the message is a SOAP Fault; reason gets its text.
bool IsFault(const SoapMessage& message, std::string* reason);

// A SOAP 1.2 envelope declaring the prefixes the ONVIF services use (s, tds, trt, tptz, tt, wsse,
// wsu, wsa, d, dn), around the given header and body content.
std::string Envelope(std::string_view header, std::string_view body);
// A UsernameToken header block for user and password at the given (device) time.
std::string UsernameTokenHeader(std::string_view user, std::string_view password, Clock::time_point created);

// What a UsernameToken carries, as a receiver reads it; present is false without one.
struct UsernameToken {
  bool present = false;
  bool digest = false;  // PasswordDigest; false for PasswordText
  std::string user;
  std::string password;  // the digest (Base64) or the clear text
  std::string nonce;     // raw bytes
  std::string created;   // as sent
};
UsernameToken ReadUsernameToken(const SoapMessage& message);

// WS-Discovery.
std::string ProbeMessage(const std::string& messageId);
struct ProbeMatch {
  std::string endpoint;             // wsa:Address of the endpoint reference
  std::vector<std::string> xaddrs;  // service addresses
};
// The matches of a ProbeMatches message; false for anything else.
bool ParseProbeMatches(std::string_view text, std::vector<ProbeMatch>* matches);

}  // namespace onvif
