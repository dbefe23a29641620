#include "client/main/HttpServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "client/base/HomeLayout.h"
#include "client/core/DeviceTree.h"
#include "client/core/SettingsFile.h"
#include "client/core/SnapshotName.h"
#include "client/main/HttpRequest.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamSession.h"
#include "compat/ascii.h"
#include "compat/atomicfile.h"
#include "compat/debug.h"

namespace corvel::mainwnd {

namespace fs = std::filesystem;

namespace {

constexpr int kKindRemote = 4;
constexpr size_t kRequestsPerConnection = 10000;
constexpr int kListenQueue = 128;
constexpr const char* kNotFoundBody = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
constexpr const char* kDeniedBody =
    "<html><head><title>Error</title></head><body><h1>Access denied</h1>\r"
    "You do not have sufficient priviligies to access this document.</body></html>";

// The types of the files home holds; others are sent as bytes.
std::string ContentType(const fs::path& File) {
  static const std::map<std::string, std::string> kTypes = {
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},    {".png", "image/png"},         {".bmp", "image/bmp"},
      {".gif", "image/gif"},  {".htm", "text/html"},      {".html", "text/html"},        {".txt", "text/plain"},
      {".css", "text/css"},   {".js", "text/javascript"}, {".json", "application/json"}, {".xml", "text/xml"}};
  const auto it = kTypes.find(compat::AsciiLower(File.extension().string()));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

void NotFound(httplib::Response& Response) {
  Response.status = 404;
  Response.set_content(kNotFoundBody, "text/html");
}

void Denied(httplib::Response& Response) {
  Response.status = 403;
  Response.set_content(kDeniedBody, "text/html");
}

}  // namespace

THttpServer::TSettings THttpServer::ReadSettings() {
  TSettings s;
  s.Address = ReadSettingString("HttpAddress", s.Address);
  s.Port = ReadSettingInt("HttpPort", s.Port);
  s.Token = ReadSettingString("HttpToken", s.Token);
  s.DoPerMinute = ReadSettingInt("HttpDoPerMinute", s.DoPerMinute);
  s.Threads = std::clamp(ReadSettingInt("HttpThreads", s.Threads), 1, 256);
  return s;
}

THttpServer::THttpServer(TParts Parts, TSettings Settings) : parts_(std::move(Parts)), settings_(std::move(Settings)) {
  std::error_code ec;
  const fs::path home = parts_.Home.empty() ? HomePath(THomeFile::HttpHome) : parts_.Home;
  fs::create_directories(home, ec);
  home_ = fs::weakly_canonical(home, ec);
  if (ec) home_ = home.lexically_normal();
}

THttpServer::~THttpServer() {
  Stop();
}

bool THttpServer::Start() {
  if (server_) return false;
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [n = static_cast<size_t>(std::max(1, settings_.Threads))] {
    return new httplib::ThreadPool(n);
  };
  // Without the library's SO_REUSEPORT: another program must not bind the same port beside us.
  listen_sock_ = -1;
  server_->set_socket_options([this](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_sock_ = sock;
  });
  // The library closes a kept-alive connection after 5 requests; a client fetching many files
  // would then pay a new connection every few requests. The answer goes out as soon as written.
  server_->set_keep_alive_max_count(kRequestsPerConnection);
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& q, httplib::Response& r) { HttpCommandGet(q, r); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  const int port = settings_.Port == 0
                       ? server_->bind_to_any_port(settings_.Address)
                       : (server_->bind_to_port(settings_.Address, settings_.Port) ? settings_.Port : -1);
  if (port <= 0) {
    server_.reset();
    return false;
  }
  // The library listens with a queue of 5 connections: twenty clients connecting at once would
  // see their connections dropped and tried again by their systems a second later. A second
  // listen on the same socket only sets a longer queue.
  int accepting = 0;
  socklen_t len = sizeof accepting;
  if (listen_sock_ >= 0 && ::getsockopt(listen_sock_, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting)
    ::listen(listen_sock_, kListenQueue);
  bound_port_ = port;
  thread_ = std::thread([s = server_.get()] { s->listen_after_bind(); });
  // The library's stop does nothing before the loop runs, and the loop would then never end.
  for (int i = 0; i < 10000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void THttpServer::Stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  bound_port_ = 0;
}

bool THttpServer::Authorised(const httplib::Request& Request) const {
  if (settings_.Token.empty()) return true;
  const bool has_header = Request.has_header("X-Corvel-Token");
  const std::string header = has_header ? Request.get_header_value("X-Corvel-Token") : std::string();
  return TokenAccepted(settings_.Token, has_header ? &header : nullptr, Request.get_param_value("token"));
}

bool THttpServer::AllowDo(const std::string& Peer) {
  if (settings_.DoPerMinute <= 0) return true;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> hold(rate_lock_);
  // Windows that ended are dropped, so the map holds only the peers of the last minute.
  for (auto it = rate_.begin(); it != rate_.end();)
    it = now - it->second.first >= std::chrono::minutes(1) ? rate_.erase(it) : std::next(it);
  auto& [start, count] = rate_.try_emplace(Peer, now, 0).first->second;
  return ++count <= settings_.DoPerMinute;
}

void THttpServer::ServeFile(const httplib::Request& Request, httplib::Response& Response) {
  // A path outside home gets the answer of a missing file, whatever lies there: a caller must
  // not learn which files exist outside home.
  const auto file = ContainedPath(home_, Request.path);
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return NotFound(Response);
  // The path is resolved: a link put in its place since is not followed.
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  std::string body;
  body.reserve(static_cast<size_t>(fs::file_size(*file, ec)) + 1);
  bool read_ok = fd >= 0;
  if (fd >= 0) {
    char buf[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buf, sizeof buf)) > 0) body.append(buf, static_cast<size_t>(got));
    read_ok = got == 0;
    ::close(fd);
  }
  if (!read_ok) return NotFound(Response);
  Response.status = 200;
  // The library leaves the body out of a HEAD answer and keeps its length.
  Response.set_content(std::move(body), ContentType(*file));
}

void THttpServer::HttpCommandGet(const httplib::Request& Request, httplib::Response& Response) {
  if (!Authorised(Request)) {
    compat::TraceWarning("[QVT] Http refused " + Request.remote_addr + ": token");
    return Denied(Response);
  }
  if (!compat::AsciiEqualNoCase(Request.path, "/do")) return ServeFile(Request, Response);

  compat::OutputDebugString("[QVT] Http /do from " + Request.remote_addr);
  if (!AllowDo(Request.remote_addr)) {
    Response.status = 429;
    Response.set_content("Too Many Requests", "text/plain");
    return;
  }
  const TDoRequest request{Request.get_param_value("id"), Request.get_param_value("port"),
                           Request.get_header_value("Host")};
  const auto find = [this](const std::string& Id, int Port) -> std::optional<std::pair<std::string, uint16_t>> {
    if (!parts_.Tree) return std::nullopt;
    std::optional<std::pair<std::string, uint16_t>> node;
    // The tree is rebuilt on the UI thread: the node is read under its lock and copied out.
    parts_.Tree->Lock(true);
    if (const TNetDVR* found = parts_.Tree->FindDevice(Id, Port)) node.emplace(found->Host, found->Port);
    parts_.Tree->Lock(false);
    return node;
  };
  const auto capture = [this](const std::string& Host, uint16_t Port, std::string& File) {
    return HttpCapture(Host, Port, File, (home_ / "images").string() + "/", 0);
  };
  const std::string json = DoAnswer(request, find, capture);
  Response.status = 200;
  Response.set_content(json, "application/json");
}

int THttpServer::HttpCapture(const std::string& Host, uint16_t Port, std::string& File, const std::string& Folder,
                             uint8_t Channel) {
  File.clear();
  // Shared ownership keeps the session alive through the capture even when the list drops it.
  const TSessionPtr session = parts_.Sessions ? parts_.Sessions->FindDevice(Host, Port) : nullptr;
  if (!session) return kNoSession;
  std::error_code ec;
  fs::create_directories(Folder, ec);
  // The name is the picture index's for the camera; a picture of another device taken in the
  // same second would share it, so the next value is asked until the file is created new.
  std::string path;
  for (int tries = 0; tries < 100 && path.empty(); ++tries) {
    const std::string name = MakeSnapshotNameFor(Host, Channel, kKindRemote);
    if (name.empty()) break;
    const std::string candidate = Folder + fs::path(name).filename().string();
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    ::close(fd);
    path = candidate;
  }
  bool captured = false;
  std::string jpeg;
  bool in_memory = false;
  // Under the cell lock only the picture is taken: the file (written through to the disk) is
  // written after it, so captures of other cells and the window's own cell work do not wait for
  // the disk. A make whose library writes the file itself still writes it here.
  const bool shown = parts_.CellReader && parts_.CellReader(Host, Port, Channel, [&](TNetDVRDataBase& Reader) {
    if (path.empty()) return;
    in_memory = Reader.CaptureJpeg(jpeg);
    if (!in_memory) captured = Reader.CapturePicture(path);
  });
  if (in_memory) captured = compat::WriteFileAtomically(path, jpeg);
  int code = !shown ? kNoCell : captured ? kOk : kCaptureFailed;
  if (code != kOk && !path.empty()) {
    std::error_code rm;
    if (fs::file_size(path, rm) == 0 && !rm) fs::remove(path, rm);  // only our empty placeholder
  }
  if (code == kOk && !AddSnapshotRow(Host, Channel, kKindRemote, path)) code = kCaptureFailed;
  compat::OutputDebugString("[QVT] Http Capture!");
  if (code == kOk) File = path;
  return code;
}

}  // namespace corvel::mainwnd
