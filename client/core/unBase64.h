#pragma once
// Base64 (RFC 4648: the standard alphabet, "=" padding, no line breaks) of byte strings.
//
// DecodeBase64 gives back exactly the bytes that were encoded, binary included; only
// DecodeBase64Text, whose callers want a text, trims blanks and control characters (codes 0 to
// 32) from both ends. Characters outside the alphabet and "=" are dropped before decoding (the
// unit switch Base64StripNoise, on from the start), so line breaks inside a text do no harm.
// The boolean results are failure flags and are always false: these routines never fail.

#include <string>
#include <string_view>

namespace corvel {

// Process-wide switch; nothing in the system turns it off.
extern bool Base64StripNoise;

bool EncodeBase64(std::string_view bytes, std::string& text);
bool DecodeBase64(std::string_view text, std::string& bytes);
std::string StripBase64Noise(std::string_view text);
std::string EncodeBase64Text(std::string_view text);
std::string DecodeBase64Text(std::string_view text);

}  // namespace corvel
