#pragma once
// Global helpers of the discovery library: address texts, host-name resolution and the debug
// trace. Any thread.

#include <cstdint>
#include <string>

namespace scoutel {

// True when the trimmed text is not empty, the text is at least 7 characters long, at least 3 of
// its dots are followed by another character, and it is a dotted IPv4 address other than
// 255.255.255.255 (which the platform's address parser cannot tell from a failure).
bool IsIPAddress(const std::string& text);

// The host itself when IsIPAddress(host); else the dotted text of the first IPv4 address the name
// resolves to (a second lookup when the first finds nothing). Empty when the name does not
// resolve: the caller's login then fails without connecting anywhere (no stand-in address).
std::string ResolveHostIP(const std::string& host);

// The decimal text of a number ("-12"). std::to_string would make this library export its digit
// table: the loader looks that up across the process at every load, and a library that stays
// loaded (the compat library) can bind to this one's copy, which then keeps this one loaded.
std::string DecimalText(int64_t value);

// One line of the debugger output (module "scoutel"): chatter, and a failed step (always written).
void DebugLog(const std::string& text);
void DebugError(const std::string& text);

}  // namespace scoutel
