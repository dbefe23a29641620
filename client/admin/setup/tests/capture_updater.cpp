// The updater's stand-in for the about box's tests: capture_updater <folder> <argument> decodes
// the argument as the updater does (Base64, GB2312, JSON), writes the JSON text to
// <folder>/captured.json and posts 2000 to the window the argument's HWND names.
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "client/core/unBase64.h"
#include "compat/codepage.h"
#include "compat/message.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::string text = compat::Gb2312ToUtf8(corvel::DecodeBase64Text(argv[2]));
  const nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
  {
    std::ofstream out(std::string(argv[1]) + "/captured.json.tmp", std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename((std::string(argv[1]) + "/captured.json.tmp").c_str(), (std::string(argv[1]) + "/captured.json").c_str());
  if (!args.is_object() || !args.contains("HWND") || !args["HWND"].is_number_unsigned()) return 2;
  const HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(args["HWND"].get<uint64_t>()));
  return compat::PostMessage(target, 2000, 0, 0) ? 0 : 3;
}
