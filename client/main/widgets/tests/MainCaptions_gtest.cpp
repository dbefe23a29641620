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
#include "client/controls/KvStdCtrls.h"
#include "client/core/Translation.h"
#include "client/main/MainEvents.h"
#include "client/main/MainFrame.h"
#include "client/main/widgets/tests/MainWindowFixture.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPlayerTool.h"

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

// The picture buttons' captions as they are drawn (a face wider than its caption's box by 4
// pixels holds it in the button's own font, else the caption is drawn smaller or cut), and the
// controls of one panel that run into each other: under root, every visible picture button whose
// caption does not fit and every two visible controls side by side that overlap.
QStringList CutPictureButtons(QWidget* root) {
  QStringList cut;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    auto* b = dynamic_cast<corvel::TImgBtn*>(w);
    if (b == nullptr || !b->isVisible() || b->Caption().isEmpty()) continue;
    const int needed = QFontMetrics(b->font()).boundingRect(b->Caption()).width() + 4;
    if (b->width() < needed)
      cut << QStringLiteral("%1 '%2' %3 < %4").arg(b->objectName(), b->Caption()).arg(b->width()).arg(needed);
    if (b->parentWidget() != nullptr && !QRect(QPoint(0, 0), b->parentWidget()->size()).contains(b->geometry()))
      cut << QStringLiteral("%1 '%2' off its panel").arg(b->objectName(), b->Caption());
  }
  QList<QWidget*> panels = root->findChildren<QWidget*>();
  panels << root;
  for (QWidget* panel : panels) {
    QList<QWidget*> shown;
    for (QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->isVisible() && !w->isWindow()) shown << w;
    for (int i = 0; i < shown.size(); ++i) {
      for (int j = i + 1; j < shown.size(); ++j) {
        const bool picture = dynamic_cast<corvel::TImgBtn*>(shown[i]) || dynamic_cast<corvel::TImgBtn*>(shown[j]);
        if (!picture || !shown[i]->geometry().intersects(shown[j]->geometry())) continue;
        if (shown[i]->geometry().contains(shown[j]->geometry()) || shown[j]->geometry().contains(shown[i]->geometry()))
          continue;  // a control on a panel
        const auto name = [](QWidget* w) {
          auto* b = dynamic_cast<corvel::TImgBtn*>(w);
          return w->objectName() + " '" + (b ? b->Caption() : QString()) + "'";
        };
        cut << QStringLiteral("%1 overlaps %2").arg(name(shown[i]), name(shown[j]));
      }
    }
  }
  return cut;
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

// At the window's own size (1050 x 666), in each language: the top bar's logo whole; every
// picture button of the top bar, the playback page and the log page with its whole caption and
// over no other control; the play-time label, in the widest time it shows, beside the buttons and
// not under them, for a found recording and for a file from disk; the 24-hour ruler's labels
// whole, apart and as many as fit.
TEST_F(Captions, TheTopBarThePlaybackAndTheLogPagesShowEveryCaptionWholeAtTheSmallestSizeInEveryLanguage) {
  for (const char* language : {"chs", "cht", "eng", "vi"}) {
    SCOPED_TRACE(language);
    UseLanguage(language);
    Make(6, true);
    QApplication::processEvents();
    ASSERT_EQ(window_->size(), QSize(1050, 666));
    Settle();
    QStringList cut;
    auto* top = window_->findChild<QWidget*>("pnTopBar");
    auto* title = window_->findChild<QLabel*>("imgTitle");
    ASSERT_TRUE(top && title);
    // The figures at their widest: full loads, a Wednesday's clock.
    for (const auto& [name, text] :
         {std::pair{"lbState", QString::fromStdString(corvel::mainwnd::TMainClock::StateText(100, 100, 100))},
          {"lbTimer", QString::fromStdString(corvel::mainwnd::TMainClock::TimerText(1798066799))}}) {
      auto* figure = window_->findChild<QLabel*>(name);
      ASSERT_NE(figure, nullptr) << name;
      figure->setText(text);
    }
    QApplication::processEvents();
    for (const QString& c : CutCaptions(top)) cut << "top bar: " + c;
    if (title->width() < title->pixmap().width())
      cut << QStringLiteral("imgTitle %1 < its picture's %2").arg(title->width()).arg(title->pixmap().width());
    for (const QString& c : CutPictureButtons(top)) cut << "top bar: " + c;

    window_->SwitchPage(nullptr, kPagePlayer);
    Settle();
    auto* player = dynamic_cast<corvel::TfrmLocalPlayer*>(window_->PageWindow());
    ASSERT_NE(player, nullptr);
    for (const QString& c : CutPictureButtons(player)) cut << "playback: " + c;
    // The play button's other look is as wide.
    player->btnPlay->SetCaption(QString::fromStdString(corvel::TranslateText("Pause")));
    for (const QString& c : CutPictureButtons(player->pnPlayToolBar)) cut << "playback, pause look: " + c;
    // The time of a found recording, then a file's played and whole lengths beside its progress bar.
    const auto time_label = [&](const QString& text, bool file) {
      player->tbProcess->setVisible(file);
      player->lbPos->setText(text);
      player->lbPos->show();
      QResizeEvent again(player->size(), player->size());
      QApplication::sendEvent(player, &again);
      QApplication::processEvents();
      for (const QString& c : CutCaptions(player->pnPlayToolBar)) cut << "playback, " + text + ": " + c;
      for (const QString& c : CutPictureButtons(player->pnPlayToolBar)) cut << "playback, " + text + ": " + c;
    };
    time_label(QStringLiteral("23:59:59"), false);
    time_label(QStringLiteral("00:59:59/01:00:00"), true);
    const auto labels = player->dgFileTimeBar->HourLabels();
    EXPECT_GE(labels.size(), 4u);
    const QFontMetrics fm = player->dgFileTimeBar->fontMetrics();
    for (size_t i = 0; i < labels.size(); ++i) {
      const auto& [box, text] = labels[i];
      if (box.width() < fm.horizontalAdvance(text) || box.right() >= player->dgFileTimeBar->width())
        cut << QStringLiteral("ruler '%1' %2 < %3").arg(text).arg(box.width()).arg(fm.horizontalAdvance(text));
      if (i > 0 && box.left() <= labels[i - 1].first.right())
        cut << QStringLiteral("ruler '%1' runs into '%2'").arg(text, labels[i - 1].second);
    }

    window_->SwitchPage(nullptr, kPageLog);
    Settle();
    for (const QString& c : CutPictureButtons(window_->PageWindow())) cut << "log: " + c;
    EXPECT_TRUE(cut.isEmpty()) << cut.size() << " cut:\n" << cut.join('\n').toStdString();
    window_.reset();
  }
}

}  // namespace
