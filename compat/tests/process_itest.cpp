/*
 * Runs real child processes, small shell scripts and standard tools, to check starting, waiting,
 * killing and the splitting of command lines. WriteScript makes a script whose output goes to the
 * file named by OUT. The test sets that variable before Start, because the child inherits it, and
 * waits for the end before Slurp reads the file. Failed starts are judged by the null result and
 * the error text.
 */
#include "compat/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compat/debug.h"
#include "tests/support/TestHome.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string Slurp(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An empty folder means the program's own and an empty verb a plain start, so callers set just the
// one they test.
compat::StartOptions Options(fs::path working_dir, std::string verb) {
  compat::StartOptions o;
  o.working_dir = std::move(working_dir);
  o.verb = std::move(verb);
  return o;
}

// A script in its own folder of the test's data home.
fs::path WriteScript(const std::string& name, const std::string& body) {
  // The folder is named after the script, so a working folder taken from the program differs from
  // the data home itself.
  fs::path dir = corvel::test::HomeDir() / ("prog-" + name);
  fs::create_directories(dir);
  fs::path file = dir / name;
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

TEST(Process, ArgumentsArriveExactlyAndTheExitCodeComesBack) {
  fs::path out = corvel::test::HomeDir() / "args.txt";
  // One bracketed line per argument makes an empty one visible as "[]" and keeps "with space" in
  // one piece. That "$HOME" arrives as typed shows that no shell expands the arguments on the way.
  fs::path script = WriteScript("args.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$OUT\"; exit 7");
  setenv("OUT", out.c_str(), 1);
  std::string error;
  auto p = compat::Process::Start(script, {"plain", "with space", "", "摄像机01", "quote\"d", "$HOME"}, {}, &error);
  ASSERT_NE(p, nullptr) << error;
  EXPECT_GT(p->pid(), 0);
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitCode(), 7);
  EXPECT_EQ(Slurp(out), "[plain]\n[with space]\n[]\n[摄像机01]\n[quote\"d]\n[$HOME]\n");
}

TEST(Process, WorkingFolderIsTheProgramsOwnUnlessGiven) {
  fs::path out = corvel::test::HomeDir() / "pwd.txt";
  fs::path script = WriteScript("pwd.sh", "pwd -P > \"$OUT\"");
  setenv("OUT", out.c_str(), 1);
  auto p = compat::Process::Start(script, {});
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->Wait(10s));
  // "pwd -P" prints the path with symbolic links resolved, so the expected path has to be made
  // canonical too.
  EXPECT_EQ(Slurp(out), fs::canonical(script.parent_path()).string() + "\n");

  fs::path other = corvel::test::HomeDir() / "elsewhere";
  fs::create_directories(other);
  auto q = compat::Process::Start(script, {}, Options(other, ""));
  ASSERT_NE(q, nullptr);
  ASSERT_TRUE(q->Wait(10s));
  EXPECT_EQ(Slurp(out), fs::canonical(other).string() + "\n");
}

// Entries given for the program reach its environment alone, over the inherited ones of the same
// name; the rest is inherited, and this process's own environment is left as it was.
TEST(Process, EnvironmentEntriesReachTheProgramOnly) {
  fs::path out = corvel::test::HomeDir() / "env.txt";
  fs::path script =
      WriteScript("env.sh", "printf '%s|%s|%s\\n' \"$PLANTED_TICKET\" \"$PLANTED_KEPT\" \"$PLANTED_OVER\" > \"$OUT\"");
  setenv("OUT", out.c_str(), 1);
  setenv("PLANTED_KEPT", "kept", 1);
  setenv("PLANTED_OVER", "inherited", 1);
  compat::StartOptions options;
  // The name ends at the first "=", so the first entry gives PLANTED_TICKET the value "a=b c".
  options.environment = {"PLANTED_TICKET=a=b c", "PLANTED_OVER=given"};
  auto p = compat::Process::Start(script, {}, options);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(Slurp(out), "a=b c|kept|given\n");
  EXPECT_EQ(std::getenv("PLANTED_TICKET"), nullptr);
  EXPECT_STREQ(std::getenv("PLANTED_OVER"), "inherited");
}

TEST(Process, RunasStartsTheProgramAsItIsAndSaysSo) {
  std::vector<std::string> lines;
  compat::SetDebugSink([&](const std::string& text) { lines.push_back(text); });
  auto p = compat::Process::Start("true", {}, Options({}, "runas"));
  // The sink refers to the local lines, so it is removed before the assertions, which can leave
  // the test early.
  compat::SetDebugSink(nullptr);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitCode(), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"runas\""), std::string::npos);
  // The program was given as plain "true"; the slash shows that the message carries the path it
  // was found at.
  EXPECT_NE(lines[0].find("/true"), std::string::npos);
}

TEST(Process, FailuresNameTheStepAndTheProgram) {
  struct Case {
    fs::path program;
    compat::StartOptions options;
    std::string expected;
  } cases[] = {
      {"/no/such/program", {}, "start (in /no/such) /no/such/program"},
      {"no-such-program-anywhere", {}, "find in PATH no-such-program-anywhere"},
      {"true", Options({}, "print"), "start with the verb \"print\" true"},
      {"true", Options("/no/such/folder", ""), "start (in /no/such/folder)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(compat::Process::Start(c.program, {}, c.options, &error), nullptr) << c.program;
    // A search from the end limited to position 0 tests for a prefix, so more text, such as a
    // reason, may follow the step and the program.
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
  }
}

TEST(Process, WaitingIsBoundedAndKillEndsIt) {
  auto p = compat::Process::Start("sleep", {"30"});
  ASSERT_NE(p, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(p->Wait(50ms));
  // The bound is far above the 50 ms asked for, to allow for a slow machine, yet well under the 30
  // s the child sleeps.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(p->ExitCode());
  EXPECT_FALSE(compat::WaitForProcessExit(p->pid(), 10ms));
  p->Kill();
  // A death by signal is reported as 128 plus the signal's number, here 137 for SIGKILL. There is
  // no Wait after Kill, so the code has to be available without one.
  EXPECT_EQ(p->ExitCode(), 128 + 9);
  EXPECT_TRUE(compat::WaitForProcessExit(p->pid(), 10ms));
}

TEST(Process, WaitForAnyProcessToEnd) {
  auto p = compat::Process::Start("sleep", {"0.05"});
  ASSERT_NE(p, nullptr);
  // Waiting by pid must not use up the exit status: the object's own Wait and ExitCode still have
  // to work afterwards.
  EXPECT_TRUE(compat::WaitForProcessExit(p->pid(), 10s));
  EXPECT_TRUE(p->Wait(1s));
  EXPECT_EQ(p->ExitCode(), 0);
}

TEST(Process, CommandLinesSplitAsTheShellDoes) {
  // Quotes join with the text that touches them, and an empty pair is an argument of its own,
  // while an empty line has none. A backslash escapes a quote but stays as it is before the
  // letters of a Windows path.
  struct Case {
    std::string line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  /Reload  ", {"/Reload"}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" -v", {"C:\\Program Files\\x.exe", "-v"}},
      {"\"\" x", {"", "x"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"pre\"mid dle\"post", {"premid dlepost"}},
  };
  for (const auto& c : cases) EXPECT_EQ(compat::SplitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
