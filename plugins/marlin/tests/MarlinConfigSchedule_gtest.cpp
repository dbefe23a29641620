// The modal dialogs of the pages: the alarm pages' schedule and PTZ-linkage dialogs with the time
// bar, and the display page's title position dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "plugins/marlin/config/AlarmDialogs.h"
#include "plugins/marlin/config/ConfigPages.h"
#include "plugins/marlin/config/DisplayDialogs.h"
#include "plugins/marlin/config/NewCtrl.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"

namespace marlin::test {
namespace {

constexpr uint32_t kGreen = 87u << 16 | 139u << 8 | 46u;

int Coloured(const CTimeBarCtrl& bar) {
  int n = 0;
  for (int i = 0; i < CTimeBarCtrl::kCells; ++i) n += bar.Cell(i) != CTimeBarCtrl::kWhite;
  return n;
}

TEST(MarlinTimeBar, RangesBothWaysAndNothingPastTheEnd) {
  CTimeBarCtrl bar(nullptr);
  bar.SetRange(0, 720, 5);
  EXPECT_EQ(Coloured(bar), 720);
  bar.ClearAll();
  bar.SetRange(0, 0, 5);
  EXPECT_EQ(Coloured(bar), 1);
  bar.ClearAll();
  bar.SetRange(10, 5, 5);
  EXPECT_EQ(Coloured(bar), 6);
  EXPECT_EQ(bar.Cell(5), 5u);
  EXPECT_EQ(bar.Cell(10), 5u);
  bar.ClearAll();
  bar.SetRange(0, 10, CTimeBarCtrl::kWhite);
  bar.SetRange(721, 0, 5);
  EXPECT_EQ(Coloured(bar), 0);
  // 720 .. 720 would be one past the last cell: it is the last one.
  bar.SetRange(720, 720, 5);
  EXPECT_EQ(Coloured(bar), 1);
  EXPECT_EQ(bar.Cell(719), 5u);
  EXPECT_EQ(CTimeBarCtrl::CellX(300, 60), 25);
}

Bytes Schedule() {
  Bytes b(kScheduleBytes, 0);
  for (int d = 0; d < 7; ++d) SetI32(b, static_cast<size_t>(6 * d) * 28 + 4, d);  // section 1 starts at hour d
  return b;
}

TEST(MarlinTimePeriod, TodayIsChosenAllCopiesSundayAndBarsFollow) {
  const Bytes seed = Schedule();
  CTimePeriodDlg d(seed.data());
  const int today = QDate::currentDate().dayOfWeek() % 7;
  EXPECT_EQ(Ctl<QComboBox>(&d, 1034)->currentIndex(), today);
  EXPECT_EQ(Ctl<QLineEdit>(&d, 1044)->text(), QString::number(today));
  // Under "All" the rows show Sunday; section 2 at 08:00 - 12:00 on OK stands on every day.
  Ctl<QComboBox>(&d, 1034)->setCurrentIndex(CTimePeriodDlg::kAll);
  EXPECT_EQ(Ctl<QLineEdit>(&d, 1044)->text(), "0");
  Ctl<QCheckBox>(&d, 1038)->click();
  for (const auto& [id, text] : {std::pair{1048, "8"}, {1049, "0"}, {1050, "12"}, {1051, "0"}}) {
    auto* e = Ctl<QLineEdit>(&d, id);
    e->setText(text);
    emit e->textEdited(text);
  }
  for (int day = 0; day < 7; ++day) EXPECT_EQ(Coloured(*d.Bar(day)), 120) << day;  // cells 240 to 359
  d.Ok();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  for (int day = 0; day < 7; ++day) {
    const size_t at = static_cast<size_t>(6 * day + 1) * 28;
    EXPECT_EQ(I32(Bytes(d.Result().begin(), d.Result().end()), at + 4), 8) << day;
    EXPECT_EQ(d.Result()[at], 1) << day;
  }
}

TEST(MarlinTimePeriod, EditsAreHeldToTheClockAndOneMinuteIsOneCell) {
  Bytes seed(kScheduleBytes, 0);
  SetI32(seed, 0, 1);  // Sunday section 1 active, 00:00 - 00:00
  CTimePeriodDlg d(seed.data());
  Ctl<QComboBox>(&d, 1034)->setCurrentIndex(0);
  auto type = [&](int id, const char* text) {
    auto* e = Ctl<QLineEdit>(&d, id);
    e->setText(text);
    emit e->textEdited(text);
    return e;
  };
  EXPECT_EQ(type(1044, "30")->text(), "24");
  EXPECT_EQ(type(1045, "75")->text(), "0");  // a 24 o'clock start keeps no minutes
  type(1044, "8");
  EXPECT_EQ(type(1045, "75")->text(), "59");
  type(1045, "0");
  type(1046, "8");
  type(1047, "0");
  EXPECT_EQ(Coloured(*d.Bar(0)), 1);  // 08:00 - 08:00: cell 240 only
  EXPECT_EQ(d.Bar(0)->Cell(240), kGreen);
  // Leaving an end hour before the start hour makes it the start hour.
  auto* end = type(1046, "7");
  emit end->editingFinished();
  EXPECT_EQ(end->text(), "8");
  // An end before its start colours nothing.
  type(1047, "0");
  type(1045, "30");
  EXPECT_EQ(Coloured(*d.Bar(0)), 0);
  // A start of 24 with an end of 24 is the last cell, not one past it.
  type(1044, "24");
  type(1046, "24");
  EXPECT_EQ(Coloured(*d.Bar(0)), 1);
  EXPECT_EQ(d.Bar(0)->Cell(719), kGreen);
}

TEST(MarlinPtzLinkage, RowsByChannelCountBoundsAndTheUneditedTail) {
  Bytes links = RandomBlock(kPtzLinkBytes, 158, 0);
  for (int k = 0; k < 32; ++k) {
    SetI32(links, 8 * static_cast<size_t>(k), k % 4);
    SetI32(links, 8 * static_cast<size_t>(k) + 4, k);
  }
  for (const auto& [count, rows, shortened] : {std::tuple{4, 4, true}, {16, 16, false}, {32, 32, false}}) {
    SCOPED_TRACE(count);
    CPtzLinkageDlg d(links.data());
    const int full = d.height();
    d.SetChannelCount(count);
    int shown = 0;
    for (int k = 1; k <= 32; ++k) shown += Ctl(&d, CPtzLinkageDlg::ValueId(k))->isVisibleTo(&d);
    EXPECT_EQ(shown, rows);
    EXPECT_EQ(d.height() < full, shortened);
    EXPECT_EQ(Ctl<QComboBox>(&d, CPtzLinkageDlg::TypeId(3))->currentIndex(), 2);
  }
  CPtzLinkageDlg d(links.data());
  d.SetChannelCount(16);
  auto* value = Ctl<QLineEdit>(&d, CPtzLinkageDlg::ValueId(2));
  value->clear();
  QTest::keyClicks(value, "300");
  EXPECT_EQ(value->text(), "255");
  Ctl<QComboBox>(&d, CPtzLinkageDlg::TypeId(20))->setCurrentIndex(1);
  d.Ok();
  const Bytes out(d.Result().begin(), d.Result().end());
  EXPECT_EQ(I32(out, 8 + 4), 255);
  EXPECT_EQ(I32(out, 8 * 19), 1);  // row 20 is hidden: its type is taken, its value kept
  EXPECT_EQ(I32(out, 8 * 19 + 4), 19);
  EXPECT_TRUE(std::equal(out.begin() + 256, out.end(), links.begin() + 256));  // entries 33 to 64
}

TEST(MarlinTitlePosition, PlacesByEighths8192AndWritesBothBlocksBack) {
  Bytes record = RandomBlock(360, 30, 0);
  SetI32(record, 224 + 8, 4096);
  SetI32(record, 224 + 12, 4096);
  record[224 + 25] = 1;
  SetI32(record, 252 + 8, 8000);
  SetI32(record, 252 + 12, 8100);
  record[252 + 25] = 0;
  SetText(record, 280, "CAM1");
  const Bytes seed = record;
  {
    CTitlePositionDlg d(record);
    d.show();
    const QRect inner = d.Inner();
    EXPECT_EQ(inner.left(), 10);
    EXPECT_EQ(d.height() - 1 - inner.bottom(), 50);
    // 4096/4096: half the inner width and height, from the dialog's corner.
    EXPECT_EQ(d.TitleLabel()->geometry(), QRect(inner.width() / 2, inner.height() / 2, 64, 24));
    EXPECT_FALSE(d.StampLabel()->isVisibleTo(&d));
    // Too near the bottom: 24 pixels above the inner bottom edge.
    EXPECT_EQ(d.StampLabel()->geometry().bottom(), inner.bottom());
    d.TitleLabel()->move(inner.left(), inner.top());
    d.done(QDialog::Rejected);
    EXPECT_EQ(I32(record, 224 + 8), 10 * 8192 / inner.width());
    EXPECT_EQ(I32(record, 224 + 12), 10 * 8192 / inner.height());
  }
  // Only the two positions moved; every other byte of the record is as it was.
  EXPECT_TRUE(OnlyChangedIn(seed, record, {{224 + 8, 8}, {252 + 8, 8}}));
}

// From an alarm page under "All" both dialogs change entry 0 only (the page's own save then
// writes what "All" shows).
TEST_F(ConfigTest, AlarmPageDialogsUnderAllChangeTheFirstEntry) {
  Start();
  LoginOk();
  dlg_->SelectTab(5);
  auto* alarm = Page<CAlarmConfigPage>(5);
  alarm->ShowSubPage(1);
  CAlarmFamilyPage* motion = alarm->Family(1);
  motion->List()->setCurrentIndex(motion->List()->count() - 1);  // "All"
  Ctl<QCheckBox>(motion, 1037)->click();                         // the buttons follow the enable box
  SetDialogRunner([](QDialog& d) {
    if (auto* period = dynamic_cast<CTimePeriodDlg*>(&d)) {
      Ctl<QComboBox>(period, 1034)->setCurrentIndex(0);
      Ctl<QCheckBox>(period, 1037)->click();
      period->Ok();
    } else if (auto* ptz = dynamic_cast<CPtzLinkageDlg*>(&d)) {
      Ctl<QComboBox>(ptz, CPtzLinkageDlg::TypeId(1))->setCurrentIndex(3);
      ptz->Ok();
    }
    return d.result();
  });
  Ctl<QPushButton>(motion, 1516)->click();
  Ctl<QPushButton>(motion, 1403)->click();
  SetDialogRunner({});
  const uint32_t L = motion->Member().linkage;
  const auto& entries = motion->Entries();
  EXPECT_EQ(I32(entries[0], L + 604), 1);  // Sunday, section 1 active
  EXPECT_EQ(I32(entries[0], L + 92), 3);   // channel 1 calls a pattern
  EXPECT_EQ(I32(entries[1], L + 604), 0);
  EXPECT_EQ(I32(entries[1], L + 92), 0);
}

}  // namespace
}  // namespace marlin::test
