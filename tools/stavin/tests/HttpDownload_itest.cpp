// HttpDownloadToBuffer against a loopback server that answers with raw bytes: what it sends, what
// lands in the buffer, and the codes of each failure.
#include "tools/stavin/HttpDownload.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Accepts one connection, keeps the request and answers it with the given bytes, then closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request_.append(buf, static_cast<size_t>(n));
      }
      [[maybe_unused]] ssize_t w = write(c, answer_.data(), answer_.size());
      close(c);
    });
  }
  ~OneShotServer() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The request, once the answer has gone.
  const std::string& Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  std::string answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

std::string Answer(const std::string& status, const std::string& body, size_t announced = std::string::npos) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Length: " + std::to_string(announced == std::string::npos ? body.size() : announced) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(HttpDownload, BodiesStatusesAndFailures) {
  std::vector<char> buffer(64, 'x');
  {
    OneShotServer server(Answer("200 OK", "CLSID:page"));
    size_t size = buffer.size();
    ASSERT_EQ(stavin::HttpDownloadToBuffer(server.Url("/Kiosk.CAB"), buffer.data(), &size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_STREQ(buffer.data(), "CLSID:page");
    const std::string& rq = server.Request();
    EXPECT_EQ(rq.rfind("GET /Kiosk.CAB HTTP/1.1\r\n", 0), 0u) << rq;
    EXPECT_NE(rq.find("User-Agent: HTTP Downloader\r\n"), std::string::npos) << rq;
    EXPECT_NE(rq.find("Cache-Control: no-cache\r\n"), std::string::npos) << rq;
    EXPECT_EQ(rq.find("Cookie"), std::string::npos) << rq;
  }
  {
    // An error page is read like any page.
    OneShotServer server(Answer("404 Not Found", "<h1>Not Found</h1>"));
    size_t size = buffer.size();
    ASSERT_EQ(stavin::HttpDownloadToBuffer(server.Url(), buffer.data(), &size), 0);
    EXPECT_STREQ(buffer.data(), "<h1>Not Found</h1>");
  }
  {
    // At most capacity - 1 bytes, then the closing zero.
    OneShotServer server(Answer("200 OK", std::string(100, 'a')));
    size_t size = 10;
    ASSERT_EQ(stavin::HttpDownloadToBuffer(server.Url(), buffer.data(), &size), 0);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(std::string(buffer.data()), std::string(9, 'a'));
  }
  {
    // The answer began, then the connection ended early: a read failure.
    OneShotServer server(Answer("200 OK", "short", 1000));
    size_t size = buffer.size();
    EXPECT_EQ(stavin::HttpDownloadToBuffer(server.Url(), buffer.data(), &size), -3);
  }
  {
    // Nothing answers: the URL could not be opened.
    OneShotServer server("");
    size_t size = buffer.size();
    EXPECT_EQ(stavin::HttpDownloadToBuffer(server.Url(), buffer.data(), &size), -2);
  }
  size_t size = buffer.size();
  EXPECT_EQ(stavin::HttpDownloadToBuffer("http://127.0.0.1:1/", buffer.data(), &size), -2);
  size = buffer.size();
  EXPECT_EQ(stavin::HttpDownloadToBuffer("ftp://127.0.0.1/x", buffer.data(), &size), -2);
}

}  // namespace
