/*
 * Converts between bytes and Base64 text in groups of three bytes and four characters, through one
 * alphabet string and a reverse table derived from it. The decoder first filters its input through
 * StripBase64Noise while the switch is on, because it takes characters strictly by position. The
 * text variants wrap the byte routines and return their result by value.
 */
#include "client/core/unBase64.h"

#include <array>

namespace corvel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time; -1 marks a character outside it. The count stops at 64 to
// leave out the string's closing NUL.
constexpr std::array<int, 256> MakeValues() {
  std::array<int, 256> v{};
  for (int& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
  return v;
}
constexpr std::array<int, 256> kValues = MakeValues();

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

}  // namespace

bool Base64StripNoise = true;

// The output is cleared before the input is read, so bytes must not be a view of text.
bool EncodeBase64(std::string_view bytes, std::string& text) {
  text.clear();
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[(n >> 18) & 63];
    text += kAlphabet[(n >> 12) & 63];
    text += kAlphabet[(n >> 6) & 63];
    text += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    // Missing bytes count as zero bits: "Ma" gives "TWE=" and "M" gives "TQ==".
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += kAlphabet[(n >> 18) & 63];
    text += kAlphabet[(n >> 12) & 63];
    text += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    text += '=';
  }
  return false;
}

std::string StripBase64Noise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '=' || kValues[static_cast<unsigned char>(c)] >= 0) out += c;
  }
  return out;
}

bool DecodeBase64(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.empty()) return false;
  std::string clean = Base64StripNoise ? StripBase64Noise(text) : std::string(text);
  bytes.reserve(clean.size() / 4 * 3);
  // Only whole groups of four are decoded; one to three characters left at the end add nothing.
  for (size_t i = 0; i + 4 <= clean.size(); i += 4) {
    auto value = [&](size_t k) {
      int v = kValues[static_cast<unsigned char>(clean[i + k])];
      return v < 0 ? 0 : v;  // "=" and (with the switch off) foreign characters count as 0
    };
    bytes += static_cast<char>((value(0) << 2) | (value(1) >> 4));
    // Padding ends the decoding, and whatever follows this group is ignored. For "TWE=" the values
    // 19, 22 and 4 give 77 and 97, "Ma", before the fourth character stops the loop.
    if (clean[i + 2] == '=') break;
    bytes += static_cast<char>(((value(1) << 4) | (value(2) >> 2)) & 0xFF);
    if (clean[i + 3] == '=') break;
    bytes += static_cast<char>(((value(2) << 6) | value(3)) & 0xFF);
  }
  return false;
}

std::string EncodeBase64Text(std::string_view text) {
  std::string out;
  return EncodeBase64(text, out) ? std::string(text) : out;
}

std::string DecodeBase64Text(std::string_view text) {
  std::string out;
  if (DecodeBase64(text, out)) return std::string(text);
  return std::string(TrimBlanks(out));
}

}  // namespace corvel
