// The main window's local HTTP server against nginx, side by side in one run: the window runs
// in-process on a data home whose "home" folder holds a 64 KiB JPEG, with camera 1 of a
// simulated Hik device (its own process) in a cell; wrk fetches the picture over 16 connections
// from the window's server and then from nginx serving the same folder on loopback, each for
// CORVEL_BENCH_SECONDS (10). Then 20 clients at once each ask "/do" 10 times (each answer a new
// picture of the camera and its index row): the latency's p50 and p99.
// Goals: at least half of nginx's requests per second; "/do" p99 under 200 ms.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/controls/PreviewFrame.h"
#include "client/core/SettingsFile.h"
#include "client/main/HttpServer.h"
#include "client/main/widgets/MainForm.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/NetDVRCore.h"
#include "compat/paths.h"
#include "compat/process.h"
#include "testbed/peers/DevsimProcess.h"

namespace {

int WindowSeconds() {
  const char* s = std::getenv("CORVEL_BENCH_SECONDS");
  const int v = s != nullptr ? std::atoi(s) : 0;
  return v > 0 ? v : 10;
}

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QTest::qWait(10);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// A JPEG of noise of at least 64 KiB (noise does not compress, so its size follows its side).
QByteArray NoiseJpeg() {
  for (int side = 64;; side += 4) {
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) image.setPixel(x, y, random.generate() | 0xFF000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    if (bytes.size() >= 64 * 1024) return bytes;
  }
}

// Runs wrk against the URL while this thread keeps the window's loop going; its requests per
// second, 0 when it did not run.
double WrkRequestsPerSecond(const std::string& url, int seconds, const std::filesystem::path& out) {
  const int fd = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  compat::StartOptions o;
  o.stdout_fd = fd;
  auto wrk = compat::Process::Start("wrk", {"-t4", "-c16", "-d" + std::to_string(seconds) + "s", url}, o);
  ::close(fd);
  if (!wrk) return 0;
  QElapsedTimer t;
  t.start();
  while (!wrk->Wait(std::chrono::milliseconds(0)) && t.elapsed() < (seconds + 30) * 1000) QTest::qWait(20);
  std::ifstream in(out);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) return 0;
  if (text.find("Non-2xx") != std::string::npos) return 0;
  return std::stod(m[1].str());
}

// A free port of the loopback, kept bound by the caller's list until both servers are set up
// so that the two never get the same one.
int FreePort(std::vector<int>& held) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return 0;
  }
  held.push_back(fd);
  return ntohs(a.sin_port);
}

void BM_HttpServerAgainstNginx(benchmark::State& state) {
  const int seconds = WindowSeconds();
  corvel::testbed::DevsimProcess sim;
  std::string error;
  const std::string config =
      "[control]\naddress = 127.0.0.1\nport = 0\n[device dvr]\nmake = hik\naddress = 127.0.0.2\nport = 0\n"
      "user = admin 12345\nanalog_channels = 4\nanalog_start = 1\nmain_clip = main.h264\nmain_size = 640x360\n"
      "sub_clip = sub.h264\nsub_size = 320x180\n";
  if (!sim.Start(config, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto ep = *sim.Device("dvr");
  const auto data = std::filesystem::temp_directory_path() / ("bench_http_server." + std::to_string(::getpid()));
  std::filesystem::create_directories(data / "home");
  ::setenv("CORVEL_HOME", data.c_str(), 1);
  compat::SetDataHome(data);
  std::ofstream(data / "DevData.xml")
      << "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n"
         " <_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\">\n"
         "  <_5E1D2C3B4A5948576655443322110099 Name=\"nvr\" DOT=\"3\" Host=\""
      << ep.address << "\" User=\"admin\" Pwd=\"12345\" Port=\"" << ep.port
      << "\" Vendor=\"0\" SDKVendor=\"0\" ChannelCount=\"4\"/>\n </_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F>\n</Root>\n";
  const QByteArray jpeg = NoiseJpeg();
  std::ofstream(data / "home" / "bench.jpg", std::ios::binary).write(jpeg.constData(), jpeg.size());
  std::vector<int> held;
  const int corvel_port = FreePort(held);
  const int nginx_port = FreePort(held);
  for (int fd : held) ::close(fd);
  corvel::WriteSettingInt("AutoLogin", 1);
  corvel::WriteSettingInt("HttpPort", corvel_port);
  // The benchmark's own load, not a peer to be limited.
  corvel::WriteSettingInt("HttpDoPerMinute", 1000000);

  // nginx on the same folder: its own prefix, no access log, in the foreground.
  const auto prefix = data / "nginx";
  std::filesystem::create_directories(prefix / "logs");
  std::ofstream(prefix / "nginx.conf") << "daemon off;\nworker_processes auto;\npid " << (prefix / "nginx.pid").string()
                                       << ";\nerror_log " << (prefix / "logs" / "error.log").string()
                                       << ";\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
                                          " sendfile on;\n server {\n  listen 127.0.0.1:"
                                       << nginx_port << ";\n  root " << (data / "home").string() << ";\n }\n}\n";
  auto nginx = compat::Process::Start("nginx", {"-p", prefix.string(), "-c", (prefix / "nginx.conf").string()});
  if (!nginx) {
    state.SkipWithError("nginx does not start (scripts/install-deps)");
    std::filesystem::remove_all(data);
    return;
  }

  double corvel_rps = 0, nginx_rps = 0;
  std::vector<double> do_ms, alone_ms;
  std::atomic<int> do_ok{0};
  for (auto _ : state) {
    corvel::TfrmMain window{corvel::MainStart{}};
    window.resize(1280, 800);
    window.show();
    QElapsedTimer wait;
    wait.start();
    while ((window.Devices()->Devices().empty() || !window.Devices()->Devices()[0]->Active) && wait.elapsed() < 60000)
      Pump(100);
    window.OpenCameraInChannel(true, window.CameraNode("nvr", 0), -1);
    while (window.Frame()->GetChannel(0)->VideoPanel()->TakenPictures() == 0 && wait.elapsed() < 90000) Pump(50);
    if (window.HttpServer() == nullptr) {
      state.SkipWithError("the window's HTTP server did not start");
      break;
    }
    Pump(1000);
    corvel_rps = WrkRequestsPerSecond("http://127.0.0.1:" + std::to_string(corvel_port) + "/bench.jpg", seconds,
                                      data / "wrk-corvel.out");
    nginx_rps = WrkRequestsPerSecond("http://127.0.0.1:" + std::to_string(nginx_port) + "/bench.jpg", seconds,
                                     data / "wrk-nginx.out");

    // One client alone first: the time of one "/do" without waiting for others.
    {
      httplib::Client client("127.0.0.1", corvel_port);
      client.set_read_timeout(20, 0);
      for (int i = 0; i < 10; ++i) {
        const auto start = std::chrono::steady_clock::now();
        client.Get("/do?id=" + ep.address + "&port=" + std::to_string(ep.port));
        alone_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        QTest::qWait(1);
      }
    }
    // 20 clients at once, 10 "/do" each.
    constexpr int kClients = 20, kEach = 10;
    std::vector<std::vector<double>> times(kClients);
    std::vector<std::thread> clients;
    std::atomic<int> finished{0};
    const std::string path = "/do?id=" + ep.address + "&port=" + std::to_string(ep.port);
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", corvel_port);
        client.set_read_timeout(20, 0);
        for (int i = 0; i < kEach; ++i) {
          const auto start = std::chrono::steady_clock::now();
          const auto answer = client.Get(path);
          times[static_cast<size_t>(c)].push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          if (answer && answer->status == 200 && answer->body.find("\"error_code\":0") != std::string::npos) ++do_ok;
        }
        ++finished;
      });
    while (finished.load() < kClients) QTest::qWait(10);
    for (auto& t : clients) t.join();
    for (const auto& t : times) do_ms.insert(do_ms.end(), t.begin(), t.end());
  }
  ::kill(nginx->pid(), SIGQUIT);
  if (!nginx->Wait(std::chrono::seconds(10))) nginx->Kill();
  std::filesystem::remove_all(data);
  const double ratio = nginx_rps > 0 ? corvel_rps / nginx_rps : 0;
  state.counters["corvel_rps"] = corvel_rps;
  state.counters["nginx_rps"] = nginx_rps;
  state.counters["ratio"] = ratio;
  state.counters["do_p50_ms"] = Percentile(do_ms, 0.50);
  state.counters["do_p99_ms"] = Percentile(do_ms, 0.99);
  state.counters["do_ok"] = do_ok.load();
  state.counters["do_alone_p50_ms"] = Percentile(alone_ms, 0.50);
  std::printf(
      "HTTP, %d KiB JPEG, 16 connections, %d s each: Corvel %.0f req/s, nginx %.0f req/s, %.2f x (goal >= 0.5); "
      "20 clients x 10 /do: p50 %.1f ms, p99 %.1f ms (goal < 200), %d of %zu answered 0; one client alone: "
      "p50 %.1f ms\n",
      static_cast<int>(jpeg.size() / 1024), seconds, corvel_rps, nginx_rps, ratio, Percentile(do_ms, 0.5),
      Percentile(do_ms, 0.99), do_ok.load(), do_ms.size(), Percentile(alone_ms, 0.5));
}
BENCHMARK(BM_HttpServerAgainstNginx)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
