/*
 * Shows one small frameless window while work is running, as a picture above a text, a picture
 * beside a text, or a text above a progress bar. ShowWaitForm creates the single form when needed,
 * lays it out through ShowKind on each showing call and deletes it on hiding; the text and step
 * functions do nothing while no form exists. Colour and picture are kept outside the form, so they
 * outlive it and take effect at the next ShowKind.
 */
#include "client/core/widgets/WaitForm.h"

#include <QApplication>
#include <QScreen>
#include <filesystem>

#include "client/core/Translation.h"
#include "client/core/widgets/UIData.h"

namespace corvel {

namespace {

constexpr int kDesignedWidth = 170;
constexpr int kDesignedHeight = 104;
constexpr int kWideWidth = 280;
constexpr int kWideHeight = 65;
constexpr int kPictureSize = 32;
constexpr int kBarHeight = 12;
constexpr int kTextMargin = 10;
constexpr int kAlpha = 210;
constexpr int kAnimationSpeed = 500;  // per cent of the picture's own timing

// GUI thread.
TfrmWaitForm* g_form = nullptr;
TColor g_color = 0x1E1E1E;
std::string g_picture;

QString PictureFile() {
  if (!g_picture.empty()) return QString::fromStdString(g_picture);
  return QString::fromStdString((std::filesystem::path(CurrentSkinFolder()) / "Waiting.gif").string());
}

}  // namespace

TfrmWaitForm::TfrmWaitForm()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  // Together with the window flags this leaves the keyboard focus where it is, so typing still
  // goes to the window in use.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setWindowOpacity(kAlpha / 255.0);
  resize(kDesignedWidth, kDesignedHeight);
  QFont form_font = font();
  form_font.setPixelSize(12);
  setFont(form_font);
  pnGIF = new QWidget(this);
  pnGIF->setGeometry(0, 0, kDesignedWidth, kDesignedHeight);
  shp1 = new QWidget(this);
  shp1->setAutoFillBackground(true);
  ani1 = new QLabel(this);
  ani1->setGeometry(0, 0, kPictureSize, kPictureSize);
  lbText = new QLabel(QString::fromStdString(corvel::TranslateText("正在处理数据，请稍等...")), this);
  pbMain = new QProgressBar(this);
  pbMain->setTextVisible(false);
  pbMain->hide();
  for (QWidget* w : {static_cast<QWidget*>(ani1), static_cast<QWidget*>(lbText), static_cast<QWidget*>(pbMain)})
    w->setFocusPolicy(Qt::NoFocus);
  Movie = new QMovie(this);
  skinpack_ = compat::Library::Load("Skinpack.dll");
}

TfrmWaitForm::~TfrmWaitForm() = default;

void TfrmWaitForm::ShowKind(QWidget* owner, int kind, int max_steps) {
  Owner = owner;
  // The panel is hidden and serves as a measure: the code below places the picture, the text and
  // the bar by its size.
  pnGIF->hide();
  QPalette palette = shp1->palette();
  palette.setColor(QPalette::Window, ToQColor(g_color));
  shp1->setPalette(palette);
  lbText->setStyleSheet(QStringLiteral("color: white"));
  Movie->stop();
  Movie->setFileName(PictureFile());
  // Set before the resize calls below, because resizeEvent decides by Kind whether to move the
  // picture.
  Kind = kind;
  Movie->setSpeed(kAnimationSpeed);
  ani1->setMovie(Movie);
  // The first frame must be decoded before its size is known. If the picture does not load, the
  // label keeps its former size, at first 32 by 32.
  Movie->jumpToFrame(0);
  if (Movie->frameRect().isValid()) ani1->resize(Movie->frameRect().size());
  Movie->start();

  const int text_height = lbText->fontMetrics().height();
  lbText->setAlignment(kind == 0 ? Qt::AlignHCenter | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
  if (kind == 1 || kind == 2) {
    resize(kWideWidth, kWideHeight);
    pnGIF->setGeometry(rect());
  } else {
    // The panel keeps its designed size for this kind (a wider kind before it stretched it).
    pnGIF->setGeometry(0, 0, kDesignedWidth, kDesignedHeight);
    resize(pnGIF->size());
  }
  if (kind == 1) {
    ani1->show();
    // With a 32-pixel picture the top is (65 - 32) / 2 = 16; the text starts at 30 + 32 + 16 = 78
    // and is 280 - 78 - 10 = 192 wide.
    ani1->move(30, (pnGIF->height() - ani1->height()) / 2);
    lbText->setGeometry(ani1->x() + ani1->width() + 16, (pnGIF->height() - text_height) / 2,
                        width() - (ani1->x() + ani1->width() + 16) - kTextMargin, text_height);
    pbMain->hide();
  } else if (kind == 2) {
    ani1->hide();
    // Text and bar are centred as a pair: for a text 16 pixels high the top is (65 - 12 - 16 - 4)
    // / 2 = 16, and FitBar puts the bar at 16 + 16 + 6 = 38.
    lbText->setGeometry(kTextMargin, (pnGIF->height() - kBarHeight - text_height - 4) / 2, width() - 2 * kTextMargin,
                        text_height);
    pbMain->setRange(0, max_steps);
    pbMain->setValue(0);
    pbMain->show();
    FitBar();
  } else {
    ani1->show();
    lbText->setGeometry(4, ani1->y() + ani1->height() + 8, width() - 8, text_height);
    pbMain->hide();
  }
  shp1->setGeometry(rect());
  shp1->lower();
  Centre();
  show();
  raise();
}

void TfrmWaitForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  shp1->setGeometry(rect());
  // Keeps the picture centred as SetText changes the width; a 32-pixel picture in the 170-pixel
  // form lies at 69, 26.
  if (Kind == 0) ani1->move((width() - ani1->width()) / 2, (kDesignedHeight - ani1->height()) / 2 - 10);
}

void TfrmWaitForm::FitBar() {
  pbMain->setGeometry(lbText->x(), lbText->y() + lbText->height() + 6, pnGIF->width() - 2 * lbText->x(), kBarHeight);
}

void TfrmWaitForm::Centre() {
  QPoint centre;
  if (Owner != nullptr) {
    centre = Owner->mapToGlobal(QPoint(Owner->width() / 2, Owner->height() / 2));
  } else {
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    centre = screen->geometry().center();
  }
  move(centre - QPoint(width() / 2, height() / 2));
}

void TfrmWaitForm::SetText(const std::string& caption, const std::string& text) {
  if (!caption.empty()) setWindowTitle(QString::fromStdString(caption));
  if (text.empty()) return;
  const QString t = QString::fromStdString(text);
  const int text_width = lbText->fontMetrics().horizontalAdvance(t);
  int reserve = 0;
  if (Kind == 0) reserve = 4;
  if (Kind == 1 && ani1->isVisibleTo(this)) reserve = ani1->x() + ani1->width();
  const int old_width = width();
  if (width() - reserve < text_width) {
    lbText->resize(text_width + 10, lbText->height());
    resize(reserve + text_width + 20, height());
  } else {
    resize(kWideWidth, height());
  }
  lbText->setText(t);
  // What depends on the width is redone only when it changed. The panel comes first, because
  // FitBar measures it.
  if (width() != old_width) {
    pnGIF->setGeometry(rect());
    if (Kind == 0) lbText->resize(width() - 8, lbText->height());
    Centre();
    if (Kind == 2) FitBar();
  }
  // Painted at once instead of through a queued update, so the new text appears even while the GUI
  // thread is busy and does not return to its event loop.
  lbText->repaint();
}

void TfrmWaitForm::Step(int n) {
  // QProgressBar ignores a value above its maximum, so the sum is limited: 9 of 10 plus 3 becomes
  // 10, where an unlimited 12 would leave the bar at 9.
  pbMain->setValue(std::min(pbMain->maximum(), pbMain->value() + n));
}

TfrmWaitForm* WaitForm() {
  return g_form;
}

void ShowWaitForm(bool Show, QWidget* OwnerControl, int Kind, int MaxSteps) {
  if (!Show) {
    delete g_form;
    g_form = nullptr;
    return;
  }
  if (g_form == nullptr) g_form = new TfrmWaitForm;
  // A form that is still open is reused and keeps its last text, which ShowKind does not reset.
  g_form->ShowKind(OwnerControl, Kind, MaxSteps);
}

void SetWaitFormText(const std::string& Caption, const std::string& Text) {
  if (g_form != nullptr) g_form->SetText(Caption, Text);
}

void StepWaitForm(int N) {
  if (g_form != nullptr) g_form->Step(N);
}

void SetWaitFormColor(TColor color) {
  g_color = color;
}

void SetWaitFormPicture(const std::string& gif_file) {
  g_picture = gif_file;
}

}  // namespace corvel
