// Daily text logs: the header of a new day's file, the line format and the 30-day retention.

#include "client/base/TextLogFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "client/base/tests/SqliteShell.h"
#include "client/core/tests/CoreTestFiles.h"
#include "compat/codepage.h"
#include "compat/datetime.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Now() counts in days, so subtracting days_back moves whole days. The zero-padded name makes text
// order equal to date order.
std::string DayName(double days_back) {
  const auto p = compat::DecodeDateTime(compat::Now() - days_back);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d.txt", p.year, p.month, p.day);
  return buf;
}

TEST(TextLogFile, FirstLineOfADayWritesTheHeader) {
  const fs::path folder = test::Home() / "rslog";
  TTextLogFile log(folder.string() + "/");  // a trailing separator is not doubled
  EXPECT_EQ(log.folder(), folder.string() + "/");
  EXPECT_TRUE(fs::is_directory(folder));
  log.Write("开始录像", true);
  log.Write("plain", false);
  const std::string text = test::FileBytes(folder / DayName(0));
  const std::string rule(40, '=');
  // The title is stored in GB2312, so the comparison is made on converted bytes, not on the UTF-8
  // literal.
  const std::string header = "\r\n" + rule + "\r\n" + compat::Utf8ToGb2312("文本日志") + "\r\n" + rule + "\r\n\r\n";
  ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
  const std::string rest = text.substr(header.size());
  // "HH:MM:SS  " then the GB2312 text.
  ASSERT_GE(rest.size(), 10u);
  EXPECT_EQ(rest[2], ':');
  EXPECT_EQ(rest.substr(8, 2), "  ");
  // The time takes 8 characters and the gap 2, so the text starts at 10. The second line was
  // written with false and has no time before it.
  EXPECT_EQ(rest.substr(10), compat::Utf8ToGb2312("开始录像") + "\r\nplain\r\n");
}

TEST(TextLogFile, CreationDeletesTheDaysBeforeTheKeptThirty) {
  const fs::path folder = test::Home() / "old";
  fs::create_directories(folder);
  const std::string kept[] = {DayName(30), DayName(1), "notes.txt", "readme.log"};
  // Day 30 stays and day 31 goes. A name need not be a date to be deleted: 0.txt sorts before the
  // oldest kept name, notes.txt after it.
  const std::string gone[] = {DayName(31), DayName(400), "0.txt"};
  for (const auto& n : kept) std::ofstream(folder / n) << "x";
  for (const auto& n : gone) std::ofstream(folder / n) << "x";
  // Constructing the log is enough to clean the folder; nothing is written here.
  TTextLogFile log(folder.string());
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(folder / n)) << n;
  for (const auto& n : gone) EXPECT_FALSE(fs::exists(folder / n)) << n;
}

}  // namespace
}  // namespace corvel
