#include "client/main/HttpRequest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace corvel::mainwnd {

bool SameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

namespace {

// The length of the well-formed UTF-8 sequence at s[at] (1 to 4), 0 when none starts there.
size_t Utf8Length(const std::string& s, size_t at) {
  const auto byte = [&](size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
  const unsigned c = byte(0);
  const auto tail = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // No overlong form (E0 needs A0 or more) and no surrogate (ED needs less than A0).
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return byte(1) >= lo && byte(1) <= hi && tail(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // No overlong form (F0 needs 90 or more) and nothing past U+10FFFF (F4 needs less than 90).
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return byte(1) >= lo && byte(1) <= hi && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (size_t at = 0; at < s.size();) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (const size_t n = Utf8Length(s, at); n > 0) {
      out.append(s, at, n);
      at += n;
      continue;
    } else {
      // A byte that is not UTF-8 (the caller's own header may hold any): the answer stays JSON.
      out += "\\ufffd";
    }
    ++at;
  }
  return out + "\"";
}

int PortValue(const std::string& text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit)) return 0;
  return std::stoi(text);
}

bool TokenAccepted(const std::string& Token, const std::string* Header, const std::string& Param) {
  if (Token.empty()) return true;
  return SameSecret(Header != nullptr ? *Header : Param, Token);
}

std::optional<std::filesystem::path> ContainedPath(const std::filesystem::path& Home, const std::string& DocPath) {
  namespace fs = std::filesystem;
  if (DocPath.find('\0') != std::string::npos) return std::nullopt;
  // The document path is taken relative to home whatever its leading slashes.
  const std::string rel = DocPath.substr(std::min(DocPath.find_first_not_of('/'), DocPath.size()));
  std::error_code ec;
  // weakly_canonical resolves links only up to the first missing part and then folds the rest
  // lexically, so "none/../up" lands on the link "up" unresolved. A second pass over a path with
  // no ".." left resolves every link that the folding brought into reach.
  const fs::path folded = fs::weakly_canonical(Home / rel, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::weakly_canonical(folded, ec);
  if (ec) return std::nullopt;
  auto h = Home.begin();
  auto t = target.begin();
  for (; h != Home.end(); ++h, ++t)
    if (t == target.end() || *h != *t) return std::nullopt;
  return target;
}

std::string DoAnswer(const TDoRequest& Request, const TDoFind& Find, const TDoCapture& Capture) {
  const auto node = Find(Request.Id, PortValue(Request.Port));
  if (!node) return "{\"error_code\":8001,\"error_msg\":\"id error\"}";
  std::string file;
  const int code = Capture(node->first, node->second, file);
  std::string json = "{\"error_code\":" + std::to_string(code) + ",\"id\":" + JsonText(node->first);
  if (code == 0)
    json += ",\"imgfile\":" +
            JsonText("http://" + Request.HostHeader + "/images/" + std::filesystem::path(file).filename().string());
  return json + "}";
}

}  // namespace corvel::mainwnd
