// Captions as the operator reads them: in English and in Chinese, at 1600 x 900 and at the
// window's own size, every visible label, check box, radio button and push button of the main
// window, the settings hub's pages, the log page and the playback page is at least as wide as its
// text in its own font (with the style's indicator and margins), so no caption is cut. The top bar
// keeps its figures whole and its logo in place when a status text shows.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>

#include "client/admin/setup/unAllSetup.h"
#include "client/core/Translation.h"
#include "client/main/MainEvents.h"
#include "client/main/MainFrame.h"
#include "client/main/widgets/tests/MainWindowFixture.h"

namespace {

using namespace corvel::test::mainwindow;
using corvel::mainwnd::kPageLog;
using corvel::mainwnd::kPagePlayer;
using corvel::mainwnd::kPageSetup;

// The widest line of a caption as it is drawn: a mnemonic's "&" is not shown.
int TextWidth(const QFontMetrics& fm, QString text, bool mnemonic) {
  if (mnemonic) text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
  int widest = 0;
  for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
  return widest;
}

// The width a control needs to show its whole caption; 0 for controls without a plain caption.
int NeededWidth(const QWidget* w) {
  const QFontMetrics fm = w->fontMetrics();
  const QStyle* style = w->style();
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->text().isEmpty() || label->wordWrap() || Qt::mightBeRichText(label->text())) return 0;
    const QMargins m = label->contentsMargins();
    return TextWidth(fm, label->text(), false) + m.left() + m.right() + 2 * label->margin();
  }
  const auto* button = qobject_cast<const QAbstractButton*>(w);
  if (button == nullptr || button->text().isEmpty()) return 0;
  if (const auto* tool = qobject_cast<const QToolButton*>(w)) {
    if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) return 0;
  }
  const int text = TextWidth(fm, button->text(), true);
  if (qobject_cast<const QCheckBox*>(w) != nullptr) {
    return text + style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
           style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
  }
  if (qobject_cast<const QRadioButton*>(w) != nullptr) {
    return text + style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, w) +
           style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, w);
  }
  if (qobject_cast<const QPushButton*>(w) != nullptr) {
    return text + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
  }
  return text;
}

// Every visible control under root whose caption does not fit, as "name 'text' width < needed".
QStringList CutCaptions(QWidget* root) {
  QStringList cut;
  QList<QWidget*> all = root->findChildren<QWidget*>();
  for (QWidget* w : all) {
    if (!w->isVisible() || w->window() != root->window()) continue;
    const int needed = NeededWidth(w);
    if (needed == 0 || w->width() >= needed) continue;
    const auto* label = qobject_cast<const QLabel*>(w);
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    const QString text = label != nullptr ? label->text() : button->text();
    cut << QStringLiteral("%1 %2 '%3' %4 < %5")
               .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text)
               .arg(w->width())
               .arg(needed);
  }
  // A label's text that runs under a control beside it is cut as well.
  for (QWidget* w : all) {
    const auto* label = qobject_cast<const QLabel*>(w);
    if (label == nullptr || !w->isVisible() || w->window() != root->window()) continue;
    const int needed = NeededWidth(w);
    if (needed == 0 || w->parentWidget() == nullptr) continue;
    QRect text = w->geometry();
    if ((label->alignment() & Qt::AlignHorizontal_Mask) == Qt::AlignLeft || label->alignment() == Qt::AlignLeading)
      text.setWidth(std::min(text.width(), needed));
    for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other == w || !other->isVisible() || qobject_cast<QLabel*>(other) != nullptr) continue;
      if (!other->geometry().intersects(text)) continue;
      if (other->geometry().contains(w->geometry())) continue;  // a label on a panel or a button
      cut << QStringLiteral("%1 '%2' under %3").arg(w->objectName(), label->text(), other->objectName());
    }
  }
  return cut;
}

// Where every visible control of the window stands and what it shows.
QStringList Placement(QWidget* root) {
  QStringList out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    const auto* label = qobject_cast<const QLabel*>(w);
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    const QRect g = w->geometry();
    out << QStringLiteral("%1 %2,%3 %4x%5 %6")
               .arg(w->objectName())
               .arg(g.x())
               .arg(g.y())
               .arg(g.width())
               .arg(g.height())
               .arg(label != nullptr    ? label->text()
                    : button != nullptr ? button->text()
                                        : QString());
  }
  return out;
}

class Captions : public MainWindow {
 protected:
  // The window at rest: its device logged in (what it shows changes when that happens) and two
  // passes of the event loop, zero timers and layouts included, that move and change nothing.
  // A loaded machine only takes longer to get there.
  void Settle() {
    ASSERT_TRUE(Until([&] { return window_->Devices()->FindDevice(ep_.address, ep_.port)->Active.load(); }, 30000));
    QStringList before;
    ASSERT_TRUE(Until(
        [&] {
          QApplication::sendPostedEvents();
          QApplication::processEvents();
          QStringList now = Placement(window_.get());
          const bool same = now == before;
          before = std::move(now);
          return same;
        },
        30000))
        << "the window never came to rest";
  }
  void TearDown() override {
    MainWindow::TearDown();
    corvel::CurrentLanguage = saved_;
    corvel::ResetTranslationTable();
  }
  void UseLanguage(const char* language) {
    corvel::CurrentLanguage = language;
    corvel::ResetTranslationTable();
  }
  // The cut captions of every page the window shows, page by page.
  QStringList CutOnEveryPage() {
    QStringList cut;
    // Each sheet of a page's stacks and tabs in turn, as the operator opens them.
    auto take = [&](const QString& page) {
      Settle();
      for (const QString& c : CutCaptions(window_.get())) cut << page + ": " + c;
      for (QStackedWidget* stack : window_->findChildren<QStackedWidget*>()) {
        if (!stack->isVisible()) continue;
        const int shown = stack->currentIndex();
        for (int i = 0; i < stack->count(); ++i) {
          if (i == shown) continue;
          stack->setCurrentIndex(i);
          Settle();
          for (const QString& c : CutCaptions(stack->widget(i))) {
            cut << QStringLiteral("%1 %2[%3]: %4").arg(page, stack->parentWidget()->objectName()).arg(i).arg(c);
          }
        }
        stack->setCurrentIndex(shown);
      }
      cut.removeDuplicates();
    };
    // The PTZ panel's preset and cruise panel, which its button opens over the panel.
    for (QWidget* adv : window_->findChildren<QWidget*>("pnAdv")) adv->show();
    take(QStringLiteral("main"));
    window_->SwitchPage(nullptr, kPageSetup);
    auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
    if (hub == nullptr) {
      cut << QStringLiteral("no settings hub");
    } else {
      for (int page = 0; page < TfrmAllSetup::PageCount; ++page) {
        hub->OpenPage(static_cast<TfrmAllSetup::TPage>(page));
        take(QStringLiteral("hub page %1").arg(page));
      }
    }
    window_->SwitchPage(nullptr, kPageLog);
    take(QStringLiteral("log"));
    window_->SwitchPage(nullptr, kPagePlayer);
    take(QStringLiteral("playback"));
    return cut;
  }

  const std::string saved_ = corvel::CurrentLanguage;
};

TEST_F(Captions, EveryVisibleCaptionIsWholeInEnglishAndChineseAtBothSizes) {
  for (const char* language : {"eng", "chs"}) {
    for (const bool large : {true, false}) {
      SCOPED_TRACE(std::string(language) + (large ? " 1600x900" : " own size"));
      UseLanguage(language);
      Make(6, !large);
      if (large) window_->resize(1600, 900);
      QApplication::processEvents();
      const QStringList cut = CutOnEveryPage();
      EXPECT_TRUE(cut.isEmpty()) << cut.size() << " cut:\n" << cut.join('\n').toStdString();
      window_.reset();
    }
  }
}

// The logo is whole at 1600 x 900 and in the smallest window (1050), its picture holds its
// whole subtitle (no ink in its last column), a status text never takes its room, and the
// clock's widest figures are whole at both sizes.
TEST_F(Captions, TheTopBarKeepsItsFiguresWholeAndItsLogoWhenAStatusShows) {
  for (const auto& [language, large] : {std::pair{"eng", true}, std::pair{"eng", false}, std::pair{"chs", false}}) {
    SCOPED_TRACE(std::string(language) + (large ? " 1600x900" : " own size"));
    UseLanguage(language);
    Make(6, !large);
    if (large) window_->resize(1600, 900);
    QApplication::processEvents();
    auto* title = window_->findChild<QLabel*>("imgTitle");
    auto* state = window_->findChild<QLabel*>("lbState");
    auto* timer = window_->findChild<QLabel*>("lbTimer");
    auto* warning = window_->findChild<QLabel*>("lbWarning");
    ASSERT_TRUE(title && state && timer && warning);
    const int logo = title->pixmap().width();
    ASSERT_GT(logo, 0);
    // The widest figures the clock shows: full loads, and a Wednesday's clock.
    state->setText(QString::fromStdString(corvel::mainwnd::TMainClock::StateText(100, 100, 100)));
    timer->setText(QString::fromStdString(corvel::mainwnd::TMainClock::TimerText(1798066799)));  // 2026-12-23
    QApplication::processEvents();
    const int title_before = title->width();
    EXPECT_GE(title_before, logo) << "the window is " << window_->width() << " wide";
    const QImage picture = title->pixmap().toImage();
    int ink = 0;
    for (int y = 0; y < picture.height(); ++y) ink += qAlpha(picture.pixel(picture.width() - 1, y)) > 0;
    EXPECT_EQ(ink, 0) << "the subtitle runs to the picture's edge";
    warning->setText(QStringLiteral("The record drive is full, the oldest files are being overwritten"));
    warning->show();
    QApplication::processEvents();
    EXPECT_EQ(title->width(), title_before) << "the window is " << window_->width() << " wide";
    for (QLabel* l : {state, timer}) {
      EXPECT_GE(l->width(), NeededWidth(l)) << l->objectName().toStdString() << " '" << l->text().toStdString() << "'";
    }
    window_.reset();
  }
}

}  // namespace
