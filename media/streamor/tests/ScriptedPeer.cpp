/*
 * Runs a small RTSP server on a thread of its own for tests. Accept and Read re-arm themselves on
 * the io_context; Read cuts the received bytes into requests, records each one, wakes waiting
 * tests and then calls the handler, which usually answers through Send. Two mutexes split the
 * shared state: one covers the request list, the other the current socket and writes to it.
 */
#include "media/streamor/tests/ScriptedPeer.h"

#include <boost/asio/write.hpp>

#include <chrono>

#include "compat/ascii.h"

namespace streamor::test {

namespace asio = boost::asio;
using asio::ip::tcp;

// The search starts after the first CR LF, so the request line is never taken for a header. An
// absent header gives an empty string.
std::string ScriptedPeer::Request::Header(const std::string& name) const {
  size_t at = 0;
  while ((at = text.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (compat::AsciiStartsWithNoCase(std::string_view(text).substr(at), name + ":")) {
      size_t start = at + name.size() + 1;
      while (start < text.size() && text[start] == ' ') ++start;
      return text.substr(start, text.find("\r\n", start) - start);
    }
  }
  return {};
}

// Port 0 lets the system choose a free port, which is read back for Url. The first accept is
// queued before the thread starts, because run() returns at once when there is no work.
ScriptedPeer::ScriptedPeer(Handler handler)
    : handler_(std::move(handler)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  Accept();
  thread_ = std::thread([this] { io_.run(); });
}

// The thread must be joined before the members go, as its callbacks use them through this.
ScriptedPeer::~ScriptedPeer() {
  io_.stop();
  thread_.join();
}

void ScriptedPeer::Accept() {
  auto socket = std::make_shared<tcp::socket>(io_);
  acceptor_.async_accept(*socket, [this, socket](const boost::system::error_code& ec) {
    if (ec) return;
    {
      std::lock_guard lock(send_lock_);
      // The newest connection becomes the target of Send; an earlier one goes on being read, as
      // its pending callback holds its socket.
      current_ = socket;
    }
    Read(socket, ++connections_);
    Accept();
  });
}

void ScriptedPeer::Read(std::shared_ptr<tcp::socket> socket, int connection) {
  Read(std::move(socket), connection, std::make_shared<Buffers>());
}

void ScriptedPeer::Read(std::shared_ptr<tcp::socket> socket, int connection, std::shared_ptr<Buffers> buffers) {
  auto& chunk = buffers->chunk;
  // The callback's copy of buffers keeps the chunk alive until the read finishes.
  socket->async_read_some(asio::buffer(chunk),
                          [this, socket, connection, buffers](const boost::system::error_code& ec, size_t n) {
                            if (ec) return;
                            std::string& pending = buffers->pending;
                            pending.append(buffers->chunk.data(), n);
                            size_t end = 0;
                            // One read may bring several requests or part of one; an unfinished
                            // rest stays in pending for the next read.
                            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                              Request r;
                              r.text = pending.substr(0, end + 4);
                              pending.erase(0, end + 4);
                              r.connection = connection;
                              const size_t blank = r.text.find(' ');
                              r.method = r.text.substr(0, blank);
                              // In "PLAY /a RTSP/1.0" the blanks are at 4 and 7, so 7 - 4 - 1 = 2
                              // characters are taken from 5.
                              r.uri = r.text.substr(blank + 1, r.text.find(' ', blank + 1) - blank - 1);
                              r.cseq = std::atoi(r.Header("CSeq").c_str());
                              {
                                std::lock_guard lock(lock_);
                                requests_.push_back(r);
                              }
                              changed_.notify_all();
                              // Called with neither mutex held, so the handler may use Send and
                              // Requests without deadlock.
                              handler_(*this, r);
                            }
                            Read(socket, connection, buffers);
                          });
}

// The lock is held through the blocking write, so messages from different threads don't mix.
// Without a connection the bytes are dropped, and write errors are ignored.
void ScriptedPeer::Send(const std::string& bytes) {
  std::lock_guard lock(send_lock_);
  if (!current_) return;
  boost::system::error_code ec;
  asio::write(*current_, asio::buffer(bytes), ec);
}

void ScriptedPeer::Send(const std::vector<uint8_t>& bytes) {
  Send(std::string(bytes.begin(), bytes.end()));
}

std::vector<ScriptedPeer::Request> ScriptedPeer::Requests() const {
  std::lock_guard lock(lock_);
  return requests_;
}

bool ScriptedPeer::WaitFor(const std::string& method, size_t count, int timeout_ms) {
  std::unique_lock lock(lock_);
  // Counts requests since the peer started, over all connections, so those that came before the
  // call count too.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    size_t n = 0;
    for (const auto& r : requests_) n += r.method == method;
    return n >= count;
  });
}

// Each line in headers must bring its own CR LF, since the next line or the closing blank line
// follows directly.
std::string Response(int cseq, const std::string& status, const std::string& headers, const std::string& body) {
  std::string r = "RTSP/1.0 " + status + "\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

std::string WithLineEnds(const std::string& text, const std::string& line_end) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) {
      out += line_end;
      // Steps over the LF as well, as the pair was replaced as one.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace streamor::test
