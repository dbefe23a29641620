#pragma once
// A scripted RTSP peer of the tests' own on 127.0.0.1: it accepts connections one after the
// other, splits what it receives into requests and hands each to the test's handler, which
// answers with exactly the bytes it wants (split, merged with RTP, malformed).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace streamor::test {

class ScriptedPeer {
 public:
  struct Request {
    std::string method;
    std::string uri;
    std::string text;
    int cseq = 0;
    int connection = 0;  // 1 for the first connection
    std::string Header(const std::string& name) const;
  };
  // Runs on the peer's thread for every request.
  using Handler = std::function<void(ScriptedPeer&, const Request&)>;

  explicit ScriptedPeer(Handler handler);
  ~ScriptedPeer();

  int port() const { return port_; }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live"; }

  // Writes the bytes on the current connection (from any thread).
  void Send(const std::string& bytes);
  void Send(const std::vector<uint8_t>& bytes);

  std::vector<Request> Requests() const;
  // Waits (bounded) until count requests with that method have come.
  bool WaitFor(const std::string& method, size_t count, int timeout_ms);

 private:
  void Accept();
  struct Buffers {
    std::array<char, 4096> chunk;
    std::string pending;  // received bytes not yet split into requests
  };
  void Read(std::shared_ptr<boost::asio::ip::tcp::socket> socket, int connection);
  void Read(std::shared_ptr<boost::asio::ip::tcp::socket> socket, int connection, std::shared_ptr<Buffers> buffers);

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::mutex send_lock_;
  std::shared_ptr<boost::asio::ip::tcp::socket> current_;  // guarded by send_lock_
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Request> requests_;  // guarded by lock_
  int connections_ = 0;            // peer thread only
  std::thread thread_;
};

// "RTSP/1.0 <status>" with CSeq, the extra header lines and a body with its Content-Length.
std::string Response(int cseq, const std::string& status = "200 OK", const std::string& headers = "",
                     const std::string& body = "");

// The text with every CR LF replaced by line_end (a bare "\n" or "\r", as some cameras send).
std::string WithLineEnds(const std::string& text, const std::string& line_end);

}  // namespace streamor::test
