// libFuzzer target: every parse an ONVIF peer's bytes reach, on arbitrary input: SOAP envelopes
// with their faults, UsernameTokens and the elements the client reads by local name, WS-Discovery
// ProbeMatches, xs:dateTime texts and Base64.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/common/onvif/OnvifSoap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  onvif::SoapMessage message;
  if (onvif::ParseEnvelope(text, &message, nullptr)) {
    std::string reason;
    onvif::IsFault(message, &reason);
    onvif::ReadUsernameToken(message);
    onvif::DescendantText(onvif::Descendant(message.operation, "MediaUri"), "Uri");
    onvif::DescendantText(onvif::Child(onvif::Descendant(message.operation, "Capabilities"), "Media"), "XAddr");
    for (pugi::xml_node p = message.operation.first_child(); p; p = p.next_sibling()) onvif::AttributeValue(p, "token");
  }
  std::vector<onvif::ProbeMatch> matches;
  onvif::ParseProbeMatches(text, &matches);
  onvif::Clock::time_point t;
  onvif::ParseUtcText(text, &t);
  std::string bytes;
  onvif::Unbase64(text, &bytes);
  return 0;
}
