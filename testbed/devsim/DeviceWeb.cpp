/*
 * Serves a small HTTP site from memory: Start reads the two cabinet files into strings, registers
 * one GET handler for every path, binds the port and runs the server's loop on a thread of its
 * own. The handler copies the settings under the lock and decides from the copy what to answer.
 * Control changes those same settings while the server runs, so a switch takes effect from the
 * next request. Stop ends the loop and joins the thread, and the destructor calls it.
 */
#include "testbed/devsim/DeviceWeb.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace devsim {

namespace {

// What a device serves in place of a short cabinet: the first bytes of it, as a connection cut
// by the device or a truncated file on its flash would give.
constexpr size_t kShortCabinetBytes = 4096;

// An empty path counts as success and leaves the bytes as they are, so a cabinet that is not
// configured does not keep the server from starting.
bool ReadFile(const std::filesystem::path& file, std::string* bytes, std::string* error) {
  if (file.empty()) return true;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "open " + file.string() + ": cannot read";
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return true;
}

const char kErrorPage[] =
    "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
    "<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p></body></html>\n";

}  // namespace

DeviceWeb::DeviceWeb(const DeviceConfig& config, LogFn log)
    : address_(config.address), log_(std::move(log)), server_(std::make_unique<httplib::Server>()), web_(config.web) {}

DeviceWeb::~DeviceWeb() {
  Stop();
}

std::string DeviceWeb::StartPage(const WebConfig& web) {
  // A token listed in the missing set is left out of the page; the object element itself stays,
  // and so does the plain codebase.
  const bool clsid = !web.missing.count("clsid");
  const bool version = !web.missing.count("version");
  std::string page =
      "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>Web Client</title></head>\n<body>\n"
      "<object id=\"NetClient\" width=\"0\" height=\"0\"";
  if (clsid) page += " classid=\"CLSID:" + web.clsid + "\"";
  page += " codebase=\"Kiosk.CAB";
  if (version) page += "#version=" + web.version;
  page += "\"></object>\n<p>Please allow the web-client control to run.</p>\n</body>\n</html>\n";
  return page;
}

bool DeviceWeb::Start(std::string* error) {
  if (!ReadFile(web_.kiosk, &kiosk_, error) || !ReadFile(web_.client, &client_, error)) return false;
  server_->Get(R"(/.*)", [this](const httplib::Request& rq, httplib::Response& rs) {
    WebConfig web;
    {
      // The lock covers only this copy, so building and sending the answer does not hold up
      // Control.
      std::lock_guard g(lock_);
      web = web_;
    }
    std::string body;
    std::string type = "text/html";
    int status = 200;
    const std::string* cabinet = nullptr;
    bool cut = false;
    if (web.error_page) {
      status = 404;
    } else if (rq.path == "/" || rq.path == "/index.html") {
      body = StartPage(web);
    } else if (rq.path == "/Kiosk.CAB" && !web.kiosk.empty()) {
      // Read without the lock, as the cabinet bytes are loaded before the server thread starts.
      cabinet = &kiosk_;
      cut = web.short_cabs.count("kiosk") != 0;
    } else if (rq.path == "/ClientControl.cab" && !web.client.empty()) {
      cabinet = &client_;
      cut = web.short_cabs.count("client") != 0;
    } else {
      status = 404;
    }
    if (cabinet != nullptr) {
      // A cabinet shorter than the limit goes out whole, since substr stops at the end of the
      // string.
      body = cut ? cabinet->substr(0, kShortCabinetBytes) : *cabinet;
      type = "application/vnd.ms-cab-compressed";
    }
    if (status == 404) body = kErrorPage;
    rs.status = status;
    rs.set_content(body, type);
    log_("web get path=" + rq.path + " status=" + std::to_string(status) + " bytes=" + std::to_string(body.size()));
  });
  // Port 0 lets the system choose a free one; bound then holds the real number, which port()
  // reports.
  const int bound = web_.port == 0 ? server_->bind_to_any_port(address_)
                                   : (server_->bind_to_port(address_, web_.port) ? web_.port : -1);
  if (bound <= 0) {
    *error = "web: listen on " + address_ + ":" + std::to_string(web_.port) + " failed";
    return false;
  }
  port_ = static_cast<uint16_t>(bound);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing until the loop has marked itself running (see OnvifDevice).
  for (int waited_ms = 0; !server_->is_running() && waited_ms < 5000; ++waited_ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void DeviceWeb::Stop() {
  // Lets Stop be called twice, or after a Start that failed before the thread existed.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string DeviceWeb::Control(const std::vector<std::string>& w) {
  const std::string usage =
      "error usage: web <device> short kiosk|client|off... | error on|off | missing clsid|version|off...";
  if (w.size() < 4) return usage;
  std::string value;
  // Joins the words from the fourth on with single spaces: "web cam short kiosk client" gives the
  // value "kiosk client".
  for (size_t i = 3; i < w.size(); ++i) value += (i > 3 ? " " : "") + w[i];
  if (w[2] != "short" && w[2] != "error" && w[2] != "missing") return usage;
  std::lock_guard g(lock_);
  // ParseWebKey changes nothing when it refuses a value, so a usage error leaves the settings as
  // they were.
  if (!ParseWebKey(w[2], value, {}, &web_)) return usage;
  return "ok";
}

}  // namespace devsim
