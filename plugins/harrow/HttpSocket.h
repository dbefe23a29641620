#pragma once
// CHttpSocket: a small blocking HTTP/1.1 GET client over one TCP socket, exported by Harrow as a
// class. The caller connects, builds a request (Basic credentials, an optional byte range), sends
// it, asks about the response header and reads the body itself with Receive.
//
// Safe forms of what the class offers:
// - A request whose text would not fit the 1024-byte request buffer is refused
//   (FormatRequestHeader gives nil and length 0), never cut.
// - The response header is read one byte at a time until the blank line or 1024 bytes; the
//   buffer keeps a NUL after what was read and the queries look only at the bytes read.
// - A copy gets its own descriptor (dup), so each object closes only its own.
// - A value longer than the buffer given to GetField is cut to size - 1 characters (NUL included);
//   the result is still the value's whole length.
// Nothing is logged; failures are results only (0 or -1).

#include <cstdint>

#include "compat/types.h"

class COMPAT_EXPORT CHttpSocket {
 public:
  static constexpr int kBufferSize = 1024;

  CHttpSocket();
  CHttpSocket(const CHttpSocket& other);
  CHttpSocket& operator=(const CHttpSocket& other);
  virtual ~CHttpSocket();

  // 0 when already connected; else 1 when a TCP socket was created, 0 when that failed.
  int Socket();
  // 1 when connected to host (a dotted address or a name) at port; 0 for nil host or failure. An
  // open connection is closed first.
  int Connect(char* host, int port);
  const char* FormatRequestHeader(char* server, char* object, long& length, char* cookie, char* credentials, long from,
                                  long to, int unused);
  // Sends request (nil: the request buffer; length 0: its string length), then reads the response
  // header. 1 sent, 0 otherwise.
  int SendRequest(const char* request = nullptr, long length = 0);
  long Receive(char* buffer, long size);
  int CloseSocket();
  int GetRequestHeader(char* buffer, int size) const;
  // kind 0: the receive time-out, any other: the send time-out.
  int SetTimeout(int milliseconds, int kind);
  const char* GetResponseHeader(int& length);
  // The header's reader, one received byte at a time (GetResponseHeader feeds it from the
  // socket): false once the header is whole (its blank line, or the buffer full). EndHeader makes
  // what was taken the header the queries below read.
  bool TakeHeaderByte(char c);
  void EndHeader();
  int GetResponseLine(char* buffer, int size);
  int GetField(const char* name, char* buffer, int size);
  int GetServerState();

 private:
  char request_[kBufferSize];
  char header_[kBufferSize + 1];  // always NUL-terminated after the bytes read
  int port_;
  char peer_[256];
  int connected_;
  int socket_;        // 0 when none
  uint32_t address_;  // the last host resolved (network order)
  int cursor_;
  int headerRead_;
  int headerLength_;
};
