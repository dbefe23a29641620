/*
 * Accepts TCP connections on one listener thread and queues them in pending_ for worker threads,
 * which read the frames and raise the events of one peer at a time. While a peer is served, its
 * handle is in peers_, and the write, query and close calls find it there from other threads.
 * lock_ guards that map and pool_lock_ the queue and the workers; neither is taken while the other
 * is held. Stopping goes in order: the listener ends, the peers are shut down so that blocked
 * reads fail, then the workers are joined.
 */
#include "support/linquet/ServerSocket.h"

#include <boost/asio/post.hpp>
#include <cstring>
#include <exception>

namespace linquet {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
bool IsSocketError(const std::exception& e) {
  return dynamic_cast<const boost::system::system_error*>(&e) != nullptr;
}
}  // namespace

TServerSocket::TServerSocket(uint16_t port, uint8_t stream_type)
    : TSocketCore(stream_type),
      port_(port),
      context_(std::make_shared<asio::io_context>()),
      peer_context_(std::make_shared<asio::io_context>()),
      retry_(*context_) {}

TServerSocket::~TServerSocket() {
  SetActive(false);
}

bool TServerSocket::SetActive(bool active) {
  std::lock_guard guard(active_lock_);
  if (active == active_) return true;
  if (active) {
    try {
      // Built in a local, so a failed bind or listen leaves acceptor_ and the flags as they were
      // and a later call can try again.
      auto acceptor = std::make_unique<tcp::acceptor>(*context_);
      const tcp::endpoint endpoint(tcp::v4(), port_);
      acceptor->open(endpoint.protocol());
      acceptor->set_option(asio::socket_base::reuse_address(true));
      acceptor->bind(endpoint);
      acceptor->listen();
      acceptor_ = std::move(acceptor);
    } catch (const std::exception& e) {
      TraceFailure("[Listen failed on %u: %s]", port_, e.what());
      return false;
    }
    // Must be cleared before the first accept: its handler and the workers quit as soon as they
    // see stopping_ set.
    stopping_ = false;
    active_ = true;
    listening_ = true;
    // The object must be owned by a shared_ptr, or this throws. The copies in the handlers and
    // threads keep it alive while they run.
    auto self = std::static_pointer_cast<TServerSocket>(shared_from_this());
    // A loop that ran out of work stays stopped, so a second activation needs this. Accept then
    // queues work before run(), which would otherwise return at once.
    context_->restart();
    Accept(self);
    listener_ = std::thread([this, self] { context_->run(); });
    return true;
  }

  // Deactivate: stop accepting, drop every peer, wait for every thread (one that is this very
  // thread, a callback deactivating its server, is let go; it holds the server alive itself).
  active_ = false;
  listening_ = false;
  stopping_ = true;
  // The acceptor belongs to the listener thread's loop: close it there, and the loop runs out.
  asio::post(*context_, [this] {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    retry_.cancel();
  });
  // Once the listener has ended nothing adds to pending_, so the steps below see the last of the
  // accepted peers.
  if (listener_.joinable()) listener_.join();
  std::vector<std::shared_ptr<TcpConnection>> peers;
  {
    std::lock_guard lock(lock_);
    // A worker may have taken a peer from pending_ but not yet entered it in peers_. This copy
    // misses it, and Serve then finds stopping_ set and shuts it down itself.
    for (auto& [id, peer] : peers_) peers.push_back(peer);
  }
  for (auto& peer : peers) peer->Shutdown();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(pool_lock_);
    for (auto& waiting : pending_) waiting->Shutdown();
    pending_.clear();
    workers.swap(workers_);
    finished_.clear();
  }
  // No wake-up is lost: a worker that tested stopping_ too early was already waiting by the time
  // pool_lock_ was taken above.
  pool_wake_.notify_all();
  for (auto& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  return true;
}

void TServerSocket::Accept(std::shared_ptr<TServerSocket> self) {
  acceptor_->async_accept(*peer_context_, [this, self](const boost::system::error_code& ec, tcp::socket socket) {
    if (stopping_) return;
    if (ec) {
      // Out of descriptors, for instance: try again shortly, while peers end.
      TraceFailure("[Accept failed: %s]", ec.message().c_str());
      retry_.expires_after(std::chrono::milliseconds(10));
      retry_.async_wait([this, self](const boost::system::error_code& wait_ec) {
        // The flag is tested as well because a timer that expired just before cancel() still
        // delivers success.
        if (!wait_ec && !stopping_) Accept(self);
      });
      return;
    }
    auto peer = std::make_shared<TcpConnection>(peer_context_, std::move(socket));
    {
      std::lock_guard lock(pool_lock_);
      ReapFinishedLocked();
      pending_.push_back(std::move(peer));
      if (idle_ > 0) {
        pool_wake_.notify_one();
      } else {
        workers_.emplace_back([this, self] { Work(); });  // self keeps the server alive
      }
    }
    Accept(self);
  });
}

void TServerSocket::ReapFinishedLocked() {
  for (const auto id : finished_) {
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
      if (it->get_id() == id) {
        // Joining under pool_lock_ cannot deadlock: the worker stored its id under this lock and
        // does not take it again.
        it->join();  // it has left its loop and is ending
        workers_.erase(it);
        break;
      }
    }
  }
  finished_.clear();
}

void TServerSocket::Work() {
  std::unique_lock lock(pool_lock_);
  for (;;) {
    ++idle_;
    pool_wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    --idle_;
    // A stop with peers still queued does not end here: the worker takes one, and Serve shuts it
    // down.
    if (pending_.empty()) return;  // deactivating
    auto peer = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    Serve(peer);
    // Lets go of the peer before taking the lock, so a socket closed by the last reference closes
    // outside it.
    peer.reset();
    lock.lock();
    if (stopping_) return;
    // pool_size_ limits the idle threads, not the connections. With 10 already idle, an eleventh
    // that finishes its peer leaves its id for joining and ends; with 0, each worker ends after
    // one peer.
    if (idle_ >= pool_size_) {
      finished_.push_back(std::this_thread::get_id());
      return;
    }
  }
}

void TServerSocket::Serve(const std::shared_ptr<TcpConnection>& peer) {
  const auto id = static_cast<long long>(peer->handle());
  {
    std::lock_guard lock(lock_);
    // Entered before the connected event, so the callback can already write to this handle.
    peers_.emplace(peer->handle(), peer);
  }
  if (stopping_) peer->Shutdown();  // accepted while the server was stopping
  peer->connected = true;
  peer->SetOptions(true, true);
  Raise(peer->handle(), LNQ_EVENT_CONNECTED, nullptr, 0);
  try {
    for (;;) {
      const auto status = peer->ReadFrame();
      if (status == TcpConnection::ReadStatus::kFailed) break;
      // ReadFrame consumed four bytes, so the loop goes on with the next four; a bad check also
      // just continues.
      if (status == TcpConnection::ReadStatus::kBadMagic) TraceFailure("Server Head Error.");
      if (status == TcpConnection::ReadStatus::kMessage)
        Raise(peer->handle(), LNQ_EVENT_DATA, peer->body(), peer->length());
    }
  } catch (const std::exception& e) {
    Trace("SDK OnException.%lld", id);
    // ReadFrame returns socket errors as a status, so what arrives here is mostly thrown by the
    // event function.
    if (!closing_ && !IsSocketError(e)) {
      const std::string text = e.what();
      Raise(peer->handle(), LNQ_EVENT_ERROR, text.c_str(), static_cast<int32_t>(text.size()));
    }
  } catch (...) {
    Trace("SDK OnException.%lld", id);
  }
  Trace("SDK DisConnect.%lld", id);
  peer->connected = false;
  if (!closing_ && HasReadBack()) {
    peer->DiscardInput();
    // Raised before the erase, so the handle still resolves inside the callback.
    Raise(peer->handle(), LNQ_EVENT_DISCONNECT, nullptr, 0);
  }
  {
    std::lock_guard lock(lock_);
    peers_.erase(peer->handle());
  }
  Trace("thread free.%lld", id);
}

std::shared_ptr<TcpConnection> TServerSocket::Peer(intptr_t connection) {
  std::lock_guard lock(lock_);
  auto it = peers_.find(connection);
  return it == peers_.end() ? nullptr : it->second;
}

int32_t TServerSocket::Write(const void* data, int32_t len) {
  std::vector<std::shared_ptr<TcpConnection>> peers;
  {
    std::lock_guard lock(lock_);
    peers.reserve(peers_.size());
    // The copied pointers keep the peers alive and let the writes, which may block, run without
    // lock_.
    for (auto& [id, peer] : peers_) peers.push_back(peer);
  }
  int32_t sum = 0;
  for (auto& peer : peers) sum += peer->WriteFrame(data, len, len);
  return sum;
}

int32_t TServerSocket::WriteTo(intptr_t connection, const void* data, int32_t len) {
  auto peer = Peer(connection);
  return peer == nullptr ? -1 : peer->WriteFrame(data, len, len);
}

int32_t TServerSocket::WriteBufferTo(intptr_t connection, const void* data, int32_t len, bool framed,
                                     int32_t announced) {
  auto peer = Peer(connection);
  if (peer == nullptr) return -1;
  if (!framed) return peer->WriteRaw(data, len);
  // announced may exceed len to send a body in parts: 400 bytes announced as 1000, then 600
  // unframed, reach the peer as one message. No other write may come between them.
  return peer->WriteFrame(data, len, announced > 0 ? announced : len);
}

int32_t TServerSocket::CloseConnection(intptr_t connection) {
  auto peer = Peer(connection);
  if (peer == nullptr) return -1;
  // Only wakes the serving thread, which raises the disconnect event and removes the peer, so
  // ConnectionCount drops later.
  peer->Shutdown();
  return 0;
}

int32_t TServerSocket::ConnectionCount() {
  std::lock_guard lock(lock_);
  return static_cast<int32_t>(peers_.size());
}

void TServerSocket::SetPoolSize(int32_t size) {
  std::lock_guard lock(pool_lock_);
  pool_size_ = size < 0 ? 0 : size;
}

bool TServerSocket::Close() {
  // Set first, so workers ending during the deactivation raise no disconnect or error events.
  closing_ = true;
  SetActive(false);
  return true;
}

bool TServerSocket::IsConnected() {
  return listening_;
}

int32_t TServerSocket::GetPeer(intptr_t connection, char* ip_text, int32_t* port) {
  auto peer = Peer(connection);
  std::string ip;
  uint16_t peer_port = 0;
  if (peer == nullptr || !peer->PeerAddress(&ip, &peer_port)) return 0;
  if (ip_text != nullptr) {
    const size_t n = std::min<size_t>(ip.size(), 15);
    std::memcpy(ip_text, ip.data(), n);
    ip_text[n] = '\0';
  }
  if (port != nullptr) *port = peer_port;
  return 0;
}

int32_t TServerSocket::WaitWritable(intptr_t connection, int32_t timeout_ms) {
  auto peer = Peer(connection);
  return peer == nullptr ? -1 : peer->WaitWritable(timeout_ms);
}

}  // namespace linquet
