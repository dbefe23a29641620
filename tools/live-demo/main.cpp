// live-demo: a Hik device's cameras live in the preview frame, through the road the client's
// live view takes: the device manager logs the session in (and back in after a drop), the stream
// manager shares one device stream among the cells that watch it, and each cell's reader feeds
// its own PlayCtrl port, which presents into the cell. Failed opens come back as the main
// window's event lines; the watchdog re-opens what fell silent.
//
//   live-demo [options] HOST:PORT [CELL...]
//     CELL       a camera number, with "s" for its sub stream ("1", "1s"); default: 1 1 1s
//                (two cells sharing camera 1's main stream, one on its sub stream)
//     --user U, --password P      the device login (default admin, no password)
//     --name N                    the device's name in event lines (default HOST)
//     --screenshot FILE           saves the window into FILE every --every seconds (default 5)
//     --stats S                   prints the pictures each cell took so far every S seconds
//     --quit-after S              ends after S seconds
//
// Every event line is printed to standard output as "event: <text>"; the counters as
// "pictures: 1=N 2=N ...". SIGINT and SIGTERM end it cleanly.

#include <QApplication>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/controls/PreviewFrame.h"
#include "client/core/MainMessages.h"
#include "client/main/StreamOpenResult.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamMgr.h"
#include "compat/qt/QtDispatcher.h"
#include "compat/qt/WidgetHandle.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

struct Cell {
  int camera = 1;  // as the device numbers them from 1
  uint8_t sub = 0;
};

struct Options {
  std::string host;
  int port = 0;
  std::string user = "admin";
  std::string password;
  std::string name;
  std::vector<Cell> cells;
  std::string screenshot;
  int every_s = 5;
  int stats_s = 0;
  int quit_after_s = 0;
};

void Usage() {
  std::fprintf(stderr,
               "usage: live-demo [--user U] [--password P] [--name N] [--screenshot FILE] [--every S]\n"
               "                 [--stats S] [--quit-after S] HOST:PORT [CAMERA[s]...]\n");
}

std::optional<int> Number(const std::string& text, int low, int high) {
  try {
    size_t used = 0;
    const int v = std::stoi(text, &used);
    if (used != text.size() || v < low || v > high) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Options> Parse(const QStringList& args) {
  Options o;
  std::vector<std::string> rest;
  for (int i = 1; i < args.size(); ++i) {
    const std::string a = args[i].toStdString();
    const bool has_value = i + 1 < args.size();
    auto value = [&] { return args[++i].toStdString(); };
    auto seconds = [&](int& out) {
      const auto v = has_value ? Number(value(), 0, 86400) : std::nullopt;
      if (v) out = *v;
      return v.has_value();
    };
    if (a == "--user" && has_value) {
      o.user = value();
    } else if (a == "--password" && has_value) {
      o.password = value();
    } else if (a == "--name" && has_value) {
      o.name = value();
    } else if (a == "--screenshot" && has_value) {
      o.screenshot = value();
    } else if (a == "--every") {
      if (!seconds(o.every_s) || o.every_s == 0) return std::nullopt;
    } else if (a == "--stats") {
      if (!seconds(o.stats_s)) return std::nullopt;
    } else if (a == "--quit-after") {
      if (!seconds(o.quit_after_s)) return std::nullopt;
    } else if (!a.empty() && a[0] == '-') {
      return std::nullopt;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) return std::nullopt;
  const auto colon = rest[0].rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  o.host = rest[0].substr(0, colon);
  const auto port = Number(rest[0].substr(colon + 1), 1, 65535);
  if (!port) return std::nullopt;
  o.port = *port;
  if (o.name.empty()) o.name = o.host;
  for (size_t i = 1; i < rest.size(); ++i) {
    std::string t = rest[i];
    Cell c;
    if (!t.empty() && (t.back() == 's' || t.back() == 'S')) {
      c.sub = 1;
      t.pop_back();
    }
    const auto camera = Number(t, 1, 64);
    if (!camera) return std::nullopt;
    c.camera = *camera;
    o.cells.push_back(c);
  }
  if (o.cells.empty()) o.cells = {{1, 0}, {1, 0}, {1, 1}};
  if (o.cells.size() > 16) return std::nullopt;
  return o;
}

// The smallest split layout that shows every cell.
int LayoutFor(size_t cells) {
  for (int n : {1, 4, 9, 16})
    if (static_cast<size_t>(n) >= cells) return n;
  return 16;
}

// Saves the window; the file is replaced only by a complete picture.
void SaveScreenshot(QWidget& window, const std::string& file) {
  const std::string part = file + ".part.png";
  if (!window.grab().save(QString::fromStdString(part), "PNG")) {
    std::fprintf(stderr, "live-demo: cannot write %s\n", part.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) std::fprintf(stderr, "live-demo: cannot write %s: %s\n", file.c_str(), ec.message().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const auto parsed = Parse(app.arguments());
  if (!parsed) {
    Usage();
    return 2;
  }
  const Options& opt = *parsed;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  QMainWindow window;
  window.setWindowTitle(QString::fromStdString("live-demo: " + opt.name));
  auto* host = new QWidget;
  host->setMinimumSize(960, 540);
  auto* frame = new corvel::TPreviewFrame(host);
  const int layout = LayoutFor(opt.cells.size());
  frame->SetChannelCount(layout);
  frame->SetPicFile(corvel::SkinDir() + "/idle.png");
  window.setCentralWidget(host);
  window.resize(1280, 760);
  struct Resizer : QObject {
    corvel::TPreviewFrame* frame;
    explicit Resizer(corvel::TPreviewFrame* f) : frame(f) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Resize) frame->setGeometry(static_cast<QWidget*>(o)->rect());
      return false;
    }
  } resizer(frame);
  host->installEventFilter(&resizer);
  QStatusBar* status = window.statusBar();

  // The main window's handle takes the event lines, on this (the GUI) thread.
  const HWND main_wnd = compat::WidgetHandle(&window, [status](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    if (msg != corvel::mainwnd::WM_ADD_EVENT_LINE) return 0;
    const std::string text = corvel::mainwnd::EventLineText(l).value_or(std::string());
    std::printf("event: %s\n", text.c_str());
    status->showMessage(QString::fromStdString(text));
    return 0;
  });

  // The SDK's notify window (broken connections) belongs to this thread too.
  SetNotifyDispatcher(&compat::GuiDispatcher());
  auto devices = std::make_unique<TDVRMgr>();
  const TSessionPtr session = devices->CreateDevice(0, 0);
  session->SetHost(opt.host);
  session->Port = opt.port;
  session->UserName = opt.user;
  session->Password = opt.password;
  session->UseDataCallback = true;
  // Drops are noticed by the SDK's broken-connection notice; no ICMP echo is needed on loopback.
  session->PingFirst = false;

  auto streams = std::make_unique<TStreamMgr>(main_wnd);
  TStreamDVR* dvr = streams->AddDevice(session.get());
  std::set<int> cameras;
  for (const Cell& c : opt.cells) cameras.insert(c.camera - 1);
  for (int ch : cameras) dvr->AddChannel(ch);

  std::atomic<bool> quiet{false};
  const std::string device_name = opt.name;
  TfrmMain::StreamOpenResult open_result(
      main_wnd,
      [session, device_name](const std::string& h, int p,
                             int channel) -> std::optional<std::pair<std::string, std::string>> {
        if (h != session->Host || p != session->Port) return std::nullopt;
        std::string camera;
        if (TDVRChannel* c = session->GetChannel(channel)) camera = c->GetName();
        if (camera.empty()) camera = "Camera " + std::to_string(channel + 1);
        return std::make_pair(device_name, camera);
      },
      &quiet);
  open_result.BindTo(*streams);
  streams->SetActive(true);

  std::vector<TNetDVRDirect*> readers;
  for (size_t i = 0; i < opt.cells.size(); ++i) {
    const Cell& c = opt.cells[i];
    corvel::TChannel* cell = frame->GetChannel(static_cast<int>(i));
    auto* r = new TNetDVRDirect;
    r->Host = session->Host;
    r->Port = static_cast<uint16_t>(session->Port);
    r->Channel = c.camera - 1;
    r->Sub = c.sub;
    r->Attach(session.get(), static_cast<int>(i), true);
    r->Window = cell->GetVideoHandle();  // makes the cell's surface here, on the GUI thread
    r->Cell = cell;
    cell->Reader = r;
    cell->SetCameraName(QString("Camera %1 %2").arg(c.camera).arg(c.sub ? "sub" : "main"));
    cell->SetBarVisible(true);
    cell->SetPreviewing(true);
    streams->AddReader(r);
    readers.push_back(r);
  }

  // The reconnect thread logs the device in; then every cell asks for its open, which the open
  // thread runs (a failure becomes an event line; the watchdog tries again).
  devices->SetAutoConnectHosts({session->Host});
  devices->OnAutoConnectDone = [&window, &readers, &streams](TDVRMgr*) {
    QMetaObject::invokeMethod(
        &window,
        [&readers, &streams] {
          for (TNetDVRDirect* r : readers) streams->OpenSubChannel(r, false, true);
        },
        Qt::QueuedConnection);
  };
  devices->SetAutoReconnect(true);

  QTimer stop_poll;
  QObject::connect(&stop_poll, &QTimer::timeout, [] {
    if (g_stop) QApplication::quit();
  });
  stop_poll.start(100);
  QTimer shots;
  if (!opt.screenshot.empty()) {
    QObject::connect(&shots, &QTimer::timeout, [&] { SaveScreenshot(window, opt.screenshot); });
    shots.start(opt.every_s * 1000);
  }
  QTimer stats;
  if (opt.stats_s > 0) {
    QObject::connect(&stats, &QTimer::timeout, [&] {
      std::string line = "pictures:";
      for (size_t i = 0; i < readers.size(); ++i)
        line += " " + std::to_string(i + 1) + "=" +
                std::to_string(frame->GetChannel(static_cast<int>(i))->VideoPanel()->TakenPictures());
      std::printf("%s\n", line.c_str());
    });
    stats.start(opt.stats_s * 1000);
  }
  if (opt.quit_after_s > 0) QTimer::singleShot(opt.quit_after_s * 1000, &app, [] { QApplication::quit(); });

  window.show();
  frame->SetSplitter(layout);
  std::printf("live-demo: %s:%d, %zu cells\n", opt.host.c_str(), opt.port, opt.cells.size());
  const int rc = app.exec();

  // Readers leave the manager and its threads end before the players and cells go; then the
  // device manager logs the session out.
  quiet = true;
  for (TNetDVRDirect* r : readers) streams->RemoveReader(r);
  streams->SetActive(false);
  for (TNetDVRDirect* r : readers) streams->ReleaseReader(r);  // inactive: freed at once
  readers.clear();
  streams.reset();
  devices.reset();
  return rc;
}
