/*
 * Checks a month calendar's layout, the filling of its grid, its navigation by mouse and keys, its
 * Chinese and English texts and its delayed hint. SetDate refills the cells, which the tests then
 * read through Cell(row, column): row 0 is the header, rows 1 to 6 hold the days, and columns run
 * from Sunday to Saturday. Mouse events aim at rectangles reported by the calendar itself, so they
 * follow its layout. Two tests also paint the widget, to read pixels or to write screenshots.
 */
#include "client/controls/KvCalendar.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include "client/controls/DxCnCalendar.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

void Save(QWidget& w, const char* name) {
  w.grab().save(QString::fromStdString((corvel::test::OutputDir("controls") / name).string()));
}

// Counts the cells that carry a day. Row 0 is left out because it holds the week names; cells
// outside the month hold -1 and do not count.
int FilledCells(const TKvCalendar& c) {
  int n = 0;
  for (int r = 1; r <= 6; ++r) {
    for (int col = 0; col < 7; ++col) n += c.Cell(r, col).Day > 0 ? 1 : 0;
  }
  return n;
}

TEST(KvCalendar, DefaultsAndLayout) {
  TKvCalendar c;
  EXPECT_EQ(c.size(), QSize(313, 300));
  EXPECT_EQ(c.TitleH(), 45);
  EXPECT_EQ(c.BtmH(), 30);
  EXPECT_EQ(c.WeekH, 20);
  EXPECT_FALSE(c.DateCellHint().Active);
  // A QRect built from two points includes both corners, so this arrow covers x 5 to 29, which is
  // 25 pixels.
  EXPECT_EQ(c.ArrowRect(0), QRect(QPoint(5, 10), QPoint(29, 34)));
  EXPECT_EQ(c.ArrowRect(3), QRect(QPoint(313 - 29, 10), QPoint(313 - 5, 34)));
  EXPECT_EQ(c.TodayRect(), QRect(QPoint(5, 275), QPoint(45, 294)));
  EXPECT_EQ(c.Cell(0, 0).Rect.top(), 45);
  EXPECT_EQ(c.Cell(1, 0).Rect.top(), 65);
  EXPECT_EQ(c.Cell(6, 6).Rect.right(), 311) << "the last column reaches width - 2";
  // The grid ends where the bottom strip starts, 300 - 30 = 270, and the last row goes one
  // further.
  EXPECT_EQ(c.Cell(6, 6).Rect.bottom(), 271) << "the last row reaches the grid's bottom + 1";
}

TEST(KvCalendar, FillsTheMonthGrid) {
  TKvCalendar c;
  c.SetDate({2014, 3, 10});  // 1 March 2014 is a Saturday, 31 days
  // Saturday is column 6, so row 1 holds one day. Rows 2 to 5 take days 2 to 29, which leaves 30
  // and 31 for row 6.
  EXPECT_EQ(c.Cell(1, 6).Day, 1);
  EXPECT_EQ(c.Cell(1, 5).Day, -1);
  EXPECT_EQ(c.Cell(6, 0).Day, 30);
  EXPECT_EQ(c.Cell(6, 1).Day, 31);
  EXPECT_EQ(c.Cell(6, 2).Day, -1);
  EXPECT_EQ(FilledCells(c), 31);
  c.SetDate({2015, 2, 10});  // 1 February 2015 is a Sunday, 28 days
  EXPECT_EQ(c.Cell(1, 0).Day, 1);
  // Starting on a Sunday, 28 days fill exactly four rows, and rows 5 and 6 stay empty.
  EXPECT_EQ(c.Cell(4, 6).Day, 28);
  for (int col = 0; col < 7; ++col) {
    EXPECT_EQ(c.Cell(5, col).Day, -1);
    EXPECT_EQ(c.Cell(6, col).Day, -1);
  }
  EXPECT_TRUE(c.Cell(2, 2).Selected);
  EXPECT_EQ(c.Cell(2, 2).Day, 10);
  EXPECT_EQ(c.Cell(2, 2).LunarDay, "廿二");
}

TEST(KvCalendar, DateChangesAndNavigation) {
  TKvCalendar c;
  c.SetDate({2014, 1, 31});
  int changes = 0;
  // Set after the first SetDate, so that change is not counted.
  c.OnChange = [&](TKvCalendar*) { ++changes; };
  c.SetDate({2014, 1, 31});
  EXPECT_EQ(changes, 0) << "the same date calls nothing";
  c.SetDate({2014, 1, 15});
  EXPECT_EQ(changes, 1);
  // The 15th sits at row 3, column 3 and the 31st at row 5, column 5. They do not touch, so the
  // region keeps separate rectangles.
  EXPECT_EQ(c.LastSelectionRepaint().rectCount(), 3) << "the two cells and the bottom line";
  c.SetDate({2014, 1, 31});
  // The next-month arrow on 31 January selects the last day of February.
  const QPoint next = c.ArrowRect(2).center();
  QTest::mousePress(&c, Qt::LeftButton, {}, next);
  QTest::mouseRelease(&c, Qt::LeftButton, {}, next);
  EXPECT_EQ(c.Date().Month, 2);
  EXPECT_EQ(c.Date().Day, 28);
  const QPoint prev_year = c.ArrowRect(0).center();
  QTest::mousePress(&c, Qt::LeftButton, {}, prev_year);
  QTest::mouseRelease(&c, Qt::LeftButton, {}, prev_year);
  EXPECT_EQ(c.Date().Year, 2013);
  // Keys move by a day or a week.
  QTest::keyClick(&c, Qt::Key_Right);
  EXPECT_EQ(c.Date().Month, 3);
  EXPECT_EQ(c.Date().Day, 1);
  QTest::keyClick(&c, Qt::Key_Up);
  EXPECT_EQ(c.Date().Day, 22);
  // A click on another cell selects it.
  const TDateCell& cell = c.Cell(3, 3);
  QTest::mouseClick(&c, Qt::LeftButton, {}, cell.Rect.center());
  EXPECT_EQ(c.Date().Day, cell.Day);
  bool today = false;
  c.OnTodayBtnClick = [&](TKvCalendar*) { today = true; };
  QTest::mouseClick(&c, Qt::LeftButton, {}, c.TodayRect().center());
  EXPECT_TRUE(today);
  const QDate now = QDate::currentDate();
  EXPECT_EQ(c.Date().Year, now.year());
}

TEST(KvCalendar, UserDatesTitlesAndLanguages) {
  TKvCalendar c;
  c.SetDate({2014, 1, 10});
  // A user date is a day number kept as text; 41640 stands for 1 January 2014, the cell checked
  // below.
  c.UserDate() << "41640";
  c.Set(&TKvCalendar::ColorUserDate, 0x00FF00);
  QImage image = c.grab().toImage();
  const QRect marked = c.Cell(1, 3).Rect;  // 1 January 2014 is a Wednesday
  ASSERT_EQ(c.Cell(1, 3).Day, 1);
  // Sampled two pixels inside the lower left corner, where the cell's background shows rather than
  // its number.
  EXPECT_EQ(image.pixelColor(marked.left() + 2, marked.bottom() - 2), QColor(0, 255, 0));
  c.SetDate({2014, 2, 10});
  image = c.grab().toImage();
  // 1 February 2014 is a Saturday. It stays unmarked, since a user date names a whole date and not
  // a day of every month.
  const QRect other = c.Cell(1, 6).Rect;
  EXPECT_NE(image.pixelColor(other.left() + 2, other.bottom() - 2), QColor(0, 255, 0));

  c.SetDate({2014, 1, 10});
  EXPECT_EQ(c.TitleText(), "2014年01月");
  c.SetIsChinese(false);
  EXPECT_EQ(c.TitleText(), "2014-01");
  EXPECT_EQ(c.WeekName(0), "SUN");
  EXPECT_EQ(c.WeekName(6), "SAT");
  c.SetIsChinese(true);
  EXPECT_EQ(c.WeekName(0), "日");
  // The Chinese title line comes from the work object after the last day of the month; its
  // year and month texts are those of the first day of lunar 2014 (31 January, before 立春).
  EXPECT_EQ(c.CnTitleText().toStdString(), "农历：2014年正月 干支：癸巳年乙丑月");
  c.SetShowBackYearMonth(false);
  EXPECT_FALSE(c.ShowBackYearMonth());
  c.SetShowBackYearMonth(true);
  EXPECT_TRUE(c.ShowBackYearMonth());
}

// A Chinese character takes two bytes in GB encoding and is never split. Cutting "闰十一" (6 bytes)
// to 4 keeps two characters; "abc中" has 5 bytes, so a limit of 4 drops the last character whole
// and leaves 3.
TEST(KvCalendar, CellTextsKeepTheirByteLimits) {
  EXPECT_EQ(CutToGbBytes("闰四", 4), "闰四");
  EXPECT_EQ(CutToGbBytes("闰十一", 4), "闰十");
  EXPECT_EQ(CutToGbBytes("2014", 6), "2014");
  EXPECT_EQ(CutToGbBytes("abc中", 4), "abc");
}

TEST(KvCalendar, HintOpensAfterThePause) {
  TKvCalendar c;
  c.SetDate({2012, 5, 21});
  // The hint is off by default and has to be switched on before the mouse rests on a cell.
  c.DateCellHint().Active = true;
  c.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&c));
  QTest::mouseMove(&c, c.Cell(4, 1).Rect.center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return c.IsHintShown(); }, 3000));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&c, &leave);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !c.IsHintShown(); }, 1000));
}

// May 2012 holds the start of the leap fourth month (21 May) and the terms 立夏 and 小满; the
// screenshot shows the lunar day or term under each number through OnDrawWeek.
TEST(KvCalendar, Screenshot) {
  TKvCalendar c;
  c.resize(420, 380);
  c.SetShowCnTitleDate(true);
  c.SetDate({2012, 5, 21});
  // Subtracting 693594 turns the day number into the numbering that UserDate takes.
  c.UserDate() << QString::number(GetDayNumber(2012, 5, 8) - 693594);
  c.OnDrawWeek = [](TKvCalendar* cal, TDateCell& cell, bool& default_draw) {
    if (cell.IsHeader || cell.Day < 0) return;
    QPainter* p = cal->Canvas();
    default_draw = true;
    // One text per cell, in order of priority: solar term, festival, the month's name on its first
    // day (初一), otherwise the lunar day.
    const std::string& below = !cell.SolarTerm.empty()       ? cell.SolarTerm
                               : !cell.LunarFestival.empty() ? cell.LunarFestival
                               : cell.LunarDay == "初一"     ? cell.LunarMonth
                                                             : cell.LunarDay;
    p->setPen(cell.SolarTerm.empty() ? QColor(0x60, 0x60, 0x60) : QColor(0x53, 0x53, 0xFF));
    p->setFont(QFont("宋体", 8));
    p->drawText(cell.Rect.adjusted(0, cell.Rect.height() / 2, 0, 0), Qt::AlignCenter, QString::fromStdString(below));
  };
  // The leap month after month 4 carries its mark in the cell, the bottom line and the title.
  EXPECT_EQ(c.Cell(4, 0).LunarMonth, "四月");
  // 1 May 2012 is a Tuesday, so row 4, column 1 is the 21st, and the cell before it is the last
  // day of the ordinary fourth month.
  EXPECT_EQ(c.Cell(4, 1).LunarMonth, "闰四月");
  EXPECT_EQ(c.Cell(4, 1).LunarDay, "初一");
  EXPECT_EQ(c.BottomText().toStdString(), "  农历闰四月初一");
  // Compares just the beginning of the title, up to the leap month; what follows is left open.
  EXPECT_EQ(c.CnTitleText().toStdString().substr(0, std::string("农历：2012年闰四月").size()), "农历：2012年闰四月");
  EXPECT_EQ(c.Cell(1, 6).SolarTerm, "立夏");
  Save(c, "calendar_2012_05.png");
  c.SetDate({2014, 1, 31});
  Save(c, "calendar_2014_01.png");
}

}  // namespace
}  // namespace corvel
