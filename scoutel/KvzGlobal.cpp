/*
 * Decides whether a host text is already an address, looks it up when it is not, and formats
 * numbers and debug lines. ResolveHostIP relies on IsIPAddress to skip the lookup and reports
 * failure as an empty text. The functions share no state.
 */
#include "scoutel/KvzGlobal.h"

#include <algorithm>
#include <cstdint>

#include "compat/debug.h"
#include "compat/resolve.h"

namespace scoutel {

bool IsIPAddress(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text.size() < 7) return false;
  int dots = 0;
  // The last character is not counted: "10.2.3." has two dots here and is refused.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '.') ++dots;
  if (dots < 3) return false;
  const auto last = text.find_last_not_of(" \t\r\n");
  const std::string trimmed = text.substr(first, last - first + 1);
  uint32_t address = 0;
  return compat::ParseIPv4(trimmed, &address) && address != 0xFFFFFFFFu;
}

std::string ResolveHostIP(const std::string& host) {
  if (IsIPAddress(host)) return host;
  uint32_t address = 0;
  for (int attempt = 0; attempt < 2; ++attempt)
    if (compat::ResolveIPv4(host, &address)) return compat::FormatIPv4(address);
  DebugLog("ResolveHostIP: " + host + " does not resolve");
  return {};
}

std::string DecimalText(int64_t value) {
  char text[24];
  char* p = text + sizeof text;
  // In unsigned arithmetic, so that the most negative value has a magnitude too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Digits are written backwards from the end, and the do loop gives 0 its one digit. The longest
  // text, a sign and 19 digits, fits in the 24 bytes.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return std::string(p, text + sizeof text);
}

void DebugLog(const std::string& text) {
  compat::OutputDebugString(text);
}

void DebugError(const std::string& text) {
  compat::TraceError(text);
}

}  // namespace scoutel
