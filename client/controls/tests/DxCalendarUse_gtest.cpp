/*
 * Checks the day information that SetDate fills in, together with the memorial day, era text and
 * field splitting functions. Single dates go through a new object each time, while the leap month
 * test reuses objects to see what one SetDate leaves for the next. The era tests go from chosen
 * years to dynasty boundaries and then to a walk over the whole covered range, where each text is
 * compared with that of the year before. Years before the common era are counted with a year 0, so
 * -2069 is 2070 BC.
 */
#include "client/controls/DxCalendarUse.h"

#include <gtest/gtest.h>

#include <string>

namespace corvel {
namespace {

// Starts from a new object, so no text can be left over from an earlier date.
TDxCalendarInfo InfoFor(int y, int m, int d) {
  TDxCalendarInfo info;
  info.SetDate({y, m, d});
  return info;
}

// The lunar new year of 2014 fell on 31 January, so 1 January still belongs to lunar year 2013 and
// its twelfth month.
TEST(DxCalendarUse, NewYearOf2014) {
  const TDxCalendarInfo first = InfoFor(2014, 1, 1);
  EXPECT_EQ(first.LunarYear, 2013);
  EXPECT_EQ(first.LunarMonthName, "腊月");
  EXPECT_EQ(first.LunarDayName, "初一");
  const TDxCalendarInfo spring = InfoFor(2014, 1, 31);
  EXPECT_EQ(spring.LunarFestival, "春节");
  EXPECT_EQ(spring.LunarYearText, "2014");
  EXPECT_EQ(spring.Zodiac, "马");
  EXPECT_EQ(spring.LunarMonthName, "正月");
  EXPECT_EQ(InfoFor(2014, 1, 30).LunarFestival, "除夕");
  EXPECT_EQ(InfoFor(2014, 1, 8).LunarFestival, "腊八节");
  // Two days before the new year there is no festival, which pins the eve to the 30th alone.
  EXPECT_EQ(InfoFor(2014, 1, 29).LunarFestival, "");
  EXPECT_EQ(InfoFor(2014, 2, 4).SolarTerm, "立春");
  EXPECT_EQ(InfoFor(2014, 1, 5).SolarTerm, "小寒");
  EXPECT_EQ(InfoFor(2014, 1, 20).SolarTerm, "大寒");
  EXPECT_EQ(InfoFor(2014, 12, 22).SolarTerm, "冬至");
  // The day after a solar term has no term text; the name belongs to the one day on which the term
  // falls.
  EXPECT_EQ(InfoFor(2014, 2, 5).SolarTerm, "");
  EXPECT_EQ(InfoFor(2014, 2, 4).GzYear, "甲午");
  EXPECT_EQ(InfoFor(2014, 2, 4).GzMonth, "丙寅");
  EXPECT_EQ(InfoFor(2000, 1, 1).GzDay, "戊午");
  EXPECT_EQ(InfoFor(2014, 3, 21).StarSign, "白羊");
}

// Some festivals have a fixed date and others an nth weekday. 11 May 2014 is the second Sunday of
// May, 15 June the third Sunday of June and 27 November the fourth Thursday, so 20 November, the
// third Thursday, must stay empty.
TEST(DxCalendarUse, SolarFestivalsAndMemorialDays) {
  EXPECT_EQ(InfoFor(2014, 5, 11).SolarFestival, "母亲节");
  EXPECT_EQ(InfoFor(2014, 5, 4).SolarFestival, "青年节");
  EXPECT_EQ(InfoFor(2014, 5, 18).SolarFestival, "") << "the third Sunday";
  EXPECT_EQ(InfoFor(2014, 6, 15).SolarFestival, "父亲节");
  EXPECT_EQ(InfoFor(2014, 11, 27).SolarFestival, "感恩节");
  EXPECT_EQ(InfoFor(2014, 11, 20).SolarFestival, "");
  const TDxCalendarInfo reporters = InfoFor(2014, 11, 8);
  // A memorial day also appears as the solar festival when the date has no other, while 25
  // December below is a festival without being a memorial day.
  EXPECT_EQ(reporters.SolarFestival, "记者日");
  EXPECT_EQ(reporters.MemorialDay, "记者日");
  EXPECT_EQ(GetMemorialDay(12, 24), "平安夜");
  EXPECT_EQ(GetMemorialDay(12, 25), "");
  EXPECT_EQ(InfoFor(2014, 12, 25).SolarFestival, "圣诞节");
}

TEST(DxCalendarUse, ALeapMonthIsAMonthOfItsOwnWithItsMark) {
  TDxCalendarInfo info;
  info.SetDate({2012, 5, 20});  // the last day of month 4
  EXPECT_EQ(info.LunarMonthName, "四月");
  info.SetDate({2012, 5, 21});  // the first day of leap month 4, right after month 4
  // The month number is 4 on both days, so the name has to follow the leap flag as well as the
  // number.
  EXPECT_EQ(info.LunarMonthName, "闰四月");
  EXPECT_TRUE(info.LunarLeap);
  info.SetDate({2012, 6, 19});  // the first day of month 5
  EXPECT_EQ(info.LunarMonthName, "五月");
  TDxCalendarInfo fresh;
  fresh.SetDate({2012, 3, 1});
  // The same name must come out after a jump from an earlier month as after the step of one day
  // above.
  fresh.SetDate({2012, 5, 21});
  EXPECT_EQ(fresh.LunarMonthName, "闰四月");
  // Out of the table's years only the date changes.
  fresh.SetDate({2101, 1, 1});
  EXPECT_EQ(fresh.Date.Year, 2101);
  // The name still belongs to 21 May 2012, so a caller cannot take the lunar texts as valid for a
  // date outside the table.
  EXPECT_EQ(fresh.LunarMonthName, "闰四月");
}

// The count is year - first year + 1, with 元年 in place of 1: -2025 is 2069 - 2025 + 1 = 45. An
// empty part of a row keeps its separating space, which explains the double space in some texts.
// 1949 and -2070 lie just outside the range and give an empty text.
TEST(DxCalendarUse, EraTexts) {
  EXPECT_EQ(GetEraText(1900), "[清]德宗 爱新觉罗载湉 光绪26年");
  EXPECT_EQ(GetEraText(1911), "[近、现代]中华民国  民国元年");
  EXPECT_EQ(GetEraText(1909), "[清] 爱新觉罗溥仪 宣统元年");
  EXPECT_EQ(GetEraText(-2069), "[夏]禹  禹元年");
  EXPECT_EQ(GetEraText(1127), "[南宋]高宗 赵构 建炎元年");
  EXPECT_EQ(GetEraText(1368), "[明]太祖 朱元璋 洪武元年");
  EXPECT_EQ(GetEraText(1367), "[元]惠宗 孛儿只斤妥懽帖睦尔 至正27年");
  EXPECT_EQ(GetEraText(-2025), "[夏]禹  禹45年");
  EXPECT_EQ(GetEraText(-2024), "[夏]启  启元年");
  EXPECT_EQ(GetEraText(1285), "[元]世祖 孛儿只斤忽必烈 至元22年");
  EXPECT_EQ(GetEraText(1949), "");
  EXPECT_EQ(GetEraText(-2070), "");
  EXPECT_EQ(InfoFor(1900, 6, 1).Era, "[清]德宗 爱新觉罗载湉 光绪26年");
}

// The rows favour first years of dynasties and years in which an era was taken over part-way,
// where an off-by-one in a table row would show.
TEST(DxCalendarUse, EraRowsAcrossDynasties) {
  const struct {
    int year;
    const char* text;
  } cases[] = {
      {-1599, "[商]汤 子履 汤元年"},
      {-1045, "[西周]武王 姬发 武王元年"},
      {-840, "[西周]共和  共和元年"},
      {-769, "[东周]平王 姬宜臼 平王元年"},
      {-254, "[秦]昭襄王 嬴稷 昭襄王52年"},  // the Zhou has ended; the king's own count goes on
      {-220, "[秦]始皇帝 嬴政 始皇26年"},
      {-205, "[西汉]高帝 刘邦 高帝元年"},
      {-139, "[西汉]武帝 刘彻 建元元年"},  // 140 BC: years before the common era count from 0
      {0, "[西汉]哀帝 刘欣 元寿2年"},
      {1, "[西汉]平帝 刘衎 元始元年"},
      {9, "[新]王莽 王莽 始建国元年"},
      {25, "[东汉]光武帝 刘秀 建武元年"},
      {208, "[东汉]献帝 刘协 建安13年"},
      {220, "[魏]文帝 曹丕 黄初元年"},
      {265, "[西晋]武帝 司马炎 泰始元年"},
      {383, "[东晋]孝武帝 司马曜 太元8年"},
      {420, "[南朝宋]武帝 刘裕 永初元年"},
      {502, "[南朝梁]武帝 萧衍 天监元年"},
      {581, "[隋]文帝 杨坚 开皇元年"},
      {618, "[唐]高祖 李渊 武德元年"},
      {627, "[唐]太宗 李世民 贞观元年"},
      {690, "[武周]则天皇帝 武曌 天授元年"},
      {755, "[唐]玄宗 李隆基 天宝14年"},
      {905, "[唐]哀帝 李柷 天祐2年"},
      {947, "[后汉]高祖 刘知远 天福12年"},  // kept the Later Jin's era
      {959, "[后周]世宗 柴荣 显德6年"},
      {960, "[北宋]太祖 赵匡胤 建隆元年"},
      {1000, "[北宋]真宗 赵恒 咸平3年"},
      {1279, "[南宋]帝昺 赵昺 祥兴2年"},
      {1280, "[元]世祖 孛儿只斤忽必烈 至元17年"},  // 至元 began in 1264
      {1294, "[元]世祖 孛儿只斤忽必烈 至元31年"},
      {1295, "[元]成宗 孛儿只斤铁穆耳 元贞元年"},
      {1948, "[近、现代]中华民国  民国38年"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetEraText(c.year), c.text) << c.year;
}

// Every year has an era, and from one year to the next the era either goes on with its count
// one higher or a new one begins with "元年"; an era taken up part-way keeps its name or changes
// dynasty.
TEST(DxCalendarUse, EraCountsRunWithoutGaps) {
  // Splits a text into the era and its count. 年 and 元 take three bytes each in UTF-8, hence the
  // offsets of 3. "至元22年" gives "至元" and 22, and "至元元年" loses only its last 元 and gives "至元" and
  // 1.
  const auto split = [](const std::string& text, std::string& era, int& count) {
    const size_t end = text.rfind("年");
    size_t digits = end;
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
    if (digits == end) {
      if (end < 3 || text.compare(end - 3, 3, "元") != 0) return false;
      era = text.substr(0, end - 3);
      count = 1;
      return true;
    }
    era = text.substr(0, digits);
    count = std::stoi(text.substr(digits, end - digits));
    return true;
  };
  std::string previous_era;
  int previous_count = 0;
  // The walk includes year 0, since the count of years has no gap between -1 and 1.
  for (int y = -2069; y <= 1948; ++y) {
    const std::string text = GetEraText(y);
    ASSERT_FALSE(text.empty()) << y;
    std::string era;
    int count = 0;
    ASSERT_TRUE(split(text, era, count)) << y << " " << text;
    // The era string includes dynasty and ruler, so a new ruler who keeps the era name lands in
    // the other branch although the count goes on.
    if (era == previous_era) {
      EXPECT_EQ(count, previous_count + 1) << y << " " << text;
    } else if (y > -2069 && count != 1) {
      // An era taken up part-way: by a new emperor of the same era, or by the next dynasty.
      const auto name = [](const std::string& e) { return e.substr(e.rfind(' ') + 1); };
      const auto dynasty = [](const std::string& e) { return e.substr(0, e.find(']')); };
      // From 1279 to 1280 the count goes from 2 to 17, which passes because the dynasty changes
      // from 南宋 to 元.
      EXPECT_TRUE(name(era) == name(previous_era) || dynasty(era) != dynasty(previous_era)) << y << " " << text;
    }
    // Updated after a failed check too, so one wrong year does not make all later ones fail.
    previous_era = era;
    previous_count = count;
  }
}

// Fields count from 1, and blanks around a field are trimmed. The last argument makes empty fields
// not count, so field 2 of "a,,b" is either empty or "b". Index 0 and an index past the end give
// an empty string.
TEST(DxCalendarUse, ExtractField) {
  EXPECT_EQ(ExtractField("a,,b", ',', 2, false), "");
  EXPECT_EQ(ExtractField("a,,b", ',', 2, true), "b");
  EXPECT_EQ(ExtractField(" a , b ", ',', 2, false), "b");
  EXPECT_EQ(ExtractField("a,b", ',', 3, false), "");
  EXPECT_EQ(ExtractField("a,b", ',', 0, false), "");
}

}  // namespace
}  // namespace corvel
