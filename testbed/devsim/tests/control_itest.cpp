// The control port's command table: help, unknown commands, usage, the documented list, and the
// --control client's refusal of a port that is not a number.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/common/wire/DevsimWire.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/TestHome.h"

namespace devsim {
namespace {

// A final newline adds no empty line, since getline stops at the end of the text: "a\nb" and
// "a\nb\n" both give two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The command names of help's answer (the first word of every line after "ok N").
std::set<std::string> HelpNames(const std::string& answer) {
  std::set<std::string> names;
  const auto lines = Lines(answer);
  // Starts at 1 to pass over the "ok N" line. Where a line has no space, find gives npos and
  // substr takes the whole line.
  for (size_t i = 1; i < lines.size(); ++i) names.insert(lines[i].substr(0, lines[i].find(' ')));
  return names;
}

// Each test gets a new fixture and with it a new simulator, so what one test's commands change is
// not seen by the next.
class ControlTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = testing::StartSimulator(testing::HikDeviceConfig());
    // A fatal failure here keeps the test body from running, so the tests use sim_ without
    // checking it again.
    ASSERT_TRUE(sim_);
  }
  std::unique_ptr<Simulator> sim_;
};

TEST_F(ControlTableTest, HelpListsEveryCommandAndEachOneIsKnown) {
  const std::string help = sim_->Control("help");
  const auto lines = Lines(help);
  ASSERT_FALSE(lines.empty());
  // The count leaves out the answer line itself: an answer of ten lines starts with "ok 9".
  EXPECT_EQ(lines[0], "ok " + std::to_string(lines.size() - 1));
  const auto names = HelpNames(help);
  // These names are the least that help must show; further commands may be listed without failing
  // the test.
  for (const char* name : {"help", "devices", "log", "clear", "alarm", "drop", "stall", "config", "state"}) {
    EXPECT_TRUE(names.count(name)) << name << " missing from help:\n" << help;
  }
  // Every listed command runs (at worst it asks for its arguments), so the table is the dispatch.
  for (const std::string& name : names) {
    const std::string answer = sim_->Control(name);
    EXPECT_EQ(answer.find("unknown command"), std::string::npos) << name << ": " << answer;
  }
  // The port answers the same text.
  const auto cep = sim_->ControlEndpoint();
  EXPECT_EQ(ControlRequest(cep.address, cep.port, "help").value_or("<no answer>"), help);
}

TEST_F(ControlTableTest, RefusalsNameWhatIsWrong) {
  struct Case {
    const char* line;
    const char* answer;
  };
  // The whole answer is compared, not a part of it. Command names are case-sensitive, a missing
  // argument and one that is not a number both give the usage line, and a line of spaces counts as
  // empty.
  const Case cases[] = {
      {"frobnicate dvr", "error unknown command frobnicate"},
      {"LOG dvr", "error unknown command LOG"},
      {"log", "error usage: log <device>"},
      {"log nosuch", "error no device nosuch"},
      {"alarm dvr 0", "error usage: alarm <device> <kind> <index> [off]"},
      {"alarm dvr x 1", "error usage: alarm <device> <kind> <index> [off]"},
      {"drop dvr everything", "error usage: drop <device> login|stream|alarm|talk|all"},
      {"config dvr 1", "error usage: config <device> <command> <channel>"},
      {"   ", "error empty command"},
  };
  for (const Case& c : cases) EXPECT_EQ(sim_->Control(c.line), c.answer) << c.line;
}

// PROTOCOL.md's table of control commands names exactly the commands help lists.
TEST_F(ControlTableTest, TheProtocolDocumentListsTheSameCommands) {
  std::ifstream in(std::string(CORVEL_SOURCE_DIR) + "/testbed/devsim/PROTOCOL.md");
  ASSERT_TRUE(in) << "PROTOCOL.md not found";
  std::set<std::string> documented;
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    // Each second-level heading switches the section on or off. A deeper heading does not match,
    // because its third character is another # and not a space, so it leaves the section open.
    if (line.rfind("## ", 0) == 0) in_section = line == "## Control port";
    // Only rows whose first cell opens with a code quote count, which passes over the table's
    // heading and rule rows.
    if (in_section && line.rfind("| `", 0) == 0) {
      // The cell's text starts at index 3. With a closing quote at index 15 the length is 15 - 3 =
      // 12, and the first word of those 12 characters is the command.
      const std::string cell = line.substr(3, line.find('`', 3) - 3);
      documented.insert(cell.substr(0, cell.find(' ')));
    }
  }
  EXPECT_EQ(documented, HelpNames(sim_->Control("help")));
}

struct ProgramRun {
  // Stays -1 when the program could not be started or did not exit by itself.
  int status = -1;
  std::string output;
};

ProgramRun RunDevsim(const std::string& arguments) {
  ProgramRun run;
  // Error output is joined to the pipe because the refusal text is looked for in the same string.
  // The arguments reach the shell unquoted.
  const std::string command = (corvel::test::BinDir() / "devsim").string() + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // pclose returns a wait status, not an exit code. A run ended by a signal becomes -1 and so
  // matches neither the 0 nor the 2 expected below.
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(ControlTableTest, TheClientRefusesAPortThatIsNotANumber) {
  // Letters, nothing, a trailing letter, a value above 65535, zero, a negative number and no colon
  // at all: each has to end with exit code 2 and the same message.
  for (const char* endpoint : {"127.0.0.1:abc", "127.0.0.1:", "127.0.0.1:9100x", "127.0.0.1:70000", "127.0.0.1:0",
                               "127.0.0.1:-1", "127.0.0.1"}) {
    const ProgramRun run = RunDevsim(std::string("--control ") + endpoint + " help");
    EXPECT_EQ(run.status, 2) << endpoint << ": " << run.output;
    EXPECT_NE(run.output.find("the port is not a number"), std::string::npos) << endpoint << ": " << run.output;
  }
  const auto cep = sim_->ControlEndpoint();
  // The same command with the real port succeeds, so the refusals above come from the endpoint
  // text. The program adds one newline to the answer.
  const ProgramRun run = RunDevsim("--control " + cep.address + ":" + std::to_string(cep.port) + " help");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, sim_->Control("help") + "\n");
}

}  // namespace
}  // namespace devsim
