/*
 * Checks SetDate's day information and the memorial day, era and field functions on known dates.
 * The expectations here make the lunar month name depend on the dates an object was given before,
 * so tests of single dates use a new object and the leap month test controls the sequence of
 * calls. For eras, an empty text is expected both outside the covered range and in uncovered
 * stretches within it.
 */
#include "DxCalendarUse.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

// A new object per date keeps the history of earlier SetDate calls out of the result.
TDxCalendarInfo InfoFor(int y, int m, int d) {
  TDxCalendarInfo info;
  info.SetDate({y, m, d});
  return info;
}

TEST(DxCalendarUse, NewYearOf2014) {
  const TDxCalendarInfo first = InfoFor(2014, 1, 1);
  EXPECT_EQ(first.LunarYear, 2013);
  EXPECT_EQ(first.LunarMonthName, "腊月");
  EXPECT_EQ(first.LunarDayName, "初一");
  // 31 January 2014 is the first day of the lunar year, so the year text, zodiac and month name
  // all change here.
  const TDxCalendarInfo spring = InfoFor(2014, 1, 31);
  EXPECT_EQ(spring.LunarFestival, "春节");
  EXPECT_EQ(spring.LunarYearText, "2014");
  EXPECT_EQ(spring.Zodiac, "马");
  EXPECT_EQ(spring.LunarMonthName, "正月");
  EXPECT_EQ(InfoFor(2014, 1, 30).LunarFestival, "除夕");
  EXPECT_EQ(InfoFor(2014, 1, 8).LunarFestival, "腊八节");
  EXPECT_EQ(InfoFor(2014, 1, 29).LunarFestival, "");
  EXPECT_EQ(InfoFor(2014, 2, 4).SolarTerm, "立春");
  EXPECT_EQ(InfoFor(2014, 1, 5).SolarTerm, "小寒");
  EXPECT_EQ(InfoFor(2014, 1, 20).SolarTerm, "大寒");
  EXPECT_EQ(InfoFor(2014, 12, 22).SolarTerm, "冬至");
  EXPECT_EQ(InfoFor(2014, 2, 5).SolarTerm, "");
  EXPECT_EQ(InfoFor(2014, 2, 4).GzYear, "甲午");
  // 4 February 2014 is 立春, the solar term at which the stem-branch month 丙寅 starts.
  EXPECT_EQ(InfoFor(2014, 2, 4).GzMonth, "丙寅");
  EXPECT_EQ(InfoFor(2000, 1, 1).GzDay, "戊午");
  EXPECT_EQ(InfoFor(2014, 3, 21).StarSign, "白羊");
}

// Covers fixed dates and dates found by weekday: Mother's Day is the second Sunday of May, so the
// 11th matches and the 18th does not.
TEST(DxCalendarUse, SolarFestivalsAndMemorialDays) {
  EXPECT_EQ(InfoFor(2014, 5, 11).SolarFestival, "母亲节");
  EXPECT_EQ(InfoFor(2014, 5, 4).SolarFestival, "青年节");
  EXPECT_EQ(InfoFor(2014, 5, 18).SolarFestival, "") << "the third Sunday";
  EXPECT_EQ(InfoFor(2014, 6, 15).SolarFestival, "父亲节");
  EXPECT_EQ(InfoFor(2014, 11, 27).SolarFestival, "感恩节");
  EXPECT_EQ(InfoFor(2014, 11, 20).SolarFestival, "");
  const TDxCalendarInfo reporters = InfoFor(2014, 11, 8);
  EXPECT_EQ(reporters.SolarFestival, "记者日");
  EXPECT_EQ(reporters.MemorialDay, "记者日");
  EXPECT_EQ(GetMemorialDay(12, 24), "平安夜");
  EXPECT_EQ(GetMemorialDay(12, 25), "");
  EXPECT_EQ(InfoFor(2014, 12, 25).SolarFestival, "圣诞节");
}

// The expected name depends on the path to the date. Stepping from 20 to 21 May keeps 四月, while
// jumping there from 1 March, in lunar month 2, gives 闰四, with the leap mark and without 月.
TEST(DxCalendarUse, MonthTextsCarryAcrossALeapMonth) {
  TDxCalendarInfo info;
  info.SetDate({2012, 5, 20});  // the last day of month 4
  EXPECT_EQ(info.LunarMonthName, "四月");
  info.SetDate({2012, 5, 21});  // the first day of leap month 4
  EXPECT_EQ(info.LunarMonthName, "四月");
  TDxCalendarInfo fresh;
  fresh.SetDate({2012, 3, 1});
  fresh.SetDate({2012, 5, 21});
  EXPECT_EQ(fresh.LunarMonthName, "闰四");
  // Out of the table's years only the date changes.
  fresh.SetDate({2101, 1, 1});
  EXPECT_EQ(fresh.Date.Year, 2101);
  // The text of the last date inside the table stays in place when the new date is outside it.
  EXPECT_EQ(fresh.LunarMonthName, "闰四");
}

// First years read 元年 and later ones carry a number: -2025 is the 45th year counted from -2069.
TEST(DxCalendarUse, EraTexts) {
  EXPECT_EQ(GetEraText(1900), "[清]德宗 爱新觉罗载湉 光绪26年");
  EXPECT_EQ(GetEraText(1911), "[近、现代]中华民国  民国元年");
  EXPECT_EQ(GetEraText(1909), "[清] 爱新觉罗溥仪 宣统元年");
  EXPECT_EQ(GetEraText(-2069), "[夏]禹  禹元年");
  EXPECT_EQ(GetEraText(1127), "[南宋]高宗 赵构 建炎元年");
  EXPECT_EQ(GetEraText(1368), "[明]太祖 朱元璋 洪武元年");
  EXPECT_EQ(GetEraText(1367), "[元]惠宗 孛儿只斤妥懽帖睦尔 至正27年");
  EXPECT_EQ(GetEraText(-2025), "[夏]禹  禹45年");
  EXPECT_EQ(GetEraText(-2024), "") << "years the table does not cover yet";
  // An empty text for a year between covered ones; the two below are empty because they lie beyond
  // either end.
  EXPECT_EQ(GetEraText(1285), "");
  EXPECT_EQ(GetEraText(1949), "");
  EXPECT_EQ(GetEraText(-2070), "");
  EXPECT_EQ(InfoFor(1900, 6, 1).Era, "[清]德宗 爱新觉罗载湉 光绪26年");
}

// Field numbers start at 1, and the flag decides whether the empty field between two commas
// counts. Missing fields and index 0 return an empty string rather than failing.
TEST(DxCalendarUse, ExtractField) {
  EXPECT_EQ(ExtractField("a,,b", ',', 2, false), "");
  EXPECT_EQ(ExtractField("a,,b", ',', 2, true), "b");
  EXPECT_EQ(ExtractField(" a , b ", ',', 2, false), "b");
  EXPECT_EQ(ExtractField("a,b", ',', 3, false), "");
  EXPECT_EQ(ExtractField("a,b", ',', 0, false), "");
}

}  // namespace
}  // namespace corvel
