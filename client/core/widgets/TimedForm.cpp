/*
 * Builds and runs a frameless modal message box that can count down and then answer for the user.
 * The constructor lays out the widgets with built-in pictures, and ApplySkin replaces those the
 * skin folder supplies. Prepare then fills in one question, sizes and places the box and starts
 * the timer. Buttons, keys and the end of the count all finish through done(), whose number is the
 * answer: 1 for OK or Enter, 2 for Cancel or Escape, 0 for the close button. ShowTimedMessage ties
 * these steps together on the GUI thread.
 */
#include "client/core/widgets/TimedForm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <filesystem>

#include "client/core/Translation.h"
#include "client/core/widgets/BorderlessFrame.h"
#include "client/core/widgets/GuiThread.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitGuard.h"
#include "compat/debug.h"

namespace corvel {

namespace {

// The starting size; Prepare makes the box taller for a long message.
constexpr int kFormWidth = 347;
constexpr int kFormHeight = 141;
constexpr int kTitleHeight = 26;
constexpr int kMsgWidth = 236;
constexpr int kMsgHeight = 40;
// Ten ticks make a second. Prepare's Seconds * 10 and the ticks_ % 10 test in Timer1Timer rely on
// this, so change all three together.
constexpr int kTickMs = 100;
constexpr TColor kProgressColor = 0xF2CFB0;

QString Tr(const char* text) {
  return QString::fromStdString(TranslateText(text));
}

// The form's own button face, for a skin folder without button pictures: a bitmap, so the
// button draws its caption on it.
QImage OwnFace(int state) {
  // The size matches the geometry of btnOK and btnCancel. State 0 is the normal face, 1 the one
  // under the mouse, 2 the pressed one.
  QImage face(68, 26, QImage::Format_RGB32);
  const QColor top = state == 0 ? QColor(250, 252, 255) : state == 1 ? QColor(255, 255, 255) : QColor(214, 226, 240);
  const QColor bottom = state == 2 ? QColor(236, 242, 250) : QColor(206, 222, 240);
  QPainter p(&face);
  QLinearGradient g(0, 0, 0, 26);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(face.rect(), g);
  p.setPen(QColor(61, 149, 255));
  // A one-pixel pen draws the right and bottom edges one pixel outside the rectangle, so it is
  // shrunk to keep them on the image.
  p.drawRect(face.rect().adjusted(0, 0, -1, -1));
  return face;
}

// The form's own close glyph (20 x 20).
QImage OwnClose(int state) {
  QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
  // Only the backing changes with the state: none, then a faint white, then a stronger one when
  // pressed. The cross stays the same.
  image.fill(state == 0 ? Qt::transparent : QColor(255, 255, 255, state == 1 ? 60 : 110));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(6, 6, 14, 14);
  p.drawLine(14, 6, 6, 14);
  return image;
}

// Asks for 64 pixels; Image1 scales the picture to its 48 x 48 label.
QImage StandardIcon(QStyle::StandardPixmap which) {
  return QApplication::style()->standardIcon(which).pixmap(64, 64).toImage();
}

std::string InSkin(const char* name) {
  return (std::filesystem::path(CurrentSkinFolder()) / name).string();
}

}  // namespace

// The built-in pictures go in before FormCreate, whose ApplySkin overrides them one by one, so a
// partial skin still leaves every button with a face. FormCreate comes last because it uses the
// widgets made here.
TfrmTimedForm::TfrmTimedForm(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedSize(kFormWidth, kFormHeight);
  QFont form_font(QStringLiteral("宋体"));
  form_font.setPixelSize(12);
  setFont(form_font);

  pnTitle = new QWidget(this);
  pnTitle->setGeometry(0, 0, kFormWidth, kTitleHeight);
  imgBack = new QLabel(pnTitle);
  imgBack->setGeometry(pnTitle->rect());
  imgBack->setScaledContents(true);
  lbTitle = new QLabel(pnTitle);
  lbTitle->setGeometry(8, 0, kFormWidth - 40, kTitleHeight);
  QFont title_font = lbTitle->font();
  title_font.setBold(true);
  lbTitle->setFont(title_font);
  lbTitle->setStyleSheet(QStringLiteral("color: white"));
  btnClose = new TImgBtn(pnTitle);
  btnClose->setGeometry(kFormWidth - 24, 3, 20, 20);
  btnClose1 = new TImgBtn(this);
  btnClose1->setGeometry(kFormWidth - 24, kTitleHeight + 2, 20, 20);
  btnClose1->hide();

  Image1 = new QLabel(this);
  Image1->setGeometry(16, 38, 48, 48);
  Image1->setScaledContents(true);
  lbMsg = new QLabel(this);
  lbMsg->setGeometry(80, 40, kMsgWidth, kMsgHeight);
  lbMsg->setWordWrap(true);
  lbMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // The one-pixel line between message and buttons, at y = 104 just above the button panel at 105;
  // FormCreate puts the progress bar on it.
  shp2_ = QRect(1, 104, kFormWidth - 2, 1);
  pnButton = new QWidget(this);
  // The panel covers rows 105 to 139, which leaves row 140 and the outer columns free for the
  // border drawn in paintEvent.
  pnButton->setGeometry(1, 105, kFormWidth - 2, kFormHeight - 106);
  btnOK = new TImgBtn(pnButton);
  btnOK->setGeometry(186, 4, 68, 26);
  btnCancel = new TImgBtn(pnButton);
  btnCancel->setGeometry(262, 4, 68, 26);

  imgInf_ = StandardIcon(QStyle::SP_MessageBoxInformation);
  imgWar_ = StandardIcon(QStyle::SP_MessageBoxWarning);
  imgQue_ = StandardIcon(QStyle::SP_MessageBoxQuestion);
  imgErr_ = StandardIcon(QStyle::SP_MessageBoxCritical);
  for (TImgBtn* b : {btnOK, btnCancel}) {
    b->SetPic(TPicture::Bitmap(OwnFace(0)));
    b->SetPicOver(TPicture::Bitmap(OwnFace(1)));
    b->SetPicDown(TPicture::Bitmap(OwnFace(2)));
  }
  btnClose->SetPic(TPicture::Graphic(OwnClose(0)));
  btnClose->SetPicOver(TPicture::Graphic(OwnClose(1)));
  btnClose->SetPicDown(TPicture::Graphic(OwnClose(2)));
  btnClose1->SetPicBtn(btnClose);

  // These handlers fix the answer numbers. Timer1Timer calls the active button's handler as well,
  // so running out of time gives the same answer as a click.
  btnOK->OnClick = [this](TImgBtn*) { done(1); };
  btnCancel->OnClick = [this](TImgBtn*) { done(2); };
  btnClose->OnClick = [this](TImgBtn*) { done(0); };
  btnClose1->OnClick = [this](TImgBtn*) { done(0); };
  // The two labels cover the title strip and get its mouse events, so the form has to watch them
  // to be dragged.
  lbTitle->installEventFilter(this);
  imgBack->installEventFilter(this);
  connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  FormCreate();
}

void TfrmTimedForm::FormCreate() {
  lbTitle->setText(Tr("Prompt"));
  Timer1.setInterval(kTickMs);
  Progress = new TShapeProgress(this);
  Progress->setGeometry(shp2_);
  Progress->BackColor = kProgressColor;
  Progress->FadeR = 100;
  btnClose->setToolTip(Tr("Close"));
  // Set before ApplySkin, which replaces it when skin data is there.
  border_color_ = 0xFF953D;
  btnCancel->SetCaption(Tr("Cancel"));
  btnOK->SetCaption(Tr("OK"));
  LocalizeControl(this);
  ApplySkin();
}

// Without skin data the colours stay as they are. Pictures are loaded separately, so each may be
// present or missing on its own.
void TfrmTimedForm::ApplySkin() {
  if (const TUIData* skin = UIData(); skin != nullptr) {
    back_color_ = skin->MessageBoxColor;
    border_color_ = skin->FrameColor;
    lbTitle->setStyleSheet(QStringLiteral("color: %1").arg(ToQColor(skin->TitleFontColor).name()));
  }
  // Missing pictures leave the form's own.
  SkinTitleParts(imgBack, btnClose);
  // Repeated from the constructor because btnClose may just have been given other pictures.
  btnClose1->SetPicBtn(btnClose);
  TPicture face, face_hot, face_down;
  LoadPictureFile(face, InSkin("Normalbtn.bmp"));
  LoadPictureFile(face_hot, InSkin("Normalbtn1.bmp"));
  LoadPictureFile(face_down, InSkin("Normalbtn2.bmp"));
  for (TImgBtn* b : {btnOK, btnCancel}) {
    if (face.HasGraphic()) b->SetPic(face);
    if (face_hot.HasGraphic()) b->SetPicOver(face_hot);
    if (face_down.HasGraphic()) b->SetPicDown(face_down);
  }
  QImage question;
  LoadGraphicFile(question, InSkin("Question.png"));
  // Has to happen before Prepare, which copies the chosen picture into Image1.
  if (!question.isNull()) imgQue_ = question;
}

// Call it once for each form, before showing it: positions are moved relative to where they are,
// so a second call could shift them again. The icon step comes before measuring because it can
// widen the message.
void TfrmTimedForm::Prepare(const std::string& Text, const std::string& Title, int Seconds, int Layout, int Default,
                            int Icon, int Monitor) {
  // 1. The icon.
  if (Icon >= 1 && Icon <= 4) {
    // Icon 1 is information, 2 warning, 3 question and 4 error, hence the index Icon - 1.
    const QImage* pictures[] = {&imgInf_, &imgWar_, &imgQue_, &imgErr_};
    Image1->setPixmap(QPixmap::fromImage(*pictures[Icon - 1]));
  } else {
    Image1->setScaledContents(false);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    // The application icon is 32 pixels wide instead of 48, so the text gains the 16 left over: x
    // goes from 80 to 64 and the width from 236 to 252, with the right edge still at 316.
    lbMsg->setGeometry(lbMsg->x() - 16, lbMsg->y(), lbMsg->width() + 16, lbMsg->height());
  }
  // 2. The message; the box grows with it.
  const QString text = QString::fromStdString(Text);
  lbMsg->setText(text);
  // The height of 100000 is only a roomy bound; the label's width decides where the text wraps.
  const int needed =
      lbMsg->fontMetrics().boundingRect(QRect(0, 0, lbMsg->width(), 100000), Qt::TextWordWrap, text).height();
  if (needed > lbMsg->height()) {
    // A text needing 70 pixels gives d = 30: the form grows from 141 to 171, the progress line
    // moves to 134 and the button panel to 135.
    const int d = needed - lbMsg->height();
    lbMsg->resize(lbMsg->width(), needed);
    setFixedSize(width(), height() + d);
    Progress->move(Progress->x(), Progress->y() + d);
    pnButton->move(pnButton->x(), pnButton->y() + d);
  }
  // 3. Title and countdown.
  lbTitle->setText(QString::fromStdString(TranslateText(Title)));
  Remaining = Seconds;
  // The bar counts ticks, not seconds: 5 seconds give a maximum of 50.
  Progress->SetMax(Seconds * 10);
  // 4. The default button, lowered to the layout.
  DefaultButton = std::min(Default, Layout);
  // 5. The layout and the active button.
  const bool countdown = Seconds > 0;
  // The one button left is btnCancel with the word OK on it, so pressing it answers 2. Captions
  // are set here only without a countdown; with one, Timer1Timer writes them.
  if (Layout == 1) {
    btnOK->hide();
    ActiveButton = btnCancel;
    if (!countdown) btnCancel->SetCaption(Tr("OK"));
  } else if (Layout == 2) {
    ActiveButton = DefaultButton == 1 ? btnOK : btnCancel;
    if (!countdown) btnCancel->SetCaption(Tr("Cancel"));
  } else {
    ActiveButton = btnCancel;
  }
  // With Seconds at 0 or below no timer runs and the box waits for the user.
  if (countdown) {
    Timer1.start();
    // Called by hand so the caption shows the count at once. It counts as the first tick, so 5
    // seconds take 49 more from the timer, about 4.9 seconds.
    if (Layout == 1 || Layout == 2) Timer1Timer();
  }
  // 6. The place: a chosen monitor, else the owner window.
  const QList<QScreen*> screens = QGuiApplication::screens();
  QRect around;
  if (Monitor != 0 && screens.size() > 1 && Monitor < screens.size()) {
    around = screens[Monitor]->geometry();
  } else if (parentWidget() != nullptr) {
    around = parentWidget()->window()->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
    around = screen->availableGeometry();
  }
  // Done last, since centring needs the final height. With no rectangle found the position is left
  // alone.
  if (!around.isNull()) move(around.center() - QPoint(width() / 2, height() / 2));
}

// The word shown beside the count. With DefaultButton 0 it follows the layout: Cancel when both
// buttons are there, OK when btnOK is hidden. isVisibleTo is needed because the first tick runs
// before the form is shown, when isVisible would be false for both.
QString TfrmTimedForm::ActiveWord() const {
  if (DefaultButton == 1) return Tr("OK");
  if (DefaultButton == 2) return Tr("Cancel");
  return btnOK->isVisibleTo(const_cast<TfrmTimedForm*>(this)) ? Tr("Cancel") : Tr("OK");
}

// For 3 seconds the caption shows (3) up to tick 9, (2) from tick 10, (1) from tick 20, and tick
// 30 ends the count.
void TfrmTimedForm::Timer1Timer() {
  ++ticks_;
  Progress->SetPosition(Progress->Position + 1);
  if (ticks_ % 10 == 0) {
    --Remaining;
    if (Remaining <= 0) {
      Remaining = 0;
      // Stopped before the click, so no further tick can answer a second time.
      Timer1.stop();
      if (ActiveButton != nullptr) ActiveButton->SetCaption(ActiveWord() + QStringLiteral("(0)"));
      if (ActiveButton != nullptr && ActiveButton->OnClick) ActiveButton->OnClick(ActiveButton);
      return;
    }
  }
  if (ActiveButton != nullptr) ActiveButton->SetCaption(ActiveWord() + QStringLiteral("(%1)").arg(Remaining));
}

void TfrmTimedForm::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape answer on release; the dialog's own handling would reject at the press.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfrmTimedForm::keyReleaseEvent(QKeyEvent* event) {
  // A held key can send repeated releases; only the real one answers.
  if (!event->isAutoRepeat()) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      // Enter gives 1 whichever button is active, so it can differ from what the countdown would
      // answer.
      done(1);
      return;
    }
    if (event->key() == Qt::Key_Escape) {
      done(2);
      return;
    }
  }
  QDialog::keyReleaseEvent(event);
}

void TfrmTimedForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(back_color_));
  p.setPen(ToQColor(border_color_));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool TfrmTimedForm::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if ((watched == lbTitle || watched == imgBack) &&
      (t == QEvent::MouseButtonPress || t == QEvent::MouseMove || t == QEvent::MouseButtonRelease)) {
    auto* mouse = static_cast<QMouseEvent*>(event);  // only a mouse event is one
    if (t == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
      // The window system moves the window where it can; elsewhere the box follows the mouse.
      dragging_ = windowHandle() == nullptr || !windowHandle()->startSystemMove();
      // The mouse's offset from the window corner: pressed at (510, 310) on a box at (500, 300) it
      // is (10, 10), and a move to (530, 320) puts the box at (520, 310).
      drag_from_ = mouse->globalPosition().toPoint() - pos();
      return true;
    }
    if (t == QEvent::MouseMove && dragging_) {
      move(mouse->globalPosition().toPoint() - drag_from_);
      return true;
    }
    // Not consumed, so the label still gets its release.
    if (t == QEvent::MouseButtonRelease) dragging_ = false;
  }
  return QDialog::eventFilter(watched, event);
}

int ShowTimedMessage(const std::string& Text, const std::string& Title, int Seconds, int Layout, int DefaultButton,
                     int Icon, int Monitor) {
  // The closure copies its arguments, and the form lives on the GUI thread's stack until the modal
  // loop ends. If the closure never runs, CallOnGui gives 0, the same as a closed box.
  return CallOnGui([=] {
    TfrmTimedForm form(QApplication::activeWindow());
    form.Prepare(Text, Title, Seconds, Layout, DefaultButton, Icon, Monitor);
    // Once it shows (the first pass of its own loop), on the debug output: a test driving the
    // program with the window system's keyboard answers it then, not after a guessed while.
    QTimer::singleShot(0, &form, [Text] { compat::OutputDebugString("[QVT] question shown: " + Text + "\n"); });
    return ExecModal(&form);
  });
}

}  // namespace corvel
