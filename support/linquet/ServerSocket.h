#pragma once
// The server end: listens on a port and serves each peer connection on a pooled thread.

#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <thread>
#include <unordered_map>

#include "support/linquet/SocketCore.h"

namespace linquet {

class TServerSocket : public TSocketCore {
 public:
  TServerSocket(uint16_t port, uint8_t stream_type);
  ~TServerSocket() override;

  // Starts or stops listening; stopping drops every peer and waits for their threads. False
  // when listening could not start.
  bool SetActive(bool active);

  int32_t Write(const void* data, int32_t len) override;
  int32_t WriteBuffer(const void* data, int32_t len, bool, int32_t) override { return Write(data, len); }
  int32_t WriteTo(intptr_t connection, const void* data, int32_t len);
  int32_t WriteBufferTo(intptr_t connection, const void* data, int32_t len, bool framed, int32_t announced);
  int32_t CloseConnection(intptr_t connection);
  int32_t ConnectionCount();
  void SetPoolSize(int32_t size);

  bool Close() override;
  bool IsConnected() override;
  int32_t GetPeer(intptr_t connection, char* ip_text, int32_t* port) override;
  int32_t WaitWritable(intptr_t connection, int32_t timeout_ms) override;
  void Shutdown() override { SetActive(false); }

 private:
  void Accept(std::shared_ptr<TServerSocket> self);  // on the listener thread
  void Work();                                       // a pooled thread: serves peers one after the other
  void Serve(const std::shared_ptr<TcpConnection>& peer);
  void ReapFinishedLocked();
  std::shared_ptr<TcpConnection> Peer(intptr_t connection);

  const uint16_t port_;
  const std::shared_ptr<boost::asio::io_context> context_;  // the listener's loop
  // The peers' sockets belong to a loop that never runs: their threads read and write them
  // directly, and no data arriving for a peer wakes the listener.
  const std::shared_ptr<boost::asio::io_context> peer_context_;

  // Serialises SetActive. Held by the thread that calls it: a pooled thread too, when an event
  // stops its own server (the deactivation then lets that thread go instead of joining it).
  std::mutex active_lock_;
  bool active_ = false;                                       // guarded by active_lock_
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;  // used on the listener thread
  boost::asio::steady_timer retry_;                           // used on the listener thread
  std::thread listener_;               // runs context_'s loop while active; guarded by active_lock_
  std::atomic<bool> stopping_{false};  // set while deactivating: the listener and workers end
  std::atomic<bool> closing_{false};   // set by Close: no disconnect or error events any more
  std::atomic<bool> listening_{false};

  std::mutex lock_;  // guards the peer list; held briefly, never across a call out
  std::unordered_map<intptr_t, std::shared_ptr<TcpConnection>> peers_;

  std::mutex pool_lock_;  // guards the pool fields below
  std::condition_variable pool_wake_;
  std::deque<std::shared_ptr<TcpConnection>> pending_;  // accepted peers waiting for a thread
  std::vector<std::thread> workers_;
  std::vector<std::thread::id> finished_;  // workers that ended and wait to be joined
  int32_t idle_ = 0;
  int32_t pool_size_ = 10;
};

}  // namespace linquet
