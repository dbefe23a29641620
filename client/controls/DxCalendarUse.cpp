/*
 * Turns one calendar date into the Chinese texts shown beside it, on top of the arithmetic in
 * DxCnCalendar. TDxCalendarInfo::SetDate drives it: it converts the date to its lunar form first,
 * returns with only Date changed if that fails, and then asks the lookup functions for festivals,
 * solar term, names and era. An object keeps its texts between calls, while the free functions
 * hold no state. The tables are constant, and an empty string means that there is nothing to show
 * for the day.
 */
#include "DxCalendarUse.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "DxCnCalendar.h"

namespace corvel {
namespace {

const std::array<const char*, 12> kLunarMonthNames = {"正", "二", "三", "四", "五", "六",
                                                      "七", "八", "九", "十", "冬", "腊"};

struct Memorial {
  int month, day;
  const char* text;
};
// GetMemorialDay takes the first matching row, so a second row for the same date would never be
// shown.
const Memorial kMemorialDays[] = {
    {2, 2, "湿地日"},  {2, 10, "气象节"}, {3, 3, "爱耳日"},   {3, 12, "植树节"}, {3, 14, "警察日"},  {3, 15, "消费节"},
    {3, 21, "森林日"}, {3, 22, "水日"},   {3, 23, "气象日"},  {4, 7, "卫生日"},  {4, 22, "地球日"},  {5, 8, "红十字"},
    {5, 12, "护士节"}, {5, 15, "家庭日"}, {5, 17, "电信日"},  {5, 18, "博物馆"}, {5, 19, "助残日"},  {5, 23, "牛奶日"},
    {5, 31, "无烟日"}, {6, 5, "环境日"},  {6, 6, "爱眼日"},   {6, 23, "体育日"}, {6, 25, "土地日"},  {6, 26, "反毒品"},
    {7, 11, "人口日"}, {9, 8, "扫盲日"},  {9, 17, "和平日"},  {9, 20, "爱牙日"}, {9, 22, "聋人节"},  {9, 27, "旅游日"},
    {10, 4, "动物日"}, {10, 6, "老人节"}, {10, 7, "住房日"},  {10, 9, "邮政日"}, {10, 15, "盲人节"}, {10, 16, "粮食日"},
    {11, 8, "记者日"}, {11, 9, "消防日"}, {11, 17, "大学生"}, {12, 9, "足球日"}, {12, 24, "平安夜"},
};

// Reign eras: start year, number of years, a number, dynasty, emperor, personal name, era name.
// The first row and the eras from the Song on; a row without an era name marks years the table
// does not cover yet, which get no era text (-2024 to 959, and 1280 to 1294 where the Yuan's
// 至元, begun in 1264, overlaps the last Song eras).
const char* const kEras[] = {
    "-2069,45,0,夏,禹,,禹",
    "-2024,2984,0,,,,",
    "960,3,0,北宋,太祖,赵匡胤,建隆",
    "963,6,0,北宋,太祖,赵匡胤,乾德",
    "968,9,0,北宋,太祖,赵匡胤,开宝",
    "976,9,0,北宋,太宗,赵光义,太平兴国",
    "984,4,0,北宋,太宗,赵光义,雍熙",
    "988,2,0,北宋,太宗,赵光义,端拱",
    "990,5,0,北宋,太宗,赵光义,淳化",
    "995,3,0,北宋,太宗,赵光义,至道",
    "998,6,0,北宋,真宗,赵恒,咸平",
    "1004,4,0,北宋,真宗,赵恒,景德",
    "1008,9,0,北宋,真宗,赵恒,大中祥符",
    "1017,5,0,北宋,真宗,赵恒,天禧",
    "1022,1,0,北宋,真宗,赵恒,乾兴",
    "1023,10,0,北宋,仁宗,赵祯,天圣",
    "1032,2,0,北宋,仁宗,赵祯,明道",
    "1034,5,0,北宋,仁宗,赵祯,景祐",
    "1038,3,0,北宋,仁宗,赵祯,宝元",
    "1040,2,0,北宋,仁宗,赵祯,康定",
    "1041,8,0,北宋,仁宗,赵祯,庆历",
    "1049,6,0,北宋,仁宗,赵祯,皇祐",
    "1054,3,0,北宋,仁宗,赵祯,至和",
    "1056,8,0,北宋,仁宗,赵祯,嘉祐",
    "1064,4,0,北宋,英宗,赵曙,治平",
    "1068,10,0,北宋,神宗,赵顼,熙宁",
    "1078,8,0,北宋,神宗,赵顼,元丰",
    "1086,9,0,北宋,哲宗,赵煦,元祐",
    "1094,5,0,北宋,哲宗,赵煦,绍圣",
    "1098,3,0,北宋,哲宗,赵煦,元符",
    "1101,1,0,北宋,徽宗,赵佶,建中靖国",
    "1102,5,0,北宋,徽宗,赵佶,崇宁",
    "1107,4,0,北宋,徽宗,赵佶,大观",
    "1111,8,0,北宋,徽宗,赵佶,政和",
    "1118,2,0,北宋,徽宗,赵佶,重和",
    "1119,7,0,北宋,徽宗,赵佶,宣和",
    "1126,2,0,北宋,钦宗,赵桓,靖康",
    "1127,4,0,南宋,高宗,赵构,建炎",
    "1131,32,0,南宋,高宗,赵构,绍兴",
    "1163,2,0,南宋,孝宗,赵昚,隆兴",
    "1165,9,0,南宋,孝宗,赵昚,乾道",
    "1174,16,0,南宋,孝宗,赵昚,淳熙",
    "1190,5,0,南宋,光宗,赵惇,绍熙",
    "1195,6,0,南宋,宁宗,赵扩,庆元",
    "1201,4,0,南宋,宁宗,赵扩,嘉泰",
    "1205,3,0,南宋,宁宗,赵扩,开禧",
    "1208,17,0,南宋,宁宗,赵扩,嘉定",
    "1225,3,0,南宋,理宗,赵昀,宝庆",
    "1228,6,0,南宋,理宗,赵昀,绍定",
    "1234,3,0,南宋,理宗,赵昀,端平",
    "1237,4,0,南宋,理宗,赵昀,嘉熙",
    "1241,12,0,南宋,理宗,赵昀,淳祐",
    "1253,6,0,南宋,理宗,赵昀,宝祐",
    "1259,1,0,南宋,理宗,赵昀,开庆",
    "1260,5,0,南宋,理宗,赵昀,景定",
    "1265,10,0,南宋,度宗,赵禥,咸淳",
    "1275,2,0,南宋,恭帝,赵㬎,德祐",
    "1276,3,0,南宋,端宗,赵昰,景炎",
    "1278,2,0,南宋,帝昺,赵昺,祥兴",
    "1280,15,0,,,,",
    "1295,2,0,元,成宗,孛儿只斤铁穆耳,元贞",
    "1297,11,0,元,成宗,孛儿只斤铁穆耳,大德",
    "1308,4,0,元,武宗,孛儿只斤海山,至大",
    "1312,2,0,元,仁宗,孛儿只斤爱育黎拔力八达,皇庆",
    "1314,7,0,元,仁宗,孛儿只斤爱育黎拔力八达,延祐",
    "1321,3,0,元,英宗,孛儿只斤硕德八剌,至治",
    "1324,5,0,元,泰定帝,孛儿只斤也孙铁木儿,泰定",
    "1328,2,0,元,文宗,孛儿只斤图帖睦尔,天历",
    "1330,4,0,元,文宗,孛儿只斤图帖睦尔,至顺",
    "1333,3,0,元,惠宗,孛儿只斤妥懽帖睦尔,元统",
    "1335,6,0,元,惠宗,孛儿只斤妥懽帖睦尔,至元",
    "1341,28,0,元,惠宗,孛儿只斤妥懽帖睦尔,至正",
    "1368,31,0,明,太祖,朱元璋,洪武",
    "1399,4,0,明,惠帝,朱允炆,建文",
    "1403,22,0,明,成祖,朱棣,永乐",
    "1425,1,0,明,仁宗,朱高炽,洪熙",
    "1426,10,0,明,宣宗,朱瞻基,宣德",
    "1436,14,0,明,英宗,朱祁镇,正统",
    "1450,8,0,明,代宗,朱祁钰,景泰",
    "1457,8,0,明,英宗,朱祁镇,天顺",
    "1465,23,0,明,宪宗,朱见深,成化",
    "1488,18,0,明,孝宗,朱祐樘,弘治",
    "1506,16,0,明,武宗,朱厚照,正德",
    "1522,45,0,明,世宗,朱厚熜,嘉靖",
    "1567,6,0,明,穆宗,朱载坖,隆庆",
    "1573,48,0,明,神宗,朱翊钧,万历",
    "1620,1,0,明,光宗,朱常洛,泰昌",
    "1621,7,0,明,熹宗,朱由校,天启",
    "1628,17,0,明,思宗,朱由检,崇祯",
    "1644,18,0,清,世祖,爱新觉罗福临,顺治",
    "1662,61,0,清,圣祖,爱新觉罗玄烨,康熙",
    "1723,13,0,清,世宗,爱新觉罗胤禛,雍正",
    "1736,60,0,清,高宗,爱新觉罗弘历,乾隆",
    "1796,25,0,清,仁宗,爱新觉罗颙琰,嘉庆",
    "1821,30,0,清,宣宗,爱新觉罗旻宁,道光",
    "1851,11,0,清,文宗,爱新觉罗奕詝,咸丰",
    "1862,13,0,清,穆宗,爱新觉罗载淳,同治",
    "1875,34,0,清,德宗,爱新觉罗载湉,光绪",
    "1909,3,0,清,,爱新觉罗溥仪,宣统",
    "1911,37,0,近、现代,中华民国,,民国",
    "1949,9999,1948,当代,中国,,公历",
};

// Strips ASCII blanks only. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so
// Chinese text is never cut.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Reads the first field of an era row. An empty field or one with anything after the number gives
// 0, which GetEraText would take for the year 0, so a new row needs a plain integer here.
int StartYear(const char* row) {
  const std::string field = ExtractField(row, ',', 1, false);
  char* end = nullptr;
  const long value = std::strtol(field.c_str(), &end, 10);
  return field.empty() || *end != '\0' ? 0 : static_cast<int>(value);
}

// Goes through the day number, so month and year ends need no special case, and 4 October 1582 is
// followed by 15 October. False when the next day's number is negative.
bool NextDate(const TDxDate& date, TDxDate& next) {
  return DayNumberToDate(GetDayNumber(date.Year, date.Month, date.Day) + 1, next.Year, next.Month, next.Day);
}

}  // namespace

// The remainder of the day number is the weekday itself: 693596 = 7 * 99085 + 1, and 1 is Monday.
// The correction below keeps the result in 0 to 6 for negative day numbers.
int DayOfWeek(const TDxDate& date) {
  // Day 693596 (1 January 1900) was a Monday.
  const int r = GetDayNumber(date.Year, date.Month, date.Day) % 7;
  return r < 0 ? r + 7 : r;
}

bool GetLunarDateOfDateTime(const TDxDate& date, bool& is_leap, int& lunar_day, int& lunar_month, int& lunar_year) {
  return GetLunarDate(date.Year, date.Month, date.Day, is_leap, lunar_day, lunar_month, lunar_year);
}

// Each month is tested against two terms, at positions 2m - 2 and 2m - 1 counted from January. The
// names start at 立春 in February, hence the shift: for March, position 4 is looked up and (6 + 20)
// % 24 = 2 names it 惊蛰; for January, 22 gives 小寒. A term counts only if it falls in the month
// asked for.
std::string GetSolarTermText(const TDxDate& date) {
  const int m = date.Month;
  int month = 0, day = 0, hour = 0, minute = 0;
  if (GetSolarTermDate(date.Year, 2 * m - 2, month, day, hour, minute) && month == m && day == date.Day) {
    return GetSolarTermName((2 * m + 20) % 24);
  }
  if (GetSolarTermDate(date.Year, 2 * m - 1, month, day, hour, minute) && month == m && day == date.Day) {
    return GetSolarTermName((2 * m + 21) % 24);
  }
  return {};
}

// d and date have to mean the same day: the weekday comes from date, the week of the month from d.
std::string GetSolarFestival(int d, const TDxDate& date) {
  const int week = DayOfWeek(date);
  const int nth = (d - 1) / 7;  // 0 for days 1 to 7, 1 for 8 to 14, ...
  switch (date.Month) {
    case 1:
      return d == 1 ? "元旦节" : "";
    case 2:
      return d == 14 ? "情人节" : "";
    case 3:
      return d == 8 ? "妇女节" : "";
    case 4:
      return d == 1 ? "愚人节" : "";
    case 5:
      if (d == 1) return "劳动节";
      if (d == 4) return "青年节";
      // The second Sunday: nth == 1 means days 8 to 14. For 12 May 2024, a Sunday, (12 - 1) / 7 =
      // 1. Father's day below is the third Sunday, days 15 to 21.
      return week == 0 && nth == 1 ? "母亲节" : "";
    case 6:
      if (d == 1) return "儿童节";
      return week == 0 && nth == 2 ? "父亲节" : "";
    case 7:
      return d == 1 ? "建党节" : "";
    case 8:
      return d == 1 ? "建军节" : "";
    case 9:
      return d == 10 ? "教师节" : "";
    case 10:
      if (d == 1) return "国庆节";
      if (d == 6) return "老人节";
      return d == 31 ? "万圣节" : "";
    case 11:
      if (d == 8) return "记者日";
      // The fourth Thursday, days 22 to 28; a fifth Thursday has nth 4 and does not match.
      return week == 4 && nth == 3 ? "感恩节" : "";
    case 12:
      return d == 25 ? "圣诞节" : "";
    default:
      return {};
  }
}

std::string GetMemorialDay(int month, int day) {
  for (const Memorial& m : kMemorialDays) {
    if (m.month == month && m.day == day) return m.text;
  }
  return {};
}

// Festivals on fixed lunar days are settled by the switch. What remains is the last day of the
// year, which has no fixed number.
std::string GetLunarFestival(int lm, int ld, const TDxDate& date) {
  switch (ld) {
    case 1:
      return lm == 1 ? "春节" : "";
    case 5:
      return lm == 5 ? "端午节" : "";
    case 7:
      return lm == 7 ? "七夕节" : "";
    case 8:
      return lm == 12 ? "腊八节" : "";
    case 9:
      return lm == 9 ? "重阳节" : "";
    case 15:
      return lm == 8 ? "中秋节" : lm == 1 ? "元宵节" : "";
    default:
      break;
  }
  if (lm != 12) return {};
  TDxDate next;
  bool leap = false;
  int next_day = 0, next_month = 0;
  // A twelfth month can have 29 or 30 days, so the eve is recognised by the day after it being the
  // first day of month 1, not by its own number.
  if (NextDate(date, next) && GetLunarMonthDay(next.Year, next.Month, next.Day, leap, next_day, next_month) &&
      next_month == 1 && next_day == 1 && !leap) {
    return "除夕";
  }
  return {};
}

// Finds the row that starts at or before y and whose successor starts later. Where eras share a
// year the later one wins: 1032 lies within the ten years of 天圣 but is given as the first year of
// 明道. The year counts in the second field are not used.
std::string GetEraText(int y) {
  if (y < -2069 || y >= 1949) return {};
  const int count = static_cast<int>(sizeof(kEras) / sizeof(kEras[0]));
  // The last row only serves as the end of the row before it, so the loop stops one short and i +
  // 1 stays inside the table. The rows must remain in ascending order of start year.
  for (int i = 0; i + 1 < count; ++i) {
    const int start = StartYear(kEras[i]);
    if (start > y || StartYear(kEras[i + 1]) <= y) continue;
    // Empty fields have to be counted here, since a row may lack the emperor or the personal name
    // and the later fields would otherwise move up.
    if (ExtractField(kEras[i], ',', 7, false).empty()) return {};  // years the table does not cover
    // Years count from 1 and the first is written 元: 1662 gives 元 for 康熙, and 1700 gives 1700 -
    // 1662 + 1 = 39.
    const std::string count_text = y == start ? "元" : std::to_string(y - start + 1);
    return "[" + ExtractField(kEras[i], ',', 4, false) + "]" + ExtractField(kEras[i], ',', 5, false) + " " +
           ExtractField(kEras[i], ',', 6, false) + " " + ExtractField(kEras[i], ',', 7, false) + count_text + "年";
  }
  return {};
}

// Walks the text field by field until the n-th counted one. With "a,,b" and n = 2 the result is
// empty, or "b" when skip_empty is set. An empty result can therefore mean an empty field or no
// such field.
std::string ExtractField(const std::string& text, char separator, int n, bool skip_empty) {
  if (n < 1) return {};
  int index = 0;
  size_t pos = 0;
  while (true) {
    const size_t next = text.find(separator, pos);
    const std::string field = Trim(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    // The order matters: a skipped field must not raise index, so the increment stands behind the
    // test for emptiness.
    if (!(skip_empty && field.empty()) && ++index == n) return field;
    if (next == std::string::npos) return {};
    // After a trailing separator pos equals the length, which substr accepts, so the empty last
    // field is still counted.
    pos = next + 1;
  }
}

void TDxCalendarInfo::SetDate(const TDxDate& date) {
  Date = date;
  bool leap = false;
  int lunar_day = 0, lunar_month = 0, lunar_year = 0;
  // The texts of the previous date stay in place here, next to the new Date.
  if (!GetLunarDateOfDateTime(date, leap, lunar_day, lunar_month, lunar_year)) return;
  const int y = date.Year, m = date.Month, d = date.Day;
  if (lunar_year != LunarYear) {
    LunarYear = lunar_year;
    LunarYearText = std::to_string(lunar_year);
    GzYear = GetStemBranchName(GetYearStemBranchOfDate(y, m, d));
    Zodiac = GetZodiacName(GetZodiac(lunar_year));
    Era = GetEraText(y);
  }
  if (lunar_month != LunarMonth) {
    LunarMonth = lunar_month;
    const std::string name = kLunarMonthNames[lunar_month - 1];
    LunarMonthName = leap ? "闰" + name : name + "月";
    GzMonth = GetStemBranchName(GetMonthStemBranch(y, m, d));
  }
  // The texts from here on depend on the single day and are made anew on each successful call.
  LunarDayName = GetLunarDayName(lunar_day);
  GzDay = GetStemBranchName(GetDayStemBranch(y, m, d));
  StarSign = GetStarSignName(GetStarSign(m, d));
  SolarFestival = GetSolarFestival(d, date);
  MemorialDay = GetMemorialDay(m, d);
  LunarFestival = GetLunarFestival(lunar_month, lunar_day, date);
  SolarTerm = GetSolarTermText(date);
}

}  // namespace corvel
