// Harrow's HTTP response header reader under libFuzzer: any bytes a server sends are taken one at
// a time as from the socket, and every query (the status, each line, the fields the plug-in asks
// for) looks only within what was read; ASan sees any read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "plugins/harrow/HttpSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CHttpSocket socket;
  size_t used = 0;
  while (used < size && socket.TakeHeaderByte(static_cast<char>(data[used++]))) {
  }
  socket.EndHeader();
  int length = 0;
  const char* header = socket.GetResponseHeader(length);
  if (length < 0 || length > CHttpSocket::kBufferSize || static_cast<size_t>(length) != used || header[length] != '\0')
    __builtin_trap();
  int sum = socket.GetServerState();
  char line[64];
  for (int n = 0; (n = socket.GetResponseLine(line, sizeof line)) >= 0;) {
    if (n > static_cast<int>(sizeof line)) __builtin_trap();
    sum += n;
  }
  for (const char* name : {"Content-Length", "Content-Type", "Set-Cookie", "WWW-Authenticate", "Location", "X"}) {
    char value[32];
    const int n = socket.GetField(name, value, sizeof value);
    if (n >= 0 && std::strlen(value) > sizeof value - 1) __builtin_trap();
    sum += n + socket.GetField(name, nullptr, 0);
  }
  return sum == -12345 ? 1 : 0;
}
