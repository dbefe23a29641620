// The user page's load of the device's user configuration (block 1, 721,972 bytes, 60 users) on a
// simulated XM device, side by side in one run:
//   UsersPageLoad - CSysSettingUserManager::Load: the read on a worker while the dialog's event
//                   loop runs, then the 60 rows listed;
//   UsersBareRead - the same read by NetSdkGetConfig alone;
//   UsersCurl     - curl fetching the same 721,972 bytes from `python3 -m http.server` on
//                   loopback (a process a fetch, as curl is used);
//   UsersInTurn   - the three in turn, round by round: page_ms, sdk_ms, curl_ms and the ratios
//                   sdk_per_curl (goal <= 2) and page_per_sdk (goal <= 1.3).
// The simulator and the HTTP server run as processes of their own.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "compat/process.h"
#include "plugins/marlin/config/RemoteConfigDlg.h"
#include "plugins/marlin/config/UserPages.h"
#include "sdk/NetSDK/NetSDK.h"
#include "testbed/devsim/XmPersonality.h"
#include "testbed/peers/DevsimProcess.h"

namespace {

namespace fs = std::filesystem;
constexpr DWORD kUsersSize = 721972;

struct Files {
  fs::path dir;
  Files() {
    dir = fs::temp_directory_path() / ("bench-users-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<devsim::xm::StoreUser> users;
    for (int i = 0; i < 60; ++i)
      users.push_back({i == 0 ? "admin" : "user" + std::to_string(i), i % 2 ? "user" : "admin", "pw", i == 0});
    const auto store = devsim::xm::UserStore(users);
    std::ofstream(dir / "users.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(store.data()), static_cast<std::streamsize>(store.size()));
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Files& TheFiles() {
  static Files files;
  return files;
}

corvel::testbed::DevsimProcess& Device() {
  static corvel::testbed::DevsimProcess device;
  static bool started = [] {
    std::string error;
    const std::string config =
        "[control]\naddress = 127.0.0.1\nport = 0\n[device xm]\nmake = xm\naddress = 127.0.0.9\nport = 0\n"
        "user = admin 123456\nanalog_channels = 4\nconfig.1.-1 = @" +
        (TheFiles().dir / "users.bin").string() + "\n";
    if (!device.Start(config, &error)) std::fprintf(stderr, "devsim: %s\n", error.c_str());
    return true;
  }();
  (void)started;
  return device;
}

uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// python3 -m http.server over the folder of the same bytes, on loopback.
struct HttpServer {
  std::unique_ptr<compat::Process> process;
  std::string url;
  HttpServer() {
    const uint16_t port = FreePort();
    // Its request lines go nowhere (exec: the shell's process is the server's).
    process = compat::Process::Start(
        "sh", {"-c", "exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1 --directory '" +
                         TheFiles().dir.string() + "' >/dev/null 2>&1"});
    url = "http://127.0.0.1:" + std::to_string(port) + "/users.bin";
    // Bounded wait until it serves.
    for (int i = 0; i < 100 && !Fetch(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~HttpServer() {
    if (process) process->Kill();
  }
  bool Fetch() const {
    const std::string command = "curl -sf -o /dev/null --max-time 10 " + url;
    return std::system(command.c_str()) == 0;
  }
};

struct Rig {
  explicit Rig(const corvel::testbed::Endpoint& ep) {
    marlin::SetMessageAnswer(
        [](QWidget*, const std::string&, const std::string&, marlin::BoxKind) { return marlin::kIdOk; });
    dlg.Preset(ep.address, ep.port, "admin", "123456");
    dlg.show();
    dlg.Login();
    page = dynamic_cast<marlin::CSysSettingUserManager*>(dlg.Page(8));
    buffer.resize(kUsersSize);
  }
  ~Rig() { marlin::SetMessageAnswer({}); }
  bool ok() const { return dlg.LoginId() > 0 && page; }
  bool BareRead() {
    DWORD got = 0;
    return NetSdkGetConfig(dlg.LoginId(), 1, -1, buffer.data(), kUsersSize, &got, 1000) > 0 && got == kUsersSize;
  }
  marlin::CRemoteConfigDlg dlg;
  marlin::CSysSettingUserManager* page = nullptr;
  std::vector<uint8_t> buffer;
};

void UsersPageLoad(benchmark::State& state) {
  const auto ep = Device().Device("xm");
  if (!ep) return state.SkipWithError("no simulator");
  Rig rig(*ep);
  if (!rig.ok()) return state.SkipWithError("login failed");
  for (auto _ : state) rig.page->Load();
  state.counters["rows"] = rig.page->List()->topLevelItemCount();
}

// The list's share of the page's load: the 60 rows made anew from the copy.
void UsersFillList(benchmark::State& state) {
  const auto ep = Device().Device("xm");
  if (!ep) return state.SkipWithError("no simulator");
  Rig rig(*ep);
  if (!rig.ok()) return state.SkipWithError("login failed");
  rig.page->Load();
  for (auto _ : state) rig.page->FillList();
}

void UsersBareRead(benchmark::State& state) {
  const auto ep = Device().Device("xm");
  if (!ep) return state.SkipWithError("no simulator");
  Rig rig(*ep);
  if (!rig.ok()) return state.SkipWithError("login failed");
  for (auto _ : state)
    if (!rig.BareRead()) return state.SkipWithError("read failed");
}

void UsersCurl(benchmark::State& state) {
  HttpServer http;
  for (auto _ : state)
    if (!http.Fetch()) return state.SkipWithError("curl failed");
}

void UsersInTurn(benchmark::State& state) {
  const auto ep = Device().Device("xm");
  if (!ep) return state.SkipWithError("no simulator");
  Rig rig(*ep);
  HttpServer http;
  if (!rig.ok()) return state.SkipWithError("login failed");
  using Clock = std::chrono::steady_clock;
  double page_s = 0, sdk_s = 0, curl_s = 0;
  int rounds = 0;
  auto timed = [](auto&& fn) {
    const auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (auto _ : state) {
    // The page and the bare read take turns at going first after the fetch (whichever follows
    // curl's process meets what its start and end left behind).
    if (rounds % 2 == 0) {
      page_s += timed([&] { rig.page->Load(); });
      sdk_s += timed([&] { rig.BareRead(); });
    } else {
      sdk_s += timed([&] { rig.BareRead(); });
      page_s += timed([&] { rig.page->Load(); });
    }
    curl_s += timed([&] { http.Fetch(); });
    ++rounds;
  }
  state.counters["page_ms"] = page_s * 1000 / rounds;
  state.counters["sdk_ms"] = sdk_s * 1000 / rounds;
  state.counters["curl_ms"] = curl_s * 1000 / rounds;
  state.counters["sdk_per_curl"] = curl_s > 0 ? sdk_s / curl_s : 0;
  state.counters["page_per_sdk"] = sdk_s > 0 ? page_s / sdk_s : 0;
  state.counters["rows"] = rig.page->List()->topLevelItemCount();
}

BENCHMARK(UsersPageLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(UsersFillList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(UsersBareRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(UsersCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(UsersInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
