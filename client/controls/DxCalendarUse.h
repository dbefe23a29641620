#pragma once
// The texts the month calendar shows for one date: lunar year, month and day names, the
// stem-branch names of year, month and day, zodiac, star sign, the solar term of the day, solar
// and lunar festivals, memorial days and the historical reign era. UTF-8 texts; any thread, one
// TDxCalendarInfo per thread.

#include <string>

namespace corvel {

struct TDxDate {
  int Year = 0;
  int Month = 0;
  int Day = 0;
};

// Work object that keeps the results of the last date. The year texts (LunarYearText, GzYear,
// Zodiac, Era) are refreshed only when the lunar year changes, the month texts (LunarMonthName,
// GzMonth) only when the lunar month changes (its number or its leap flag), so consecutive dates
// share them. A month name is "四月", a leap month's "闰四月".
class TDxCalendarInfo {
 public:
  // Outside the years -849 to 2100 (and for dates that do not exist) only Date changes.
  void SetDate(const TDxDate& date);

  int LunarYear = 0;
  int LunarMonth = 0;
  bool LunarLeap = false;  // the leap flag of LunarMonth: the month texts' cache key with it
  TDxDate Date;
  std::string SolarTerm;
  std::string SolarFestival;
  std::string LunarMonthName;
  std::string GzDay;
  std::string GzYear;
  std::string GzMonth;
  std::string LunarFestival;
  std::string LunarYearText;
  std::string LunarDayName;
  std::string Zodiac;
  std::string StarSign;
  std::string Era;
  std::string MemorialDay;
};

bool GetLunarDateOfDateTime(const TDxDate& date, bool& is_leap, int& lunar_day, int& lunar_month, int& lunar_year);
std::string GetSolarTermText(const TDxDate& date);
std::string GetSolarFestival(int day, const TDxDate& date);
std::string GetMemorialDay(int month, int day);
std::string GetLunarFestival(int lunar_month, int lunar_day, const TDxDate& date);
// "[dynasty]emperor personal-name era" + the year of the era ("元" for the first) + "年", e.g.
// "[清]德宗 爱新觉罗载湉 光绪26年" for 1900. Years before the common era count astronomically
// (0 is 1 BC). Empty outside -2069 to 1948.
std::string GetEraText(int year);
// The n-th (from 1) separator-delimited field, trimmed; with skip_empty, fields empty after
// trimming are not counted. Empty when there is no such field.
std::string ExtractField(const std::string& text, char separator, int n, bool skip_empty);
// 0 Sunday to 6 Saturday.
int DayOfWeek(const TDxDate& date);

}  // namespace corvel
