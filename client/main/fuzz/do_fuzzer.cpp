// The snapshot server's "/do" answer under libFuzzer: the input is the request's id, port and
// Host header, the node's host, a result code selector and the picture's path, split at NUL bytes.
// The node is found for an id whose first byte is even. The tree is asked once, with the id as it
// came and the port's value; with no node the answer is the id error and no picture is taken;
// else the answer is one JSON object with the code, the node's host and, only when the picture
// was taken, its URL under the Host header with the file's name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/main/HttpRequest.h"
#include "client/main/fuzz/FuzzParts.h"

namespace mw = corvel::mainwnd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = FuzzParts(data, size, 6);
  const mw::TDoRequest request{parts[0], parts[1], parts[2]};
  const std::string& host = parts[3];
  static constexpr int kCodes[] = {0, 8010, 8011, 8012};
  const int code = parts[4].empty() ? 0 : kCodes[static_cast<unsigned char>(parts[4][0]) % 4];
  const std::string& file = parts[5];
  const bool known = !request.Id.empty() && (static_cast<unsigned char>(request.Id[0]) & 1) == 0;
  int finds = 0;
  int captures = 0;
  const auto find = [&](const std::string& id, int port) -> std::optional<std::pair<std::string, uint16_t>> {
    ++finds;
    if (id != request.Id || port != mw::PortValue(request.Port)) __builtin_trap();
    if (!known) return std::nullopt;
    return std::make_pair(host, uint16_t{8000});
  };
  const auto capture = [&](const std::string& h, uint16_t port, std::string& out) {
    ++captures;
    if (h != host || port != 8000) __builtin_trap();
    if (code == 0) out = file;
    return code;
  };
  const std::string answer = mw::DoAnswer(request, find, capture);
  if (finds != 1) __builtin_trap();
  if (!known) {
    if (captures != 0 || answer != R"({"error_code":8001,"error_msg":"id error"})") __builtin_trap();
    return 0;
  }
  if (captures != 1) __builtin_trap();
  const auto parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) __builtin_trap();
  if (parsed.value("error_code", -1) != code) __builtin_trap();
  if (!parsed.contains("id") || parsed["id"] != nlohmann::json::parse(mw::JsonText(host))) __builtin_trap();
  if (parsed.contains("imgfile") != (code == 0)) __builtin_trap();
  if (code == 0) {
    const std::string url =
        "http://" + request.HostHeader + "/images/" + std::filesystem::path(file).filename().string();
    if (parsed["imgfile"] != nlohmann::json::parse(mw::JsonText(url))) __builtin_trap();
  }
  if (parsed.size() != (code == 0 ? 3u : 2u)) __builtin_trap();
  return 0;
}
