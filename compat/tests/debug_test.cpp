#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "compat/debug.h"

namespace {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = compat::FormatTextV(format, args);
  va_end(args);
  return text;
}

TEST(DebugText, FormatsShortAndLongLinesWhole) {
  EXPECT_EQ(Format("Sokect Err: %d,%d,%d", 1, -2, 3), "Sokect Err: 1,-2,3");
  EXPECT_EQ(Format("%s", ""), "");
  const std::string long_text(5000, 'x');
  EXPECT_EQ(Format("[%s]", long_text.c_str()), "[" + long_text + "]");
}

}  // namespace

namespace {

TEST(DebugModules, TheListSelectsModulesWithoutCase) {
  struct Case {
    const char* list;
    const char* module;
    bool selected;
  };
  const Case cases[] = {
      {"", "streamor", true},  // set but empty: every module
      {" , ", "linquet", true},
      {"1", "compat", true},
      {"all", "compat", true},
      {"*", "platform", true},
      {"streamor", "streamor", true},
      {"streamor", "linquet", false},
      {"streamor,linquet", "linquet", true},
      {" Streamor , LINQUET ", "linquet", true},
      {"streamor,linquet", "compat", false},
      {"stream", "streamor", false},  // whole names only
      {"streamor", "stream", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compat::DebugModuleSelected(c.list, c.module), c.selected) << '"' << c.list << "\" " << c.module;
  }
}

TEST(DebugModules, TheStderrLineNamesTimeModuleAndThreadAndKeepsTheText) {
  EXPECT_EQ(compat::DebugStderrLine(12.3456789, "streamor", 4321, "RTSP: OPTIONS\r\n"),
            "[   12.345679 streamor 4321 debug] RTSP: OPTIONS\r\n");
  EXPECT_EQ(compat::DebugStderrLine(0, "compat", 7, "no line end", compat::TraceLevel::Error),
            "[    0.000000 compat 7 error] no line end\n");
  EXPECT_EQ(compat::DebugStderrLine(1, "linquet", 8, "", compat::TraceLevel::Warning),
            "[    1.000000 linquet 8 warning] \n");
}

// The sink gets the text as written, whatever the module, and a module of our own is named by
// the build.
TEST(DebugModules, TheSinkGetsTheTextAsWritten) {
  std::vector<std::string> got;
  auto old = compat::SetDebugSink([&](const std::string& text) { got.push_back(text); });
  compat::OutputDebugString("Sokect Err: 1\r\n");
  compat::OutputDebugStringFrom("streamor", "x");
  EXPECT_TRUE(compat::DebugWanted("anything"));
  compat::SetDebugSink(std::move(old));
  EXPECT_EQ(got, (std::vector<std::string>{"Sokect Err: 1\r\n", "x"}));
  EXPECT_STREQ(CORVEL_MODULE, "compat");
}

}  // namespace

namespace {

std::string TraceFileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Errors and warnings go to the data home's trace file whatever CORVEL_DEBUG says, chatter does
// not; a full file becomes trace.log.1 and a new one starts, so the file stays small.
TEST(DebugTraceFile, KeepsErrorsAndWarningsAndTurnsOverWhenFull) {
  const std::filesystem::path file = compat::TraceFilePath();
  compat::TraceFrom("test", compat::TraceLevel::Chatter, "only chatter\n");
  compat::TraceFrom("test", compat::TraceLevel::Warning, "a warning kept\n");
  compat::TraceFrom("test", compat::TraceLevel::Error, "an error kept");
  const std::string text = TraceFileText(file);
  EXPECT_EQ(text.find("only chatter"), std::string::npos);
  EXPECT_NE(text.find(" [test "), std::string::npos);
  EXPECT_NE(text.find(" warning] a warning kept\n"), std::string::npos);
  EXPECT_NE(text.find(" error] an error kept\n"), std::string::npos);

  const std::string long_line(100000, 'x');
  int n = 0;
  for (long written = 0; written < 2 * compat::kTraceFileBytes; written += 100000)
    compat::TraceFrom("test", compat::TraceLevel::Error, long_line + std::to_string(++n));
  EXPECT_LE(static_cast<long>(std::filesystem::file_size(file)), compat::kTraceFileBytes);
  EXPECT_LE(static_cast<long>(std::filesystem::file_size(file.string() + ".1")), compat::kTraceFileBytes);
  EXPECT_NE(TraceFileText(file).find(long_line + std::to_string(n) + "\n"), std::string::npos);
}

std::vector<std::string> TraceFileLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line that repeats is written once; its repeats are counted and the count follows in a
// summary, a second at most after: a flood costs a few lines and pushes nothing out.
TEST(DebugTraceFile, ARepeatedLineIsWrittenOnceAndThenCounted) {
  const std::filesystem::path file = compat::TraceFilePath();
  compat::TraceFrom("test", compat::TraceLevel::Error, "an earlier line");
  constexpr int kFlood = 100000;
  for (int i = 0; i < kFlood; ++i) compat::TraceFrom("test", compat::TraceLevel::Error, "Client Data Head Error.");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  compat::TraceFrom("test", compat::TraceLevel::Warning, "a later line");  // brings the due count out
  const auto lines = TraceFileLines(file);
  EXPECT_LE(lines.size(), 8u);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("] an earlier line"), std::string::npos);
  long written = 0;
  long counted = 0;
  for (const auto& line : lines) {
    const auto at = line.find("] Client Data Head Error.");
    if (at == std::string::npos) continue;
    const auto more = line.find(" [", at + 2);
    if (more == std::string::npos) {
      ++written;
      continue;
    }
    counted += std::stol(line.substr(more + 2));
    EXPECT_NE(line.find(" more times in the last "), std::string::npos) << line;
  }
  EXPECT_EQ(written, 1);
  EXPECT_EQ(written + counted, kFlood);
  EXPECT_NE(lines.back().find("] a later line"), std::string::npos);
}

// A full trace file that cannot be turned over (trace.log.1 is a folder with something in it)
// stops growing, with one line saying so; once the way is clear it turns over again.
TEST(DebugTraceFile, AFullFileThatCannotTurnOverStopsWithOneLine) {
  const std::filesystem::path file = compat::TraceFilePath();
  const std::filesystem::path old = file.string() + ".1";
  std::filesystem::create_directories(old / "in the way");
  const std::string line(1000, 'y');
  for (long i = 0; i < 3 * compat::kTraceFileBytes / 1000; ++i)
    compat::TraceFrom("test", compat::TraceLevel::Error, line + std::to_string(i));
  EXPECT_LE(static_cast<long>(std::filesystem::file_size(file)), compat::kTraceFileBytes);
  const std::string text = TraceFileText(file);
  size_t notices = 0;
  for (size_t at = text.find("cannot become"); at != std::string::npos; at = text.find("cannot become", at + 1))
    ++notices;
  EXPECT_EQ(notices, 1u);
  std::filesystem::remove_all(old);
  compat::TraceFrom("test", compat::TraceLevel::Error, line + " after the way is clear");  // fits no more
  EXPECT_TRUE(std::filesystem::is_regular_file(old));
  EXPECT_NE(TraceFileText(file).find(" after the way is clear\n"), std::string::npos);
  EXPECT_LE(static_cast<long>(std::filesystem::file_size(old)), compat::kTraceFileBytes);
}

}  // namespace
