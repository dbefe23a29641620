/*
 * Tests the calendar functions from the bottom up: day numbers across the 1582 reform, the leap
 * month table, conversions both ways, then solar terms, stem-branch cycles and names. Fixed cases
 * cover the edges, and loops over whole ranges check that neighbouring values fit together. The
 * last two tests run Python scripts and write their files to the test home folder; they are
 * skipped when Python or its lunardate package is missing.
 */
#include "client/controls/DxCnCalendar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/TestHome.h"

namespace corvel {
namespace {

// Dates up to 4 October 1582 are Julian and those from 15 October Gregorian, with consecutive day
// numbers 577735 and 577736. A date in the gap gives 0, which is also the number of 2 January of
// year 1, so 0 alone does not prove an invalid date; GetCalendarType tells them apart.
TEST(DxCnCalendar, DayNumbersAcrossTheReform) {
  EXPECT_EQ(GetDayNumber(1900, 1, 1), 693596);
  EXPECT_EQ(GetDayNumber(-849, 1, 21), -310443);
  EXPECT_EQ(GetDayNumber(1, 1, 1), -1);
  EXPECT_EQ(GetDayNumber(1582, 10, 4), 577735);
  EXPECT_EQ(GetDayNumber(1582, 10, 15), 577736);
  EXPECT_EQ(GetDayNumber(1582, 10, 10), 0);
  // 1 stands for the Julian calendar, 2 for the Gregorian and 0 for a date that the reform
  // dropped.
  EXPECT_EQ(GetCalendarType(1582, 10, 4), 1);
  EXPECT_EQ(GetCalendarType(1582, 10, 5), 0);
  EXPECT_EQ(GetCalendarType(1582, 10, 14), 0);
  EXPECT_EQ(GetCalendarType(1582, 10, 15), 2);
  // 1500 is a leap year under the Julian rule. 1700 is not, being Gregorian and divisible by 100
  // but not by 400.
  EXPECT_TRUE(IsLeapYearEx(1500));
  EXPECT_FALSE(IsLeapYearEx(1700));
  EXPECT_TRUE(IsLeapYearEx(2000));
  EXPECT_EQ(GetMonthDays(1900, 2), 28);
  EXPECT_EQ(GetMonthDays(2000, 0), 0);
  EXPECT_EQ(GetMonthDays(2000, 13), 0);
  int y = 0, m = 0, d = 0;
  // Negative day numbers cannot be turned back into dates, although GetDayNumber returns them for
  // early dates.
  EXPECT_FALSE(DayNumberToDate(-1, y, m, d));
  // Every day number from year 1 to 2101 maps back to the date it came from, and consecutive
  // numbers are consecutive dates: the next day of the month, the first of the next month or
  // year, or across the reform gap from 4 to 15 October 1582.
  ASSERT_TRUE(DayNumberToDate(0, y, m, d));
  EXPECT_EQ(std::vector<int>({y, m, d}), std::vector<int>({1, 1, 2})) << "1 January of year 1 is day -1";
  // The loop's own step copies the date just checked into py, pm and pd, so each pass compares two
  // neighbouring days. Day 0 was read above and serves as the first predecessor.
  for (int n = 1, py = y, pm = m, pd = d; n <= GetDayNumber(2101, 12, 31); ++n, py = y, pm = m, pd = d) {
    ASSERT_TRUE(DayNumberToDate(n, y, m, d)) << n;
    ASSERT_EQ(GetDayNumber(y, m, d), n) << y << "-" << m << "-" << d;
    const bool next_day = y == py && m == pm && d == pd + 1;
    const bool next_month = y == py && m == pm + 1 && d == 1 && pd == GetMonthDays(py, pm);
    const bool next_year = y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31;
    const bool reform = py == 1582 && pm == 10 && pd == 4 && y == 1582 && m == 10 && d == 15;
    ASSERT_TRUE(next_day || next_month || next_year || reform)
        << n << ": " << py << "-" << pm << "-" << pd << " then " << y << "-" << m << "-" << d;
  }
  // Shows that the walk really reached the last year.
  EXPECT_EQ(y, 2101);
  ASSERT_TRUE(DayNumberToDate(577736, y, m, d));
  EXPECT_EQ(std::vector<int>({y, m, d}), std::vector<int>({1582, 10, 15}));
}

// A leap month of 0 means the year has none; otherwise it is the number of the month that is
// repeated, so 2012 has a second month 4.
TEST(DxCnCalendar, PublishedTableRows) {
  const std::vector<std::pair<int, int>> leaps = {{1900, 8}, {1990, 5}, {1993, 3}, {1995, 8},  {1998, 5}, {2001, 4},
                                                  {2004, 2}, {2006, 7}, {2009, 5}, {2012, 4},  {2014, 9}, {2020, 4},
                                                  {2023, 2}, {2025, 6}, {2028, 5}, {2033, 11}, {-849, 0}, {2100, 0}};
  for (auto [year, month] : leaps) EXPECT_EQ(GetLeapMonth(year), month) << year;
  // The count is cumulative: 2000 has 1047, and the leap month of 2001 makes it 1048.
  const std::vector<std::pair<int, int>> counts = {{-849, 0},    {-848, 1},    {-1, 311},    {1, 311},
                                                   {100, 348},   {1000, 679},  {1900, 1011}, {2000, 1047},
                                                   {2001, 1048}, {2012, 1052}, {2020, 1055}, {2100, 1084}};
  for (auto [year, count] : counts) EXPECT_EQ(GetLeapMonthCount(year), count) << year;
  // The count grows by one for each leap year, with the two historical adjustments.
  for (int year = -848; year <= 2100; ++year) {
    // The step check leaves out years 0 and 1; the rows above give the same count, 311, for -1 and
    // 1.
    if (year == 0 || year == 1) continue;
    const int before = GetLeapMonthCount(year == 1 ? -1 : year - 1);
    const int step = year == 1200 ? 2 : year == 1500 ? -1 : GetLeapMonth(year) != 0 ? 1 : 0;
    ASSERT_EQ(GetLeapMonthCount(year) - before, step) << year;
  }
}

// Holds the solar date first and then the expected lunar date as year, month, day. GetLunarDate
// returns its results in the opposite order, day, month, year.
struct LunarCase {
  int y, m, d, lunar_year, lunar_month, lunar_day;
  bool leap;
};

// The rows sit on boundaries: the new year and its eve, the first day of a leap month and of the
// month after it, and a January date that belongs to the lunar year before. The leap month 11 of
// 2033 pushes the next new year to 19 February 2034.
TEST(DxCnCalendar, EdgeCases) {
  const std::vector<LunarCase> cases = {
      {2014, 1, 31, 2014, 1, 1, false},  {2014, 1, 30, 2013, 12, 30, false}, {2012, 5, 21, 2012, 4, 1, true},
      {2012, 6, 19, 2012, 5, 1, false},  {2033, 12, 22, 2033, 11, 1, true},  {2034, 2, 19, 2034, 1, 1, false},
      {1901, 1, 1, 1900, 11, 11, false},
  };
  for (const auto& c : cases) {
    bool leap = false;
    int ld = 0, lm = 0, ly = 0;
    ASSERT_TRUE(GetLunarDate(c.y, c.m, c.d, leap, ld, lm, ly)) << c.y << "-" << c.m << "-" << c.d;
    // The leap flag goes into the vector as 0 or 1, so one comparison covers all four results.
    EXPECT_EQ(std::vector<int>({ly, lm, ld, leap}),
              std::vector<int>({c.lunar_year, c.lunar_month, c.lunar_day, c.leap}))
        << c.y << "-" << c.m << "-" << c.d;
  }
  // GetLunarMonth marks a leap month by a negative sign, so -4 is leap month 4 and callers must
  // take the absolute value for the month number.
  EXPECT_EQ(GetLunarMonth(2012, 5, 21), -4);
  bool leap = false;
  int ld = 0, lm = 0, ly = 0;
  EXPECT_FALSE(GetLunarDate(2101, 1, 1, leap, ld, lm, ly));
  EXPECT_FALSE(GetLunarDate(1582, 10, 10, leap, ld, lm, ly)) << "a date of the reform gap";
  // A day that its month does not have is refused, not carried over into March.
  EXPECT_FALSE(GetLunarDate(2014, 2, 30, leap, ld, lm, ly));
  int y = 0, m = 0, d = 0;
  EXPECT_TRUE(LunarToSolar(2012, 4, 1, true, y, m, d));
  EXPECT_EQ(std::vector<int>({y, m, d}), std::vector<int>({2012, 5, 21}));
  // The leap flag is checked against the year's own leap month, which is 4 in 2012, so asking for
  // a leap month 5 fails.
  EXPECT_FALSE(LunarToSolar(2012, 5, 1, true, y, m, d)) << "2012 has no leap 5th month";

  int hour = 0, minute = 0;
  // The index here counts from the first term in January, so 2 is 立春 in February and 23 is 冬至 in
  // December. GetSolarTermName at the end of this test starts at 立春 with 0, so the two indexes
  // differ by two places.
  ASSERT_TRUE(GetSolarTermDate(2014, 2, m, d, hour, minute));
  EXPECT_EQ(std::vector<int>({m, d, hour, minute}), std::vector<int>({2, 4, 6, 6}));
  ASSERT_TRUE(GetSolarTermDate(2014, 23, m, d, hour, minute));
  EXPECT_EQ(std::vector<int>({m, d, hour, minute}), std::vector<int>({12, 22, 7, 0}));
  EXPECT_FALSE(GetSolarTermDate(2014, 24, m, d, hour, minute));
  // Times just before midnight carry into 0:00 of the next day, never 24:00.
  ASSERT_TRUE(GetSolarTermDate(2020, 22, m, d, hour, minute));
  EXPECT_EQ(std::vector<int>({m, d, hour, minute}), std::vector<int>({12, 7, 0, 0}));
  ASSERT_TRUE(GetSolarTermDate(2059, 3, m, d, hour, minute));
  EXPECT_EQ(std::vector<int>({m, d, hour, minute}), std::vector<int>({2, 19, 0, 0}));
  // The sweep looks for impossible results, such as hour 24 or a day past the end of its month, in
  // all 24 terms of every year from 1900 to 2100.
  for (int year = 1900; year <= 2100; ++year) {
    for (int index = 0; index < 24; ++index) {
      ASSERT_TRUE(GetSolarTermDate(year, index, m, d, hour, minute)) << year << " " << index;
      ASSERT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= GetMonthDays(year, m) && hour >= 0 && hour <= 23 && minute >= 0 &&
                  minute <= 59)
          << year << " term " << index << ": " << m << "-" << d << " " << hour << ":" << minute;
    }
  }

  // 1984 starts a cycle of 60, so 2014 is 30 places on, the value expected below from 4 February.
  EXPECT_EQ(GetYearStemBranch(1984), 0);
  EXPECT_EQ(GetStemBranchName(0), "甲子");
  EXPECT_EQ(GetStemBranchName(59), "癸亥");
  EXPECT_EQ(GetStemBranchName(60), "");
  EXPECT_EQ(GetDayStemBranch(2000, 1, 1), 54);
  EXPECT_EQ(GetStemBranchName(54), "戊午");
  // The stem-branch year changes at 立春, not on 1 January or at the lunar new year, which was
  // already on 31 January.
  EXPECT_EQ(GetYearStemBranchOfDate(2014, 2, 3), 29);
  EXPECT_EQ(GetYearStemBranchOfDate(2014, 2, 4), 30);
  EXPECT_EQ(GetMonthStemBranch(2014, 2, 4), 2);
  EXPECT_EQ(GetStemBranchName(2), "丙寅");
  // Stem and branch advance together, so only pairs with the same parity occur: 0 with 1 is
  // impossible, and branch 12 is out of range. Place 59 is stem 59 % 10 = 9 and branch 59 % 12 =
  // 11.
  EXPECT_EQ(CombineStemBranch(0, 1), -1);
  EXPECT_EQ(CombineStemBranch(0, 12), -1);
  EXPECT_EQ(CombineStemBranch(9, 11), 59);
  int stem = 0, branch = 0;
  EXPECT_FALSE(SplitStemBranch(60, stem, branch));
  // After a failure both outputs are -1, not their earlier values.
  EXPECT_EQ(std::vector<int>({stem, branch}), std::vector<int>({-1, -1}));
  EXPECT_EQ(GetZodiac(2014), 6);
  EXPECT_EQ(GetZodiacName(6), "马");
  EXPECT_EQ(GetStarSign(3, 21), 0);
  EXPECT_EQ(GetStarSign(4, 20), 0);
  // Sign 9 runs across the end of the year, from 22 December to 19 January, so it cannot be tested
  // as one ascending range of dates.
  EXPECT_EQ(GetStarSign(12, 22), 9);
  EXPECT_EQ(GetStarSign(1, 19), 9);
  EXPECT_EQ(GetStarSign(1, 20), 10);
  EXPECT_EQ(GetStarSignName(9), "摩羯");
  // The names change form at 10, 20 and 30 and use 廿 from 21, so these days stand for each
  // pattern. A lunar month has at most 30 days, and 31 gives an empty name.
  EXPECT_EQ(GetLunarDayName(1), "初一");
  EXPECT_EQ(GetLunarDayName(10), "初十");
  EXPECT_EQ(GetLunarDayName(15), "十五");
  EXPECT_EQ(GetLunarDayName(20), "二十");
  EXPECT_EQ(GetLunarDayName(21), "廿一");
  EXPECT_EQ(GetLunarDayName(30), "三十");
  EXPECT_EQ(GetLunarDayName(31), "");
  EXPECT_EQ(GetSolarTermName(0), "立春");
}

// Every day from the lunar new year of 1900 to the end of lunardate's table, against the
// published chronology that Debian's python3-lunardate carries.
TEST(DxCnCalendar, AgreesWithLunardateFrom1900To2100) {
  const std::filesystem::path python = "/usr/bin/python3";
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no /usr/bin/python3 to run python3-lunardate";
  const std::filesystem::path table = corvel::test::HomeDir() / "lunardate.txt";
  // lunardate converts one date in time proportional to its year, so the script asks it only for
  // the first day of every lunar month and walks the days between.
  const std::string script =
      "import datetime, sys\n"
      "from lunardate import LunarDate\n"
      "starts = []\n"
      "for y in range(1900, 2100):\n"
      "    for m in range(1, 13):\n"
      "        for leap in (0, 1):\n"
      "            try:\n"
      "                starts.append((LunarDate(y, m, 1, leap).toSolarDate(), y, m, leap))\n"
      "            except ValueError:\n"
      "                pass\n"
      "starts.sort()\n"
      "out = open(sys.argv[1], 'w')\n"
      "for (d, y, m, leap), (end, _, _, _) in zip(starts, starts[1:]):\n"
      "    day = 1\n"
      "    while d < end:\n"
      "        out.write('%d %d %d %d %d %d %d\\n' % (d.year, d.month, d.day, y, m, day, leap))\n"
      "        d += datetime.timedelta(days=1)\n"
      "        day += 1\n";
  const std::filesystem::path script_file = corvel::test::HomeDir() / "lunardate_table.py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python reads it.
  std::ofstream(script_file) << script;
  const std::string command = python.string() + " " + script_file.string() + " " + table.string();
  // The script fails on its import when the package is absent, and that exit code turns into a
  // skip rather than a failure.
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3-lunardate is not installed";
  std::ifstream in(table);
  int y = 0, m = 0, d = 0, ly = 0, lm = 0, ld = 0, leap = 0, days = 0, wrong = 0;
  // The columns follow the script's output: solar year, month, day, then lunar year, month, day
  // and the leap flag. The loop ends at the first read that fails.
  while (in >> y >> m >> d >> ly >> lm >> ld >> leap) {
    ++days;
    bool is_leap = false;
    int got_day = 0, got_month = 0, got_year = 0;
    const bool ok = GetLunarDate(y, m, d, is_leap, got_day, got_month, got_year);
    if (!ok || got_year != ly || got_month != lm || got_day != ld || is_leap != (leap != 0)) {
      // Only the first 20 differences are reported in detail, but all are counted for the final
      // check.
      if (++wrong <= 20) {
        ADD_FAILURE() << y << "-" << m << "-" << d << ": expected " << ly << "/" << lm << (leap ? "L" : "") << "/" << ld
                      << ", got " << got_year << "/" << got_month << (is_leap ? "L" : "") << "/" << got_day;
      }
    }
  }
  // Guards against an empty or cut-off table, which would leave wrong at 0 and pass. 200 lunar
  // years have a little over 73,000 days; the script uses the last month start only as an end, so
  // that month is not in the table.
  EXPECT_GT(days, 73000);
  EXPECT_EQ(wrong, 0);
}

// The committed tables are the generator's output: running it again gives the same file.
TEST(DxCnCalendar, TablesMatchTheirGenerator) {
  const std::filesystem::path python = "/usr/bin/python3";
  // The source folder comes from a macro set at build time, so the test finds the tables from any
  // working directory.
  const std::filesystem::path folder = std::filesystem::path(CORVEL_SOURCE_DIR) / "client" / "controls";
  const std::filesystem::path script = folder / "tools" / "gen_leap_tables.py";
  if (!std::filesystem::exists(python) || !std::filesystem::exists(script)) GTEST_SKIP() << "no python3 or no sources";
  const std::filesystem::path made = corvel::test::HomeDir() / "LeapTables.inc";
  // The generator writes to standard output, which goes to the test folder, so the committed file
  // is not touched.
  const std::string command = python.string() + " " + script.string() + " > " + made.string();
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3-lunardate is not installed";
  // Reads the whole file as one string, line ends included.
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // The comparison is exact, so a hand edit of the table fails here even if it changes only
  // spacing; a change has to be made in the generator.
  EXPECT_EQ(read(made), read(folder / "LeapTables.inc"));
}

}  // namespace
}  // namespace corvel
