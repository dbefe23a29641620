/*
 * Computes the Chinese calendar for solar dates: day numbers, solar terms, lunar dates with leap
 * months, and the sixty-part cycle of years, months and days. GetDayNumber is the common base;
 * weekdays, new moons, terms and conversions back to a date rest on its continuous count across
 * the 1582 calendar change. Lunar dates combine a series for the new moon with tables of leap
 * months, and LunarToSolar inverts that conversion by searching. Lunar conversion is limited to
 * the years the tables cover, and functions that can fail return false or a marker value such as 0
 * or -1.
 */
#include "client/controls/DxCnCalendar.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "compat/hex.h"

namespace corvel {
namespace {

#include "client/controls/LeapTables.inc"

constexpr int kFirstYear = -849;
constexpr int kLastYear = 2100;
// The digits are a string literal, so the closing zero byte is taken off: 2100 + 849 + 1 = 2950
// digits. The counts below have no entry for year 0 and so number 2949; the two tables need
// different index arithmetic.
static_assert(sizeof(kLeapMonths) - 1 == kLastYear - kFirstYear + 1, "one leap-month digit per year, year 0 included");
static_assert(sizeof(kLeapCounts) / sizeof(kLeapCounts[0]) == kLastYear - kFirstYear, "one count per year, no year 0");

const std::array<const char*, 10> kStems = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
const std::array<const char*, 12> kBranches = {"子", "丑", "寅", "卯", "辰", "巳", "午", "未", "申", "酉", "戌", "亥"};
const std::array<const char*, 12> kZodiacs = {"鼠", "牛", "虎", "兔", "龙", "蛇", "马", "羊", "猴", "鸡", "狗", "猪"};
const std::array<const char*, 12> kStarSigns = {"白羊", "金牛", "双子", "巨蟹", "狮子", "处女",
                                                "天秤", "天蝎", "射手", "摩羯", "宝瓶", "双鱼"};
const std::array<const char*, 24> kSolarTerms = {"立春", "雨水", "惊蛰", "春分", "清明", "谷雨", "立夏", "小满",
                                                 "芒种", "夏至", "小暑", "大暑", "立秋", "处暑", "白露", "秋分",
                                                 "寒露", "霜降", "立冬", "小雪", "大雪", "冬至", "小寒", "大寒"};
const std::array<const char*, 10> kDayDigits = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
const std::array<int, 12> kStarSignStarts = {120, 219, 321, 421, 521, 622, 723, 823, 923, 1023, 1123, 1222};

// The 60 sexagenary names, built once: n = stem (n mod 10) + branch (n mod 12).
const std::array<std::string, 60>& StemBranchNames() {
  static const std::array<std::string, 60> names = [] {
    std::array<std::string, 60> all;
    for (int n = 0; n < 60; ++n) all[n] = std::string(kStems[n % 10]) + kBranches[n % 12];
    return all;
  }();
  return names;
}

// The C++ remainder takes the sign of the dividend, which would give negative table indexes:
// PositiveMod(-3, 60) is 57, where -3 % 60 is -3. b must be positive.
int PositiveMod(int a, int b) {
  const int r = a % b;
  return r < 0 ? r + b : r;
}

double Frac(double x) {
  return x - std::floor(x);
}

// GetMonthDays gives 31 for October 1582 as well, so the ten dates dropped in that month are
// caught only by the calendar type.
bool ValidDate(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= GetMonthDays(year, month) &&
         GetCalendarType(year, month, day) != 0;
}

// Lunar year of a date whose lunar month is known: months 11 and 12 met in January or February
// belong to the year before; every other month lies in the year of its new year (21 January to
// 20 February).
int LunarYearOf(int year, int month, int lunar_month) {
  return lunar_month >= 11 && month <= 2 ? year - 1 : year;
}

}  // namespace

// Gives 1 for Julian dates up to 4 October 1582, 2 for Gregorian dates from 15 October 1582, and 0
// for the days between, which never existed.
int GetCalendarType(int year, int month, int day) {
  if (CompareDates(year, month, day, 1582, 10, 4) <= 0) return 1;
  if (CompareDates(year, month, day, 1582, 10, 15) < 0) return 0;
  return 2;
}

bool IsLeapYearEx(int year) {
  if (year <= 1582) return year % 4 == 0;
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int GetMonthDays(int year, int month) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeapYearEx(year) ? 29 : 28;
    default:
      return 0;
  }
}

// Does not check the date. Day 0 is allowed and gives the day before the month starts, which
// GetSolarTermDay relies on for its 1 January offset.
int GetDayOfYear(int year, int month, int day) {
  int n = day;
  for (int m = 1; m < month && m <= 12; ++m) n += GetMonthDays(year, m);
  return n;
}

int GetDayNumber(int year, int month, int day) {
  const int type = GetCalendarType(year, month, day);
  // 0 is also the number of 2 January of year 1, so it is no reliable error sign; callers that may
  // hold a dropped date check it first, as GetLunarMonthDay does.
  if (type == 0) return 0;
  const int e = year - 1;
  const int doy = GetDayOfYear(year, month, day);
  // The -2 joins the two calendars without a gap: 4 October 1582 is 277 + 577065 + 395 - 2 =
  // 577735, and 15 October, by the formula below, is 288 + 577065 + 395 + 3 - 15 = 577736.
  if (type == 1) return doy + 365 * e + e / 4 - 2;
  return doy + 365 * e + e / 4 + e / 400 - e / 100;
}

bool DayNumberToDate(int n, int& year, int& month, int& day) {
  // Negative numbers are refused, and the output arguments stay untouched then.
  if (n < 0) return false;
  // The count is continuous from year 1 on, so the year is found from an estimate and then
  // checked against the exact first day of each year.
  int y = static_cast<int>(n / 365.2425) + 1;
  while (y > 1 && GetDayNumber(y, 1, 1) > n) --y;
  while (GetDayNumber(y + 1, 1, 1) <= n) ++y;
  int m = 1;
  while (m < 12 && GetDayNumber(y, m + 1, 1) <= n) ++m;
  // The distance from the first of the month is right except in the shortened October: 577736 lies
  // 4 days after 1 October 1582, which gives d = 5, and the step below makes it 15.
  int d = n - GetDayNumber(y, m, 1) + 1;
  // Within October 1582 the count skips ten dates.
  if (y == 1582 && m == 10 && d > 4) d += 10;
  year = y;
  month = m;
  day = d;
  return true;
}

// Gives the moment of the n-th solar term as a day of the year with a fraction: the mean position
// a, plus the periodic corrections b and c, less the day before 1 January. n = 1 is 小寒; for 2000
// the sum is about 6.37, the morning of 6 January. Callers take the floor for the date.
double GetSolarTermDay(int year, int n) {
  const double y = year;
  const double m = y - 100;
  const double a = (365.2423112 - 6.4e-14 * m * m - 3.047e-8 * m) * y + 15.218427 * n + 1721050.71301;
  const double e = 0.0003 * y - 0.372781384 - 0.2617913325 * n;
  const double b = (1.945 * std::sin(e) - 0.01206 * std::sin(2 * e)) * (1.048994 - 2.583e-5 * y);
  const double c = -0.0018 * std::sin(2.313908653 * y - 0.439822951 - 3.0443 * n);
  return a + b + c - GetDayNumber(year, 1, 0) - 1721425;
}

bool GetSolarTermDate(int year, int index, int& month, int& day, int& hour, int& minute) {
  if (index < 0 || index >= 24) return false;
  double c = GetSolarTermDay(year, index + 1);
  int m = 1;
  for (; m <= 12; ++m) {
    const int days = GetMonthDays(year, m);
    if (c <= days) break;
    c -= days;
  }
  if (m > 12) return false;
  const double hours = Frac(c) * 24;
  int d = static_cast<int>(std::floor(c));
  int h = static_cast<int>(std::floor(hours));
  // For 23.995 hours, h is 23 and the minutes round from 59.7 to 60, which both steps below then
  // carry into the next day.
  int mi = static_cast<int>(std::lround((hours - h) * 60));
  // A time just before the full hour rounds up to it, and one just before midnight to 0:00 of
  // the next day (which may be the first of the next month); never 60 minutes or 24:00.
  if (mi == 60) {
    mi = 0;
    ++h;
  }
  if (h == 24) {
    h = 0;
    if (++d > GetMonthDays(year, m)) {
      d = 1;
      if (++m > 12) return false;  // no term of the year falls so late
    }
  }
  month = m;
  day = d;
  hour = h;
  minute = mi;
  return true;
}

// Looks for the latest new moon on or before the date and counts the days from it, the day of the
// new moon being 1. Only k, t and the phases derived from them depend on the year; the scan below
// covers the single months. The date must be valid, as nothing is checked here.
int GetLunarDay(int year, int month, int day) {
  const double two_pi = 2 * std::numbers::pi;
  // The constants of the series are in degrees and the sines need radians; 57.29... is 180 / pi.
  const auto rad = [](double x) { return x / 57.29577951308232; };
  const double k = std::floor((year - 1900) * 12.3685);
  const double t = (year - 1899.5) / 100;
  const double t2 = t * t;
  const double t3 = t2 * t;
  const double ms = two_pi * Frac(0.08084821133 * k) + rad(359.2242) - rad(0.0000333) * t2 - rad(0.00000347) * t3;
  const double mm = two_pi * Frac(0.07171366128 * k) + rad(306.0253) + rad(0.0107306) * t2 + rad(0.00001236) * t3;
  const double f = two_pi * Frac(0.08519585128 * k) + rad(21.2964) - rad(0.0016528) * t2 - rad(0.00000239) * t3;
  const double c0 = 0.75933 - 0.0002172 * t2 - 0.000000155 * t3 + 0.53058868 * k - 0.000837 * t + 8.0 / 24 + 0.5;
  const int today = GetDayNumber(year, month, day);
  int lunar_day = -1;
  // 15 new moons, from one before the estimate to 13 after it, so that the whole year is covered
  // although k is rounded down.
  for (int v = -1; v <= 13; ++v) {
    const double a = ms + 0.507984293 * v;
    const double b = mm + 6.73377553 * v;
    const double c = f + 6.818486628 * v;
    const double nm = 29 * k + 693595 + 28 * v + 1.53058868 * v + c0 + (0.1734 - 0.000393 * t) * std::sin(a) +
                      0.0021 * std::sin(2 * a) - 0.4068 * std::sin(b) + 0.0161 * std::sin(2 * b) +
                      0.0104 * std::sin(2 * c) - 0.0074 * std::sin(a - b) - 0.0051 * std::sin(a + b);
    const int diff = today - static_cast<int>(std::floor(nm));
    // No break here, because a later new moon has to win: if one lies 29 days back and the next
    // falls today, the answer must be 1 and not 30.
    if (diff >= 0 && diff <= 29) lunar_day = diff + 1;
  }
  // Months where the series puts the new moon on the wrong side of midnight, against the
  // published chronology (the observatory tables of 1900 to 2100).
  struct Correction {
    int year, from_month, from_day, to_month, to_day, shift;
  };
  static const Correction kCorrections[] = {
      {1914, 11, 17, 12, 16, 1}, {1916, 2, 3, 3, 3, 1},   {1920, 11, 10, 12, 9, 1},
      {1924, 3, 5, 4, 3, 1},     {1933, 7, 22, 8, 20, 1}, {1954, 11, 25, 12, 24, -1},
      {1956, 12, 2, 12, 31, -1}, {1978, 9, 2, 10, 1, 1},  {2018, 11, 7, 12, 6, -1},
  };
  int shift = 0;
  for (const Correction& c : kCorrections) {
    if (year == c.year && CompareDates(year, month, day, c.year, c.from_month, c.from_day) >= 0 &&
        CompareDates(year, month, day, c.year, c.to_month, c.to_day) <= 0) {
      shift = c.shift;
    }
  }
  // The shift wraps within 1 to 30: a computed 30 with shift 1 becomes 31 and so day 1, and a
  // computed 1 with shift -1 becomes 30. A failed scan keeps its -1.
  if (shift != 0 && lunar_day > 0) {
    lunar_day += shift;
    if (lunar_day > 30) lunar_day = 1;
    if (lunar_day < 1) lunar_day = 30;
  }
  return lunar_day;
}

// Counts the months since a fixed day, takes off the leap months so far and reduces the rest to 1
// to 12. A negative result is a leap month: -4 is the leap month after month 4.
int GetLunarMonth(int year, int month, int day) {
  const int l = GetLunarDay(year, month, day);
  // Subtracting l goes back to the day before the month began, so each day of a month gives the
  // same count. Rounding absorbs the difference between real months and the mean length.
  int n = static_cast<int>(std::nearbyint((GetDayNumber(year, month, day) - (-310443) - l) / 29.530588)) -
          GetLeapMonthCount(year);
  // The historical calendars renumbered their months a few times.
  if (year <= 240) ++n;
  if (year <= 237) --n;
  if (year <= 23) ++n;
  if (year <= 8) --n;
  if (year <= -255) ++n;
  if (year <= -256) n += 2;
  if (year <= -722) ++n;
  n -= 3;
  int v = PositiveMod(n, 12) + 1;
  const int leap = GetLeapMonth(year);
  if (GetLeapMonth(year - 1) == v && month == 1 && day < l) return -v;
  if (leap == v) return (month == 1 || month == 2) && leap != 12 ? v + 1 : -v;
  // The leap count is taken for the whole year, so months before the leap month come out one low.
  // With leap month 4, v = 2 becomes 3 and v = 3 becomes 4, v = 4 has already returned as -4, and
  // v = 5 in June stays. The test month < v does the same for the old year's last months met in
  // January, where v = 10 becomes 11.
  if (leap > v || (month < v && leap != 0)) ++v;
  return PositiveMod(v - 1, 12) + 1;
}

bool GetLunarMonthDay(int year, int month, int day, bool& is_leap, int& lunar_day, int& lunar_month) {
  if (year < kFirstYear || year > kLastYear || !ValidDate(year, month, day)) return false;
  const int m = GetLunarMonth(year, month, day);
  is_leap = m < 0;
  lunar_month = std::abs(m);
  lunar_day = GetLunarDay(year, month, day);
  return true;
}

bool GetLunarDate(int year, int month, int day, bool& is_leap, int& lunar_day, int& lunar_month, int& lunar_year) {
  if (!GetLunarMonthDay(year, month, day, is_leap, lunar_day, lunar_month)) return false;
  lunar_year = year;
  int ny = 0, nm = 0, nd = 0;
  // Days before the new year still belong to the old lunar year: the new year of 2000 fell on 5
  // February, so 20 January 2000 is in lunar year 1999.
  if (LunarToSolar(year, 1, 1, false, ny, nm, nd) && CompareDates(year, month, day, ny, nm, nd) < 0) --lunar_year;
  return true;
}

// Searches by halving the days from 1 January of the lunar year to the end of the next solar year,
// converting each middle day to its lunar date. A date that does not exist, such as day 30 of a
// month with 29 days, meets no equal key and gives false with the outputs unchanged.
bool LunarToSolar(int lunar_year, int lunar_month, int lunar_day, bool is_leap, int& year, int& month, int& day) {
  if (lunar_month < 1 || lunar_month > 12 || lunar_day < 1 || lunar_day > 30) return false;
  if (is_leap && lunar_month != GetLeapMonth(lunar_year)) return false;
  // Order of lunar dates: year, month, the leap month after the ordinary one, day.
  const auto key = [](int ly, int lm, bool leap, int ld) {
    // Each factor exceeds the largest value below it (day 30 < 31, leap flag 1 < 2, month 12 <
    // 13), so different lunar dates never share a key.
    return ((static_cast<long long>(ly) * 13 + lm) * 2 + (leap ? 1 : 0)) * 31 + ld;
  };
  const long long wanted = key(lunar_year, lunar_month, is_leap, lunar_day);
  int lo = GetDayNumber(lunar_year, 1, 1);
  int hi = GetDayNumber(lunar_year + 1, 12, 31);
  // About 730 days need some ten halvings; the bound of 100 is only a stop.
  for (int step = 0; step < 100 && lo <= hi; ++step) {
    const int mid = lo + (hi - lo) / 2;
    int y = 0, m = 0, d = 0, ld = 0, lm = 0;
    bool leap = false;
    if (!DayNumberToDate(mid, y, m, d) || !GetLunarMonthDay(y, m, d, leap, ld, lm)) return false;
    // The year comes from LunarYearOf and not from GetLunarDate, which calls this function itself
    // and would recurse without end.
    const long long got = key(LunarYearOf(y, m, lm), lm, leap, ld);
    if (got == wanted) {
      year = y;
      month = m;
      day = d;
      return true;
    }
    if (got < wanted) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return false;
}

int GetLeapMonth(int year) {
  if (year < kFirstYear || year > kLastYear) return 0;
  // One hexadecimal digit per year, so that months 10 to 12 fit in a single character; 0 means no
  // leap month. Years outside the table were answered with 0 above, which also covers the year - 1
  // that GetLunarMonth asks for.
  const char c = kLeapMonths[year - kFirstYear];
  return compat::HexDigit(c);
}

int GetLeapMonthCount(int year) {
  if (year < kFirstYear) return 0;
  if (year > kLastYear) year = kLastYear;
  if (year == 0) year = -1;  // the count has no year 0
  // Without a year 0 the entries after it move down by one: year -1 has index 848 and year 1 has 1
  // + 849 - 1 = 849. Years after the table use its last entry.
  return kLeapCounts[year < 0 ? year - kFirstYear : year - kFirstYear - 1];
}

// The position in the cycle of 60, where 0 is 甲子: 1984 - 4 = 1980 divides evenly by 60, and 1900
// gives 1896 % 60 = 36, which is 庚子.
int GetYearStemBranch(int year) {
  return PositiveMod(year <= 0 ? year - 3 : year - 4, 60);
}

int GetYearStemBranchOfDate(int year, int month, int day) {
  // This year starts at term 3, 立春 in early February, not at the lunar new year. The floor makes
  // the whole day of the term count as the new year, whatever its hour.
  const bool before_spring = GetDayOfYear(year, month, day) < std::floor(GetSolarTermDay(year, 3));
  return GetYearStemBranch(before_spring ? year - 1 : year);
}

int GetMonthStemBranch(int year, int month, int day) {
  const int b = GetDayOfYear(year, month, day);
  int y = year;
  int p = 0;
  if (b < std::floor(GetSolarTermDay(year, 3))) {
    y = year - 1;
    p = b < std::floor(GetSolarTermDay(year - 1, 1)) ? 11 : 12;
  } else {
    // The months start at every second term, 3, 5, 7 and so on. The last one already reached wins,
    // so p ends as the month counted from 立春.
    for (int i = 1; i <= 12; ++i) {
      if (b >= std::floor(GetSolarTermDay(year, 2 * i + 1))) p = i;
    }
  }
  static const std::array<int, 5> kFirstStems = {2, 4, 6, 8, 0};
  // The stem of the year fixes that of its first month, in a pattern that repeats every 5 years.
  // For 2000 the year has stem 6, 6 % 5 = 1 and first = 4; with p = 1 and branch 2 this combines
  // to 14, 戊寅. The first stems are even, so stem and branch are both even or both odd and always
  // combine.
  const int first = kFirstStems[(GetYearStemBranch(y) % 10) % 5];
  return CombineStemBranch((first + (p - 1) % 10) % 10, (p + 1) % 12);
}

int GetDayStemBranch(int year, int month, int day) {
  // The offset puts 0 on a 甲子 day: for 1 January 1900, 693596 + 14 = 693610 leaves 10, which is
  // 甲戌.
  return PositiveMod(GetDayNumber(year, month, day) + 14, 60);
}

int GetZodiac(int year) {
  return PositiveMod(year <= 0 ? year - 3 : year - 4, 12);
}

// Compares month * 100 + day with the first days of the signs, which start at 20 January. 21 March
// is 321: it passes 219 and 321 and stays below 421 at i = 2, giving (2 + 10) % 12 = 0, 白羊. Dates
// before 20 January give 9, the same sign as from 22 December on.
int GetStarSign(int month, int day) {
  const int c = month * 100 + day;
  for (int i = 0; i < 12; ++i) {
    if (c < kStarSignStarts[i]) return (i + 9) % 12;
    // i == 11 is tested first, so that i + 1 never reads behind the end of the table.
    if (i == 11 || c < kStarSignStarts[i + 1]) return (i + 10) % 12;
  }
  return 9;
}

// Tries the six numbers below 60 that have this stem. Only pairs that are both even or both odd
// exist in the cycle, so stem 0 with branch 1 gives -1.
int CombineStemBranch(int stem, int branch) {
  if (stem < 0 || stem > 9 || branch < 0 || branch > 11) return -1;
  for (int n = stem; n < 60; n += 10) {
    if (n % 12 == branch) return n;
  }
  return -1;
}

bool SplitStemBranch(int n, int& stem, int& branch) {
  if (n < 0 || n >= 60) {
    stem = branch = -1;
    return false;
  }
  stem = n % 10;
  branch = n % 12;
  return true;
}

std::string GetStemBranchName(int n) {
  return n >= 0 && n < 60 ? StemBranchNames()[n] : std::string();
}

std::string GetZodiacName(int n) {
  return n >= 0 && n < 12 ? kZodiacs[n] : "";
}

std::string GetSolarTermName(int n) {
  return n >= 0 && n < 24 ? kSolarTerms[n] : "";
}

std::string GetStarSignName(int n) {
  return n >= 0 && n < 12 ? kStarSigns[n] : "";
}

// 10, 20 and 30 have names of their own; the others join a prefix and a digit, so 11 takes digit
// index 0 for 十一 and 21 does the same for 廿一.
std::string GetLunarDayName(int n) {
  if (n < 1 || n > 30) return {};
  if (n < 10) return std::string("初") + kDayDigits[n - 1];
  if (n == 10) return "初十";
  if (n < 20) return std::string("十") + kDayDigits[n - 11];
  if (n == 20) return "二十";
  if (n < 30) return std::string("廿") + kDayDigits[n - 21];
  return "三十";
}

int CompareDates(int y1, int m1, int d1, int y2, int m2, int d2) {
  if (y1 != y2) return y1 < y2 ? -1 : 1;
  if (m1 != m2) return m1 < m2 ? -1 : 1;
  if (d1 != d2) return d1 < d2 ? -1 : 1;
  return 0;
}

}  // namespace corvel
