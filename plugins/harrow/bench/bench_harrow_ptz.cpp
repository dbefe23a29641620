// bench_harrow_ptz: the round trip of one PTZ move-and-stop pair (a ContinuousMove, then a Stop,
// each waiting for its answer) on the simulator's ONVIF camera, 1000 pairs after 20 to warm up:
// - Harrow: Harrow_PTZControl (11, 50) and Harrow_PTZStopControl on one login;
// - PlainPost: libcurl POSTing envelopes built before the timing starts (each with its own
//   UsernameToken) on one easy handle, the floor of what any client of this device can do;
// - NpmOnvif: the npm onvif package's continuousMove and stop (node, timed inside its own
//   process; the row is skipped when node or the package is not installed).
// Harrow and PlainPost take turns pair by pair (one benchmark), so that the load of a shared
// machine falls on both alike. All three authenticate as the same user on the same device. Goal: Harrow's median within
// 1.3 x PlainPost's and below NpmOnvif's.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/harrow/Harrow.h"
#include "sdk/common/onvif/OnvifSoap.h"
#include "testbed/devsim/Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPairs = 1000;
constexpr int kWarmUp = 20;
constexpr const char* kAddress = "127.0.0.9";

struct Row {
  bool ran = false;
  std::string skipped;
  double median_us = 0;
  double p90_us = 0;
};
Row g_harrow, g_plain, g_npm;

// The simulator with one ONVIF camera; a token may be old (the pre-built envelopes age while
// they wait for their turn).
std::unique_ptr<devsim::Simulator> StartCamera(std::string* error) {
  devsim::SimConfig config;
  devsim::DeviceConfig cam;
  cam.name = "cam";
  cam.make = "onvif";
  cam.address = kAddress;
  cam.port = 0;
  cam.users = {{"admin", "12345"}};
  cam.onvif.stream_uris = {"rtsp://127.0.0.1:8554/main", "rtsp://127.0.0.1:8554/sub"};
  cam.onvif.clock_tolerance_s = 3600;
  config.devices.push_back(cam);
  auto sim = std::make_unique<devsim::Simulator>(config);
  if (!sim->Start(error)) return nullptr;
  return sim;
}

// The row's figures from its pairs' times; the benchmark's time is the median, its counters
// carry the figures under the row's name.
void Report(benchmark::State& state, const std::string& name, std::vector<double> pairs_us, Row& row) {
  std::sort(pairs_us.begin(), pairs_us.end());
  row.ran = true;
  row.median_us = pairs_us[pairs_us.size() / 2];
  row.p90_us = pairs_us[pairs_us.size() * 9 / 10];
  state.counters[name + "_median_us"] = row.median_us;
  state.counters[name + "_p90_us"] = row.p90_us;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// The plain client: one easy handle (so one kept connection) and the envelopes built up front.
class PlainPost {
 public:
  explicit PlainPost(const std::string& url) : url_(url) {
    auto envelope = [](const char* body) {
      return onvif::Envelope(onvif::UsernameTokenHeader("admin", "12345", onvif::Clock::now()), body);
    };
    for (int i = 0; i < kWarmUp + kPairs; ++i) {
      moves_.push_back(
          envelope("<tptz:ContinuousMove><tptz:ProfileToken>profile_0</tptz:ProfileToken><tptz:Velocity>"
                   "<tt:PanTilt x=\"0.5\" y=\"0\"/><tt:Zoom x=\"0\"/></tptz:Velocity></tptz:ContinuousMove>"));
      stops_.push_back(
          envelope("<tptz:Stop><tptz:ProfileToken>profile_0</tptz:ProfileToken><tptz:PanTilt>true</tptz:PanTilt>"
                   "<tptz:Zoom>true</tptz:Zoom></tptz:Stop>"));
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl_ = curl_easy_init();
    headers_ = curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=utf-8");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Discard);
  }
  ~PlainPost() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  PlainPost(const PlainPost&) = delete;
  PlainPost& operator=(const PlainPost&) = delete;
  bool Pair(int i) { return Post(moves_[static_cast<size_t>(i)]) && Post(stops_[static_cast<size_t>(i)]); }

 private:
  bool Post(const std::string& envelope) {
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, envelope.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
    long status = 0;
    return curl_easy_perform(curl_) == CURLE_OK &&
           curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }
  std::string url_;
  std::vector<std::string> moves_, stops_;
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
};

// Harrow and the plain client take turns, pair by pair, so that both meet the same load of the
// machine.
void BM_HarrowAndPlainPost(benchmark::State& state) {
  std::string error;
  auto sim = StartCamera(&error);
  if (!sim) return state.SkipWithError(error.c_str());
  const uint16_t port = sim->DeviceEndpoint("cam")->port;
  PlainPost plain("http://" + std::string(kAddress) + ":" + std::to_string(port) + "/onvif/ptz_service");
  for (auto _ : state) {
    Harrow_Startup(0, 0);
    const LONG login = Harrow_Login(kAddress, "admin", "12345", port, nullptr);
    if (login <= 0) return state.SkipWithError("Harrow_Login failed");
    std::vector<double> harrow, posts;
    for (int i = 0; i < kWarmUp + kPairs; ++i) {
      auto start = Clock::now();
      if (Harrow_PTZControl(login, 0, 11, 50) != 1 || Harrow_PTZStopControl(login, 0, 11, 50) != 1)
        return state.SkipWithError("a move or stop through Harrow failed");
      if (i >= kWarmUp) harrow.push_back(Since(start));
      start = Clock::now();
      if (!plain.Pair(i)) return state.SkipWithError("a plain POST failed");
      if (i >= kWarmUp) posts.push_back(Since(start));
    }
    Harrow_Logout(login);
    Harrow_Cleanup();
    Report(state, "plain", std::move(posts), g_plain);
    Report(state, "harrow", std::move(harrow), g_harrow);
    state.SetIterationTime(g_harrow.median_us / 1e6);
  }
}

void BM_NpmOnvif(benchmark::State& state) {
  const std::string script = std::string(CORVEL_SOURCE_DIR) + "/testbed/peers/node/onvif-client.js";
  if (std::system("command -v node >/dev/null") != 0 ||
      !std::filesystem::exists(std::string(CORVEL_SOURCE_DIR) + "/testbed/peers/node/node_modules/onvif")) {
    g_npm.skipped = "node or the npm onvif package is not installed (scripts/install-deps)";
    return state.SkipWithError(g_npm.skipped.c_str());
  }
  std::string error;
  auto sim = StartCamera(&error);
  if (!sim) return state.SkipWithError(error.c_str());
  for (auto _ : state) {
    const std::string command = "timeout 300 node " + script + " ptzbench " + kAddress + " " +
                                std::to_string(sim->DeviceEndpoint("cam")->port) + " admin 12345 " +
                                std::to_string(kWarmUp) + " " + std::to_string(kPairs);
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return state.SkipWithError("node could not be started");
    std::vector<double> pairs;
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      double us = 0;
      if (std::sscanf(line, "pair %lf", &us) == 1) pairs.push_back(us);
    }
    const int status = pclose(out);
    if (status != 0 || pairs.size() != static_cast<size_t>(kPairs))
      return state.SkipWithError("the npm onvif client did not time every pair");
    Report(state, "npm", std::move(pairs), g_npm);
    state.SetIterationTime(g_npm.median_us / 1e6);
  }
}

BENCHMARK(BM_HarrowAndPlainPost)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NpmOnvif)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_harrow.ran && !g_npm.ran && g_npm.skipped.empty()) return 0;  // nothing ran (a filter, a listing)
  std::printf("\nPTZ move-and-stop pairs (%d, median and 90th percentile of one pair's round trip)\n", kPairs);
  for (const auto& [name, row] : {std::pair{"Harrow", &g_harrow}, {"PlainPost", &g_plain}, {"NpmOnvif", &g_npm}}) {
    if (row->ran) {
      std::printf("  %-10s %8.1f us  %8.1f us\n", name, row->median_us, row->p90_us);
    } else if (!row->skipped.empty()) {
      std::printf("  %-10s skipped: %s\n", name, row->skipped.c_str());
    }
  }
  if (g_harrow.ran && g_plain.ran)
    std::printf("  Harrow / PlainPost = %.2f (goal: within 1.3)\n", g_harrow.median_us / g_plain.median_us);
  if (g_harrow.ran && g_npm.ran)
    std::printf("  Harrow / NpmOnvif = %.2f (goal: below 1)\n", g_harrow.median_us / g_npm.median_us);
  return 0;
}
