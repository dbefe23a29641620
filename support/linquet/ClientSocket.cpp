/*
 * Connects a client to a server within a deadline, sends through the current connection and passes
 * incoming frames and connection changes to the event callback. Connect closes the old connection,
 * raises event 1 on the calling thread and only then starts the reader, so no data event precedes
 * it. Senders copy the connection pointer under lock_ and write without holding it. Close flags
 * the connection, shuts it down and joins the reader; from the reader's own callback it only
 * signals, because a thread cannot join itself.
 */
#include "support/linquet/ClientSocket.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace linquet {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// The client whose reader runs on this thread, so that a callback which closes its own client
// is told apart from a close that may wait for the reader.
thread_local const TClientSocket* t_reader_of = nullptr;
}  // namespace

TClientHandleThread::TClientHandleThread(std::shared_ptr<TClientSocket> client,
                                         std::shared_ptr<TcpConnection> connection)
    : connection_(std::move(connection)) {
  // The thread owns a reference to the client, so the client outlives the reader's work.
  // connection_ is set in the initialiser list because Execute reads it as soon as the thread
  // starts.
  thread_ = std::thread([this, client = std::move(client)]() mutable { Execute(std::move(client)); });
}

TClientHandleThread::~TClientHandleThread() {
  // Execute looks at this flag between frames, so it does not by itself end a read that is
  // waiting; CloseLocked shuts the connection down before dropping the reader.
  connection_->stop_requested = true;
  if (!thread_.joinable()) return;
  // A callback that closed its own client: the reader ends by itself after the callback returns,
  // holding what it uses.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

// Runs on the reader thread. A bad head or check is traced and reading goes on; a failed read, a
// stop or an exception ends the loop through Disconnected.
void TClientHandleThread::Execute(std::shared_ptr<TClientSocket> client) {
  // Copies, so that a reader let go by its own callback touches nothing of the thread object.
  const std::shared_ptr<TcpConnection> connection = connection_;
  TcpConnection& c = *connection;
  t_reader_of = client.get();
  try {
    while (!c.stop_requested) {
      // With the mark already cleared, Disconnected would return at once, so there is nothing left
      // to report.
      if (!c.connected) return;
      switch (c.ReadFrame()) {
        case TcpConnection::ReadStatus::kBadMagic:
          TraceFailure("Client Data Head Error.");
          continue;
        case TcpConnection::ReadStatus::kBadCheck:
          TraceFailure("Sokect Err: %d,%d,%d", c.bad_w0(), c.bad_w2(), c.length());
          continue;
        case TcpConnection::ReadStatus::kFailed:
          TraceFailure("Socket Error, obj: %lld, Msg: %s, class: %s. ", static_cast<long long>(c.handle()),
                       c.error().message().c_str(), c.error().category().name());
          client->Disconnected(c);
          return;
        case TcpConnection::ReadStatus::kMessage:
          // Drops a frame that arrived while the close began. The break leaves only the switch;
          // the loop test then sees the flag, and the disconnect is raised below.
          if (c.stop_requested) break;
          if (c.connected) client->Raise(c.handle(), LNQ_EVENT_DATA, c.body(), c.length());
          continue;
      }
    }
    client->Disconnected(c);
  } catch (...) {
    TraceFailure("Client Read Error. ");
    client->Disconnected(c);
  }
  t_reader_of = nullptr;
}

// A running reader holds a reference to the client, so dropping all the others does not stop it;
// Close or Shutdown does.
TClientSocket::~TClientSocket() {
  Close();
}

// Returns a shared copy, so a connection stays alive through a send even if Close drops it from
// the client meanwhile.
std::shared_ptr<TcpConnection> TClientSocket::CurrentConnection() {
  std::lock_guard lock(lock_);
  return connection_;
}

// Connect copies the value once, so an attempt already under way keeps the old one.
void TClientSocket::SetConnectTimeOut(int32_t timeout_ms) {
  std::lock_guard lock(lock_);
  connect_timeout_ms_ = timeout_ms;
}

int32_t TClientSocket::Connect(const char* host, uint16_t port) {
  if (host == nullptr || t_reader_of == this) return -1;  // not from inside its own reader
  try {
    std::lock_guard connect(connect_lock_);
    // Joins the old reader, so event 2 of the old connection has returned before event 1 of the
    // new one is raised.
    CloseLocked();  // a second connect on one object replaces the first connection
    int32_t timeout_ms = 0;
    {
      std::lock_guard lock(lock_);
      has_component_ = true;
      timeout_ms = connect_timeout_ms_;
    }

    // Resolve and connect under one deadline, on this thread.
    auto context = std::make_shared<asio::io_context>();
    tcp::socket socket(*context);
    tcp::resolver resolver(*context);
    asio::steady_timer deadline(*context);
    // Starts as an error, so a run in which no handler decides the outcome counts as failed.
    boost::system::error_code result = asio::error::would_block;
    // The first outcome wins: handlers of cancelled operations still run and must not overwrite
    // the result.
    bool done = false;
    // A negative time-out counts as 0, which makes the deadline due at once.
    deadline.expires_after(std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
    // A cancelled deadline arrives with ec set and does nothing. A real expiry cancels the lookup
    // and closes the socket, so the pending operations finish and run can return.
    deadline.async_wait([&](const boost::system::error_code& ec) {
      if (ec || done) return;
      done = true;
      result = asio::error::timed_out;
      resolver.cancel();
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    resolver.async_resolve(tcp::v4(), host, std::to_string(port), tcp::resolver::numeric_service,
                           [&](const boost::system::error_code& ec, const tcp::resolver::results_type& found) {
                             if (done) return;
                             if (ec) {
                               done = true;
                               result = ec;
                               deadline.cancel();
                               return;
                             }
                             asio::async_connect(
                                 socket, found, [&](const boost::system::error_code& connect_ec, const tcp::endpoint&) {
                                   if (done) return;
                                   done = true;
                                   result = connect_ec;
                                   deadline.cancel();
                                 });
                           });
    // Returns once no handler is pending. The handlers refer to locals of this function, so none
    // may be left when it ends.
    context->run();
    if (result) {
      TraceFailure("[Connect failed %lld: %s]", static_cast<long long>(handle()), result.message().c_str());
      return -1;
    }

    auto connection = std::make_shared<TcpConnection>(context, std::move(socket));
    connection->connected = true;
    connection->SetOptions(true, false);
    {
      // Published before event 1 is raised, so the callback can already write through this client.
      std::lock_guard lock(lock_);
      connection_ = connection;
    }
    Raise(connection->handle(), LNQ_EVENT_CONNECTED, nullptr, 0);
    connection->SetOptions(false, true);
    // Needs a client owned by a shared_ptr, as LnqCreate makes it; otherwise shared_from_this
    // throws and the result is -1.
    auto self = std::static_pointer_cast<TClientSocket>(shared_from_this());
    reader_ = std::make_unique<TClientHandleThread>(self, connection);
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t TClientSocket::Write(const void* data, int32_t len) {
  auto connection = CurrentConnection();
  if (connection == nullptr || !connection->connected) return -1;
  return connection->WriteFrame(data, len, len);
}

// The header can announce more than this call carries: len 100 with announced 300 leaves 200 bytes
// to follow in calls with framed clear.
int32_t TClientSocket::WriteBuffer(const void* data, int32_t len, bool framed, int32_t announced) {
  auto connection = CurrentConnection();
  if (connection == nullptr || !connection->connected) return -1;
  return framed ? connection->WriteFrame(data, len, announced) : connection->WriteRaw(data, len);
}

int32_t TClientSocket::WriteFrames(const void* const* datas, const int32_t* lens, int32_t count) {
  auto connection = CurrentConnection();
  if (connection == nullptr || !connection->connected) return -1;
  return connection->WriteFrames(datas, lens, count);
}

int32_t TClientSocket::TryWriteFrames(const void* const* datas, const int32_t* lens, int32_t count, int32_t* kept) {
  // Cleared first, so the refusals below also report nothing kept.
  if (kept != nullptr) *kept = 0;
  auto connection = CurrentConnection();
  if (connection == nullptr || !connection->connected) return -1;
  return connection->TryWriteFrames(datas, lens, count, kept);
}

int32_t TClientSocket::Flush() {
  auto connection = CurrentConnection();
  if (connection == nullptr || !connection->connected) return -1;
  return connection->Flush();
}

bool TClientSocket::IsConnected() {
  auto connection = CurrentConnection();
  return connection != nullptr && connection->connected;
}

// The connection argument is ignored because a client has just one; without it the answer is 0,
// the same as a time-out.
int32_t TClientSocket::WaitWritable(intptr_t, int32_t timeout_ms) {
  auto connection = CurrentConnection();
  return connection == nullptr ? 0 : connection->WaitWritable(timeout_ms);
}

void TClientSocket::Disconnected(TcpConnection& connection) {
  // The exchange lets one caller through per connection, so event 2 is raised once even if two
  // paths report the loss.
  if (!connection.connected.exchange(false)) return;
  Raise(connection.handle(), LNQ_EVENT_DISCONNECT, nullptr, 0);
}

bool TClientSocket::Close() {
  if (t_reader_of == this) {
    // From a callback of this client's reader: it cannot wait for itself. Stop the connection;
    // the reader ends once the callback has returned.
    if (auto connection = CurrentConnection()) {
      connection->stop_requested = true;
      connection->Shutdown();
    }
    // The reader object and has_component_ stay as they are; a later Close or Connect from another
    // thread clears them.
    return true;
  }
  try {
    std::lock_guard connect(connect_lock_);
    return CloseLocked();
  } catch (...) {
    return false;
  }
}

// The caller holds connect_lock_. False means there was nothing to close since the last Close.
bool TClientSocket::CloseLocked() {
  std::shared_ptr<TcpConnection> connection;
  {
    // Only the hand-over happens under lock_. The join below must run without it, because a
    // callback on the reader may call Write or IsConnected, which take lock_.
    std::lock_guard lock(lock_);
    if (!has_component_) return false;
    has_component_ = false;
    connection = std::move(connection_);
  }
  if (connection != nullptr) {
    const auto id = static_cast<long long>(handle());
    // Flag, shutdown, then join: the shutdown ends a read in progress, and the reader then finds
    // the flag set.
    connection->stop_requested = true;
    Trace("[Close begin %lld]", id);
    connection->Shutdown();
    Trace("[Close ok %lld]", id);
    Trace("[FreeThread %lld]", id);
    reader_.reset();  // the reader raises event 2 on its thread, then ends
    Trace("[FreeThread ok %lld]", id);
  }
  return true;
}

}  // namespace linquet
