/*
 * Ends the session or the system, and asks whether this user may, by running command-line programs
 * and judging their exit code or output. ExitSystem turns flags into one action and waits for the
 * program's verdict. MayEndSystem puts up to two questions through RunForAnswer, which collects
 * the output, and AnswerWord, which strips it to a bare word; AdjustPrivilege builds on that
 * result. CORVEL_POWER_COMMAND replaces the program on both paths.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/debug.h"
#include "compat/power.h"
#include "compat/process.h"

#include "compat/ascii.h"

namespace compat {

bool ExitSystem(UINT flags, std::string* error) {
  const bool force = (flags & (EWX_FORCE | EWX_FORCEIFHUNG)) != 0;
  const char* action = "logoff";
  // EWX_REBOOT | EWX_POWEROFF (0x0A) gives "reboot"; EWX_FORCE alone (0x04) has no action bit and
  // stays "logoff".
  if ((flags & EWX_REBOOT) != 0)
    action = "reboot";
  else if ((flags & (EWX_POWEROFF | EWX_SHUTDOWN)) != 0)
    action = "poweroff";

  std::string program;
  std::vector<std::string> args;
  if (const char* replacement = std::getenv("CORVEL_POWER_COMMAND"); replacement != nullptr && *replacement != 0) {
    program = replacement;
    args = {action};
    if (force) args.emplace_back("--force");
  } else if (std::string(action) == "logoff") {
    // loginctl needs a session id, so log off fails here when the environment names none.
    const char* session = std::getenv("XDG_SESSION_ID");
    if (session == nullptr || *session == 0) {
      if (error != nullptr) *error = "log off: this process belongs to no login session";
      return false;
    }
    program = "loginctl";
    args = {"terminate-session", session};
  } else {
    program = "systemctl";
    args = {action};
    if (force) args.emplace_back("--ignore-inhibitors");
  }

  std::string why;
  auto child = Process::Start(program, args, {}, &why);
  if (child == nullptr) {
    if (error != nullptr) *error = "start " + program + ": " + why;
    return false;
  }
  if (!child->Wait(std::chrono::seconds(30))) {
    if (error != nullptr) *error = program + " " + action + ": no answer within 30 s";
    return false;
  }
  // A child without an exit code counts as -1 and so as a refusal.
  if (child->ExitCode().value_or(-1) != 0) {
    if (error != nullptr)
      *error = program + " " + action + ": refused (exit code " + std::to_string(child->ExitCode().value_or(-1)) + ")";
    return false;
  }
  OutputDebugString(std::string("power: ") + action + (force ? " (forced)" : "") + " requested");
  return true;
}

namespace {

// Runs a program and gives what it printed, up to 4096 bytes; false when it cannot be started,
// does not end within the time or ends with a code other than 0 (*error names the step).
bool RunForAnswer(const std::string& program, const std::vector<std::string>& args, std::string* answer,
                  std::string* error) {
  // Both error and answer must be non-null. The pipe is close-on-exec so that other programs
  // started meanwhile do not inherit its ends.
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe for " + program + ": " + std::strerror(errno);
    return false;
  }
  StartOptions options;
  options.stdout_fd = fds[1];
  std::string why;
  // This process closes its write end right after the start; while it stayed open, the read loop
  // would never see the end of the output.
  auto child = Process::Start(program, args, options, &why);
  ::close(fds[1]);
  if (child == nullptr) {
    ::close(fds[0]);
    *error = "start " + program + ": " + why;
    return false;
  }
  // One deadline covers both reading the output and waiting for the exit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[512];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    // Clamped at 0, because a negative timeout would make poll wait forever.
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the cap the output is still read but dropped, so that the child does not block on a
    // full pipe.
    if (answer->size() < 4096) answer->append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // After a timeout in the loop nothing is left, so this only checks whether the child has already
  // ended.
  if (!child->Wait(std::max(left, std::chrono::milliseconds(0)))) {
    child->Kill();
    *error = program + ": no answer within 10 s";
    return false;
  }
  if (child->ExitCode().value_or(-1) != 0) {
    *error = program + ": failed (exit code " + std::to_string(child->ExitCode().value_or(-1)) + ")";
    return false;
  }
  return true;
}

// The word of an answer: busctl prints a string result as `s "yes"`, the test double a bare word.
std::string AnswerWord(std::string text) {
  // The type prefix goes first, or its letter would join the word: `s "yes"` with a newline
  // becomes yes, and a bare yes stays as it is.
  if (text.rfind("s ", 0) == 0) text.erase(0, 2);
  std::string word;
  for (char c : text)
    if (c != '"' && c != '\n' && c != '\r' && c != ' ' && c != '\t') word += c;
  return word;
}

}  // namespace

bool MayEndSystem(std::string* error) {
  std::string why;
  const char* replacement = std::getenv("CORVEL_POWER_COMMAND");
  // The first favourable answer ends the loop, so the second question is put only when the first
  // one failed or was denied.
  for (const char* method : {"CanReboot", "CanPowerOff"}) {
    std::string program;
    std::vector<std::string> args;
    if (replacement != nullptr && *replacement != 0) {
      program = replacement;
      args = {std::string(method) == "CanReboot" ? "can-reboot" : "can-poweroff"};
    } else {
      program = "busctl";
      args = {"--system", "call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
              method};
    }
    std::string answer;
    std::string step;
    if (!RunForAnswer(program, args, &answer, &step)) {
      why += (why.empty() ? "" : "; ") + std::string(method) + ": " + step;
      continue;
    }
    const std::string word = AnswerWord(answer);
    if (word == "yes" || word == "challenge") return true;
    // Reasons add up over both questions, as in `CanReboot: "no"; CanPowerOff: "na"`, and reach
    // the caller only when neither allows it.
    why += (why.empty() ? "" : "; ") + std::string(method) + ": \"" + word + "\"";
  }
  if (error != nullptr) *error = why;
  return false;
}

bool AdjustPrivilege(const std::string& name, bool enable) {
  if (!AsciiEqualNoCase(name, "SeShutdownPrivilege")) return false;
  // Disabling returns before the session manager is asked, so it starts no program.
  if (!enable) return true;
  std::string error;
  if (MayEndSystem(&error)) return true;
  TraceWarning("power: this user may not reboot or power off (" + error + ")");
  return false;
}

}  // namespace compat
