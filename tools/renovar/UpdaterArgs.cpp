/*
 * Turns the argument text into a TUpdaterArgs and back; the writer applies the reverse steps in
 * reverse order. ReadInteger and ReadText fall back to 0, an empty text or a JSON dump instead of
 * reporting a bad value, so the one refusal is a text that is no JSON object. A key added to one
 * function must be added to the other.
 */
#include "tools/renovar/UpdaterArgs.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "client/core/unBase64.h"
#include "compat/codepage.h"

namespace renovar {
namespace {

using nlohmann::json;

// The unsigned case comes first because is_number_integer() is true for unsigned numbers too. A
// value above the int64_t maximum wraps to a negative one, and the cast through uintptr_t gives a
// 64-bit HWND its bits back.
int64_t ReadInteger(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  const json& v = *it;
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Casting a double outside int64_t's range is undefined, so 1e300 reads 0; 2.9 reads 2.
    return (d > -9.2e18 && d < 9.2e18) ? static_cast<int64_t>(d) : 0;
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The number must fill the whole text: "12" reads 12, "12 " and "+12" read 0.
    return (ec == std::errc() && end == s.data() + s.size()) ? n : 0;
  }
  return 0;
}

std::string ReadText(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

std::optional<TUpdaterArgs> ReadUpdaterArgs(std::string_view argument) {
  const std::string text = compat::Gb2312ToUtf8(corvel::DecodeBase64Text(argument));
  // With exceptions off, a parse error yields a discarded value, which is_object() below refuses
  // too.
  const json object = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
  if (!object.is_object()) return std::nullopt;
  TUpdaterArgs a;
  a.MODE = static_cast<int32_t>(ReadInteger(object, "MODE"));
  a.URL = ReadText(object, "URL");
  a.SAVEFILE = ReadText(object, "SAVEFILE");
  a.hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(ReadInteger(object, "HWND")));
  a.ENDMSG = static_cast<UINT>(ReadInteger(object, "ENDMSG"));
  a.UPDATEMSG = static_cast<UINT>(ReadInteger(object, "UPDATEMSG"));
  a.NEWVER = ReadText(object, "NEWVER");
  a.MD5 = ReadText(object, "MD5");
  a.MUTEX = ReadText(object, "MUTEX");
  a.EXEFILE = ReadText(object, "EXEFILE");
  return a;
}

std::string WriteUpdaterArgs(const TUpdaterArgs& a) {
  json o = json::object();
  o["MODE"] = a.MODE;
  o["URL"] = a.URL;
  o["SAVEFILE"] = a.SAVEFILE;
  o["HWND"] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a.hWnd));
  o["ENDMSG"] = a.ENDMSG;
  o["UPDATEMSG"] = a.UPDATEMSG;
  o["NEWVER"] = a.NEWVER;
  o["MD5"] = a.MD5;
  o["MUTEX"] = a.MUTEX;
  o["EXEFILE"] = a.EXEFILE;
  return corvel::EncodeBase64Text(compat::Utf8ToGb2312(o.dump()));
}

}  // namespace renovar
