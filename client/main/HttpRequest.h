#pragma once
// The snapshot server's reading of what a request brings, apart from the server and its socket:
// the token's comparison, the "/do" port parameter and the JSON text of an answer's strings.

#include <string>

namespace corvel::mainwnd {

// True when a and b are the same bytes; every byte is compared whatever the first difference,
// so the time says nothing of the token.
bool SameSecret(const std::string& a, const std::string& b);
// s as a JSON string (quotes included); a byte that is not part of well-formed UTF-8 is U+FFFD.
std::string JsonText(const std::string& s);
// The value of a port parameter of up to five digits; 0 for anything else.
int PortValue(const std::string& text);

}  // namespace corvel::mainwnd
