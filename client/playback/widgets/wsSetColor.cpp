/*
 * Shows four colour values as bars with number labels and hands the user's changes to the owner
 * through one callback. A bar's OnChange runs BarChange, which rewrites all four labels from the
 * bars and then calls OnColorChange; values coming from the owner go through Set, which touches
 * one bar and its label. The callback carries no values, so the receiver reads them back through
 * the getters.
 */
#include "client/playback/widgets/wsSetColor.h"

#include <QResizeEvent>

#include "client/core/Translation.h"
#include "client/core/widgets/TranslationWidgets.h"

namespace corvel {

namespace {

constexpr int kColumnWidth = 40;
constexpr int kBarHeight = 120;

QString Text(const char* text) {
  return QString::fromStdString(TranslateText(text));
}

}  // namespace

TfrmSetColor::TfrmSetColor(QWidget* parent) : QFrame(parent) {
  resize(4 * kColumnWidth + 20, kBarHeight + 90);
  gbVideo = new QFrame(this);
  gbVideo->resize(4 * kColumnWidth, kBarHeight + 80);
  // Holds the addresses of the member pointers, since the widgets do not exist yet; the loop below
  // fills the members through them.
  struct Column {
    QLabel** icon;
    const char* hint;
    const char* mark;
    QLabel** value;
    TTrackBar** bar;
    int tag;
  };
  const Column columns[] = {
      {&imgB, "Brightness", "B", &Edit2, &sbBright, 101},
      {&imgC, "Contrast", "C", &Edit1, &sbContrast, 100},
      {&imgS, "Saturation", "S", &Edit3, &sbSaturation, 102},
      {&imgH, "Chroma", "H", &Edit4, &sbColor, 103},
  };
  int x = 0;
  // OnChange is attached only once the bar has its range and position: BarChange reads all four
  // bars and labels, and those of later columns are still null here.
  for (const Column& c : columns) {
    *c.icon = new QLabel(QString::fromLatin1(c.mark), gbVideo);
    (*c.icon)->setToolTip(QString::fromLatin1(c.hint));
    (*c.icon)->setAlignment(Qt::AlignCenter);
    (*c.icon)->setGeometry(x, 0, kColumnWidth, 18);
    *c.value = new QLabel(QStringLiteral("50"), gbVideo);
    (*c.value)->setAlignment(Qt::AlignCenter);
    (*c.value)->setGeometry(x, 20, kColumnWidth, 18);
    *c.bar = new TTrackBar(Qt::Vertical, gbVideo);
    (*c.bar)->SetMin(0);
    (*c.bar)->SetMax(100);
    (*c.bar)->SetInverted(false);  // minimum at the bottom
    (*c.bar)->Tag = c.tag;
    (*c.bar)->SetPosition(50);
    (*c.bar)->setGeometry(x + (kColumnWidth - 20) / 2, 40, 20, kBarHeight);
    (*c.bar)->OnChange = [this](TTrackBar*) { BarChange(); };
    x += kColumnWidth;
  }
  lbDefault = new TKvLabel(gbVideo);
  lbDefault->SetCaption(QStringLiteral("Default"));
  lbDefault->SetButtonMode(true);
  lbDefault->setGeometry(0, kBarHeight + 50, 2 * kColumnWidth, 20);
  lbDefault->OnClick = [this](TKvLabel*) { lbDefaultClick(); };
  lbAppAll = new TKvLabel(gbVideo);
  lbAppAll->SetCaption(QStringLiteral("ApplyAll"));
  lbAppAll->setGeometry(2 * kColumnWidth, kBarHeight + 50, 2 * kColumnWidth, 20);
  lbAppAll->OnClick = [this](TKvLabel*) { lbAppAllClick(); };
  lbAppAll->hide();
  lbClose = new TKvLabel(gbVideo);
  lbClose->SetCaption(QString::fromStdString(TranslateText("关闭")));
  lbClose->hide();
  // Needs the four icons to exist; it replaces the untranslated hints set in the loop.
  Translate();
}

void TfrmSetColor::Translate() {
  imgB->setToolTip(Text("Brightness"));
  imgC->setToolTip(Text("Contrast"));
  imgS->setToolTip(Text("Saturation"));
  imgH->setToolTip(Text("Chroma"));
  LocalizeControl(this);
}

void TfrmSetColor::Set(TTrackBar* bar, QLabel* label, int value) {
  // The bar moves only when the message is handled, so a getter called right after this still
  // returns the old position while the label shows the new value.
  compat::PostMessage(bar->Handle(), TBM_SETPOS, 1, value);
  label->setText(QString::number(value));
}

void TfrmSetColor::BarChange() {
  // Each value shown as a byte, as the panel has always shown them.
  Edit2->setText(QString::number(static_cast<uint8_t>(sbBright->Position())));
  Edit1->setText(QString::number(static_cast<uint8_t>(sbContrast->Position())));
  Edit3->setText(QString::number(static_cast<uint8_t>(sbSaturation->Position())));
  Edit4->setText(QString::number(static_cast<uint8_t>(sbColor->Position())));
  if (OnColorChange) OnColorChange(this, 0);
}

void TfrmSetColor::lbDefaultClick() {
  for (TTrackBar* bar : {sbBright, sbContrast, sbSaturation, sbColor}) bar->SetPosition(50);
  // Called after all four bars are set, so this report finds 50 in each; it goes out even when
  // they stood there already.
  BarChange();
}

void TfrmSetColor::lbAppAllClick() {
  if (OnColorChange) OnColorChange(this, 1);
}

void TfrmSetColor::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // At the constructor's size, 180 by 210 around 160 by 200, this gives (10, 5). A smaller frame
  // gives negative offsets and cuts gbVideo off on both sides.
  gbVideo->move((width() - gbVideo->width()) / 2, (height() - gbVideo->height()) / 2);
}

}  // namespace corvel
