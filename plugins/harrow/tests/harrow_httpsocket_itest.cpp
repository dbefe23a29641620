// CHttpSocket against a cpp-httplib server and against a raw socket peer of the test's own, which
// records the request bytes and answers with what the test scripts.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "plugins/harrow/HttpSocket.h"
#include "tests/support/FreePort.h"

namespace {

// One connection on 127.0.0.1: reads up to the blank line, records it, sends `answer`, keeps the
// connection open until the test ends (or reads a second request when asked).
class RawPeer {
 public:
  explicit RawPeer(std::string answer) : answer_(std::move(answer)) {
    listen_ = corvel::test::BoundLoopbackSocket(SOCK_STREAM, &port_);
    listen(listen_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawPeer() {
    {
      // Under the lock, so that a connection accepted just now is either shut here or never served.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    }
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
    if (conn_ >= 0) close(conn_);
  }
  int port() const { return port_; }
  // The requests received, each up to its blank line (waits up to 5 s for `count` of them).
  std::string Requests(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_ >= count; });
    return requests_;
  }

 private:
  void Serve() {
    const int c = accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    {
      std::lock_guard lock(mutex_);
      conn_ = c;
      if (stopping_) return;  // the destructor closes it
    }
    std::string pending;
    char b[512];
    for (;;) {
      const ssize_t n = recv(c, b, sizeof b, 0);
      if (n <= 0) return;
      pending.append(b, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        {
          std::lock_guard lock(mutex_);
          requests_ += pending.substr(0, end + 4);
          ++seen_;
        }
        changed_.notify_all();
        pending.erase(0, end + 4);
        if (seen_ == 1) send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      }
    }
  }
  std::string answer_;
  int listen_ = -1;
  int conn_ = -1;          // guarded by mutex_ while the server thread runs
  bool stopping_ = false;  // guarded by mutex_
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string requests_;  // guarded by mutex_
  int seen_ = 0;          // guarded by mutex_
};

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(CORVEL_SOURCE_DIR) + "/plugins/harrow/tests/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

char* Text(std::string& s) {
  return s.data();
}

TEST(HttpSocket, RequestBytesAreTheGoldenOnesWithBasicCredentials) {
  RawPeer peer("HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\n\r\n");
  CHttpSocket http;
  ASSERT_EQ(http.Socket(), 1);
  ASSERT_EQ(http.Socket(), 1);  // not connected yet: a fresh socket again
  std::string host = "127.0.0.1", object = "/record/clip.mp4", credentials = "admin:12345";
  ASSERT_EQ(http.Connect(Text(host), peer.port()), 1);
  EXPECT_EQ(http.Socket(), 0);  // connected
  long length = 0;
  const char* request =
      http.FormatRequestHeader(Text(host), Text(object), length, nullptr, Text(credentials), 100, 199, 0);
  ASSERT_NE(request, nullptr);
  const std::string golden = Golden("request_basic_range.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(std::string(request, static_cast<size_t>(length)), golden);
  ASSERT_EQ(http.SendRequest(), 1);
  EXPECT_EQ(peer.Requests(1), golden);
  EXPECT_EQ(http.GetServerState(), 206);
  char copy[32] = {};
  EXPECT_EQ(http.GetRequestHeader(copy, 3), 3);
  EXPECT_STREQ(copy, "GET");
}

TEST(HttpSocket, RangeCookieAndCredentialLines) {
  struct Case {
    long from, to;
    const char* cookie;
    const char* credentials;
    const char* tail;  // the request's lines from the Authorization line on
  } cases[] = {
      {100, 0, nullptr, "u:p", "Authorization: Basic dTpw\r\nRange: bytes=100-\r\n\r\n"},
      {100, 199, nullptr, "u:p", "Authorization: Basic dTpw\r\nRange: bytes=100-199\r\n\r\n"},
      {100, 50, nullptr, "u:p", "Authorization: Basic dTpw\r\nRange: bytes=100-\r\n\r\n"},
      {0, 199, nullptr, "u:p", "Authorization: Basic dTpw\r\n\r\n"},
      {0, 0, "id=7", nullptr, "Authorization: Basic \r\nSet Cookie:0id=7\r\n\r\n"},
      {0, 0, nullptr, "", "Authorization: Basic \r\n\r\n"},
  };
  for (const auto& c : cases) {
    CHttpSocket http;
    std::string host = "h", object = "/o";
    std::string cookie = c.cookie ? c.cookie : "", credentials = c.credentials ? c.credentials : "";
    long length = -5;
    const char* r = http.FormatRequestHeader(Text(host), Text(object), length, c.cookie ? Text(cookie) : nullptr,
                                             c.credentials ? Text(credentials) : nullptr, c.from, c.to, 0);
    ASSERT_NE(r, nullptr);
    const std::string text(r, static_cast<size_t>(length));
    const size_t at = text.find("Authorization:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at), c.tail) << c.from << "-" << c.to;
  }
}

TEST(HttpSocket, ARequestLongerThanItsBufferIsRefused) {
  CHttpSocket http;
  std::string host = "127.0.0.1", object = "/" + std::string(1100, 'x');
  long length = 7;
  EXPECT_EQ(http.FormatRequestHeader(Text(host), Text(object), length, nullptr, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(length, 0);
  char copy[8] = {};
  EXPECT_EQ(http.GetRequestHeader(copy, sizeof copy), 0);
  RawPeer peer("HTTP/1.1 200 OK\r\n\r\n");
  ASSERT_EQ(http.Connect(Text(host), peer.port()), 1);
  EXPECT_EQ(http.SendRequest(), 0);  // nothing to send
}

TEST(HttpSocket, StatusFieldsLinesAndTheFirstHeaderKept) {
  httplib::Server server;
  server.Get("/clip", [](const httplib::Request&, httplib::Response& rs) {
    rs.set_content(std::string(1234, 'c'), "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  std::string host = "127.0.0.1", missing = "/missing", clip = "/clip", credentials = "a:b";
  {
    CHttpSocket http;
    ASSERT_EQ(http.Connect(Text(host), port), 1);
    long length = 0;
    ASSERT_NE(http.FormatRequestHeader(Text(host), Text(missing), length, nullptr, Text(credentials), 0, 0, 0),
              nullptr);
    ASSERT_EQ(http.SendRequest(nullptr, length), 1);
    EXPECT_EQ(http.GetServerState(), 404);
    EXPECT_EQ(http.GetField("Content-Length", nullptr, 0), 1);
  }
  CHttpSocket http;
  EXPECT_EQ(http.GetServerState(), -1);  // no header yet
  EXPECT_EQ(http.GetField("Content-Length", nullptr, 0), -1);
  ASSERT_EQ(http.Connect(Text(host), port), 1);
  long length = 0;
  ASSERT_NE(http.FormatRequestHeader(Text(host), Text(clip), length, nullptr, Text(credentials), 0, 0, 0), nullptr);
  ASSERT_EQ(http.SendRequest(), 1);
  EXPECT_EQ(http.GetServerState(), 200);
  char value[16];
  EXPECT_EQ(http.GetField("Content-Length", value, sizeof value), 4);
  EXPECT_STREQ(value, "1234");
  char small[3];
  EXPECT_EQ(http.GetField("Content-Length", small, sizeof small), 4);  // cut to fit, NUL included
  EXPECT_STREQ(small, "12");
  EXPECT_EQ(http.GetField("X-Absent", value, sizeof value), -1);
  // The header line by line, then -1 and the cursor back at the start.
  std::string lines;
  char line[256];
  int n;
  while ((n = http.GetResponseLine(line, sizeof line)) > 0) lines.append(line, static_cast<size_t>(n));
  int headerLength = 0;
  const char* header = http.GetResponseHeader(headerLength);
  EXPECT_EQ(lines, std::string(header, static_cast<size_t>(headerLength)));
  EXPECT_EQ(lines.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_GT(http.GetResponseLine(line, sizeof line), 0);
  // The body, read by the caller.
  std::string body;
  char chunk[500];
  while (body.size() < 1234) {
    const long got = http.Receive(chunk, sizeof chunk);
    if (got <= 0) break;
    body.append(chunk, static_cast<size_t>(got));
  }
  EXPECT_EQ(body, std::string(1234, 'c'));
  // A second request on the same object keeps the first response's header.
  ASSERT_NE(http.FormatRequestHeader(Text(host), Text(missing), length, nullptr, Text(credentials), 0, 0, 0), nullptr);
  ASSERT_EQ(http.SendRequest(), 1);
  EXPECT_EQ(http.GetServerState(), 200);
  EXPECT_EQ(http.GetField("Content-Length", value, sizeof value), 4);
  EXPECT_EQ(http.CloseSocket(), 1);
  server.stop();
  serving.join();
}

TEST(HttpSocket, AHeaderWithoutItsBlankLineIsReadTo1024BytesOnly) {
  // 2000 bytes and no blank line; a field that only lies beyond the first 1024 bytes.
  std::string answer = "HTTP/1.1 200 OK\r\n" + std::string(1400, 'a') + "\r\nContent-Length: 5\r\n";
  answer += std::string(2000 - answer.size(), 'b');
  RawPeer peer(answer);
  CHttpSocket http;
  std::string host = "127.0.0.1", object = "/";
  ASSERT_EQ(http.Connect(Text(host), peer.port()), 1);
  long length = 0;
  ASSERT_NE(http.FormatRequestHeader(Text(host), Text(object), length, nullptr, nullptr, 0, 0, 0), nullptr);
  ASSERT_EQ(http.SendRequest(), 1);
  int headerLength = 0;
  const char* header = http.GetResponseHeader(headerLength);
  EXPECT_EQ(headerLength, 1024);
  EXPECT_EQ(header[1024], '\0');
  EXPECT_EQ(http.GetField("Content-Length", nullptr, 0), -1);
  EXPECT_EQ(http.GetServerState(), 200);
  int total = 0, n;
  char line[100];
  while ((n = http.GetResponseLine(line, sizeof line)) > 0) total += n;
  EXPECT_EQ(total, 1024);
}

TEST(HttpSocket, ACopyHasItsOwnDescriptor) {
  RawPeer peer("HTTP/1.1 200 OK\r\n\r\n");
  CHttpSocket http;
  std::string host = "localhost", object = "/a";
  ASSERT_EQ(http.Connect(Text(host), peer.port()), 1);
  long length = 0;
  ASSERT_NE(http.FormatRequestHeader(Text(host), Text(object), length, nullptr, nullptr, 0, 0, 0), nullptr);
  {
    CHttpSocket copy(http);
    CHttpSocket assigned;
    assigned = copy;
    EXPECT_EQ(assigned.Socket(), 0);  // connected, on a descriptor of its own
  }
  // Both copies are gone; the original's descriptor is still its own connection.
  ASSERT_EQ(http.SendRequest(), 1);
  EXPECT_EQ(http.GetServerState(), 200);
  ASSERT_EQ(http.SendRequest(), 1);
  EXPECT_EQ(peer.Requests(2).size(), 2 * static_cast<size_t>(length));
  EXPECT_EQ(http.CloseSocket(), 1);
  EXPECT_EQ(http.SendRequest(), 0);
  std::string nowhere = "127.0.0.1";
  EXPECT_EQ(http.Connect(nullptr, 80), 0);
  EXPECT_EQ(http.Connect(Text(nowhere), 1), 0);  // nothing listens on port 1
}

}  // namespace
