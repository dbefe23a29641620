// The snapshot server's token check under libFuzzer: the input is the token set, whether the
// request has the header (the first byte's low bit), the header's value and the parameter's,
// split at NUL bytes. No token set serves everything; else the header decides when it is there,
// even when the parameter holds the token, and the parameter otherwise; only the same bytes pass.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/main/HttpRequest.h"
#include "client/main/fuzz/FuzzParts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool has_header = (data[0] & 1) != 0;
  const std::vector<std::string> parts = FuzzParts(data + 1, size - 1, 3);
  const std::string& token = parts[0];
  const std::string& header = parts[1];
  const std::string& param = parts[2];
  const bool accepted = corvel::mainwnd::TokenAccepted(token, has_header ? &header : nullptr, param);
  const bool want = token.empty() || (has_header ? header == token : param == token);
  if (accepted != want) __builtin_trap();
  return 0;
}
