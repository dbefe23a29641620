// vireo-demo: one RTSP stream through the player library Vireo into a window, the way a caller of
// its Player_ exports shows a channel: Player_OpenStream, Player_PlayStream into a video panel,
// and the flags below for each path of the library.
//
//   vireo-demo [options] [URL]
//     URL                  an rtsp:// address; without one (or with --peer) the GStreamer test
//                          server build/bin/rtsp-peer is started on a free loopback port and played
//     --user U, --password P   the stream's credentials (default none)
//     --format F           render format: 21, 22, 23, 25, 26, yv12, yuy2, uyvy (default 22)
//     --osd                the OSD line (codec, size, frame rate, bit rate, cache) on the picture
//     --cache N            play cache: the number of waiting pictures the display paces towards
//     --grid RxC           the motion grid (format 26 only): R rows, C columns, every other cell
//                          marked and tinted
//     --snapshot FILE      a BMP snapshot of the channel after a second
//     --record FILE        MP4 recording of the channel
//     --sound              the channel's audio to the default output
//     --screenshot FILE    saves the window as a PNG after --after seconds (default 3) and ends
//     --quit-after S       ends after S seconds
//
// Every export's result is printed as "<export>: <result>"; the pictures painted so far every
// second as "painted: N". SIGINT and SIGTERM end it cleanly.

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/PreviewFrame.h"
#include "compat/paths.h"
#include "media/vireo/Vireo.h"
#include "testbed/peers/RtspPeer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

struct Options {
  std::string url;
  std::string user;
  std::string password;
  int format = 22;
  bool osd = false;
  int cache = -1;
  int rows = 0;
  int cols = 0;
  std::string snapshot;
  std::string record;
  bool sound = false;
  std::string screenshot;
  int after = 3;
  int quitAfter = 0;
  bool peer = false;
};

bool ParseFormat(const std::string& text, int* format) {
  if (text == "yv12")
    *format = 0x32315659;
  else if (text == "yuy2")
    *format = 0x32595559;
  else if (text == "uyvy")
    *format = 0x59565955;
  else
    *format = std::atoi(text.c_str());
  return *format != 0;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    auto value = [&] { return std::string(argv[++i]); };
    if (a == "--user" && has_value) {
      o->user = value();
    } else if (a == "--password" && has_value) {
      o->password = value();
    } else if (a == "--format" && has_value) {
      if (!ParseFormat(value(), &o->format)) return false;
    } else if (a == "--osd") {
      o->osd = true;
    } else if (a == "--cache" && has_value) {
      o->cache = std::atoi(value().c_str());
    } else if (a == "--grid" && has_value) {
      if (std::sscanf(value().c_str(), "%dx%d", &o->rows, &o->cols) != 2) return false;
    } else if (a == "--snapshot" && has_value) {
      o->snapshot = value();
    } else if (a == "--record" && has_value) {
      o->record = value();
    } else if (a == "--sound") {
      o->sound = true;
    } else if (a == "--screenshot" && has_value) {
      o->screenshot = value();
    } else if (a == "--after" && has_value) {
      o->after = std::atoi(value().c_str());
    } else if (a == "--quit-after" && has_value) {
      o->quitAfter = std::atoi(value().c_str());
    } else if (a == "--peer") {
      o->peer = true;
    } else if (a.rfind("rtsp://", 0) == 0) {
      o->url = a;
    } else {
      return false;
    }
  }
  if (o->url.empty()) o->peer = true;
  return true;
}

void Report(const char* name, int result) {
  std::printf("%s: %d\n", name, result);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: vireo-demo [--user U] [--password P] [--format F] [--osd] [--cache N] [--grid RxC]\n"
                 "                  [--snapshot FILE] [--record FILE] [--sound] [--screenshot FILE] [--after S]\n"
                 "                  [--quit-after S] [--peer] [URL]\n");
    return 2;
  }
  QApplication app(argc, argv);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::unique_ptr<corvel::testbed::RtspPeer> peer;
  if (o.peer) {
    corvel::testbed::RtspPeer::Options options;
    options.in_band = true;
    options.extra = {"--width", "640", "--height", "360", "--fps", "25"};
    peer = std::make_unique<corvel::testbed::RtspPeer>(compat::ProgramDir().string(), options);
    if (!peer->Start()) {
      std::fprintf(stderr, "vireo-demo: the test server did not start: %s\n", peer->error().c_str());
      return 1;
    }
    o.url = peer->Url();
    std::printf("playing the test server's stream %s\n", o.url.c_str());
  }

  QMainWindow window;
  window.setWindowTitle(QString::fromStdString("vireo-demo " + o.url));
  auto* panel = new corvel::TDisplayPanel(&window, &window);
  window.setCentralWidget(panel);
  window.resize(640, 360);
  window.show();

  Report("Player_Init", Player_Init(o.format));
  const int handle = Player_OpenStream(o.url.c_str(), o.user.c_str(), o.password.c_str(), 0, 1, 0);
  Report("Player_OpenStream", handle);
  if (handle < 0) return 1;
  if (o.osd) Report("Player_ShowOSD", Player_ShowOSD(handle, 1));
  if (o.cache >= 0) Report("Player_SetPlayCache", Player_SetPlayCache(handle, o.cache));
  Report("Player_PlayStream", Player_PlayStream(handle, panel->GetVideoHandle(), 1));
  if (o.rows > 0 || o.cols > 0) {
    std::vector<uint8_t> cells(static_cast<size_t>(std::max(o.rows, 0) * std::max(o.cols, 0)));
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = (i % 2 == 0) ? 1 : 0;
    Report("Player_EnableMotionGraph", Player_EnableMotionGraph(handle, static_cast<uint8_t>(o.rows),
                                                                static_cast<uint8_t>(o.cols), cells.data(), 1, 1));
  }
  if (!o.record.empty()) Report("Player_RecordingToLocalFile", Player_RecordingToLocalFile(handle, o.record.c_str()));
  if (o.sound) Report("Player_PlaySound", Player_PlaySound(handle));

  int seconds = 0;
  QTimer clock;
  QObject::connect(&clock, &QTimer::timeout, [&] {
    ++seconds;
    std::printf("painted: %llu\n", static_cast<unsigned long long>(panel->PaintedPictures()));
    std::fflush(stdout);
    if (seconds == 1 && !o.snapshot.empty())
      Report("Player_Capture2File", Player_Capture2File(handle, o.snapshot.c_str()));
    if (!o.screenshot.empty() && seconds >= o.after) {
      const bool saved = window.grab().save(QString::fromStdString(o.screenshot), "PNG");
      std::printf("screenshot %s: %s\n", o.screenshot.c_str(), saved ? "saved" : "failed");
      app.quit();
    }
    if (o.quitAfter > 0 && seconds >= o.quitAfter) app.quit();
  });
  clock.start(1000);
  QTimer stopWatch;
  QObject::connect(&stopWatch, &QTimer::timeout, [&] {
    if (g_stop) app.quit();
  });
  stopWatch.start(100);
  const int rc = app.exec();

  if (!o.record.empty()) Player_StopRecordingToLocalFile(handle);
  if (o.sound) Player_StopSound();
  Player_CloseStream(handle);
  Player_Shutdown();
  return rc;
}
