/*
 * Starts programs with posix_spawn and learns of their end through waitpid and pidfds. Start turns
 * the options into an argument vector, file actions, signal attributes and an environment, and
 * hands them to one spawn call whose pid the new Process keeps. Each child is reaped at most once:
 * by Reap on behalf of Wait, Kill or the destructor, or from g_orphans during a later Start.
 * WaitForProcessExit only watches a pid and reaps nothing, so Wait follows it with Reap to get the
 * exit code.
 */
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "compat/debug.h"
#include "compat/process.h"

extern char** environ;

namespace compat {
namespace {

namespace fs = std::filesystem;

std::mutex g_orphans_lock;
std::vector<int> g_orphans;  // children whose Process went away before they ended; guarded by g_orphans_lock

// Reaps the children that have ended since; the others stay on the list.
void ReapOrphans() {
  std::lock_guard lock(g_orphans_lock);
  // waitpid gives 0 while the child still runs, its pid once reaped, and -1 when it is no child to
  // wait for; the last two both leave the list. WNOHANG keeps the lock from being held while a
  // child runs.
  std::erase_if(g_orphans, [](int pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// The program as a path: a bare name is looked up in PATH.
fs::path Resolve(const fs::path& program) {
  if (program.native().find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The test is <= so that an empty last entry counts too: for "/bin:" the second round has start
  // 5, equal to the size, and tries the bare name itself, which means the current folder.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// exit(3) gives 3, an end by SIGKILL (9) gives 137. waitpid is called without WUNTRACED, so a
// status that is no exit means a signal ended the child.
int ExitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::unique_ptr<Process> Process::Start(const fs::path& program, const std::vector<std::string>& args,
                                        const StartOptions& options, std::string* error) {
  auto fail = [&](const std::string& step, int err) -> std::unique_ptr<Process> {
    if (error != nullptr) *error = step + " " + program.string() + ": " + std::strerror(err);
    return nullptr;
  };
  ReapOrphans();
  if (!options.verb.empty() && options.verb != "open" && options.verb != "runas")
    return fail("start with the verb \"" + options.verb + "\"", EINVAL);
  fs::path exe = Resolve(program);
  if (exe.empty()) return fail("find in PATH", ENOENT);
  if (options.verb == "runas")
    OutputDebugString("compat: \"runas\" starts " + exe.string() + " as it is, with the rights of this process");

  std::vector<std::string> argv_text;
  argv_text.push_back(exe.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // The pointers are taken only after argv_text is complete: growing the vector would move the
  // strings and leave earlier pointers dangling.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  fs::path dir = options.working_dir.empty() ? exe.parent_path() : options.working_dir;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, STDOUT_FILENO);
  // A descriptor duplicated onto its own number loses close-on-exec in the child only.
  for (const int fd : options.inherit_fds)
    if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  // The child starts with the default signal mask and dispositions, whatever this process set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // A blocked mask and ignored signals survive exec, so without these two settings the program
  // could start deaf to signals this process blocks or ignores. The flags make them take effect.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> env;
  if (!options.environment.empty()) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      // The '=' right after the name makes the match exact: "PATH=/opt" replaces the inherited
      // PATH, but not an inherited "PAT", because own[3] is 'H'.
      const bool replaced = std::any_of(options.environment.begin(), options.environment.end(), [&](const auto& own) {
        return own.size() > name.size() && own.compare(0, name.size(), name) == 0 && own[name.size()] == '=';
      });
      if (!replaced) env.push_back(*e);
    }
    for (const auto& own : options.environment) env.push_back(const_cast<char*>(own.c_str()));
    env.push_back(nullptr);
  }
  pid_t pid = -1;
  // env is empty only when the options add nothing, since otherwise it holds at least the closing
  // null; the child then gets environ unchanged. The error comes back as the return value, not in
  // errno.
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), env.empty() ? environ : env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(dir.empty() ? "start" : "start (in " + dir.string() + ")", rc);
  return std::unique_ptr<Process>(new Process(pid));
}

Process::~Process() {
  // A child still running is handed to the orphan list, because the destructor must not block and
  // an ended child nobody waits for stays a zombie.
  if (exit_code_ || pid_ <= 0 || Reap(false)) return;
  std::lock_guard lock(g_orphans_lock);
  g_orphans.push_back(pid_);
}

bool Process::Reap(bool block) {
  // Once the code is stored the pid is free for the system to give to another process, so it is
  // not waited for again.
  if (exit_code_) return true;
  int status = 0;
  pid_t rc = 0;
  do {
    rc = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc != pid_) return false;
  exit_code_ = ExitCodeOf(status);
  return true;
}

bool Process::Wait(std::chrono::milliseconds timeout) {
  if (Reap(false)) return true;
  return WaitForProcessExit(pid_, timeout) && Reap(true);
}

void Process::Kill() {
  // Until it is reaped, an ended child keeps its pid, so the signal cannot hit a stranger; after
  // that it could, hence this return.
  if (exit_code_) return;
  ::kill(pid_, SIGKILL);
  Reap(true);
}

bool WaitForProcessExit(int pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return true;
  // A pidfd becomes readable when the process ends, also while it is an unreaped child.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int rc = 0;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The time left is worked out anew after each interruption, so signals do not stretch the
      // timeout. It is held at 0 or above because poll takes a negative value as waiting forever.
      rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
      if (rc >= 0 || errno != EINTR) break;
    }
    ::close(fd);
    return rc > 0;
  }
  if (errno == ESRCH) return true;
  // No pidfd on this kernel: look every 5 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::kill(pid, 0) == 0 || errno == EPERM) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // The line a "b c" "" d\"e gives four arguments: a, b c, an empty one, and d"e. A backslash
    // before anything but a quote is an ordinary character, so C:\dir stays whole. An unclosed
    // quote runs to the end of the line.
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      current.push_back('"');
      in_arg = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
    } else {
      current.push_back(c);
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(std::move(current));
  return args;
}

bool SetEnvironmentVariable(const char* name, const char* value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) return false;
  // An empty value sets the variable to an empty string; only a null one removes it.
  return (value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name)) == 0;
}

}  // namespace compat
