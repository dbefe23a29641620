#pragma once
// Free routines that turn a date into the facts of the Chinese calendar: day numbers across the
// 1582 reform, lunar year / month (with its leap flag) / day, the sexagenary names of year, month
// and day, the zodiac, the 24 solar terms and the Western star sign. Pure functions, any thread.
//
// Dates up to 4 October 1582 are Julian, from 15 October 1582 Gregorian; the ten dates between do
// not exist and every routine refuses them. Texts are UTF-8.

#include <string>

namespace corvel {

// 1 Julian (up to 1582-10-04), 0 invalid (1582-10-05 to 1582-10-14), 2 Gregorian.
int GetCalendarType(int year, int month, int day);
// Gregorian rule from 1583, Julian rule (divisible by 4) up to 1582.
bool IsLeapYearEx(int year);
// 0 for month 0 or above 12.
int GetMonthDays(int year, int month);
int GetDayOfYear(int year, int month, int day);
// Continuous day count (1 January 1900 is 693596); 0 for a date in the reform gap. Day 0 of a
// month is accepted and means the last day of the month before.
int GetDayNumber(int year, int month, int day);
// Inverse of GetDayNumber for day numbers from 0 on; false for a negative number.
bool DayNumberToDate(int n, int& year, int& month, int& day);
// Fractional day of the year of solar term n (1 = 小寒 ... 24 = 冬至).
double GetSolarTermDay(int year, int n);
// Date and Beijing time of solar term index 0 (小寒) to 23 (冬至); false for other indexes.
bool GetSolarTermDate(int year, int index, int& month, int& day, int& hour, int& minute);

// Lunar day 1 to 30 from the new moons (Beijing time); -1 when no new moon fits.
int GetLunarDay(int year, int month, int day);
// Lunar month 1 to 12, negative for a leap month.
int GetLunarMonth(int year, int month, int day);
// false outside the years -849 to 2100 and for dates that do not exist.
bool GetLunarDate(int year, int month, int day, bool& is_leap, int& lunar_day, int& lunar_month, int& lunar_year);
bool GetLunarMonthDay(int year, int month, int day, bool& is_leap, int& lunar_day, int& lunar_month);
// Gregorian (or Julian) date of a lunar date; false when the date does not exist.
bool LunarToSolar(int lunar_year, int lunar_month, int lunar_day, bool is_leap, int& year, int& month, int& day);
// Month (1 to 12) followed by a leap month in that lunar year, 0 when none.
int GetLeapMonth(int year);
// Leap months from -849 up to and including the year.
int GetLeapMonthCount(int year);

int GetYearStemBranch(int year);                            // 0 to 59; 1984 is 0 (甲子)
int GetYearStemBranchOfDate(int year, int month, int day);  // changes at 立春
int GetMonthStemBranch(int year, int month, int day);
int GetDayStemBranch(int year, int month, int day);
int GetZodiac(int year);              // 0 to 11
int GetStarSign(int month, int day);  // 0 (白羊) to 11
// 0 to 59, or -1 when no sexagenary number has the pair or an argument is out of range.
int CombineStemBranch(int stem, int branch);
// false (both -1) outside 0 to 59.
bool SplitStemBranch(int n, int& stem, int& branch);

// The tables' texts; empty outside the table.
std::string GetStemBranchName(int n);
std::string GetZodiacName(int n);
std::string GetSolarTermName(int n);
std::string GetStarSignName(int n);
std::string GetLunarDayName(int n);  // 1 to 30

// 1, 0 or -1 by year, then month, then day.
int CompareDates(int y1, int m1, int d1, int y2, int m2, int d2);

}  // namespace corvel
