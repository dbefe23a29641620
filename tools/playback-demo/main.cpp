// playback-demo: the playback page on a device and its cameras, driven by a script of actions, to
// try the page by hand or from a test until the main window docks it.
//
//   playback-demo --device HOST:PORT [--user U] [--password P] [--make M] [--channels N]
//                 [--name NAME] [--script FILE | --action LINE ...]
//
// The device becomes the only one of a device tree in the data home (CORVEL_HOME), its cameras
// all allowed. Without a script the page just shows (on a desktop). Actions, one a line ('#'
// starts a comment):
//   drop CAMERA            the camera (1-based) into the next window, as a tree double click
//   type local|remote      the search type ("Auto" or "Remote DVR")
//   rectype N              the record-type item (0 all .. 5 "Event Record")
//   day YYYY-MM-DD         the search day
//   search                 the search button; waits until every window has its rows
//   click HH:MM:SS         a click on the time bar at that time of the day (window row 1)
//   button NAME            play, stop, stopall, fast, slow, next, capture, sync, zoom, clear
//   wait MS                runs the event loop that long
//   screenshot FILE        saves the page (replaced whole)
//   stats                  prints each window's rows, whether it plays, and the pictures it showed
//   quit                   ends (so does the end of the script)
// Each action is printed as it runs ("> drop 1"); a failed one prints "error: ..." and ends with
// status 1.
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/DeviceTree.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/UIData.h"
#include "client/playback/PlayTimeBar.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "compat/video_surface.h"
#include "sdk/HCNetSDK/HCNetSDK.h"

namespace {

namespace fs = std::filesystem;
using corvel::TfrmLocalPlayer;

struct Options {
  std::string host;
  int port = 8000;
  std::string user = "admin";
  std::string password;
  int make = 0;
  int channels = 4;
  std::string name = "Demo NVR";
  std::vector<std::string> actions;
};

void Usage() {
  std::fprintf(stderr,
               "usage: playback-demo --device HOST:PORT [--user U] [--password P] [--make M] [--channels N]\n"
               "                     [--name NAME] [--script FILE | --action LINE ...]\n");
}

std::optional<Options> Parse(const QStringList& args) {
  Options o;
  for (int i = 1; i < args.size(); ++i) {
    const std::string a = args[i].toStdString();
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i].toStdString();
    };
    std::optional<std::string> v;
    if (a == "--device" && (v = next())) {
      const auto colon = v->rfind(':');
      if (colon == std::string::npos) return std::nullopt;
      o.host = v->substr(0, colon);
      o.port = std::atoi(v->c_str() + colon + 1);
    } else if (a == "--user" && (v = next())) {
      o.user = *v;
    } else if (a == "--password" && (v = next())) {
      o.password = *v;
    } else if (a == "--make" && (v = next())) {
      o.make = std::atoi(v->c_str());
    } else if (a == "--channels" && (v = next())) {
      o.channels = std::max(std::atoi(v->c_str()), 1);
    } else if (a == "--name" && (v = next())) {
      o.name = *v;
    } else if (a == "--action" && (v = next())) {
      o.actions.push_back(*v);
    } else if (a == "--script" && (v = next())) {
      std::ifstream in(*v);
      if (!in) return std::nullopt;
      for (std::string line; std::getline(in, line);) o.actions.push_back(line);
    } else {
      return std::nullopt;
    }
  }
  if (o.host.empty()) return std::nullopt;
  return o;
}

// Runs the actions one after another, each on the GUI thread with the event loop between them.
class Runner {
 public:
  Runner(TfrmLocalPlayer* page, corvel::TLayer* layer, std::vector<std::string> actions)
      : page_(page), layer_(layer), actions_(std::move(actions)) {}

  void Next() {
    while (at_ < actions_.size()) {
      std::string line = actions_[at_++];
      if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      std::istringstream in(line);
      std::string verb;
      if (!(in >> verb)) continue;
      std::printf("> %s\n", line.c_str());
      std::string error;
      int wait_ms = 0;
      if (!Run(verb, in, &error, &wait_ms)) {
        std::printf("error: %s\n", error.c_str());
        QCoreApplication::exit(1);
        return;
      }
      if (verb == "quit") break;
      QTimer::singleShot(wait_ms, [this] { Next(); });
      return;
    }
    QCoreApplication::exit(0);
  }

 private:
  bool Run(const std::string& verb, std::istringstream& in, std::string* error, int* wait_ms) {
    corvel::TfrmPlayerTool* tool = page_->SearchPanel();
    if (verb == "drop") {
      int camera = 0;
      in >> camera;
      QTreeWidgetItem* device = layer_->TreeNode ? layer_->TreeNode->child(0) : nullptr;
      if (!device || camera < 1 || camera > device->childCount()) return Fail(error, "no such camera");
      page_->AddCameraFromTree(device->child(camera - 1));
    } else if (verb == "type") {
      std::string t;
      in >> t;
      tool->cmbSearchType->setCurrentIndex(t == "remote" ? corvel::kSearchRemoteDVR : corvel::kSearchAuto);
    } else if (verb == "rectype") {
      int n = 0;
      in >> n;
      tool->cmbRecType->setCurrentIndex(n);
    } else if (verb == "day") {
      std::string d;
      in >> d;
      const QDate date = QDate::fromString(QString::fromStdString(d), QStringLiteral("yyyy-MM-dd"));
      if (!date.isValid()) return Fail(error, "bad day " + d);
      compat::DateTimeParts p{date.year(), date.month(), date.day(), 0, 0, 0, 0};
      compat::TDateTime v = 0;
      compat::TryEncodeDateTime(p, &v);
      tool->SetDate(v);
    } else if (verb == "search") {
      tool->btnSearchFileClick();
      QElapsedTimer t;
      t.start();
      while (page_->Searching() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (page_->Searching()) return Fail(error, "the search did not end in 30 s");
    } else if (verb == "click") {
      std::string hms;
      in >> hms;
      const QTime time = QTime::fromString(QString::fromStdString(hms), QStringLiteral("HH:mm:ss"));
      if (!time.isValid()) return Fail(error, "bad time " + hms);
      // The grid x whose click gives that time of the day (the line's own formula).
      const double fraction = time.msecsSinceStartOfDay() / 86400000.0;
      const int x = corvel::timebar::TimeLineX(page_->dgFileTimeBar->Geometry, 1.0 + fraction);
      page_->ClickAt(x, 1);
    } else if (verb == "button") {
      std::string b;
      in >> b;
      if (b == "play")
        page_->btnPlayClick();
      else if (b == "stop")
        page_->btnStopClick();
      else if (b == "stopall")
        page_->StopAll();
      else if (b == "capture")
        page_->CaptureImage();
      else if (b == "sync")
        page_->SyncTime();
      else if (b == "zoom")
        page_->ZoomTimeBar();
      else if (b == "clear")
        page_->ClearAll(true);
      else if (b == "fast")
        page_->btnFast->OnClick(page_->btnFast);
      else if (b == "slow")
        page_->btnSlow->OnClick(page_->btnSlow);
      else if (b == "next")
        page_->btnFileNext->OnClick(page_->btnFileNext);
      else
        return Fail(error, "no button " + b);
    } else if (verb == "wait") {
      in >> *wait_ms;
    } else if (verb == "screenshot") {
      std::string file;
      in >> file;
      const std::string part = file + ".part.png";
      if (!page_->window()->grab().save(QString::fromStdString(part), "PNG"))
        return Fail(error, "cannot write " + file);
      std::error_code ec;
      fs::rename(part, file, ec);
      if (ec) return Fail(error, "cannot write " + file);
    } else if (verb == "stats") {
      for (int w = 0; w < corvel::kPlayWindows; ++w) {
        auto surface = compat::GetSurface(page_->Cell(w)->GetVideoHandle());
        std::printf("window %d: camera %s rows %zu playing %d pictures %llu\n", w + 1,
                    page_->Plus(w).Host.empty()
                        ? "-"
                        : (page_->Plus(w).Host + "/" + std::to_string(page_->Plus(w).Channel + 1)).c_str(),
                    page_->Rows(w).size(), page_->Cell(w)->Previewing() ? 1 : 0,
                    static_cast<unsigned long long>(surface ? surface->PresentedCount() : 0));
      }
    } else if (verb != "quit") {
      return Fail(error, "unknown action " + verb);
    }
    std::fflush(stdout);
    return true;
  }
  static bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
  }

  TfrmLocalPlayer* page_;
  corvel::TLayer* layer_;
  std::vector<std::string> actions_;
  size_t at_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto parsed = Parse(app.arguments());
  if (!parsed) {
    Usage();
    return 2;
  }
  const Options& opt = *parsed;
  // The Hik SDK is started once per process, as the client's device manager does.
  NET_DVR_Init();
  auto ui = std::make_unique<corvel::TUIData>();
  ui->LoadSkin(corvel::CurrentSkinFolder());
  corvel::SetUIData(std::move(ui));

  corvel::TDeviceManager devices;
  corvel::TLayer* layer = devices.AddLayer(true);
  corvel::TNetDVR* device = layer->AddDevice();
  device->Host = opt.host;
  device->Port = static_cast<uint16_t>(opt.port);
  device->User = opt.user;
  device->Pwd = opt.password;
  device->DVRName = opt.name;
  device->Vendor = static_cast<uint8_t>(opt.make);
  device->SDKVendor = static_cast<uint8_t>(opt.make);
  device->ChannelCount = opt.channels;
  for (int c = 0; c < opt.channels; ++c) {
    device->CameraNames.push_back(corvel::DefaultCameraName(c));
    device->CameraRights.set(static_cast<size_t>(c));
  }

  QWidget window;
  window.setWindowTitle(QStringLiteral("playback-demo"));
  window.resize(1322, 720);
  auto* tree = new QTreeWidget(&window);
  tree->setGeometry(0, 0, 222, 260);
  tree->setHeaderHidden(true);
  corvel::FillTreeWithCameras(devices, tree, true);
  auto* panel = new QWidget(&window);
  panel->setGeometry(0, 262, 222, 458);
  auto* page = new TfrmLocalPlayer(&devices, &window);
  page->setGeometry(222, 0, 1100, 720);
  page->ShowSearchPanel(panel, true);
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, page,
                   [page](QTreeWidgetItem* item) { page->AddCameraFromTree(item); });
  window.show();

  Runner runner(page, layer, opt.actions);
  if (!opt.actions.empty()) QTimer::singleShot(0, [&runner] { runner.Next(); });
  const int status = app.exec();
  corvel::SetUIData(nullptr);
  NET_DVR_Cleanup();
  return status;
}
