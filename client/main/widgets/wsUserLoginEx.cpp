/*
 * Builds the login dialog from hand-placed widgets and painted pictures, checks what was typed
 * against the user list and ends with accept or reject. Enter's release and the login button both
 * lead to btnLoginClick, which reads the fields through the typed flags, calls TryLogin and counts
 * refusals. Those flags tell real input from a placeholder: the textChanged handlers set them,
 * while the placeholder code blocks that signal. The soft keyboard is a separate window made at
 * its first use; moving or ending the dialog closes it, and only the destructor frees it.
 */
#include "client/main/widgets/wsUserLoginEx.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSignalBlocker>
#include <QWindow>

#include "client/controls/KvStdCtrls.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/main/widgets/SoftKeyBoard.h"
#include "compat/qt/WidgetHandle.h"

namespace corvel {
namespace {

// The decimal is the same colour with blue in the high byte: 198 * 65536 + 132 * 256 + 43 =
// 13009963.
const QColor kFrameColor(43, 132, 198);  // the one-pixel frame, 13009963

// The parent owns the label, so the pointers kept by the dialog are never deleted by hand.
QLabel* Picture(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setGeometry(x, y, w, h);
  return l;
}

// The pictures of the dialog's own parts: the field frames and their icons, the user picture,
// the keyboard icon, the close and login buttons.
QPixmap FieldFrame() {
  QPixmap pm(223, 33);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(150, 178, 206));
  p.setBrush(Qt::white);
  // The half-pixel offset puts the one-pixel pen on pixel centres: the outline from 0.5 to 222.5
  // fills columns 0 to 222 of the 223 without blurring.
  p.drawRoundedRect(QRectF(0.5, 0.5, 222, 32), 4, 4);
  return pm;
}

QPixmap FieldIcon(bool lock) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kFrameColor);
  if (lock) {
    p.drawRoundedRect(QRectF(2, 7, 12, 9), 2, 2);
    p.setPen(QPen(kFrameColor, 2));
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so 0 to
    // 180 * 16 is the upper half: the shackle of the lock.
    p.drawArc(QRectF(4, 1, 8, 11), 0, 180 * 16);
  } else {
    p.drawEllipse(QRectF(4, 1, 8, 8));
    // The pie's box runs from y 9 to 23, past the 16-pixel picture, but only its upper half (9 to
    // 16) is drawn: the shoulders under the head.
    p.drawPie(QRectF(1, 9, 14, 14), 0, 180 * 16);
  }
  return pm;
}

QPixmap UserPicture() {
  QPixmap pm(72, 72);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 255, 255, 200), 3));
  p.setBrush(QColor(64, 140, 204));
  p.drawEllipse(QRectF(2, 2, 68, 68));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(235, 244, 252));
  p.drawEllipse(QRectF(25, 14, 22, 22));
  p.drawPie(QRectF(14, 38, 44, 44), 0, 180 * 16);
  return pm;
}

// Drawn without antialiasing so that keys of two pixels stay sharp. The body's outline, with its
// one-pixel pen, covers 16 x 11 pixels for a 15 x 10 rectangle.
QPixmap KeyboardIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(255, 255, 255));
  p.setBrush(QColor(40, 90, 150));
  p.drawRect(0, 3, 15, 10);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 5; ++col) p.drawRect(2 + col * 3, 5 + row * 3, 2, 2);
  p.drawRect(4, 11, 8, 1);
  return pm;
}

// The image has no alpha channel, so the corners outside the rounded rectangle keep the dark blue
// fill instead of being transparent. With radius 0 the gradient covers the whole face.
TPicture ButtonFace(int w, int h, const QColor& top, const QColor& bottom, int radius) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(30, 80, 140));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(0, 0, w, h), radius, radius);
  return TPicture::Bitmap(image);
}

// State 0 is the normal face, 1 the one under the pointer, 2 the pressed one. States 1 and 2 share
// the red top colour and differ only in the bottom colour, which is darker when pressed.
TPicture CloseFace(int state) {
  TPicture face = ButtonFace(26, 21, state == 0 ? QColor(70, 130, 190) : QColor(220, 70, 60),
                             state == 2   ? QColor(170, 40, 30)
                             : state == 0 ? QColor(40, 96, 156)
                                          : QColor(196, 52, 44),
                             0);
  QPainter p(&face.Image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(QPointF(9, 6), QPointF(17, 14));
  p.drawLine(QPointF(17, 6), QPointF(9, 14));
  return TPicture::Graphic(face.Image);
}

}  // namespace

// Creation order is also stacking order: a widget made later lies above the earlier ones, except
// for the labels lowered below. The fields' signals are connected before the first placeholders
// are set, which works only because SetPlaceholder blocks them.
TfrmUserLogin::TfrmUserLogin(TUserMgr* Users, QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint), users_(Users) {
  setObjectName("frmUserLogin");
  setWindowTitle(QString::fromStdString(TranslateText("用户验证")));
  setFixedSize(600, 382);
  QFont f(QString::fromUtf8("宋体"));
  f.setPixelSize(12);
  setFont(f);
  setAutoFillBackground(true);

  imgBack = Picture(this, "imgBack", 1, 1, 598, 380);
  imgBack->setScaledContents(true);
  // One pixel for now; SetTitlePicture gives the label its real size.
  imgAppName = Picture(this, "imgAppName", 0, 0, 1, 1);
  btnClose = new TImgBtn(this);
  btnClose->setObjectName("btnClose");
  btnClose->setGeometry(573, 1, 26, 21);
  btnClose->setToolTip("Close");
  btnClose->SetPic(CloseFace(0));
  btnClose->SetPicOver(CloseFace(1));
  btnClose->SetPicDown(CloseFace(2));
  btnClose->OnClick = [this](TImgBtn*) { btnCloseClick(); };
  btnHide = new TImgBtn(this);
  btnHide->setObjectName("btnHide");
  btnHide->setGeometry(547, 1, 26, 21);
  imgMan = Picture(this, "imgMan", 420, 76, 72, 72);
  imgMan->setPixmap(UserPicture());
  Image2 = Picture(this, "Image2", 337, 172, 223, 33);
  Image2->setPixmap(FieldFrame());
  img2 = Picture(this, "img2", 344, 180, 16, 16);
  img2->setPixmap(FieldIcon(false));
  Image3 = Picture(this, "Image3", 337, 220, 223, 33);
  Image3->setPixmap(FieldFrame());
  img3 = Picture(this, "img3", 344, 228, 16, 16);
  img3->setPixmap(FieldIcon(true));
  // Images 2 and 3 are the frames of the fields, their icons on them.
  Image2->lower();
  Image3->lower();
  // Each lower() puts its widget at the very bottom, so imgBack has to come last; lowered before
  // the frames, it would cover them with the background picture.
  imgBack->lower();

  edUser = new QLineEdit(this);
  edUser->setObjectName("edUser");
  edUser->setGeometry(374, 186, 178, 17);
  edUser->setFrame(false);
  edPassword = new QLineEdit(this);
  edPassword->setObjectName("edPassword");
  edPassword->setGeometry(374, 234, 178, 17);
  edPassword->setFrame(false);
  edPassword->setEchoMode(QLineEdit::Password);
  for (QLineEdit* e : {edUser, edPassword}) {
    // The filter brings focus changes and the Enter and Esc releases of both fields to
    // eventFilter, so no line-edit subclass is needed.
    e->installEventFilter(this);
    e->setStyleSheet("QLineEdit { background: white; }");
  }
  // Runs for typing and for a caller's setText alike, so a name filled in by the caller counts as
  // typed. Emptying the field makes it untyped again.
  connect(edUser, &QLineEdit::textChanged, this, [this](const QString& t) {
    user_typed_ = !t.isEmpty();  // edUserChange
    edUser->setStyleSheet("QLineEdit { background: white; color: black; }");
  });
  connect(edPassword, &QLineEdit::textChanged, this, [this](const QString& t) {
    password_typed_ = !t.isEmpty();  // edPasswordChange
    edPassword->setStyleSheet("QLineEdit { background: white; color: black; }");
  });

  chkAuto = new QCheckBox(this);
  chkAuto->setObjectName("chkAuto");
  chkAuto->setGeometry(352, 270, 13, 13);
  // A click on the box leaves the focus in the field being typed in, and Tab skips the box.
  chkAuto->setFocusPolicy(Qt::NoFocus);
  lbLogin = new QLabel("Auto login", this);
  lbLogin->setObjectName("lbLogin");
  lbLogin->move(369, 269);
  lbLogin->adjustSize();
  lbLogin->installEventFilter(this);
  imgKeyboard = Picture(this, "imgKeyboard", 537, 268, 16, 16);
  imgKeyboard->setPixmap(KeyboardIcon());
  imgKeyboard->setCursor(Qt::PointingHandCursor);
  imgKeyboard->installEventFilter(this);
  btnLogin = new TImgBtn(this);
  btnLogin->setObjectName("btnLogin");
  btnLogin->setGeometry(343, 297, 217, 41);
  btnLogin->SetPic(ButtonFace(217, 41, QColor(86, 166, 232), QColor(40, 110, 190), 4));
  btnLogin->SetPicOver(ButtonFace(217, 41, QColor(110, 186, 244), QColor(56, 130, 210), 4));
  btnLogin->SetPicDown(ButtonFace(217, 41, QColor(40, 110, 190), QColor(86, 166, 232), 4));
  QFont bold = font();
  bold.setBold(true);
  btnLogin->setFont(bold);
  btnLogin->SetCaption("Login");
  btnLogin->OnClick = [this](TImgBtn*) { btnLoginClick(); };
  for (QWidget* w : {static_cast<QWidget*>(imgBack), static_cast<QWidget*>(imgAppName)}) w->installEventFilter(this);

  // FormCreate: both typed flags false with their placeholders; the automatic-login box and
  // btnHide hidden; three tries.
  edUserExit();
  edPasswordExit();
  SetAutoVisible(false);
  btnHide->hide();
  tries_ = 3;
  LocalizeControl(this);
}

// The keyboard was given this dialog when it was made, so it goes first, while the dialog's
// members still exist.
TfrmUserLogin::~TfrmUserLogin() {
  FreeKeyboard();
}

// The box and its caption are separate widgets and must change together. Hiding leaves the box's
// tick as it is.
void TfrmUserLogin::SetAutoVisible(bool Visible) {
  chkAuto->setVisible(Visible);
  lbLogin->setVisible(Visible);
}

// An empty name skips the load. Either failure also removes a picture set earlier.
void TfrmUserLogin::SetBackground(const std::string& FileName) {
  QPixmap pm;
  if (!FileName.empty() && pm.load(QString::fromStdString(FileName)))
    imgBack->setPixmap(pm);
  else
    imgBack->clear();
}

// This label does not scale its contents, so it takes the picture's size; a null picture shrinks
// it back to one pixel.
void TfrmUserLogin::SetTitlePicture(const QPixmap& Picture) {
  imgAppName->setPixmap(Picture);
  imgAppName->resize(Picture.isNull() ? QSize(1, 1) : Picture.size());
}

// The constructor's setAutoFillBackground makes this colour show, wherever no background picture
// covers it.
void TfrmUserLogin::SetColor(const QColor& Color) {
  QPalette p = palette();
  p.setColor(QPalette::Window, Color);
  setPalette(p);
}

// Only a successful check writes logged_ and checked_password_, so a later refusal leaves the
// earlier result standing. It neither counts a try nor shows a message; btnLoginClick does both.
bool TfrmUserLogin::TryLogin(const std::string& User, const std::string& Password) {
  if (User.empty() || users_ == nullptr) return false;
  TUser* u = users_->FindByName(User);
  if (u == nullptr || !u->CheckPassword(Password)) return false;
  logged_ = u;
  checked_password_ = Password;
  return true;
}

void TfrmUserLogin::ShowMessage(const std::string& Text) {
  last_message_ = Text;
  ShowMessageWindow(compat::WidgetHandle(this), Text, 3000, nullptr);
}

// An empty user name returns before the check and costs no try. An empty password does go to the
// check, and a refusal counts.
void TfrmUserLogin::btnLoginClick() {
  // A field that holds its placeholder holds nothing.
  const std::string user = user_typed_ ? edUser->text().toStdString() : std::string();
  const std::string password = password_typed_ ? edPassword->text().toStdString() : std::string();
  if (user.empty()) {
    ShowMessage(TranslateText("The user name cannot be empty!"));
    return;
  }
  if (TryLogin(user, password)) {
    // accept() ends in done(), which closes the soft keyboard; LoggedUser() is already set by
    // then.
    accept();
    return;
  }
  ShowMessage(TranslateText("The user name or password is incorrect!"));
  // The refused password goes, so the next try starts from an empty field; a field without the
  // focus shows its grey text again.
  edPassword->clear();
  if (!edPassword->hasFocus()) edPasswordExit();
  // Three tries count 3, 2, 1, 0: the third refused password rejects the dialog, after its message
  // was raised.
  if (--tries_ <= 0) reject();
}

void TfrmUserLogin::btnCloseClick() {
  reject();
}

// The caption is a label of its own, so its click has to toggle the box by hand.
void TfrmUserLogin::lbLoginClick() {
  chkAuto->setChecked(!chkAuto->isChecked());
}

// Normal echo keeps the hint readable in the password field, where it would otherwise appear as
// dots. Without the blocker textChanged would mark the hint as typed input and colour it black.
void TfrmUserLogin::SetPlaceholder(QLineEdit* Field, const std::string& Text) {
  const QSignalBlocker hold(Field);  // the typed flag stays false
  Field->setEchoMode(QLineEdit::Normal);
  Field->setText(QString::fromStdString(Text));
  Field->setStyleSheet("QLineEdit { background: white; color: gray; }");
}

void TfrmUserLogin::edUserExit() {
  if (!user_typed_) SetPlaceholder(edUser, TranslateText("User name"));
}

void TfrmUserLogin::edPasswordExit() {
  if (!password_typed_) SetPlaceholder(edPassword, TranslateText("Password"));
}

// Only a placeholder is removed; a typed name survives any number of focus changes.
void TfrmUserLogin::edUserEnter() {
  if (!user_typed_) {
    const QSignalBlocker hold(edUser);
    edUser->clear();
  }
  edUser->setStyleSheet("QLineEdit { background: white; color: black; }");
}

void TfrmUserLogin::edPasswordEnter() {
  if (!password_typed_) {
    const QSignalBlocker hold(edPassword);
    edPassword->clear();
  }
  // Undoes the normal echo of SetPlaceholder before the first character is typed, so the password
  // is masked from the start.
  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->setStyleSheet("QLineEdit { background: white; color: black; }");
}

// Focus events are acted on and then passed on, since the field needs them for its cursor. The
// handled keys and presses return true and stop here.
bool TfrmUserLogin::eventFilter(QObject* Watched, QEvent* Event) {
  const QEvent::Type t = Event->type();
  if (Watched == edUser && t == QEvent::FocusIn) edUserEnter();
  if (Watched == edUser && t == QEvent::FocusOut) edUserExit();
  if (Watched == edPassword && t == QEvent::FocusIn) edPasswordEnter();
  if (Watched == edPassword && t == QEvent::FocusOut) edPasswordExit();
  // The form sees the fields' keys first (key preview): Enter and Esc act when they come up.
  if ((Watched == edUser || Watched == edPassword) && t == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(Event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
      keyReleaseEvent(static_cast<QKeyEvent*>(Event));
      // A line edit ignores key releases, and Qt would then offer the event to the dialog; passing
      // it on would run the check a second time.
      return true;
    }
  }
  if (t == QEvent::MouseButtonPress) {
    if (Watched == imgKeyboard) {
      imgKeyboardClick();
      return true;
    }
    if (Watched == lbLogin) {
      lbLoginClick();
      return true;
    }
    // These two pictures cover the dialog's surface, so a press on them starts the move as a press
    // on the bare dialog does.
    if (Watched == imgBack || Watched == imgAppName) {
      FormMouseDown();
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

// Toggles the keyboard: the first click makes it, later ones hide or show that same window.
void TfrmUserLogin::imgKeyboardClick() {
  if (!keyboard_) {
    keyboard_ = std::make_unique<TfrmSoftKB>(this);
  } else if (keyboard_->isVisible()) {
    keyboard_->hide();  // hidden, not closed: the held keys stay as they are
    return;
  }
  // The dialog's own place (the icon is its direct child): a window manager's frame may keep the
  // server's coordinate translation behind for a moment after the dialog was placed.
  const QPoint bottom_right = geometry().topLeft() + imgKeyboard->geometry().bottomRight() + QPoint(1, 1);
  // Right edges line up, with a gap of four pixels below the icon. QRect's bottomRight is the last
  // pixel inside, hence the added (1, 1): with the dialog at (100, 50) the icon ends at (653,
  // 334), so the keyboard's right edge is at 653 and its top at 338.
  keyboard_->move(bottom_right.x() - keyboard_->width(), bottom_right.y() + 4);
  keyboard_->show();
  // Asks for the activation back in case showing the keyboard took it, so that keys go to the
  // fields.
  activateWindow();
}

// Keeps the object, so the next click on the icon shows it again. Called when already closed, it
// does nothing.
void TfrmUserLogin::CloseKeyboard() {
  if (keyboard_ && keyboard_->isVisible()) keyboard_->close();
}

void TfrmUserLogin::FreeKeyboard() {
  if (!keyboard_) return;
  // Closes even a hidden keyboard, unlike CloseKeyboard, so keys still held from before it was
  // hidden are released too.
  keyboard_->close();
  keyboard_.reset();
}

void TfrmUserLogin::FormMouseDown() {
  CloseKeyboard();
  // The platform's window system carries out the drag. There is no window handle until the native
  // window exists, hence the check.
  if (QWindow* w = windowHandle(); w != nullptr) w->startSystemMove();
}

// Runs at each show, so a dialog shown again is centred again. On a 1920 x 1080 screen at the
// origin the centre is (959, 539) and the dialog lands at (659, 348).
void TfrmUserLogin::showEvent(QShowEvent* Event) {
  // Centred on the screen.
  if (QScreen* s = screen(); s != nullptr) move(s->geometry().center() - QPoint(width() / 2, height() / 2));
  QPalette white = btnLogin->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  white.setColor(QPalette::ButtonText, Qt::white);
  btnLogin->setPalette(white);
  lbLogin->setStyleSheet("QLabel { color: white; }");
  QDialog::showEvent(Event);
  // The operator types where the dialog waits: the password once the caller filled in a user
  // name (a password already there is selected, so typing replaces it), else the user name.
  QLineEdit* first = user_typed_ && !edUser->text().isEmpty() ? edPassword : edUser;
  // The focus event passes through eventFilter, which takes the placeholder out of the field.
  first->setFocus();
  if (first == edPassword && password_typed_) edPassword->selectAll();
}

// A key of the keyboard may be what ends the dialog (Enter, Esc), so closing only closes it
// (which releases its held keys); it is freed with the dialog.
void TfrmUserLogin::closeEvent(QCloseEvent* Event) {
  // QDialog's handler rejects a visible dialog and so reaches done(), whose own CloseKeyboard then
  // finds nothing left to close.
  CloseKeyboard();
  QDialog::closeEvent(Event);
}

// accept() and reject() both end here, so the keyboard never outlasts the dialog on screen.
void TfrmUserLogin::done(int Result) {
  CloseKeyboard();
  QDialog::done(Result);
}

// QDialog would reject on the press of Esc and click a default button on Enter. Accepting the
// press here leaves both to keyReleaseEvent.
void TfrmUserLogin::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape || Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
    Event->accept();  // acted on when the key comes up
    return;
  }
  QDialog::keyPressEvent(Event);
}

// Called by eventFilter for the fields and by Qt when the dialog itself gets the key.
void TfrmUserLogin::keyReleaseEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
    btnLoginClick();
    return;
  }
  if (Event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyReleaseEvent(Event);
}

// Gets presses on the bare dialog and those its children ignore.
void TfrmUserLogin::mousePressEvent(QMouseEvent* Event) {
  FormMouseDown();
  QDialog::mousePressEvent(Event);
}

// The keyboard is placed only when its icon is clicked, so it would stay behind when the dialog
// moves.
void TfrmUserLogin::moveEvent(QMoveEvent* Event) {
  CloseKeyboard();
  QDialog::moveEvent(Event);
}

void TfrmUserLogin::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(kFrameColor);
  p.setBrush(Qt::NoBrush);
  // A one-pixel pen draws one pixel beyond the rectangle's width and height, so both shrink by one
  // to stay inside. imgBack, placed at (1, 1) with 598 x 380, leaves this ring uncovered.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace corvel
