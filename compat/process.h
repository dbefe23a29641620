#pragma once
// Starting programs and waiting for them.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace compat {

struct StartOptions {
  // Working folder; empty: the program's own folder.
  std::filesystem::path working_dir;
  // The shell verb: "" or "open" start the program; "runas" (start elevated) starts it as it
  // is, with the rights of this process, and says so on the debug output. Other verbs are
  // refused.
  std::string verb;
  // A descriptor the program's standard output goes to; -1: inherited. The caller keeps it.
  int stdout_fd = -1;
  // Descriptors the program inherits under the same numbers, close-on-exec or not (every other
  // close-on-exec one stays behind). The caller keeps them.
  std::vector<int> inherit_fds;
  // "NAME=value" entries the program's environment gets over the inherited one, so that a value
  // meant for the program alone needs no setenv in this process (whose other threads read theirs).
  std::vector<std::string> environment;
};

// A program started by this process.
class Process {
 public:
  // Starts program (a path; a bare name is looked up in PATH) with the arguments, which reach
  // it exactly as given. The environment and standard input are inherited, and standard output
  // unless the options name a descriptor. nullptr when it cannot be started; error then names
  // the step and the program.
  static std::unique_ptr<Process> Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const StartOptions& options = {}, std::string* error = nullptr);

  // Does not end the program: it runs on, and is reaped when it ends.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // Waits up to timeout for the program to end; true when it has.
  bool Wait(std::chrono::milliseconds timeout);
  // The exit code once it has ended (128 + the signal number when a signal ended it).
  std::optional<int> ExitCode() const { return exit_code_; }
  // Ends it with SIGKILL and waits for it.
  void Kill();

 private:
  explicit Process(int pid) : pid_(pid) {}
  bool Reap(bool block);
  int pid_ = -1;
  std::optional<int> exit_code_;
};

// Waits up to timeout for any process (not only a child) to end; true when it has ended or
// never existed.
bool WaitForProcessExit(int pid, std::chrono::milliseconds timeout);

// Splits a command line into arguments as the Windows shell does for the common cases:
// whitespace separates, double quotes group ("a b" is one argument), \" is a quote; an
// argument "" is kept as an empty argument.
std::vector<std::string> SplitCommandLine(const std::string& line);

// Sets a variable of this process's environment, which the programs it starts inherit; a null
// value removes it. False when the name is empty or holds '='.
bool SetEnvironmentVariable(const char* name, const char* value);

}  // namespace compat
