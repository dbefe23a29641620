// The snapshot server's reading of a request under libFuzzer: the input is a token, the token a
// caller gave, a port parameter and a text for the answer, split at NUL bytes. The comparison says
// equal exactly for the same bytes, a port is 0 or the five digits' value, and the JSON text of
// any bytes is one JSON string (checked by parsing it).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/main/HttpRequest.h"
#include "client/main/fuzz/FuzzParts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = FuzzParts(data, size, 4);
  const std::string& token = parts[0];
  const std::string& given = parts[1];
  if (corvel::mainwnd::SameSecret(token, given) != (token == given)) __builtin_trap();
  const int port = corvel::mainwnd::PortValue(parts[2]);
  if (port < 0 || port > 99999) __builtin_trap();
  if (port != 0 && std::to_string(port) != parts[2].substr(parts[2].find_first_not_of('0'))) __builtin_trap();
  const std::string json = corvel::mainwnd::JsonText(parts[3]);
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_string()) __builtin_trap();
  return 0;
}
