#pragma once
// The relay platform test server: the server end of the relay protocol on Linquet's server, for
// the client's tests, its benchmark and people. A client's connection is a control connection
// once its first frame is a login (30003) and a stream connection once it is a stream login
// (30015). The server answers logins (one byte: logged in; two bytes: refused; or not at all),
// logouts and stream logins, counts heartbeats, and puts the 30013 parts of each stream
// connection back together into one file (every block, header or data, in order). On command it
// sends the server's requests (30001, 30009, 30010, 30014) and any raw frame to the control
// connections, floods them with frames, opens a stream right behind a login's answer, and stops
// reading a stream connection until told to go on.
//
// Control: Control(line) takes the commands of the README's table and answers "ok ..." or
// "error ..." lines; ControlPort serves the same over a line-based TCP port on loopback (each
// answer closed by a line "."), as the device simulator does.
//
// Threads: Linquet calls back on one pooled thread per peer; Control may be called from any
// thread. lock_ guards everything below it in the class; it is never held while writing to a
// peer (a write to a peer that stopped reading could wait) or while a stalled peer waits.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testbed/relaysrv/RelayCodec.h"

namespace relaysrv {

class RelayServer {
 public:
  // Listens on Port (0: a free one) on every IPv4 address; streams are written under Dir.
  RelayServer(uint16_t port, std::filesystem::path dir);
  ~RelayServer();  // releases stalled peers, then stops the server
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  bool Listening() const { return handle_ != 0; }
  uint16_t Port() const { return port_; }

  // One command line (README table); the answer's first line starts with "ok" or "error".
  std::string Control(const std::string& line);

  // What the control commands report, for tests in process.
  struct StreamInfo {
    uint32_t channel = 0;
    uint32_t sub = 0;
    int number = 0;  // order of the stream connection, from 1
    std::string sid;
    int parts = 0;
    int header_blocks = 0;
    int data_blocks = 0;
    int64_t bytes = 0;  // block bytes written to the file
    int errors = 0;     // parts that broke the rules (lengths, flags, totals, reserved bytes)
    bool open = true;
    bool stalled = false;
    std::filesystem::path file;
  };
  std::vector<StreamInfo> Streams();
  std::vector<std::string> Log();
  int HeartbeatCount();
  std::vector<Login> Logins();

 private:
  struct Block {
    uint32_t total = 0;
    uint32_t kind = 0;
    Bytes bytes;
  };
  struct Peer {
    enum Role { kUnknown, kControl, kStream } role = kUnknown;
    size_t stream = 0;  // index into streams_ + 1, 0 before the first part
    std::string sid;
    Block block;  // the block being put together
    std::unique_ptr<std::ofstream> file;
  };

  static int32_t Callback(intptr_t conn, int32_t event, const void* data, int32_t len, intptr_t user);
  void OnMessage(intptr_t conn, const uint8_t* body, size_t size);
  void OnPart(intptr_t conn, const StreamPart& part);
  void WaitWhileStalled(intptr_t conn);
  void Reply(intptr_t conn, uint16_t command, const Bytes& payload);
  // Sends to every control connection; the number reached.
  int SendControl(const Bytes& body);
  void AddLog(const std::string& line);  // caller holds lock_

  intptr_t handle_ = 0;
  uint16_t port_ = 0;
  std::filesystem::path dir_;
  std::mutex lock_;
  std::condition_variable stall_changed_;
  std::map<intptr_t, Peer> peers_;   // guarded by lock_
  std::vector<StreamInfo> streams_;  // guarded by lock_
  std::vector<std::string> log_;     // guarded by lock_
  std::vector<Login> logins_;        // guarded by lock_
  int heartbeats_ = 0;               // guarded by lock_
  int login_answer_ = 1;             // guarded by lock_: payload bytes of the login answer, 0 none
  bool stopping_ = false;            // guarded by lock_
  bool keep_files_ = true;           // guarded by lock_
  // guarded by lock_: the 30001 (channel, sub) sent right behind every answered login
  std::optional<std::pair<int, int>> greet_;
  static constexpr long kMaxFloodPayload = 65531;  // a frame's body fits one message
};

// Serves Control over TCP on 127.0.0.1 (port 0: a free one) on a thread of its own.
class ControlPort {
 public:
  ControlPort(RelayServer& server, uint16_t port);
  ~ControlPort();
  uint16_t Port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// Sends one command line to a control port and returns the answer (without the closing "."),
// or nothing when no answer came within 5 s.
std::optional<std::string> ControlRequest(const std::string& host, uint16_t port, const std::string& line);

}  // namespace relaysrv
