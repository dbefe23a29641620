/*
 * Sets up and drives one run of the program as a child process. A test builds an install tree, may
 * register a control path, starts a simulated device, then spawns the program with its output sent
 * to files. StavinProcess polls for the window and for the exit, and both waits record what they
 * saw in members that Result later reads along with those files. RunToEnd chains these steps for a
 * full run, and CountLog checks the device's side afterwards.
 */
#include "tools/stavin/tests/StavinHarness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "compat/message.h"
#include "compat/registry.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"
#include "tools/stavin/StavinDlg.h"

extern char** environ;

namespace stavin::testing {

namespace fs = std::filesystem;

fs::path ControlFile(int revision, const std::string& file) {
  return fs::path(CORVEL_CONTROLS_DIR) / ("1.0.0." + std::to_string(revision)) / file;
}

fs::path MakeInstallTree(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path bin = corvel::test::BinDir();
  fs::copy_file(bin / "stavin", folder / "stavin", fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    // Finds ".so" anywhere in the name, so versioned names such as libz.so.1 are linked too. Names
    // already present are skipped because create_symlink throws on them, which lets a folder be
    // used twice.
    if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos && !fs::exists(folder / name))
      fs::create_symlink(entry.path(), folder / name);
  }
  return folder;
}

// Revision 1010 gives the page version "1,0,0,1010" and cabinets from the folder 1.0.0.1010. The
// extra text comes last, so its lines join the same settings.
std::unique_ptr<devsim::Simulator> StartDevice(int revision, const std::string& extra) {
  return devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig(
      "web.port = 0\nweb.clsid = " + std::string(kClsidText) + "\nweb.version = 1,0,0," + std::to_string(revision) +
      "\nweb.kiosk = " + ControlFile(revision, "Kiosk.CAB").string() +
      "\nweb.client = " + ControlFile(revision, "ClientControl.cab").string() + "\n" + extra));
}

std::string WebAddress(const devsim::Simulator& sim) {
  const auto ep = sim.WebEndpoint("dvr");
  return ep ? ep->address + ":" + std::to_string(ep->port) : "";
}

int CommandPort(const devsim::Simulator& sim) {
  const auto ep = sim.DeviceEndpoint("dvr");
  return ep ? ep->port : 0;
}

namespace {
std::string ServerKey() {
  return "CLSID\\{" + std::string(kClsidText) + "}\\InprocServer32";
}
std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

void RegisterControlPath(const std::string& path) {
  // ASSERT_TRUE leaves just this function on failure; the calling test goes on.
  auto key = compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot, ServerKey(), true);
  ASSERT_TRUE(key.WriteString("", path));
}

std::optional<std::string> RegisteredControlPath() {
  return compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot, ServerKey()).ReadString("");
}

StavinProcess::StavinProcess(const fs::path& tree, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, const std::vector<std::string>& prefix) {
  // Numbers the output files (stavin-1.out, stavin-2.out), so a later program in the same test
  // process does not truncate an earlier one's.
  static int runs = 0;
  ++runs;
  out_ = corvel::test::HomeDir() / ("stavin-" + std::to_string(runs) + ".out");
  err_ = corvel::test::HomeDir() / ("stavin-" + std::to_string(runs) + ".err");
  // A prefix takes the place of argv[0] and so becomes the program spawned. It needs a full path,
  // since posix_spawn does not search PATH.
  std::vector<std::string> argv = prefix;
  argv.push_back((tree / "stavin").string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  all["STAVIN_ANSWER"] = "no";  // a box would wait for a person
  // Applied last, so the caller's values win over both the inherited ones and the "no" above.
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : all) envs.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "spawn " << cargv[0];
  // With -1, Kill does nothing and WaitExit returns true at once, while the exit code stays -1.
  if (rc != 0) pid_ = -1;
}

StavinProcess::~StavinProcess() {
  Kill();
}

bool StavinProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return true;
  return corvel::test::WaitFor(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // Exit code 3 stays 3; a program killed by SIGKILL (9) gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Once reaped, the pid may be given to another process, so Kill must no longer signal it.
        pid_ = -1;
        return true;
      },
      timeout);
}

bool StavinProcess::WaitHosted(std::chrono::milliseconds timeout) {
  corvel::test::WaitFor(
      [&] {
        if (compat::FindWindow("Stavin") != nullptr) hosted_ = true;
        // An early exit also ends the wait, which is why the result below is hosted_ and not what
        // WaitFor returned.
        return hosted_ || WaitExit(std::chrono::milliseconds(0));
      },
      timeout);
  return hosted_;
}

void StavinProcess::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  // Reaps the killed child, so no zombie remains and its status is recorded.
  WaitExit(std::chrono::seconds(10));
}

bool StavinProcess::Post(unsigned msg, uintptr_t wparam) {
  HWND hwnd = compat::FindWindow("Stavin");
  return hwnd != nullptr && compat::PostMessage(hwnd, msg, wparam, 0);
}

// May be called while the program runs: the exit code is then -1 and the texts hold what was
// written so far.
RunResult StavinProcess::Result() const {
  RunResult r;
  r.exit_code = status_;
  r.out = Slurp(out_);
  r.err = Slurp(err_);
  r.hosted = hosted_;
  return r;
}

RunResult RunToEnd(const fs::path& tree, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, devsim::Simulator* sim) {
  StavinProcess program(tree, args, env);
  // False when the program ended without a window, as after an error message; there is then
  // nothing to quit.
  if (program.WaitHosted(std::chrono::seconds(60))) {
    if (sim != nullptr) {
      EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "login user=admin session=", 20000));
    }
    EXPECT_TRUE(program.Post(WM_STAVIN_QUIT, 0));
  }
  EXPECT_TRUE(program.WaitExit(std::chrono::seconds(60)));
  return program.Result();
}

// Matches at the start of a line: "login" counts "login user=admin refused" but not "logout".
size_t CountLog(const devsim::Simulator& sim, const std::string& prefix) {
  size_t n = 0;
  for (const auto& line : sim.Log("dvr"))
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

}  // namespace stavin::testing
