#pragma once
// The local HTTP snapshot server: "/do?id=HOST&port=N" takes a picture of camera 1 of a device
// from the preview cell that shows it, stores it under home/images, indexes it and answers a JSON
// object; every other path serves a regular file from inside home.
//
// Safety: it listens on 127.0.0.1 unless the settings name another address; when a token is set
// every request must carry it (header "X-Corvel-Token" or parameter "token", compared in constant
// time; the token is kept protected in the settings file); "/do" is limited per peer. A path is
// decoded, canonicalised (symlinks resolved) and compared component by component with home, and
// a path outside home gets the answer of a missing file (404, "Not Found") whether or not a file
// is there; 403 "Access denied" is only the answer to a missing or wrong token.
//
// Threads: each connection runs on a worker of the library's pool. The device tree is read
// under its lock, the session is held by shared ownership through the capture, and the cell scan
// and the taking of the picture run inside CellReader: the window finds the cell under its cell
// lock and runs the capture after leaving it, holding the reader (a close of that cell waits for
// the capture); the picture's file and its index row are written after CellReader returned (the
// rows of concurrent requests share one transaction), so twenty requests at once do not queue for
// the disk or for each other's captures.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class TDVRMgr;
class TNetDVRDataBase;

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace corvel {
class TDeviceManager;
}

namespace corvel::mainwnd {

class THttpServer {
 public:
  struct TSettings {
    std::string Address = "127.0.0.1";  // HttpAddress
    int Port = 8000;                    // HttpPort; 0 takes a free port
    std::string Token;                  // HttpToken; empty: no token asked
    int DoPerMinute = 120;              // HttpDoPerMinute; "/do" requests of one peer per minute
    // HttpThreads; a kept-alive connection holds its thread (up to 10000 requests, or until idle
    // for 5 s), so this many clients are served at once and any more wait for one to close.
    int Threads = 32;
  };
  // The settings file's values (HttpAddress, HttpPort, HttpToken, HttpDoPerMinute).
  static TSettings ReadSettings();

  // Finds, under the cell lock, the first cell of all cells whose reader shows Channel of
  // Host:Port and calls Capture with that reader after the lock is left, the reader held until
  // Capture returns; false when no cell shows it.
  using TCellReader = std::function<bool(const std::string& Host, int Port, int Channel,
                                         const std::function<void(TNetDVRDataBase& Reader)>& Capture)>;
  struct TParts {
    TDeviceManager* Tree = nullptr;
    TDVRMgr* Sessions = nullptr;
    TCellReader CellReader;
    std::filesystem::path Home;  // served folder; empty: the data home's "home"
  };

  // Result codes of "/do".
  static constexpr int kOk = 0, kNoNode = 8001, kNoSession = 8010, kNoCell = 8011, kCaptureFailed = 8012;

  THttpServer(TParts Parts, TSettings Settings);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Binds and starts serving on a thread of its own; false when the address cannot be bound.
  bool Start();
  // Stops listening and waits for the connections; safe when never started.
  void Stop();
  // The port bound (Start with port 0 takes a free one); 0 before Start.
  int BoundPort() const { return bound_port_.load(); }
  const std::filesystem::path& Home() const { return home_; }

  // Takes the picture of Channel of Host:Port (Port 0 matches any) into Folder (with its trailing
  // separator); on kOk File is the picture's full path, else empty.
  int HttpCapture(const std::string& Host, uint16_t Port, std::string& File, const std::string& Folder,
                  uint8_t Channel);
  void HttpCommandGet(const httplib::Request& Request, httplib::Response& Response);

 private:
  bool Authorised(const httplib::Request& Request) const;
  bool AllowDo(const std::string& Peer);
  void ServeFile(const httplib::Request& Request, httplib::Response& Response);

  TParts parts_;
  TSettings settings_;
  std::filesystem::path home_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<int> bound_port_{0};
  int listen_sock_ = -1;  // the library's listening socket, as its socket options saw it (Start)
  std::mutex rate_lock_;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, int>> rate_;  // peer: window start, count
};

}  // namespace corvel::mainwnd
