#pragma once
// The client end: one connection to a server at a time, read by a reader thread of its own.

#include <thread>

#include "support/linquet/SocketCore.h"

namespace linquet {

class TClientSocket;

// The reader of one client connection: reads frames until the connection fails or the client
// stops it, raising event 0 for each.
class TClientHandleThread {
 public:
  TClientHandleThread(std::shared_ptr<TClientSocket> client, std::shared_ptr<TcpConnection> connection);
  ~TClientHandleThread();  // joins, or lets go when run from the reader itself
  TClientHandleThread(const TClientHandleThread&) = delete;
  TClientHandleThread& operator=(const TClientHandleThread&) = delete;

 private:
  void Execute(std::shared_ptr<TClientSocket> client);

  std::shared_ptr<TcpConnection> connection_;
  std::thread thread_;
};

class TClientSocket : public TSocketCore {
 public:
  explicit TClientSocket(uint8_t stream_type) : TSocketCore(stream_type) {}
  ~TClientSocket() override;

  int32_t Connect(const char* host, uint16_t port);
  void SetConnectTimeOut(int32_t timeout_ms);

  int32_t Write(const void* data, int32_t len) override;
  int32_t WriteBuffer(const void* data, int32_t len, bool framed, int32_t announced) override;
  // Count framed messages in one gather write (LnqWriteFrames).
  int32_t WriteFrames(const void* const* datas, const int32_t* lens, int32_t count);
  // LnqTryWriteFrames and LnqFlush.
  int32_t TryWriteFrames(const void* const* datas, const int32_t* lens, int32_t count, int32_t* kept);
  int32_t Flush();
  bool Close() override;
  bool IsConnected() override;
  int32_t GetPeer(intptr_t, char*, int32_t*) override { return 0; }
  int32_t WaitWritable(intptr_t connection, int32_t timeout_ms) override;
  void Shutdown() override { Close(); }

  // The reader's disconnected handling: event 2 when the connection was still marked connected,
  // then the mark is cleared.
  void Disconnected(TcpConnection& connection);

 private:
  std::shared_ptr<TcpConnection> CurrentConnection();
  bool CloseLocked();

  std::mutex connect_lock_;  // serialises Connect and Close; never held while raising data events

  std::mutex lock_;                              // guards the fields below; held briefly
  bool has_component_ = true;                    // false after Close until the next Connect
  std::shared_ptr<TcpConnection> connection_;    // the current connection, if any
  std::unique_ptr<TClientHandleThread> reader_;  // guarded by connect_lock_ (not lock_)
  int32_t connect_timeout_ms_ = 3000;
};

}  // namespace linquet
