/*
 * Carries one HTTP GET over a blocking TCP socket, with all state in the object's own fixed
 * buffers. Connect resolves and opens, FormatRequestHeader fills request_, and SendRequest writes
 * it out and at once pulls the response header into header_. The line, field and status queries
 * then work from header_ alone and give -1 until headerRead_ is set, while Receive takes the body
 * straight from the socket. socket_ and connected_ are separate, since a descriptor can exist
 * before it is connected.
 */
#include "plugins/harrow/HttpSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "compat/resolve.h"
#include "sdk/common/onvif/OnvifSoap.h"

namespace {

// A descriptor above the standard three, so that 0 keeps meaning "no socket".
int OwnDescriptor(int fd) {
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

CHttpSocket::CHttpSocket()
    : request_{},
      header_{},
      port_(80),
      peer_{},
      connected_(0),
      socket_(0),
      address_(0),
      cursor_(0),
      headerRead_(0),
      headerLength_(-1) {}

// Delegates to the default constructor first, because the assignment closes whatever socket_ holds
// and needs it to be 0 here.
CHttpSocket::CHttpSocket(const CHttpSocket& other) : CHttpSocket() {
  *this = other;
}

// Both objects then read the same byte stream, so body bytes received through one are not seen by
// the other.
CHttpSocket& CHttpSocket::operator=(const CHttpSocket& other) {
  if (this == &other) return *this;
  CloseSocket();
  std::memcpy(request_, other.request_, sizeof request_);
  std::memcpy(header_, other.header_, sizeof header_);
  port_ = other.port_;
  std::memcpy(peer_, other.peer_, sizeof peer_);
  // The copy gets its own descriptor on the same connection: each object closes only its own.
  if (other.socket_ != 0) {
    const int fd = OwnDescriptor(other.socket_);
    // A failed duplication gives -1, stored as 0, and the copy then counts as not connected.
    socket_ = fd > 0 ? fd : 0;
  }
  connected_ = socket_ != 0 ? other.connected_ : 0;
  address_ = other.address_;
  cursor_ = other.cursor_;
  headerRead_ = other.headerRead_;
  headerLength_ = other.headerLength_;
  return *this;
}

CHttpSocket::~CHttpSocket() {
  CloseSocket();
}

int CHttpSocket::Socket() {
  if (connected_ != 0) return 0;
  if (socket_ != 0) CloseSocket();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return 0;
  // With standard input closed, socket() may return 0, which would read as "no socket", so a low
  // number is moved to 3 or above.
  if (fd < 3) {
    const int moved = OwnDescriptor(fd);
    close(fd);
    if (moved < 0) return 0;
    socket_ = moved;
  } else {
    socket_ = fd;
  }
  return 1;
}

int CHttpSocket::Connect(char* host, int port) {
  if (host == nullptr) return 0;
  if (connected_ != 0) CloseSocket();
  port_ = port;
  uint32_t address = 0;
  if (!compat::ResolveIPv4(host, &address)) return 0;
  address_ = address;
  const std::string text = compat::FormatIPv4(address);
  std::snprintf(peer_, sizeof peer_, "%s", text.c_str());
  // A socket already made by Socket() is reused, so time-outs set on it before Connect stay in
  // force.
  if (socket_ == 0 && Socket() == 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  // Already in network order, so only the port is converted.
  to.sin_addr.s_addr = address;
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return 0;
  connected_ = 1;
  return 1;
}

const char* CHttpSocket::FormatRequestHeader(char* server, char* object, long& length, char* cookie, char* credentials,
                                             long from, long to, int) {
  std::string text = "GET ";
  text += object != nullptr ? object : "";
  text += " HTTP/1.1\r\nHost:";
  text += server != nullptr ? server : "";
  text += "\r\nAccept:*/*\r\nUser-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\nConnection:Keep-Alive\r\n";
  text += "Authorization: Basic ";
  if (credentials != nullptr) text += onvif::Base64(credentials);
  text += "\r\n";
  if (cookie != nullptr) text += "Set Cookie:0" + std::string(cookie) + "\r\n";
  // From 100 to 200 gives "bytes=100-200"; a to not above from gives the open-ended "bytes=100-".
  // A from of 0 sends no Range line.
  if (from > 0) {
    text += "Range: bytes=" + std::to_string(from) + "-";
    if (to > from) text += std::to_string(to);
    text += "\r\n";
  }
  text += "\r\n";
  // Refused whole rather than cut: a cut request would still look like one.
  if (text.size() >= sizeof request_) {
    request_[0] = '\0';
    length = 0;
    return nullptr;
  }
  std::memcpy(request_, text.c_str(), text.size() + 1);
  length = static_cast<long>(text.size());
  return request_;
}

int CHttpSocket::SendRequest(const char* request, long length) {
  if (connected_ == 0) return 0;
  if (request == nullptr) request = request_;
  if (length == 0) length = static_cast<long>(std::strlen(request));
  if (length <= 0) return 0;
  long sent = 0;
  while (sent < length) {
    // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that could end the process.
    const ssize_t n = send(socket_, request + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    sent += n;
  }
  int headerBytes = 0;
  // Consuming the header here leaves the socket at the first body byte for Receive. Its outcome
  // does not change the result, which speaks for the sending alone.
  GetResponseHeader(headerBytes);
  return 1;
}

long CHttpSocket::Receive(char* buffer, long size) {
  if (buffer == nullptr || size <= 0 || connected_ == 0) return 0;
  ssize_t n;
  do {
    n = recv(socket_, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  // End of stream, an error and an expired receive time-out all close the connection, so later
  // calls return 0.
  if (n <= 0) CloseSocket();
  return static_cast<long>(n);
}

int CHttpSocket::CloseSocket() {
  if (socket_ != 0) {
    if (close(socket_) != 0 && errno != EINTR) return 0;
  }
  socket_ = 0;
  connected_ = 0;
  return 1;
}

int CHttpSocket::GetRequestHeader(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return 0;
  // No NUL is added to buffer; the caller must go by the returned count.
  const int n = std::min(size, static_cast<int>(strnlen(request_, sizeof request_)));
  std::memcpy(buffer, request_, static_cast<size_t>(n));
  return n;
}

int CHttpSocket::SetTimeout(int milliseconds, int kind) {
  if (socket_ == 0 || milliseconds < 0) return 0;
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  // 1500 ms becomes 1 s and 500000 us.
  tv.tv_usec = (milliseconds % 1000) * 1000;
  return setsockopt(socket_, SOL_SOCKET, kind == 0 ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 1 : 0;
}

bool CHttpSocket::TakeHeaderByte(char c) {
  headerLength_ = std::max(headerLength_, 0);  // -1 until a header is begun
  if (headerLength_ >= kBufferSize) return false;
  header_[headerLength_++] = c;
  // The byte that completes the header is stored before false is returned.
  return headerLength_ < kBufferSize &&
         !(headerLength_ >= 4 && std::memcmp(header_ + headerLength_ - 4, "\r\n\r\n", 4) == 0);
}

void CHttpSocket::EndHeader() {
  headerLength_ = std::max(headerLength_, 0);
  // The index can reach kBufferSize, which is why header_ has one byte more.
  header_[headerLength_] = '\0';
  headerRead_ = 1;
  cursor_ = 0;
}

const char* CHttpSocket::GetResponseHeader(int& length) {
  if (headerRead_ == 0) {
    headerLength_ = 0;
    while (connected_ != 0) {
      char c = 0;
      // A larger read could swallow the start of the body, which Receive would then miss.
      const ssize_t got = recv(socket_, &c, 1, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || !TakeHeaderByte(c)) break;
    }
    EndHeader();
  }
  length = headerLength_;
  return header_;
}

int CHttpSocket::GetResponseLine(char* buffer, int size) {
  if (headerRead_ == 0 || buffer == nullptr || size <= 0) return -1;
  // Reaching the end rewinds the cursor, so the call after this -1 starts again at the first line.
  if (cursor_ >= headerLength_) {
    cursor_ = 0;
    return -1;
  }
  int n = 0;
  while (cursor_ < headerLength_ && n < size) {
    // The line keeps its CR LF and gets no NUL; one longer than size comes in pieces over several
    // calls.
    const char c = header_[cursor_++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  return n;
}

int CHttpSocket::GetField(const char* name, char* buffer, int size) {
  if (headerRead_ == 0 || name == nullptr || *name == '\0') return -1;
  const std::string_view header(header_, static_cast<size_t>(headerLength_));
  const size_t at = header.find(name);
  if (at == std::string_view::npos) return -1;
  const size_t start = at + std::strlen(name) + 2;  // past ": "
  // For "Content-Length: 42" at 0, start is 14 + 2 = 16. A start equal to the size is an empty
  // value; beyond it substr would throw.
  if (start > header.size()) return -1;
  size_t end = header.find("\r\n", start);
  if (end == std::string_view::npos) end = header.size();
  const auto value = header.substr(start, end - start);
  if (buffer != nullptr && size > 0) {
    const size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(value.size());
}

int CHttpSocket::GetServerState() {
  // In "HTTP/1.1 200" the code sits at indexes 9 to 11, so 12 bytes are the least needed.
  if (headerRead_ == 0 || headerLength_ < 12) return -1;
  char code[4] = {header_[9], header_[10], header_[11], '\0'};
  return std::atoi(code);
}
